// The logout dialog on the headless screen: its place and picture, staying
// on top, Cancel, a release outside its buttons, and Shutdown ending the
// whole program from the booted desktop (in a process of its own, since the
// applications are not waited for when the server stops).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>
#include "apps/desktop/desktop.h"
#include "lib/window.h"
#include "server/server.h"
#include "server/single.h"
#include "server/window.h"
#include "server/video/headless/headless.h"
#include "tests/support/apps_server.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"

namespace
{

// The dialog's drawable area on the 320 x 240 screen.
constexpr int kX = 10, kY = 70;
// Screen points inside the Shutdown (red) and Cancel (green) squares.
constexpr int kShutdownX = kX + 57, kShutdownY = kY + 65;
constexpr int kCancelX = kX + 192, kCancelY = kY + 65;

uint16_t pack(int r, int g, int b)
{
	return rgb565_pack((uint8_t)r, (uint8_t)g, (uint8_t)b);
}

uint16_t at(const ScreenImage &img, int x, int y)
{
	return img.pixels[(size_t)y * img.w + x];
}

class Logout : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(dir_.ok());
		ASSERT_TRUE(server_.started());
	}

	void TearDown() override
	{
		raws_.clear();
		EXPECT_TRUE(close_applications(server_));
	}

	// Starts the dialog as the desktop does and waits until it is drawn.
	void open()
	{
		ASSERT_TRUE(server_.run([] { desktop_self_system("quilmlogout"); }));
		ASSERT_TRUE(wait_until([&] {
			id_ = dialog_id();
			return id_ >= 0 &&
			       at(capture_screen(server_), kCancelX, kCancelY) == pack(30, 255, 30);
		}));
	}

	int dialog_id()
	{
		int id = -1;
		server_.run([&] {
			for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
				if (server->id[i] == 1 &&
				    (server->client[i].type & WINDOW_DESKTOP) &&
				    s_server_id_pos(i) >= 0) {
					id = i;
				}
			}
		});
		return id;
	}

	void click(int x, int y)
	{
		ASSERT_TRUE(server_.click(x, y, 4));
	}

	ScratchDir dir_;
	LogWatch log_;
	FakeClock clock_;
	ServerHarness server_;
	std::vector<std::unique_ptr<RawClient>> raws_;
	int id_ = -1;
};

TEST_F(Logout, SitsInTheMiddleOnTopWithItsGradientAndButtons)
{
	open();
	ASSERT_TRUE(server_.run([&] {
		const s_server_client_t &c = server->client[id_];
		EXPECT_EQ(c.buf, (s_rect_t{kX, kY, 300, 100})) << rect_str(c.buf);
		EXPECT_EQ(c.always_on_top, 1);
		EXPECT_EQ(c.resizeable, 0);
		EXPECT_STREQ(c.title, "Quilm logout");
		EXPECT_TRUE(c.type & WINDOW_MAIN);
		EXPECT_TRUE(c.type & WINDOW_NOFORM);
	}));
	// The gradient, the squares and the text come in several updates.
	wait_passing([&] {
		ScreenImage img = capture_screen(server_);
		auto px = [&](int x, int y) { return at(img, kX + x, kY + y); };
		const uint16_t black = pack(0, 0, 0);
		EXPECT_EQ(px(5, 2), pack(250, 250, 255));
		EXPECT_EQ(px(5, 50), pack(128, 128, 255));
		EXPECT_EQ(px(5, 97), pack(8, 8, 255));
		// Every row of the gradient at a column no text or button covers.
		for (int i = 2; i <= 97; i++) {
			int e = i * 255 / 100;
			EXPECT_EQ(px(5, i), pack(255 - e, 255 - e, 255)) << "row " << i;
			EXPECT_EQ(px(297, i), pack(255 - e, 255 - e, 255)) << "row " << i;
		}
		for (int k = 0; k < 100; k++) {
			EXPECT_EQ(px(0, k), black);
			EXPECT_EQ(px(1, k), black);
			EXPECT_EQ(px(298, k), black);
			EXPECT_EQ(px(299, k), black);
		}
		EXPECT_EQ(px(150, 0), black);
		EXPECT_EQ(px(150, 99), black);
		// The squares with their black rims.
		EXPECT_EQ(px(40, 48), black);
		EXPECT_EQ(px(41, 49), black);
		EXPECT_EQ(px(42, 50), pack(255, 30, 30));
		EXPECT_EQ(px(72, 80), pack(255, 30, 30));
		EXPECT_EQ(px(74, 82), black);
		EXPECT_EQ(px(175, 48), black);
		EXPECT_EQ(px(177, 50), pack(30, 255, 30));
		EXPECT_EQ(px(207, 80), pack(30, 255, 30));
		EXPECT_EQ(px(209, 82), black);
		// Labels and the underlined title are black text on the gradient.
		auto dark = [&](int x0, int y0, int w, int h) {
			int n = 0;
			for (int y = y0; y < y0 + h; y++) {
				for (int x = x0; x < x0 + w; x++) {
					n += px(x, y) == black;
				}
			}
			return n;
		};
		EXPECT_GT(dark(80, 60, 70, 20), 20);
		EXPECT_GT(dark(215, 60, 60, 20), 20);
		EXPECT_GT(dark(18, 13, 200, 20), 50);
	});
}

TEST_F(Logout, RaisesItselfAgainWhenAnotherWindowIsRaised)
{
	open();
	raws_.push_back(std::make_unique<RawClient>());
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(raws_[0]->create(WINDOW_MAIN, -1, {20, 20, 60, 40}, &reply));
	ASSERT_TRUE(raws_[0]->send(REQ_SHOW));
	ASSERT_TRUE(server_.sync());
	int other = -1;
	server_.run([&] {
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			if (server->id[i] == 1 && i != id_ && s_server_id_pos(i) >= 0) {
				other = i;
			}
		}
	});
	ASSERT_GE(other, 0);
	EXPECT_TRUE(wait_until([&] {
		std::vector<int> order = shown_windows(server_);
		return order.size() == 2 && order[0] == id_ && order[1] == other;
	}));
}

TEST_F(Logout, CancelClosesOnlyTheDialog)
{
	open();
	click(kCancelX, kCancelY);
	ASSERT_TRUE(wait_until([&] { return s_server_single_running() == 0; }));
	ASSERT_TRUE(server_.sync());
	EXPECT_EQ(dialog_id(), -1);
	EXPECT_TRUE(server_.run([] {}));
}

struct OutsideCase {
	const char *name;
	int press_x, press_y;
	int release_x, release_y;
};

class LogoutOutside : public Logout, public ::testing::WithParamInterface<OutsideCase>
{
};

TEST_P(LogoutOutside, APressAndReleaseThatDoNotBothHitAButtonDoNothing)
{
	const OutsideCase &c = GetParam();
	open();
	ASSERT_TRUE(server_.mouse(c.press_x, c.press_y, 0));
	ASSERT_TRUE(server_.mouse(c.press_x, c.press_y, 4));
	ASSERT_TRUE(server_.mouse(c.release_x, c.release_y, 4));
	ASSERT_TRUE(server_.mouse(c.release_x, c.release_y, 0));
	// Cancel afterwards: once the dialog is gone, anything the release above
	// asked of the server has been handled.
	click(kCancelX, kCancelY);
	ASSERT_TRUE(wait_until([&] { return s_server_single_running() == 0; }));
	ASSERT_TRUE(server_.sync());
	EXPECT_TRUE(server_.run([] {}));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, LogoutOutside,
    ::testing::Values(OutsideCase{"ShutdownToOutside", kShutdownX, kShutdownY, kX + 120, kY + 30},
		      OutsideCase{"OutsideToShutdown", kX + 120, kY + 30, kShutdownX, kShutdownY},
		      OutsideCase{"CancelToShutdown", kCancelX, kCancelY, kShutdownX, kShutdownY}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole program as main runs it: boot, the start menu's Logout entry,
// Shutdown; the program's main returns 0.
int run_to_shutdown()
{
	s_server_cfg_driver("headless");
	std::atomic<bool> done{false};
	std::thread input([&] {
		using clock = std::chrono::steady_clock;
		// Copied on the server thread: a copy taken here would race with
		// every drawing, and under ThreadSanitizer each such copy costs
		// seconds of race reports.
		auto screen = [] {
			std::vector<uint16_t> px(VIDEO_WIDTH * VIDEO_HEIGHT);
			if (s_video_headless_snapshot(px.data(), (int)px.size()) !=
			    (int)px.size()) {
				px.clear();
			}
			return px;
		};
		auto pixel = [&](int x, int y) {
			std::vector<uint16_t> px = screen();
			return px.empty() ? -1 : (int)px[(size_t)y * VIDEO_WIDTH + x];
		};
		// Each wait is bounded by time, not by a number of looks.
		auto until = [&](const std::function<bool()> &pred) {
			auto end = clock::now() + std::chrono::seconds(30);
			while (!done && clock::now() < end) {
				if (pred()) {
					return true;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
			return false;
		};
		auto wait = [&](int x, int y, uint16_t want) {
			return until([&] { return pixel(x, y) == want; });
		};
		// Ten equal captures in a row: nothing is being drawn any more. The
		// taskbar's clock is left out: it blinks every second on the real
		// clock, and ten slow captures may well take longer than that.
		auto settle = [&] {
			std::vector<uint16_t> last;
			int same = 0;
			until([&] {
				std::vector<uint16_t> now = screen();
				for (int y = VIDEO_HEIGHT - 30; y < VIDEO_HEIGHT && !now.empty();
				     y++) {
					std::fill_n(now.begin() + (ptrdiff_t)y * VIDEO_WIDTH +
							VIDEO_WIDTH - 78,
						    78, 0);
				}
				same = !now.empty() && now == last ? same + 1 : 0;
				last = now;
				return same >= 10;
			});
		};
		auto press = [](int x, int y) {
			s_video_headless_mouse(x, y, 0);
			s_video_headless_mouse(x, y, 4);
			s_video_headless_mouse(x, y, 0);
		};
		// The clock's dark corner: the taskbar is up.
		if (!wait(VIDEO_WIDTH - 78, VIDEO_HEIGHT - 27, pack(96, 96, 96))) {
			_exit(3);
		}
		// The desktop shows after the taskbar; a menu open before that
		// would close when it comes up. Its wallpaper covers the black.
		until([&] { return pixel(250, 100) > 0; });
		settle();
		press(15, VIDEO_HEIGHT - 15);
		// The menu's left stripe: the menu is up; its third entry is Logout.
		if (!wait(2, 190, pack(197, 198, 189))) {
			_exit(4);
		}
		settle();
		press(60, 190);
		if (!wait(kShutdownX, kShutdownY, pack(255, 30, 30))) {
			_exit(5);
		}
		// Pressed once everything is drawn: windows still redrawing when the
		// server frees its screen records would touch freed memory.
		s_video_headless_mouse(kShutdownX, kShutdownY, 0);
		settle();
		press(kShutdownX, kShutdownY);
		// The server must stop by itself now.
		if (!until([] { return false; }) && !done) {
			_exit(6);
		}
	});
	int rc = s_server_main(1);
	done = true;
	input.join();
	return rc;
}

TEST(LogoutDeathTest, ShutdownFromTheStartMenuEndsTheProgramWithStatus0)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	ScratchDir dir;
	ASSERT_TRUE(dir.ok());
	// _exit: the application threads still run, and nothing else may; the
	// child's own folder goes first, as its destructor never runs.
	EXPECT_EXIT(
	    {
		    int rc = run_to_shutdown();
		    std::error_code ec;
		    std::filesystem::remove_all(dir.root(), ec);
		    _exit(rc);
	    },
	    ::testing::ExitedWithCode(0), "");
}

} // namespace

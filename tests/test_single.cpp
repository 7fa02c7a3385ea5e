// The built-in application table, the boot launcher with its --run
// requests, and the screenshot and theme hot keys through injected keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/surface.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/single.h"
#include "server/video/headless/headless.h"
#include "server/window.h"
#include "tests/support/apps_server.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

const std::vector<std::string> kNames = {"desktop", "child", "hide",  "load",	    "simple",
					 "object",  "temp",  "timer", "quilmlogout"};

TEST(SingleList, HoldsTheNineApplicationsInOrderWithTheirOwnName)
{
	for (size_t i = 0; i < kNames.size(); i++) {
		s_single_app_t *app = s_server_single_list[i];
		ASSERT_NE(app, nullptr) << i;
		EXPECT_EQ(app->argv[0], kNames[i]);
		EXPECT_NE(app->main, nullptr) << kNames[i];
		EXPECT_EQ(app->argc, 1) << kNames[i];
		for (int a = 1; a < S_SINGLE_ARGV; a++) {
			EXPECT_EQ(app->argv[a], nullptr) << kNames[i] << " argv " << a;
		}
	}
	EXPECT_EQ(s_server_single_list[kNames.size()], nullptr);
}

TEST(SingleList, FindsOnlyExactNames)
{
	const struct {
		const char *name;
		int index; // -1: none
	} cases[] = {{"desktop", 0}, {"load", 3},   {"quilmlogout", 8}, {"Desktop", -1},
		     {"desk", -1},   {"load ", -1}, {"", -1},		{"logout", -1}};
	for (const auto &c : cases) {
		s_single_app_t *want = c.index < 0 ? nullptr : s_server_single_list[c.index];
		EXPECT_EQ(s_server_single_find(c.name), want) << "\"" << c.name << "\"";
	}
}

TEST(SingleRequest, AnUnknownNameIsRefusedNamingTheKnownOnes)
{
	::testing::internal::CaptureStderr();
	EXPECT_EQ(s_server_single_request("nosuch"), -1);
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("\"nosuch\""), std::string::npos) << err;
	for (const std::string &name : kNames) {
		EXPECT_NE(err.find(" " + name), std::string::npos)
		    << name << " missing in: " << err;
	}
	::testing::internal::CaptureStderr();
	EXPECT_EQ(s_server_single_request("load"), 0);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	s_server_single_request_clear();
}

TEST(SingleRequest, TheProgramExitsWithAMessageForAnUnknownName)
{
	std::string path = std::string(QUILM_BUILD_DIR) + "/bin/quilm";
	if (access(path.c_str(), X_OK) != 0) {
		GTEST_SKIP() << path << " is not built";
	}
	std::string quilm = std::string(QUILM_TEST_EMULATOR) + " " + path;
	FILE *p = popen((quilm + " --driver headless --run load --run nosuch 2>&1").c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string out;
	char buf[512];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
		out.append(buf, n);
	}
	int status = pclose(p);
	ASSERT_TRUE(WIFEXITED(status)) << out;
	EXPECT_EQ(WEXITSTATUS(status), 1) << out;
	EXPECT_NE(out.find("unknown application \"nosuch\""), std::string::npos) << out;
	EXPECT_NE(out.find("quilmlogout"), std::string::npos) << out;
	// Refused before anything started.
	EXPECT_EQ(out.find("starting applications"), std::string::npos) << out;
}

class Single : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(dir_.ok());
		ASSERT_TRUE(server_.started());
		s_server_single_reset();
	}

	void TearDown() override
	{
		EXPECT_TRUE(close_applications(server_));
		s_server_single_request_clear();
		s_server_single_theme_loader(nullptr);
	}

	bool press(int keycode)
	{
		return server_.key(KEY_PRESSED, keycode) && server_.key(KEY_RELEASED, keycode);
	}

	ScratchDir dir_;
	LogWatch log_;
	ServerHarness server_;
};

// Framed main windows in stacking order, top first, by title.
std::vector<std::string> app_titles(ServerHarness &h)
{
	std::vector<std::string> titles;
	h.run([&] {
		for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
			const s_server_client_t &c = server->client[server->pri[pos]];
			if ((c.type & WINDOW_MAIN) && !(c.type & WINDOW_NOFORM)) {
				titles.push_back(c.title != nullptr ? c.title : "");
			}
		}
	});
	return titles;
}

TEST_F(Single, BootStartsTheDesktopThenTheRequestedApplications)
{
	ASSERT_EQ(s_server_single_request("load"), 0);
	ASSERT_EQ(s_server_single_request("simple"), 0);
	ASSERT_EQ(s_server_single_request("simple"), 0);
	ASSERT_TRUE(server_.run([] { s_server_single_start(); }));
	EXPECT_TRUE(log_.wait_for("started application", 4));
	EXPECT_EQ(log_.count("starting applications"), 1);
	EXPECT_EQ(log_.count("started application desktop"), 1);
	EXPECT_EQ(log_.count("started application load"), 1);
	// One entry, two threads running it.
	EXPECT_EQ(log_.count("started application simple"), 2);
	std::string text = log_.text();
	EXPECT_LT(text.find("starting applications"), text.find("started application"));
	EXPECT_LT(text.find("started application desktop"), text.find("started application load"));
	EXPECT_LT(text.find("started application load"), text.find("started application simple"));
	EXPECT_EQ(s_server_single_running(), 4);
	// Every window is up before they are closed again.
	EXPECT_TRUE(wait_until([&] { return shown_app_windows(server_) == 3; }));
	// Each started once the one before was shown: the last named is on top,
	// above the desktop, and gets the keys.
	std::vector<std::string> titles = app_titles(server_);
	ASSERT_EQ(titles.size(), 3u);
	EXPECT_EQ(titles[2], "Quilm Load");
	EXPECT_EQ(titles[1], "Demo - simple");
	EXPECT_EQ(titles[0], "Demo - simple");
	std::vector<int> order = shown_windows(server_);
	ASSERT_FALSE(order.empty());
	int top = order[0];
	bool framed = false;
	server_.run([&] { framed = !(server->client[top].type & WINDOW_NOFORM); });
	EXPECT_TRUE(framed) << "window " << top << " is on top";
}

// Shown windows, top first, that belong to the desktop.
int shown_desktop_windows(ServerHarness &h)
{
	int n = 0;
	h.run([&] {
		for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
			n += s_server_window_is_desktop(server->pri[pos]);
		}
	});
	return n;
}

TEST_F(Single, TheCloseKeyNeverClosesTheDesktop)
{
	auto close_key = [&] {
		return server_.key(KEY_PRESSED, KEYCODE_ALT_L) && press(KEYCODE_F4) &&
		       server_.key(KEY_RELEASED, KEYCODE_ALT_L);
	};
	ASSERT_TRUE(server_.run([] { s_server_single_start(); }));
	// The desktop window and its taskbar.
	ASSERT_TRUE(wait_until([&] { return shown_desktop_windows(server_) == 2; }));
	std::vector<int> desktop = shown_windows(server_);
	ASSERT_TRUE(close_key());
	// The key has been handled: a close would have been sent by now.
	EXPECT_EQ(log_.count("Close request sent"), 0);
	EXPECT_EQ(shown_windows(server_), desktop);

	ASSERT_TRUE(server_.run([] { s_server_single_launch(s_server_single_find("simple")); }));
	ASSERT_TRUE(wait_until([&] { return shown_app_windows(server_) == 1; }));
	// A click on the wallpaper raises the desktop above the demo; the key
	// still closes the demo, the top-most window that is not the desktop's.
	ASSERT_TRUE(server_.click(200, 20, 4));
	bool desktop_on_top = false;
	server_.run([&] { desktop_on_top = s_server_window_is_desktop(s_server_pos_id(0)) == 1; });
	ASSERT_TRUE(desktop_on_top);
	ASSERT_TRUE(close_key());
	EXPECT_TRUE(wait_until([&] { return shown_app_windows(server_) == 0; }));
	EXPECT_EQ(log_.count("Close request sent"), 1);
	EXPECT_EQ(shown_desktop_windows(server_), 2);
	ASSERT_TRUE(close_key());
	EXPECT_EQ(log_.count("Close request sent"), 1);
}

// The booted desktop covers the corner: its own window is no window of an
// application, so the corner still quits over it.
TEST_F(Single, TheCornerQuitsOverTheBootedDesktop)
{
	ASSERT_TRUE(server_.run([] { s_server_single_start(); }));
	ASSERT_TRUE(wait_until([&] { return shown_desktop_windows(server_) == 2; }));
	ASSERT_TRUE(server_.mouse(5, 5, 4));
	s_video_headless_mouse(5, 5, 0);
	EXPECT_TRUE(server_.wait_stopped());
}

// A screenshot file: its header and the values that follow.
struct Pnm {
	std::string magic;
	int w = 0, h = 0, max = 0;
	std::vector<int> values;
	bool one_per_line = true;
};

bool read_pnm(const std::string &path, Pnm *pnm)
{
	std::ifstream in(path);
	if (!in) {
		return false;
	}
	std::string line;
	std::getline(in, pnm->magic);
	std::getline(in, line);
	std::istringstream(line) >> pnm->w >> pnm->h;
	std::getline(in, line);
	pnm->max = std::stoi(line);
	while (std::getline(in, line)) {
		size_t used = 0;
		pnm->values.push_back(std::stoi(line, &used));
		pnm->one_per_line = pnm->one_per_line && used == line.size();
	}
	return true;
}

// The channels the screenshot must show for the screen as captured.
std::vector<int> expected_values(const std::vector<uint16_t> &pixels)
{
	s_surface_t s{};
	s_surface_init(&s, 1, 1, 16, nullptr);
	std::vector<int> v;
	for (uint16_t p : pixels) {
		int r, g, b;
		s_color_unpack(&s, p, &r, &g, &b);
		v.insert(v.end(), {r, g, b});
	}
	return v;
}

// Paints a pattern straight into the framebuffer, on the server thread.
void paint_screen(ServerHarness &h, int seed)
{
	h.run([seed] {
		s_surface_t *s = server->window->surface;
		uint16_t *fb = (uint16_t *)s->backbuf;
		for (int i = 0; i < s->width * s->height; i++) {
			fb[i] = (uint16_t)(i * 2654435761u >> 16) ^ (uint16_t)seed;
		}
	});
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

TEST_F(Single, ScreenshotKeyWritesTheScreenAsNumberedTextPnm)
{
	paint_screen(server_, 0x1234);
	std::vector<int> first = expected_values(server_.capture());
	ASSERT_TRUE(press(KEYCODE_F10));
	ASSERT_TRUE(press(KEYCODE_F10));
	for (const char *name : {"quilm_0.pnm", "quilm_1.pnm"}) {
		SCOPED_TRACE(name);
		Pnm pnm;
		ASSERT_TRUE(read_pnm(name, &pnm));
		EXPECT_EQ(pnm.magic, "P3");
		EXPECT_EQ(pnm.w, 320);
		EXPECT_EQ(pnm.h, 240);
		EXPECT_EQ(pnm.max, 255);
		EXPECT_TRUE(pnm.one_per_line);
		EXPECT_EQ(pnm.values.size(), 230400u);
		EXPECT_TRUE(pnm.values == first);
	}

	// Numbering starts again with a fresh process (the counters' reset) and
	// overwrites the first file.
	s_server_single_reset();
	paint_screen(server_, 0x4321);
	std::vector<int> second = expected_values(server_.capture());
	ASSERT_NE(second, first);
	ASSERT_TRUE(press(KEYCODE_F10));
	Pnm again;
	ASSERT_TRUE(read_pnm("quilm_0.pnm", &again));
	EXPECT_TRUE(again.values == second);
	EXPECT_FALSE(exists("quilm_2.pnm"));
}

TEST_F(Single, AScreenshotThatCannotBeWrittenStillUsesItsNumber)
{
	std::string gone = dir_.root() + "/gone";
	ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
	ASSERT_EQ(chdir(gone.c_str()), 0);
	ASSERT_EQ(rmdir(gone.c_str()), 0);
	// The working directory no longer exists: nothing can be created in it.
	ASSERT_TRUE(press(KEYCODE_F10));
	ASSERT_EQ(chdir(dir_.work().c_str()), 0);
	ASSERT_TRUE(press(KEYCODE_F10));
	EXPECT_FALSE(exists("quilm_0.pnm"));
	EXPECT_TRUE(exists("quilm_1.pnm"));
}

std::mutex theme_lock;
std::vector<std::string> theme_paths;

int record_theme(const char *path)
{
	std::lock_guard<std::mutex> guard(theme_lock);
	theme_paths.push_back(path);
	return 0;
}

TEST_F(Single, ThemeKeyCyclesThroughTheThreeThemes)
{
	theme_paths.clear();
	s_server_single_theme_loader(record_theme);
	for (int i = 0; i < 4; i++) {
		ASSERT_TRUE(press(KEYCODE_F11));
	}
	std::lock_guard<std::mutex> guard(theme_lock);
	EXPECT_EQ(theme_paths, (std::vector<std::string>{"..//share//themes//silverado.so",
							 "..//share//themes//microgui.so",
							 "..//share//themes//keramik.so",
							 "..//share//themes//silverado.so"}));
}

TEST_F(Single, ThemeKeyReinstallsTheBuiltInTheme)
{
	ASSERT_TRUE(press(KEYCODE_F11));
	ASSERT_TRUE(server_.run([] {
		EXPECT_EQ(server->window->running, 1);
		EXPECT_NE(server->theme.font[0], nullptr);
		EXPECT_GT(server->theme.form_min_h, 0);
	}));
}

} // namespace

namespace
{

// An application of the tests: it makes a window, then ignores every
// REQ_CLOSE until the test lets it return. Its connection stays open past
// its return, so the return itself is all the server can notice.
struct StopApp {
	std::mutex lock;
	std::condition_variable cond;
	int id = -1;
	bool made = false;
	bool go = false;
	RawClient *client = nullptr;

	bool wait_made()
	{
		std::unique_lock<std::mutex> guard(lock);
		return cond.wait_for(guard, std::chrono::seconds(20), [&] { return made; });
	}
	void release()
	{
		std::lock_guard<std::mutex> guard(lock);
		go = true;
		cond.notify_all();
	}
};

StopApp *stop_app;

int stop_app_main(int, char **)
{
	StopApp *a = stop_app;
	RawClient *c = new RawClient();
	int id = raw_connect(*c);
	s_protocol_new_reply_t reply;
	bool made = id >= 0 && c->create(WINDOW_MAIN | WINDOW_NOFORM, -1, {10, 10, 50, 50}, &reply);
	std::unique_lock<std::mutex> guard(a->lock);
	a->client = c;
	a->id = made ? id : -1;
	a->made = true;
	a->cond.notify_all();
	a->cond.wait(guard, [&] { return a->go; });
	return 0;
}

char stop_app_name[] = "stop test";
s_single_app_t stop_app_record = {stop_app_main, 1, {stop_app_name}};

// Stops the harness (the program's shutdown: the applications' stop, then
// the rest) on a thread of its own, so the test can act meanwhile.
struct Stopper {
	explicit Stopper(ServerHarness &h)
	    : thread([this, &h] {
		      h.stop();
		      stopped = true;
	      })
	{
	}
	~Stopper()
	{
		thread.join();
	}
	std::atomic<bool> stopped{false};
	std::thread thread;
};

// The server thread's polls never time out: only descriptors and wake-ups
// end them, as on a machine where every timer is late.
const s_socket_api_t *untimed_saved;
s_socket_api_t untimed_api;
std::thread::id untimed_thread;

int untimed_poll(struct pollfd *fds, int n, int timeout)
{
	if (timeout > 0 && std::this_thread::get_id() == untimed_thread) {
		timeout = -1;
	}
	return untimed_saved->poll(fds, n, timeout);
}

} // namespace

TEST(SingleStop, EndsAsSoonAsTheLastApplicationReturns)
{
	StdoutCapture log;
	ServerHarness h;
	ASSERT_TRUE(h.started());
	ASSERT_TRUE(h.run([] {
		untimed_saved = s_socket_api;
		untimed_api = *s_socket_api;
		untimed_api.poll = untimed_poll;
		untimed_thread = std::this_thread::get_id();
		s_socket_api = &untimed_api;
	}));
	StopApp app;
	stop_app = &app;
	ASSERT_EQ(s_server_single_launch(&stop_app_record), 0);
	ASSERT_TRUE(app.wait_made());
	ASSERT_GE(app.id, 0);
	{
		Stopper stop(h);
		const std::string asked =
		    "Close request sent to Client[" + std::to_string(app.id) + "]";
		EXPECT_TRUE(
		    wait_until([&] { return log.peek().find(asked) != std::string::npos; }));
		app.release();
		EXPECT_TRUE(wait_until([&] { return stop.stopped.load(); }))
		    << "the shutdown waits on after the last application returned";
		if (!stop.stopped) {
			// A hang-up ends the wait, so the test can end.
			app.client->close();
		}
	}
	EXPECT_EQ(s_server_single_running(), 0);
	s_socket_api = untimed_saved;
	delete app.client;
}

TEST(SingleStop, AsksAgainEverySecondAndGivesUpAfterThirtySeconds)
{
	FakeClock clock;
	StdoutCapture log;
	ServerHarness h;
	ASSERT_TRUE(h.started());
	StopApp app;
	stop_app = &app;
	ASSERT_EQ(s_server_single_launch(&stop_app_record), 0);
	ASSERT_TRUE(app.wait_made());
	ASSERT_GE(app.id, 0);
	const std::string asked = "Close request sent to Client[" + std::to_string(app.id) + "]";
	auto count = [&] {
		std::string text = log.peek();
		int n = 0;
		for (size_t at = text.find(asked); at != std::string::npos;
		     at = text.find(asked, at + 1)) {
			n++;
		}
		return n;
	};
	{
		Stopper stop(h);
		// Asked at once, then once more each time a second has passed.
		const int asks = S_SERVER_SINGLE_STOP_MS / S_SERVER_SINGLE_ASK_MS;
		for (int k = 1; k <= asks; k++) {
			ASSERT_TRUE(wait_until([&] { return count() >= k; })) << k;
			EXPECT_EQ(count(), k);
			EXPECT_FALSE(stop.stopped);
			clock.advance(S_SERVER_SINGLE_ASK_MS);
		}
		// The clock now reads the bound: the wait gives up on the application.
		EXPECT_TRUE(wait_until([&] { return stop.stopped.load(); }));
		if (!stop.stopped) {
			app.release();
		}
	}
	EXPECT_EQ(count(), S_SERVER_SINGLE_STOP_MS / S_SERVER_SINGLE_ASK_MS);
	EXPECT_EQ(s_server_single_running(), 1);
	app.release();
	EXPECT_TRUE(wait_until([] { return s_server_single_running() == 0; }));
	delete app.client;
}

// The demonstration programs, started by the launcher under the real server
// on the headless driver and driven by injected pointer input.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>
#include "apps/child/child.h"
#include "apps/hide/hide.h"
#include "apps/object/object.h"
#include "apps/simple/simple.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/object.h"
#include "lib/protocol.h"
#include "lib/window.h"
#include "server/form.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/single.h"
#include "server/socket.h"
#include "server/video/headless/headless.h"
#include "server/window.h"
#include "tests/support/apps_server.h"

namespace
{

constexpr int BUTTON_LEFT = 1;
constexpr int BUTTON_RIGHT = 4; // the demos' buttons react to this one

// What the server knows about one window.
struct Slot {
	int id = -1;
	int pos = -1; // stacking position, -1 when not shown
	int pid = -1;
	int type = 0;
	int resizeable = 0;
	int always_on_top = 0;
	s_rect_t buf{};
	s_rect_t win{};
	std::string title;
};

std::string exit_line(int id, const char *type)
{
	return "[" + std::to_string(id) + "] Exiting (" + type + "))";
}

class Demo : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(server_.started());
		child_reset();
		hide_reset();
		simple_reset();
	}

	void TearDown() override
	{
		EXPECT_TRUE(close_applications(server_));
	}

	bool launch(const char *name)
	{
		s_single_app_t *app = s_server_single_find(name);
		return app != nullptr && s_server_single_launch(app) == 0;
	}

	Slot slot(int id)
	{
		Slot s;
		server_.run([&] {
			if (id < 0 || id >= S_SERVER_CLIENTS_MAX || server->id[id] != 1) {
				return;
			}
			const s_server_client_t &c = server->client[id];
			s.id = id;
			s.pos = s_server_id_pos(id);
			s.pid = c.pid;
			s.type = c.type;
			s.resizeable = c.resizeable;
			s.always_on_top = c.always_on_top;
			s.buf = c.buf;
			s.win = c.win;
			s.title = c.title != nullptr ? c.title : "";
		});
		return s;
	}

	// Ids of the shown windows titled title, in id order.
	std::vector<int> titled(const std::string &title)
	{
		std::vector<int> ids;
		for (int id : shown_windows(server_)) {
			if (slot(id).title == title) {
				ids.push_back(id);
			}
		}
		std::sort(ids.begin(), ids.end());
		return ids;
	}

	// Waits until count windows titled title are shown; the newest id, or -1.
	int wait_window(const std::string &title, size_t count = 1)
	{
		std::vector<int> ids;
		if (!wait_until([&] { return (ids = titled(title)).size() >= count; })) {
			return -1;
		}
		return ids.back();
	}

	bool wait_slot(int id, const std::function<bool(const Slot &)> &pred)
	{
		return wait_until([&] { return pred(slot(id)); });
	}

	// Press and release of button on the demo button n of window id.
	bool click_button(int id, int n, int button = BUTTON_RIGHT)
	{
		Slot s = slot(id);
		return server_.click(s.buf.x + 20 * (n - 1) + 10, s.buf.y + 10, button);
	}

	// Moves window id by (dx, dy), dragging its title with the pointer.
	bool drag_title(int id, int dx, int dy)
	{
		s_rect_t title{};
		server_.run([&] { title = server->client[id].part[FORM_TITLE_TEXT]; });
		int x = title.x + 2;
		int y = title.y + 12;
		return server_.mouse(x, y, 0) && server_.mouse(x, y, BUTTON_RIGHT) &&
		       server_.mouse(x + dx, y + dy, BUTTON_RIGHT) &&
		       server_.mouse(x + dx, y + dy, 0);
	}

	bool close_window(int id)
	{
		return server_.run([id] { s_server_socket_request(REQ_CLOSE, id); });
	}

	// Empty when the log has the exit lines of the windows in this order;
	// else what is wrong.
	std::string exit_order(const std::vector<std::pair<int, const char *>> &windows)
	{
		std::string text = log_.text();
		size_t last = 0;
		for (const auto &[id, type] : windows) {
			size_t at = text.find(exit_line(id, type));
			if (at == std::string::npos) {
				return "no exit line of window " + std::to_string(id);
			}
			if (at < last) {
				return "window " + std::to_string(id) + " ended too early";
			}
			last = at;
		}
		return "";
	}

	bool wait_apps_ended()
	{
		return wait_until([] { return s_server_single_running() == 0; });
	}

	LogWatch log_;
	ServerHarness server_;
};

struct DemoCase {
	const char *name;
	const char *title;
	s_rect_t rect; // where the server puts the main window
	bool drawable; // rect is the drawable area, not the frame
};

void PrintTo(const DemoCase &c, std::ostream *os)
{
	*os << c.name;
}

class EveryDemo : public Demo, public ::testing::WithParamInterface<DemoCase>
{
};

TEST_P(EveryDemo, OpensItsWindowAndEndsWhenItCloses)
{
	const DemoCase &c = GetParam();
	ASSERT_TRUE(launch(c.name));
	int id = wait_window(c.title);
	ASSERT_GE(id, 0);
	EXPECT_TRUE(log_.wait_for(std::string("started application ") + c.name));
	Slot s = slot(id);
	EXPECT_EQ(s.type, WINDOW_MAIN);
	EXPECT_EQ(c.drawable ? s.buf : s.win, c.rect) << rect_str(c.drawable ? s.buf : s.win);
	EXPECT_EQ(s_server_single_running(), 1);

	// Alt + F4 closes the window on top.
	ASSERT_EQ(shown_windows(server_).front(), id);
	ASSERT_TRUE(server_.key(KEY_PRESSED, KEYCODE_ALT_L));
	ASSERT_TRUE(server_.key(KEY_PRESSED, KEYCODE_F4));
	ASSERT_TRUE(server_.key(KEY_RELEASED, KEYCODE_F4));
	ASSERT_TRUE(server_.key(KEY_RELEASED, KEYCODE_ALT_L));
	EXPECT_TRUE(log_.wait_for(exit_line(id, "WINDOW_MAIN")));
	EXPECT_TRUE(wait_apps_ended());
}

INSTANTIATE_TEST_SUITE_P(
    Demos, EveryDemo,
    ::testing::Values(DemoCase{"child", "Demo - child ", {60, 60, 400, 300}, false},
		      DemoCase{"hide", "Demo - hide", {60, 60, 300, 200}, false},
		      DemoCase{"simple", "Demo - simple", {60, 60, 400, 300}, false},
		      // Sized to its tree: the root and a margin.
		      DemoCase{"object", "Demo - object", {60, 60, 520, 560}, true},
		      DemoCase{"temp", "Demo - temp  ", {60, 60, 400, 300}, false},
		      DemoCase{"timer", "Demo - timer", {60, 60, 400, 300}, false}),
    [](const ::testing::TestParamInfo<DemoCase> &info) { return std::string(info.param.name); });

// What a demo's main window shows at points of its drawable area.
struct Probe {
	int x, y;
	uint8_t r, g, b;
};

struct PictureCase {
	const char *name;
	const char *title;
	std::vector<Probe> probes;
};

void PrintTo(const PictureCase &c, std::ostream *os)
{
	*os << c.name;
}

class DemoPicture : public Demo, public ::testing::WithParamInterface<PictureCase>
{
};

TEST_P(DemoPicture, MainWindowShowsItsPicture)
{
	const PictureCase &c = GetParam();
	ASSERT_TRUE(launch(c.name));
	int id = wait_window(c.title);
	ASSERT_GE(id, 0);
	const Slot s = slot(id);
	ASSERT_TRUE(server_.mouse(2, 2, 0)); // the cursor off the window
	auto at = [&](const ScreenImage &img, const Probe &p) {
		return img.pixels[(size_t)(s.buf.y + p.y) * img.w + s.buf.x + p.x];
	};
	ScreenImage img;
	EXPECT_TRUE(wait_until([&] {
		img = capture_screen(server_);
		return std::all_of(c.probes.begin(), c.probes.end(), [&](const Probe &p) {
			return at(img, p) == rgb565_pack(p.r, p.g, p.b);
		});
	}));
	for (const Probe &p : c.probes) {
		EXPECT_EQ(at(img, p), rgb565_pack(p.r, p.g, p.b)) << "at " << p.x << ", " << p.y;
	}
}

// The screen is 320 x 240: quadrants of 80 x 60 from (80, 60).
const std::vector<Probe> quadrants = {
    {80, 60, 255, 0, 0},  {159, 119, 255, 0, 0}, {160, 60, 0, 255, 0},	    {239, 119, 0, 255, 0},
    {80, 120, 0, 0, 255}, {159, 140, 0, 0, 255}, {160, 120, 255, 255, 255}, {79, 60, 0, 0, 0},
    {240, 60, 0, 0, 0},	  {120, 59, 0, 0, 0},
};

// Buttons 1 to count, and nothing drawn where the next ones would be
// (unless blank is false).
std::vector<Probe> with_buttons(std::vector<Probe> probes, int count, bool blank = true)
{
	for (int n = 1; n <= 4; n++) {
		const int x = 20 * (n - 1);
		if (n <= count) {
			probes.push_back({x, 0, 222, 222, 222});
			probes.push_back({x + 19, 19, 222, 222, 222});
			probes.push_back({x + 2, 2, 0, 0, 0});
			probes.push_back({x + 17, 17, 0, 0, 0});
		} else if (blank && x < 80) {
			probes.push_back({x + 10, 10, 0, 0, 0});
		}
	}
	return probes;
}

std::vector<Probe> timer_picture()
{
	// The red quadrant copied to the corner, under button 1.
	std::vector<Probe> probes = with_buttons(quadrants, 1, false);
	probes.push_back({20, 0, 255, 0, 0});
	probes.push_back({79, 59, 255, 0, 0});
	probes.push_back({10, 25, 255, 0, 0});
	return probes;
}

INSTANTIATE_TEST_SUITE_P(
    Demos, DemoPicture,
    ::testing::Values(PictureCase{"child", "Demo - child ", with_buttons(quadrants, 3)},
		      PictureCase{"simple", "Demo - simple", with_buttons(quadrants, 2)},
		      PictureCase{"temp", "Demo - temp  ", with_buttons(quadrants, 1)},
		      PictureCase{"timer", "Demo - timer", timer_picture()}),
    [](const ::testing::TestParamInfo<PictureCase> &info) { return std::string(info.param.name); });

// "child"

class Child : public Demo
{
      protected:
	void SetUp() override
	{
		Demo::SetUp();
		ASSERT_TRUE(launch("child"));
		main_ = wait_window("Demo - child ");
		ASSERT_GE(main_, 0);
	}

	// Clicks button 1 of window parent and waits for the new child window.
	int open_child(int parent)
	{
		size_t before = titled("Demo - Child ").size();
		if (!click_button(parent, 1)) {
			return -1;
		}
		return wait_window("Demo - Child ", before + 1);
	}

	int main_ = -1;
};

TEST_F(Child, ButtonOneOpensAChildBelowAndRightOfItsParent)
{
	int child = open_child(main_);
	ASSERT_GE(child, 0);
	Slot p = slot(main_);
	Slot c = slot(child);
	EXPECT_EQ(c.type, WINDOW_CHILD);
	EXPECT_EQ(c.pid, main_);
	EXPECT_EQ(c.buf, (s_rect_t{p.buf.x + 100, p.buf.y + 100, p.buf.w, p.buf.h}))
	    << rect_str(c.buf);
	EXPECT_EQ(c.pos, 0);
	EXPECT_TRUE(log_.wait_for("[" + std::to_string(child) + "] gained focus"));
	EXPECT_TRUE(log_.wait_for("[" + std::to_string(main_) + "] lost focus"));
}

TEST_F(Child, ButtonTwoOfAChildCyclesAlwaysOnTop)
{
	int child = open_child(main_);
	ASSERT_GE(child, 0);
	// Always below, the child is painted under its parent: the parent moves
	// off the child's buttons so that the next clicks still reach them.
	Slot before = slot(main_);
	ASSERT_TRUE(drag_title(main_, 0, 150));
	ASSERT_EQ(slot(main_).win.y, before.win.y + 150);
	for (int expected : {1, -1, 0, 1}) {
		ASSERT_TRUE(click_button(child, 2));
		EXPECT_TRUE(
		    wait_slot(child, [&](const Slot &s) { return s.always_on_top == expected; }))
		    << "expected " << expected;
	}
}

TEST_F(Child, ButtonTwoOfTheMainWindowRaisesAChild)
{
	// With no child there is nothing to choose from; the window goes on.
	ASSERT_TRUE(click_button(main_, 2));
	int child = open_child(main_);
	ASSERT_GE(child, 0);
	EXPECT_EQ(shown_windows(server_).front(), child);

	// The press raises the main window, then its handler the child.
	ASSERT_TRUE(click_button(main_, 2));
	EXPECT_TRUE(wait_until([&] { return shown_windows(server_).front() == child; }));
	EXPECT_EQ(shown_windows(server_), (std::vector<int>{child, main_}));
}

TEST_F(Child, ButtonThreeMovesTheWindowAway)
{
	ASSERT_TRUE(click_button(main_, 3));
	EXPECT_TRUE(wait_slot(main_, [](const Slot &s) {
		return s.buf == s_rect_t{100, 100, 100, 100};
	})) << rect_str(slot(main_).buf);
}

TEST_F(Child, QuittingTheParentEndsItsChildrenFirst)
{
	int first = open_child(main_);
	ASSERT_GE(first, 0);
	int second = open_child(main_);
	ASSERT_GE(second, 0);
	int grandchild = open_child(second);
	ASSERT_GE(grandchild, 0);
	EXPECT_EQ(slot(grandchild).pid, second);

	ASSERT_TRUE(close_window(main_));
	ASSERT_TRUE(wait_apps_ended());
	EXPECT_EQ(
	    exit_order(
		{{grandchild, "WINDOW_CHILD"}, {second, "WINDOW_CHILD"}, {main_, "WINDOW_MAIN"}}),
	    "");
	EXPECT_EQ(exit_order({{first, "WINDOW_CHILD"}, {main_, "WINDOW_MAIN"}}), "");
}

// The demo's back buffer is the size of the screen, its drawable area
// larger: moved left by 150 pixels, the columns of the drawable area beyond
// the buffer show black, not what the screen held there before (the demo's
// own boxes).
TEST_F(Demo, AWindowLargerThanItsBufferIsBlackBeyondIt)
{
	ASSERT_TRUE(launch("simple"));
	int id = wait_window("Demo - simple");
	ASSERT_GE(id, 0);
	Slot before = slot(id);
	ASSERT_GT(before.buf.w, VIDEO_WIDTH);
	// Alt_L with the button moves it from anywhere inside, far enough from
	// the screen's left edge for the whole way.
	int x = before.buf.x + 200, y = before.buf.y + 50;
	ASSERT_TRUE(server_.key(KEY_PRESSED, KEYCODE_ALT_L));
	ASSERT_TRUE(server_.mouse(x, y, 0) && server_.mouse(x, y, BUTTON_RIGHT) &&
		    server_.mouse(x - 150, y, BUTTON_RIGHT) && server_.mouse(x - 150, y, 0));
	ASSERT_TRUE(server_.key(KEY_RELEASED, KEYCODE_ALT_L));
	ASSERT_TRUE(wait_slot(id, [&](const Slot &s) { return s.buf.x == before.buf.x - 150; }));
	s_rect_t buf = slot(id).buf;
	// Screen columns beyond the buffer's last column, within the area.
	int x0 = std::max(0, buf.x + VIDEO_WIDTH);
	int x1 = std::min(VIDEO_WIDTH, buf.x + buf.w);
	int y0 = std::max(0, buf.y);
	int y1 = std::min(VIDEO_HEIGHT, buf.y + buf.h);
	ASSERT_LT(x0, x1);
	ASSERT_LT(y0, y1);
	auto beyond = [&](int *owned, int *lit) {
		std::vector<uint16_t> fb = server_.capture();
		std::vector<uint8_t> matrix;
		server_.run([&] {
			const uint8_t *m = server->window->surface->matrix;
			matrix.assign(m, m + VIDEO_WIDTH * VIDEO_HEIGHT);
		});
		*owned = 0;
		*lit = 0;
		for (int y = y0; y < y1; y++) {
			for (int x = x0; x < x1; x++) {
				// The pointer's pixels are the cursor's, not the window's.
				if (matrix[y * VIDEO_WIDTH + x] == id) {
					(*owned)++;
					*lit += fb[y * VIDEO_WIDTH + x] != 0;
				}
			}
		}
	};
	int owned = 0, lit = 0;
	EXPECT_TRUE(wait_until([&] {
		beyond(&owned, &lit);
		return owned > 0 && lit == 0;
	})) << lit
	    << " of " << owned << " pixels beyond the buffer are not black";
	EXPECT_GT(owned, (x1 - x0) * (y1 - y0) / 2);
}

TEST_F(Demo, EveryDemoEndsWhenTheServerStops)
{
	const char *names[] = {"child", "hide", "simple", "object", "temp", "timer"};
	for (const char *name : names) {
		ASSERT_TRUE(launch(name)) << name;
	}
	// Every demo has its window at the server ("hide" shows it only later).
	auto made = [&] {
		int n = 0;
		server_.run([&] {
			for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
				n += server->id[id] == 1 && server->client[id].type != 0;
			}
		});
		return n;
	};
	ASSERT_TRUE(wait_until([&] { return made() >= 6; }));
	server_.stop();
	// The stopping server closes their windows; each demo ends through its
	// own close path.
	ASSERT_TRUE(wait_apps_ended());
	EXPECT_EQ(log_.count("] Exiting (WINDOW_MAIN))"), 6) << log_.text();
}

// "hide"

TEST_F(Demo, HideShowsMovesRetitlesAndHidesOverFiveTicks)
{
	ASSERT_TRUE(launch("hide"));
	int id = wait_window("Demo - hide");
	ASSERT_GE(id, 0);
	const Slot first = slot(id);
	ASSERT_GE(first.pos, 0);

	// Ticks 1 and 2: shown (it already was), then somewhere else.
	Slot moved;
	ASSERT_TRUE(wait_slot(id, [&](const Slot &s) { return !(s.win == first.win); }));
	moved = slot(id);
	EXPECT_GE(moved.pos, 0);
	EXPECT_EQ(moved.title, "Demo - hide");

	ASSERT_TRUE(
	    wait_slot(id, [](const Slot &s) { return s.title == "Demo - hide / changed title"; }));
	ASSERT_TRUE(wait_slot(id, [](const Slot &s) { return s.title == "Demo - hide"; }));
	Slot retitled = slot(id);
	EXPECT_GE(retitled.pos, 0);
	EXPECT_EQ(retitled.win, moved.win);

	ASSERT_TRUE(wait_slot(id, [](const Slot &s) { return s.pos < 0; }));
	// And round again.
	ASSERT_TRUE(wait_slot(id, [](const Slot &s) { return s.pos >= 0; }));
}

// "simple"

class Simple : public Demo
{
      protected:
	void SetUp() override
	{
		Demo::SetUp();
		ASSERT_TRUE(launch("simple"));
		id_ = wait_window("Demo - simple");
		ASSERT_GE(id_, 0);
	}

	std::string tag() const
	{
		return "[" + std::to_string(id_) + "] ";
	}

	// Moves the pointer to a spot of the window off the buttons and waits
	// until the window has logged that move: every earlier event has been
	// handled by then.
	bool settle()
	{
		Slot s = slot(id_);
		std::string moved = tag() + "event->type : 0x00000030";
		int seen = log_.count(moved);
		return server_.mouse(s.buf.x + 100 + seen % 2, s.buf.y + 100, 0) &&
		       log_.wait_for(moved, seen + 1);
	}

	// A click on button n whose release comes only after the server has
	// handled what the press made the window ask for: the press handlers
	// run before the window logs the next event, a held move in place.
	bool click_settled(int n)
	{
		Slot s = slot(id_);
		int x = s.buf.x + 20 * (n - 1) + 10;
		int y = s.buf.y + 10;
		std::string held = tag() + "event->type : 0x00000230";
		int seen = log_.count(held);
		return server_.mouse(x, y, 0) && server_.mouse(x, y, BUTTON_RIGHT) &&
		       server_.mouse(x, y, BUTTON_RIGHT) && log_.wait_for(held, seen + 1) &&
		       server_.sync() && server_.mouse(x, y, 0);
	}

	int id_ = -1;
};

TEST_F(Simple, MovesOverButtonOneCountTheTitleDown)
{
	ASSERT_TRUE(settle());
	Slot s = slot(id_);
	EXPECT_EQ(s.title, "Demo - simple");
	const int expected[] = {120, 119, 118};
	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(server_.mouse(s.buf.x + 4 + 5 * i, s.buf.y + 4 + 5 * i, 0));
		std::string title = "Demo - Simple " + std::to_string(expected[i]);
		EXPECT_TRUE(wait_slot(id_, [&](const Slot &now) { return now.title == title; }))
		    << title;
	}
	// Off the button the count stays.
	ASSERT_TRUE(settle());
	EXPECT_EQ(slot(id_).title, "Demo - Simple 118");
}

// Each key's line ends with its character after "a:"; a key without one
// (Num Lock, Alt_L: ascii 0) writes nothing there, so the log stays text.
TEST_F(Simple, KeyLinesNameTheCharacterAndNothingForKeysWithoutOne)
{
	const struct {
		int keycode, ascii;
		std::string tail;
	} keys[] = {{0x10, 'q', "a:q "}, {0x44, 0, "a: "}, {0x37, 0, "a: "}, {0x11, 'w', "a:w "}};
	for (const auto &k : keys) {
		SCOPED_TRACE(k.keycode);
		const std::string needle = "b: " + std::to_string(k.keycode) + ", " + k.tail;
		ASSERT_EQ(s_video_headless_key(KEY_PRESSED, k.keycode, k.keycode, 0, k.ascii), 0);
		ASSERT_TRUE(server_.sync());
		EXPECT_TRUE(log_.wait_for(needle)) << needle;
		ASSERT_EQ(s_video_headless_key(KEY_RELEASED, k.keycode, k.keycode, 0, k.ascii), 0);
		ASSERT_TRUE(server_.sync());
		EXPECT_TRUE(log_.wait_for(needle, 2)) << needle;
	}
	EXPECT_EQ(log_.text().find('\0'), std::string::npos) << "a NUL byte in the log";
}

TEST_F(Simple, DoubleClickOnButtonOneLogsClickCountsOneAndTwo)
{
	FakeClock clock;
	// The first press puts the window at the top-left corner, where it
	// stays for the next presses.
	ASSERT_TRUE(click_button(id_, 1));
	ASSERT_TRUE(wait_slot(id_, [](const Slot &s) {
		return s.win == s_rect_t{0, 0, 300, 300};
	}));
	ASSERT_TRUE(settle());
	clock.advance(1000);

	size_t from = log_.text().size();
	// Each press asks for the same place again: until the server answers,
	// the window takes its frame for its drawable area, so the release must
	// wait for that answer to land inside the button.
	ASSERT_TRUE(click_settled(1));
	ASSERT_TRUE(click_settled(1));
	ASSERT_TRUE(log_.wait_for(tag() + "click count : 2"));
	ASSERT_TRUE(settle());
	std::string text = log_.text().substr(from);
	std::vector<std::string> counts;
	const std::string needle = tag() + "click count : ";
	for (size_t at = text.find(needle); at != std::string::npos;
	     at = text.find(needle, at + 1)) {
		counts.push_back(text.substr(at + needle.size(), 1));
	}
	EXPECT_EQ(counts, (std::vector<std::string>{"1", "2"}));
}

TEST_F(Simple, ButtonPressesResizeAndMoveTheWindow)
{
	struct Step {
		int n;
		int button;
		std::function<bool(const Slot &)> done;
		const char *what;
	};
	const Step steps[] = {
	    {2, BUTTON_LEFT, [](const Slot &s) { return s.resizeable == 0; }, "fixed size"},
	    {2, BUTTON_RIGHT, [](const Slot &s) { return s.resizeable == 1; }, "resizeable"},
	    {1, BUTTON_RIGHT,
	     [](const Slot &s) {
		     return s.win == s_rect_t{0, 0, 300, 300};
	     },
	     "frame at the corner"},
	    // Last: button 1 then lies in the screen corner whose release quits.
	    {1, BUTTON_LEFT,
	     [](const Slot &s) {
		     return s.buf == s_rect_t{0, 0, 300, 300};
	     },
	     "drawable area at the corner"},
	};
	for (const Step &step : steps) {
		ASSERT_TRUE(click_button(id_, step.n, step.button));
		EXPECT_TRUE(wait_slot(id_, step.done)) << step.what;
	}
	EXPECT_TRUE(log_.wait_for(tag() + "window->surface->need_expose == "));
}

// "object"

constexpr uint16_t RGB565_BLACK = 0x0000;
constexpr uint16_t RGB565_RED = 0xF800;
constexpr uint16_t RGB565_GREEN = 0x07E0;
constexpr uint16_t RGB565_BLUE = 0x001F;
constexpr uint16_t RGB565_WHITE = 0xFFFF;

// The screen pixels of area (x, y, w, h), clipped to the screen.
std::vector<uint16_t> screen_area(const ScreenImage &img, int x, int y, int w, int h)
{
	std::vector<uint16_t> out;
	for (int j = std::max(y, 0); j < std::min(y + h, img.h); j++) {
		for (int i = std::max(x, 0); i < std::min(x + w, img.w); i++) {
			out.push_back(img.pixels[(size_t)j * img.w + i]);
		}
	}
	return out;
}

TEST_F(Demo, ObjectTreeIsBlackUntilButtonTwoPlacesItsObjects)
{
	ASSERT_TRUE(launch("object"));
	int id = wait_window("Demo - object");
	ASSERT_GE(id, 0);
	// The tree is shown at (10, 50) of the window.
	const Slot s = slot(id);
	const int x = s.buf.x + 10;
	const int y = s.buf.y + 50;
	auto tree = [&] { return screen_area(capture_screen(server_), x, y, 500, 500); };
	// The cursor off the tree.
	ASSERT_TRUE(server_.mouse(2, 2, 0));
	auto all = [](const std::vector<uint16_t> &px, uint16_t c) {
		return !px.empty() &&
		       std::all_of(px.begin(), px.end(), [c](uint16_t p) { return p == c; });
	};
	EXPECT_TRUE(wait_until([&] { return all(tree(), rgb565_pack(222, 222, 222)); }));

	ASSERT_TRUE(click_button(id, 1));
	EXPECT_TRUE(wait_until([&] { return all(tree(), RGB565_BLACK); }));

	// The places are random: a seed that puts object 1 (the first moved,
	// with the first four numbers) where the screen shows the tree.
	unsigned int seed = 1;
	for (;; seed++) {
		srand(seed);
		int ox = rand() % 500;
		int oy = rand() % 500;
		int ow = rand() % 500;
		int oh = rand() % 500;
		if (x + ox < 300 && y + oy < 220 && ow > 0 && oh > 0) {
			break;
		}
	}
	srand(seed);
	ASSERT_TRUE(click_button(id, 2));
	const std::vector<uint16_t> colours = {RGB565_BLACK, RGB565_RED, RGB565_GREEN, RGB565_BLUE,
					       RGB565_WHITE};
	wait_passing([&] {
		std::vector<uint16_t> px = tree();
		EXPECT_LT(std::count(px.begin(), px.end(), RGB565_BLACK), (long)px.size());
		for (uint16_t p : px) {
			ASSERT_NE(std::find(colours.begin(), colours.end(), p), colours.end())
			    << std::hex << p;
		}
	});
}

std::atomic<int> g_releases{0};

void count_releases(s_window_t *, s_event_t *event)
{
	if ((event->type & EVENT_POINTER) && (event->type & POINTER_RELEASED)) {
		g_releases++;
	}
}

// Position of the last child in object's children list (under the tree's
// mutex) among objects[first .. first + 3], or -1.
int last_child(s_object_t **objects, int parent, int first)
{
	s_thread_mutex_lock(objects[0]->mutex);
	s_list_t *list = objects[parent]->children;
	void *last = list->count > 0 ? s_list_get(list, list->count - 1) : nullptr;
	s_thread_mutex_unlock(objects[0]->mutex);
	for (int i = first; i < first + 4; i++) {
		if (objects[i] == last) {
			return i;
		}
	}
	return -1;
}

TEST_F(Demo, ObjectButtonsRaiseMatchingPairsAndRepaintObjectOne)
{
	g_releases = 0;
	s_window_t *w = object_window("object");
	s_object_t **o = (s_object_t **)w->client->data;
	for (int i = 1; i < OBJECT_DEMO_COUNT; i++) {
		EXPECT_EQ(o[i]->surface->win.w * o[i]->surface->win.h, 0) << "object " << i;
	}
	s_client_atevent(w, count_releases);
	ASSERT_EQ(s_window_show(w), 0);
	auto main = std::async(std::launch::async, [w] { return s_client_main(w); });
	int id = wait_window("Demo - object");
	ASSERT_GE(id, 0);

	EXPECT_EQ(last_child(o, 0, 1), 4);
	EXPECT_EQ(last_child(o, 1, 5), 8);
	int presses = 0;
	for (int i = 0; i < 8; i++) {
		ASSERT_TRUE(click_button(id, 3));
		ASSERT_TRUE(wait_until([&] { return g_releases == presses + 1; }));
		presses++;
		int k1 = last_child(o, 0, 1);
		ASSERT_GE(k1, 1);
		EXPECT_EQ(last_child(o, 1, 5), k1 + 4);
	}

	// Button 4 paints object 1 inside a red border under the tree's mutex
	// in a random colour, here the one the first three numbers make.
	srand(7);
	const int r = rand() % 255;
	const int g = rand() % 255;
	const int b = rand() % 255;
	srand(7);
	ASSERT_TRUE(click_button(id, 4));
	ASSERT_TRUE(wait_until([&] { return g_releases == presses + 1; }));
	presses++;
	s_thread_mutex_lock(o[0]->mutex);
	const int painted = s_pixel_get(o[1]->surface, 50, 50);
	s_thread_mutex_unlock(o[0]->mutex);
	EXPECT_EQ(painted, s_color_pack(o[1]->surface, r, g, b));

	// Then it and button 2, which scatters the objects partly past the
	// root's edges, over and over.
	for (int i = 0; i < 20; i++) {
		ASSERT_TRUE(click_button(id, i % 2 == 0 ? 4 : 2));
		ASSERT_TRUE(wait_until([&] { return g_releases == presses + 1; }));
		presses++;
	}
	s_thread_mutex_lock(o[0]->mutex);
	s_surface_t *s1 = o[1]->surface;
	const int border = s_pixel_get(s1, 9, 9);
	const int inner = s_pixel_get(s1, 10, 10);
	const int inner_far = s_pixel_get(s1, 89, 89);
	const int outside = s_pixel_get(s1, 90, 90);
	s_thread_mutex_unlock(o[0]->mutex);
	EXPECT_EQ(border, s_color_pack(s1, 255, 0, 0));
	EXPECT_EQ(outside, s_color_pack(s1, 255, 0, 0));
	EXPECT_EQ(inner, inner_far);

	ASSERT_TRUE(close_window(id));
	ASSERT_EQ(main.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	object_release(o);
}

// "temp"

TEST_F(Demo, TempWindowsOpenFurtherTempWindowsDownAndRight)
{
	ASSERT_TRUE(launch("temp"));
	int main = wait_window("Demo - temp  ");
	ASSERT_GE(main, 0);
	ASSERT_TRUE(click_button(main, 1));
	int first = wait_window("Demo - Temp");
	ASSERT_GE(first, 0);
	const Slot m = slot(main);
	const Slot t = slot(first);
	EXPECT_EQ(t.type, WINDOW_TEMP | WINDOW_NOFORM);
	EXPECT_EQ(t.pid, main);
	EXPECT_EQ(t.win, (s_rect_t{m.buf.x + 30, m.buf.y + 30, 150, 150})) << rect_str(t.win);

	// Its picture: frame lines, grey inside, the red button at the corner.
	struct Probe {
		int x, y;
		uint16_t colour;
	};
	const uint16_t grey = rgb565_pack(180, 180, 180);
	const Probe probes[] = {
	    {0, 0, RGB565_WHITE},    {149, 75, RGB565_WHITE}, {1, 1, RGB565_BLACK},
	    {148, 60, RGB565_BLACK}, {2, 2, RGB565_BLACK},    {21, 21, RGB565_BLACK},
	    {4, 4, RGB565_RED},	     {19, 19, RGB565_RED},    {22, 22, grey},
	    {147, 100, grey},	     {100, 50, grey},
	};
	// Its lower part is off the screen.
	for (const Probe &p : probes) {
		ASSERT_LT(t.win.y + p.y, VIDEO_HEIGHT);
		ASSERT_LT(t.win.x + p.x, VIDEO_WIDTH);
	}
	// The cursor off the window.
	ASSERT_TRUE(server_.mouse(2, 2, 0));
	ScreenImage img;
	auto drawn = [&] {
		img = capture_screen(server_);
		for (const Probe &p : probes) {
			if (img.pixels[(size_t)(t.win.y + p.y) * img.w + t.win.x + p.x] !=
			    p.colour) {
				return false;
			}
		}
		return true;
	};
	EXPECT_TRUE(wait_until(drawn));
	for (const Probe &p : probes) {
		EXPECT_EQ(img.pixels[(size_t)(t.win.y + p.y) * img.w + t.win.x + p.x], p.colour)
		    << "at " << p.x << ", " << p.y;
	}

	// The red button of a temporary window opens the next one.
	ASSERT_TRUE(server_.click(t.win.x + 12, t.win.y + 12, BUTTON_RIGHT));
	int second = wait_window("Demo - Temp", 2);
	ASSERT_GE(second, 0);
	const Slot t2 = slot(second);
	EXPECT_EQ(t2.pid, first);
	EXPECT_EQ(t2.win, (s_rect_t{t.win.x + 30, t.win.y + 30, 150, 150})) << rect_str(t2.win);

	// The main window ends its temporary windows before itself.
	ASSERT_TRUE(close_window(main));
	ASSERT_TRUE(wait_apps_ended());
	EXPECT_EQ(exit_order({{second, "WINDOW_TEMP | WINDOW_NOFORM"},
			      {first, "WINDOW_TEMP | WINDOW_NOFORM"},
			      {main, "WINDOW_MAIN"}}),
		  "");
}

// "timer"

TEST_F(Demo, TimerFiresItsOneShotOnceAndItsPeriodicTimerAgain)
{
	ASSERT_TRUE(launch("timer"));
	int id = wait_window("Demo - timer");
	ASSERT_GE(id, 0);
	const std::string tag = "CLIENT :: [" + std::to_string(id) + "] ";
	const std::string once = tag + "[timer0_cb (";
	const std::string once_found = tag + "found! [timer0_cb (";
	const std::string again = tag + "[timer1_cb (";
	const std::string again_found = tag + "found! [timer1_cb (";

	// The one-shot is due at 2 s, the periodic one at 2.5 s and 5 s.
	ASSERT_TRUE(log_.wait_for(again_found, 2));
	EXPECT_EQ(log_.count(once), 1);
	EXPECT_EQ(log_.count(once_found), 1);
	EXPECT_EQ(log_.count(again), log_.count(again_found));

	// Each press on the button adds one more one-shot.
	Slot s = slot(id);
	ASSERT_TRUE(server_.click(s.buf.x + 10, s.buf.y + 10, BUTTON_RIGHT));
	ASSERT_TRUE(server_.click(s.buf.x + 10, s.buf.y + 10, BUTTON_RIGHT));
	ASSERT_TRUE(log_.wait_for(once_found, 3));
	int periodic = log_.count(again_found);
	ASSERT_TRUE(log_.wait_for(again_found, periodic + 2));
	EXPECT_EQ(log_.count(once), 3);
	EXPECT_EQ(log_.count(once_found), 3);
}

} // namespace

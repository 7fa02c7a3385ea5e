// Pointer input: the press/release/click bookkeeping of one reading at a
// time, and end to end through the headless driver.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/protocol.h"
#include "server/event.h"
#include "server/kbd.h"
#include "server/matrix.h"
#include "server/mouse.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/video/headless/headless.h"
#include "server/video/video.h"
#include "server/window.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

// One reading of the pointer and what must hold after it. The event bits are compared as a whole,
// so an extra bit fails too. buttons_after is separate from buttons because a wheel-like button is
// reported as pressed but not kept as held.
struct Step {
	int x, y, buttons;
	int64_t now;
	int type; // expected event bits
	int event_buttons;
	int clicks;
	int buttons_after;
};

// The steps of a script share one mouse record, so each starts from the state the step before
// left.
struct Script {
	const char *name;
	std::vector<Step> steps;
};

constexpr int P = EVENT_POINTER;
constexpr int PRESS = P | POINTER_PRESSED;
constexpr int RELEASE = P | POINTER_RELEASED;
constexpr int CLICK = P | POINTER_RELEASED | POINTER_CLICKED;
constexpr int MOVE = P | POINTER_MOVED;
constexpr int HELD = P | POINTER_MOVED | POINTER_HELD;

// Clicks at 1100, 1400 and 1600 count up to 3, while one at 1601 after one at 1100 starts again at
// 1. In the script that moves back, the release comes 1000 ms after the press but only 200 ms
// after the last reading, and is still a click. With two buttons down, neither release is a click,
// though both are quick and in place. When one reading both releases 4 and presses 1, only the
// release is reported, yet 1 counts as held afterwards.
const Script scripts[] = {
    {"click then double click",
     {{10, 10, 1, 1000, PRESS, 1, 0, 1},
      {10, 10, 0, 1100, CLICK, 1, 1, 0},
      {10, 10, 1, 1300, PRESS, 1, 1, 1},
      {10, 10, 0, 1400, CLICK, 1, 2, 0},
      {10, 10, 1, 1500, PRESS, 1, 2, 1},
      {10, 10, 0, 1600, CLICK, 1, 3, 0}}},
    {"clicks far apart count one each",
     {{10, 10, 1, 1000, PRESS, 1, 0, 1},
      {10, 10, 0, 1100, CLICK, 1, 1, 0},
      {10, 10, 1, 1550, PRESS, 1, 1, 1},
      {10, 10, 0, 1601, CLICK, 1, 1, 0}}},
    {"the 250 ms bound is inclusive",
     {{5, 5, 1, 1000, PRESS, 1, 0, 1}, {5, 5, 0, 1250, CLICK, 1, 1, 0}}},
    {"slow release is no click",
     {{5, 5, 1, 1000, PRESS, 1, 0, 1}, {5, 5, 0, 1251, RELEASE, 1, 0, 0}}},
    {"slow release resets the click count",
     {{5, 5, 1, 1000, PRESS, 1, 0, 1},
      {5, 5, 0, 1010, CLICK, 1, 1, 0},
      {5, 5, 1, 1020, PRESS, 1, 1, 1},
      {5, 5, 0, 1400, RELEASE, 1, 0, 0}}},
    {"moved back to the press position",
     {{20, 20, 1, 1000, PRESS, 1, 0, 1},
      {22, 20, 1, 1400, HELD, 0, 0, 1},
      {20, 20, 1, 1800, HELD, 0, 0, 1},
      {20, 20, 0, 2000, CLICK, 1, 1, 0}}},
    {"release elsewhere is no click",
     {{20, 20, 1, 1000, PRESS, 1, 0, 1}, {21, 20, 0, 1010, RELEASE, 1, 0, 0}}},
    {"second button while one is held",
     {{0, 0, 4, 1000, PRESS, 4, 0, 4},
      {0, 0, 5, 1010, PRESS, 1, 0, 5},
      {0, 0, 4, 1020, RELEASE, 1, 0, 4},
      {0, 0, 0, 1030, RELEASE, 4, 0, 0}}},
    {"release of 4 with a press of 1 in one reading",
     {{0, 0, 4, 1000, PRESS, 4, 0, 4}, {0, 0, 1, 1010, RELEASE, 4, 0, 1}}},
    {"moves without and with buttons",
     {{1, 1, 0, 1000, MOVE, 0, 0, 0},
      {2, 1, 0, 1010, MOVE, 0, 0, 0},
      {2, 1, 1, 1020, PRESS, 1, 0, 1},
      {3, 1, 1, 1030, HELD, 0, 0, 1}}},
    {"wheel-like buttons last one event",
     {{0, 0, 0x80, 1000, PRESS, 0x80, 0, 0},
      {0, 0, 0x100, 1010, PRESS, 0x100, 0, 0},
      // Nothing is held afterwards, so the next reading is a move.
      {0, 0, 0, 1020, MOVE, 0, 0, 0}}},
};

// GoogleTest finds this function by its argument type and uses it to print the parameter; without
// it a failure would show raw bytes.
void PrintTo(const Script &script, std::ostream *os)
{
	*os << script.name;
}

class MouseStep : public ::testing::TestWithParam<Script>
{
};

TEST_P(MouseStep, Script)
{
	// The zeroed record puts the pointer at 0,0 with no button down, so a script that starts there
	// begins without a move.
	s_mouse_t mouse = {};
	s_key_t key = {};
	s_event_t event = {};
	event.mouse = &mouse;
	event.key = &key;
	const Script &script = GetParam();
	for (size_t i = 0; i < script.steps.size(); i++) {
		const Step &s = script.steps[i];
		// Cleared each time so that bits left by the step before cannot mix with those expected
		// now.
		event.type = 0;
		int before = mouse.buttons;
		// Worked out before the call, which overwrites the old position. The return value reports
		// a move even when the event does not: the first click script jumps from 0,0 to 10,10 and
		// its event is still a plain press.
		const int moved = s.x != mouse.x || s.y != mouse.y;
		s_video_mouse_t reading = {s.x, s.y, s.buttons};
		SCOPED_TRACE("step " + std::to_string(i));
		EXPECT_EQ(s_server_mouse_step(&event, &reading, s.now), moved);
		EXPECT_EQ(event.type, s.type);
		EXPECT_EQ(mouse.event_buttons, s.event_buttons);
		EXPECT_EQ(mouse.clicks, s.clicks);
		EXPECT_EQ(mouse.buttons, s.buttons_after);
		EXPECT_EQ(mouse.old_buttons, before);
		EXPECT_EQ(mouse.x, s.x);
		EXPECT_EQ(mouse.y, s.y);
		EXPECT_EQ(mouse.time, s.now);
		if (s.type & POINTER_PRESSED) {
			EXPECT_EQ(mouse.press_x, s.x);
			EXPECT_EQ(mouse.press_y, s.y);
			EXPECT_EQ(mouse.press_buttons, s.event_buttons);
		}
		if (s.type & POINTER_CLICKED) {
			EXPECT_EQ(mouse.click_time, s.now);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Scripts, MouseStep, ::testing::ValuesIn(scripts),
			 [](const ::testing::TestParamInfo<Script> &info) {
				 // Test names may hold only letters, digits and underscores, so "slow release is
				 // no click" becomes "slow_release_is_no_click". The names must stay distinct
				 // after this change.
				 std::string n = info.param.name;
				 for (char &c : n) {
					 if (!isalnum((unsigned char)c)) {
						 c = '_';
					 }
				 }
				 return n;
			 });

int fake_inits = 0;

// Counts its calls and reports failure, so the test can tell a device that was never tried from
// one that failed.
int fake_mouse_init(s_video_config_t *)
{
	fake_inits++;
	return -1;
}

TEST(MouseInit, PointerOffForMouseNoneOrAFailingDevice)
{
	s_video_driver_t drv = {};
	drv.name = "fake";
	drv.mouse_init = fake_mouse_init;
	// The global server is replaced by a zeroed one that has only a driver, and put back at the
	// end for the tests that follow.
	s_server_t *saved = server;
	server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
	server->driver = &drv;
	fake_inits = 0;

	char none_upper[] = "MOUSE_NONE", none_lower[] = "mouse_none", none_mixed[] = "Mouse_NoNe";
	// The word is matched whatever its case. These are arrays because mouse_type takes a pointer
	// to writable characters, which a string literal does not give.
	for (char *type : {none_upper, none_lower, none_mixed}) {
		s_video_config_t cfg = {};
		cfg.mouse_type = type;
		StdoutCapture out;
		s_server_mouse_init(&cfg);
		EXPECT_NE(out.finish().find("mouse support disabled"), std::string::npos) << type;
	}
	EXPECT_EQ(fake_inits, 0);

	char device[] = "MOUSE_GP2XDEV";
	s_video_config_t cfg = {};
	cfg.mouse_type = device;
	StdoutCapture out;
	s_server_mouse_init(&cfg);
	std::string text = out.finish();
	EXPECT_EQ(fake_inits, 1);
	// The second search starts where the failure was found, so the message about disabled support
	// must come after it.
	size_t failed = text.find("server->driver->mouse_init(cfg) failed");
	ASSERT_NE(failed, std::string::npos);
	EXPECT_NE(text.find("mouse support disabled", failed), std::string::npos);

	s_free(server);
	server = saved;
}

// A clock the tests move by hand.
std::atomic<int64_t> fake_now{1000000};

// Time stands still unless a test adds to fake_now, so the limits for clicks do not depend on how
// fast the machine runs.
int64_t fake_clock(void)
{
	return fake_now.load();
}

std::atomic<int> moves_started{0};

// Put in place of the routine that starts a window move: the test sees that it was asked for, and
// no move begins.
void count_move(void)
{
	moves_started++;
}

// The real server with the headless driver and two windows: A below, B on
// top, overlapping in (80..119, 60..99).
class MouseServer : public ::testing::Test
{
      protected:
	struct Window {
		std::unique_ptr<RawClient> client;
		int id = -1;
	};

	void SetUp() override
	{
		// The clock is set before the server starts, so the server never sees real time. A is
		// opened before B, which leaves B on top; the tests rely on that order.
		s_clock_set_source(fake_clock);
		harness = std::make_unique<ServerHarness>();
		ASSERT_TRUE(harness->started());
		a = open({20, 20, 100, 80});
		b = open({80, 60, 100, 80});
		ASSERT_GE(a.id, 0);
		ASSERT_GE(b.id, 0);
		ASSERT_EQ(top(), b.id);
	}

	void TearDown() override
	{
		// The clients go first, then the server, and the clock source is reset only when no server
		// is left to read it.
		a.client.reset();
		b.client.reset();
		harness.reset();
		s_clock_set_source(nullptr);
	}

	Window open(const s_rect_t &buf)
	{
		Window w;
		w.client = std::make_unique<RawClient>();
		w.id = raw_shown(*harness, *w.client, WINDOW_MAIN | WINDOW_NOFORM, buf);
		return w;
	}

	int top()
	{
		// Starts at -2, which is no window's id, so a call that never ran cannot pass for an
		// answer.
		int id = -2;
		harness->run([&] { id = s_server_pos_id(0); });
		return id;
	}

	// The pointer events a window got since the last call.
	static std::vector<ServerMessage> pointer_events(Window &w)
	{
		// This empties the client's queue and drops all other messages, so a second call returns
		// only what came in between.
		std::vector<ServerMessage> out;
		for (const ServerMessage &m : w.client->drain()) {
			if (m.code == REQ_EVENT && (m.event_type & EVENT_POINTER)) {
				out.push_back(m);
			}
		}
		return out;
	}

	// Throws away what opening the windows and earlier readings sent, so that the next check sees
	// only its own events.
	void drain()
	{
		a.client->drain();
		b.client->drain();
	}

	std::unique_ptr<ServerHarness> harness;
	Window a, b;
};

TEST_F(MouseServer, PressRaisesTheWindowUnderThePointer)
{
	// The point 40,40 lies in A alone, since B starts at 80,60. The pointer is brought there with
	// no button down, so the next reading is purely a press.
	ASSERT_TRUE(harness->mouse(40, 40, 0));
	drain();
	ASSERT_TRUE(harness->mouse(40, 40, 1));
	EXPECT_EQ(top(), a.id);
	std::vector<ServerMessage> got = pointer_events(a);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].event_type, EVENT_POINTER | POINTER_PRESSED);
	EXPECT_EQ(got[0].mouse.event_buttons, 1);
	EXPECT_EQ(got[0].mouse.x, 40);
	EXPECT_TRUE(pointer_events(b).empty());

	// 100 ms is within the limit for a click, so this release also counts as one.
	fake_now += 100;
	ASSERT_TRUE(harness->mouse(40, 40, 0));
	got = pointer_events(a);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].event_type, EVENT_POINTER | POINTER_RELEASED | POINTER_CLICKED);
	EXPECT_EQ(got[0].mouse.clicks, 1);

	// A press on the window on top changes nothing in the order.
	ASSERT_TRUE(harness->mouse(100, 70, 1));
	// The point 100,70 lies in both windows. A gets the press because it was raised before.
	EXPECT_EQ(top(), a.id);
	EXPECT_EQ(pointer_events(a).size(), 1u);
}

TEST_F(MouseServer, UnrelatedUpdatesKeepTheWindowUnderThePointer)
{
	ASSERT_TRUE(harness->mouse(40, 40, 0));
	// A recomposition far from the pointer (a frame redrawn elsewhere)
	// rebuilds none of the pixels under the cursor.
	harness->run([] {
		// This area touches neither window nor the pointer.
		s_rect_t elsewhere = {200, 150, 60, 40};
		s_server_pri_set(SURFACE_REDRAW, &elsewhere);
	});
	int under = -1;
	harness->run([&] { under = server->cursor.under; });
	EXPECT_EQ(under, a.id);
	// A press must still find A by what is remembered under the pointer.
	ASSERT_TRUE(harness->mouse(40, 40, 1));
	EXPECT_EQ(top(), a.id);
}

TEST_F(MouseServer, NoRaiseWithAnotherButtonHeldOrDuringADrag)
{
	ASSERT_TRUE(harness->mouse(150, 120, 4)); // on B, the top window
	// Button 4 went down on B and stays down, so B keeps getting the events although the pointer
	// is now over A. The mask 5 is 4 and 1 together, and only 1 is new.
	ASSERT_TRUE(harness->mouse(40, 40, 4));
	drain();
	ASSERT_TRUE(harness->mouse(40, 40, 5));
	EXPECT_EQ(top(), b.id);
	std::vector<ServerMessage> got = pointer_events(b);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].mouse.event_buttons, 1);
	EXPECT_EQ(got[0].mouse.buttons, 5);
	ASSERT_TRUE(harness->mouse(40, 40, 0));

	// The flag is set by hand to look like a drag. All buttons are up by now, so it alone keeps A
	// from being raised.
	harness->run([] { server->moving = 1; });
	ASSERT_TRUE(harness->mouse(40, 40, 1));
	EXPECT_EQ(top(), b.id);
	harness->run([] { server->moving = 0; });
}

TEST_F(MouseServer, AltWithButtonFourStartsAMoveInsteadOfAnEvent)
{
	harness->run([] { s_server_event_move_start = count_move; });
	moves_started = 0;
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_ALT_L));
	drain();
	ASSERT_TRUE(harness->mouse(150, 120, 4));
	EXPECT_EQ(moves_started, 1);
	EXPECT_TRUE(pointer_events(b).empty());
	// Without the modifier the press goes to the window.
	ASSERT_TRUE(harness->mouse(150, 120, 0));
	ASSERT_TRUE(harness->key(KEY_RELEASED, KEYCODE_ALT_L));
	drain();
	ASSERT_TRUE(harness->mouse(150, 120, 4));
	EXPECT_EQ(moves_started, 1);
	EXPECT_EQ(pointer_events(b).size(), 1u);
	// The hook is a global and would otherwise outlast this test.
	harness->run([] { s_server_event_move_start = nullptr; });
}

TEST_F(MouseServer, BadReadingsStayOnTheScreen)
{
	drain();
	struct {
		int x, y, buttons;
	} readings[] = {
	    {-500, 100000, 0}, {1 << 30, -(1 << 30), 1}, {319, 239, -1},
	    {0, 0, 0},	       {160, 120, 0x7FFFFFFF},
	};
	for (const auto &r : readings) {
		ASSERT_TRUE(harness->mouse(r.x, r.y, r.buttons))
		    << r.x << "," << r.y << "," << r.buttons;
		// Only events that arrive are checked: coordinates must be on the screen and no unknown
		// button bits may get through.
		for (const ServerMessage &m : pointer_events(b)) {
			EXPECT_GE(m.mouse.x, 0);
			EXPECT_LT(m.mouse.x, VIDEO_WIDTH);
			EXPECT_GE(m.mouse.y, 0);
			EXPECT_LT(m.mouse.y, VIDEO_HEIGHT);
			EXPECT_EQ(m.mouse.buttons & ~MOUSE_BUTTONS, 0);
			EXPECT_EQ(m.mouse.event_buttons & ~MOUSE_BUTTONS, 0);
		}
	}
	// Still serving: the garbage masks did not fire the corner's quit.
	ASSERT_TRUE(harness->mouse(150, 120, 0));
	ASSERT_TRUE(harness->mouse(151, 120, 0));
	// Both points lie in B, and the loop emptied its queue, so these are one event for each of the
	// two readings.
	EXPECT_EQ(pointer_events(b).size(), 2u);
}

TEST_F(MouseServer, RandomReadingsKeepTheScreenConsistent)
{
	harness->run([] { s_server_matrix_debug = 1; });
	uint32_t seed = 12345;
	auto next = [&seed] {
		// The lowest bit of this generator simply alternates between 0 and 1, so the low eight
		// bits are dropped before the value is used for choices.
		seed = seed * 1664525u + 1013904223u;
		return seed >> 8;
	};
	// Values at and just past the edges, and huge ones. The 9 in the picks below must match the
	// length of this list.
	const int wild[] = {-1, 0, 1, 159, 318, 319, 320, 1 << 30, -(1 << 30)};
	for (int i = 0; i < 400; i++) {
		int x = (next() & 1) ? (int)(next() % 340) - 10 : wild[next() % 9];
		int y = (next() & 1) ? (int)(next() % 260) - 10 : wild[next() % 9];
		// Button 4 released in the top-left corner would quit the server.
		int buttons = (next() % 4 == 0) ? (int)next() : (int)(next() % 4) * 1;
		buttons &= ~4;
		// Steps of 0 to 299 ms fall on both sides of the 250 ms limit for a click.
		fake_now += next() % 300;
		ASSERT_TRUE(harness->mouse(x, y, buttons)) << i;
	}
	int dirty = -1, under = -1;
	harness->run([&] {
		dirty = s_server_matrix_dirty();
		under = server->cursor.under;
	});
	// After all that, no pixel may be left without its owner worked out, and the pointer must be
	// over one of the two windows or over none.
	EXPECT_EQ(dirty, 0);
	EXPECT_TRUE(under == a.id || under == b.id || under == MATRIX_NONE) << under;
	harness->run([] { s_server_matrix_debug = 0; });
}

int server_overs = 0;

void count_over(s_window_t *, s_event_t *, s_handler_t *)
{
	server_overs++;
}

TEST(MouseServerAlone, EventsWithoutWindowsReachOnlyTheServerHandlers)
{
	ServerHarness harness;
	ASSERT_TRUE(harness.started());
	s_handler_t *h = nullptr;
	// The handler is built and added on the server's side, as it joins the list of the server's
	// own window. It covers 100 to 149 both ways, so the first reading is inside and the second
	// outside.
	harness.run([&] {
		s_handler_init(&h);
		h->type = HANDLER_POINTER;
		h->mouse.x = 100;
		h->mouse.y = 100;
		h->mouse.w = 50;
		h->mouse.h = 50;
		h->mouse.on_over = count_over;
		s_handler_add(server->window, h);
	});
	server_overs = 0;
	ASSERT_TRUE(harness.mouse(120, 120, 0));
	ASSERT_TRUE(harness.mouse(10, 10, 0));
	// An empty call goes through the server once more before the plain counter is read here.
	harness.run([] {});
	EXPECT_EQ(server_overs, 1);
}

} // namespace

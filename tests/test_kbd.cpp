// Keyboard input: modifier flags, lock toggles and key states of one event at
// a time, the key table, and the server's key combinations end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/protocol.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/video/headless/headless.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

// Feeds single readings straight to s_server_kbd_step, with no server or window running. The event
// points at the fixture's own key and mouse records, so flags and key states carry over from one
// step to the next within a test.
class KbdStep : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		event.key = &key;
		event.mouse = &mouse;
	}
	// The same code fills both button and keycode, while the scancode is 1000 higher, so a
	// scancode copied from the wrong field shows: 0x1D is 29 and its scancode 1029. The type is
	// cleared first, so bits left by the previous step cannot help an exact comparison pass.
	void step(int state, int keycode, int ascii = 0)
	{
		s_video_kbd_t r = {state, keycode, keycode, keycode + 1000, ascii};
		event.type = 0;
		s_server_kbd_step(&event, &r);
	}
	s_key_t key{};
	s_mouse_t mouse{};
	s_event_t event{};
};

TEST_F(KbdStep, ModifiersAndLocks)
{
	// Codes and bits are plain numbers, so the test pins the values themselves and not just the
	// constants' names.
	struct {
		int keycode, bit;
		bool toggle;
	} mods[] = {
	    {0x1C, 0x04, false}, {0x58, 0x08, false}, {0x29, 0x10, false}, {0x35, 0x20, false},
	    {0x37, 0x40, false}, {0x5B, 0x80, false}, {0x39, 0x02, true},  {0x44, 0x01, true},
	};
	// Two full strokes per key. A held modifier such as 0x1C goes 0x04, 0, 0x04, 0. A lock such as
	// 0x39 is set by the first press, survives the release, and is cleared by the second press, so
	// both kinds end at 0.
	for (const auto &m : mods) {
		key.flags = 0;
		step(KEY_PRESSED, m.keycode);
		EXPECT_EQ(key.flags, m.bit) << std::hex << m.keycode;
		step(KEY_RELEASED, m.keycode);
		EXPECT_EQ(key.flags, m.toggle ? m.bit : 0) << std::hex << m.keycode;
		step(KEY_PRESSED, m.keycode);
		step(KEY_RELEASED, m.keycode);
		EXPECT_EQ(key.flags, 0) << std::hex << m.keycode;
	}
	// Held modifiers add up; any state but a press counts as a release.
	key.flags = KEY_FLAG_CAPS_LOCK;
	step(KEY_PRESSED, KEYCODE_CONTROL_L);
	step(KEY_PRESSED, KEYCODE_ALT_L);
	EXPECT_EQ(key.flags, KEY_FLAG_CAPS_LOCK | KEY_FLAG_CONTROL_L | KEY_FLAG_ALT_L);
	step(0, KEYCODE_ALT_L);
	EXPECT_EQ(key.flags, KEY_FLAG_CAPS_LOCK | KEY_FLAG_CONTROL_L);
	// Other keys leave the flags alone.
	step(KEY_PRESSED, 0x1D);
	EXPECT_EQ(key.flags, KEY_FLAG_CAPS_LOCK | KEY_FLAG_CONTROL_L);
}

TEST_F(KbdStep, RecordAndStates)
{
	step(KEY_PRESSED, 0x1D, 'a');
	EXPECT_EQ(event.type, EVENT_KEY | KEY_PRESSED);
	EXPECT_EQ(key.state[0x1D], KEY_PRESSED);
	EXPECT_EQ(key.keycode, 0x1D);
	EXPECT_EQ(key.button, 0x1D);
	EXPECT_EQ(key.scancode, 0x1D + 1000);
	EXPECT_EQ(key.ascii, 'a');
	step(KEY_RELEASED, 0x1D);
	EXPECT_EQ(event.type, EVENT_KEY | KEY_RELEASED);
	EXPECT_EQ(key.state[0x1D], KEY_RELEASED);
	// KEYCODE_MAX is itself a valid index, so the state table needs KEYCODE_MAX + 1 entries.
	step(KEY_PRESSED, KEYCODE_MAX);
	EXPECT_EQ(key.state[KEYCODE_MAX], KEY_PRESSED);
}

// A code outside the table is still reported in key.keycode, but must neither index the state
// array nor change a flag.
TEST_F(KbdStep, CodesOutsideTheTableTouchNoState)
{
	// One real press first, so the saved state is not just a blank record.
	step(KEY_PRESSED, 0x10);
	s_key_t before = key;
	// The nearest code on each side of the table, then two far away. 1 << 30 still leaves room for
	// the 1000 that step() adds for the scancode without overflowing an int.
	for (int code : {KEYCODE_MAX + 1, -1, 1 << 30, -(1 << 30)}) {
		step(KEY_PRESSED, code);
		EXPECT_EQ(memcmp(key.state, before.state, sizeof(key.state)), 0) << code;
		EXPECT_EQ(key.keycode, code);
		EXPECT_EQ(key.flags, before.flags);
	}
}

TEST(KeyTable, CombinationKeysAndNames)
{
	// The last row, "f4", expects the same 0x3D as "F4": names are matched regardless of case.
	struct {
		const char *name;
		int code;
	} named[] = {
	    {"Backspace", 0x0D}, {"Control_L", 0x1C}, {"Shift_L", 0x29}, {"Shift_R", 0x35},
	    {"Alt_L", 0x37},	 {"Caps_Lock", 0x39}, {"F1", 0x3A},	 {"F4", 0x3D},
	    {"F10", 0x43},	 {"Num_Lock", 0x44},  {"F11", 0x55},	 {"F12", 0x56},
	    {"Control_R", 0x58}, {"Alt_R", 0x5B},     {"f4", 0x3D},
	};
	for (const auto &n : named) {
		const s_server_key_t *k = s_server_kbd_find(n.name);
		ASSERT_NE(k, nullptr) << n.name;
		EXPECT_EQ(k->keycode, n.code) << n.name;
	}
	EXPECT_EQ(s_server_kbd_find("NoSuchKey"), nullptr);
	EXPECT_EQ(s_server_kbd_find(nullptr), nullptr);

	// Every entry is found again by its name and by its code.
	std::set<std::string> names;
	// Codes may have no entry, so gaps are skipped. Names must be unique, or looking up a shared
	// name could not lead back to both entries. The pointer comparison also demands that both
	// lookups return the same entry, not an equal copy.
	for (int code = 0; code <= KEYCODE_MAX; code++) {
		const s_server_key_t *k = s_server_kbd_key(code);
		if (k == nullptr) {
			continue;
		}
		EXPECT_EQ(k->keycode, code);
		EXPECT_TRUE(names.insert(k->name).second) << k->name;
		EXPECT_EQ(s_server_kbd_find(k->name), k);
	}
	// Because gaps are skipped, a nearly empty table would pass the loop; this lower bound catches
	// it.
	EXPECT_GT(names.size(), 100u);
	EXPECT_EQ(s_server_kbd_key(-1), nullptr);
	EXPECT_EQ(s_server_kbd_key(KEYCODE_MAX + 1), nullptr);
}

TEST(KeyTable, Characters)
{
	int a = s_server_kbd_find("A")->keycode;
	int one = s_server_kbd_find("1")->keycode;
	// Shift and Caps Lock cancel out on a letter, and Caps Lock leaves a digit alone while Shift
	// turns 1 into an exclamation mark. A key without a character and a code past the table both
	// give 0.
	struct {
		int code, flags, ascii;
	} cases[] = {
	    {a, 0, 'a'},
	    {a, KEY_FLAG_SHIFT_L, 'A'},
	    {a, KEY_FLAG_SHIFT_R, 'A'},
	    {a, KEY_FLAG_CAPS_LOCK, 'A'},
	    {a, KEY_FLAG_CAPS_LOCK | KEY_FLAG_SHIFT_L, 'a'},
	    {one, KEY_FLAG_CAPS_LOCK, '1'},
	    {one, KEY_FLAG_SHIFT_L, '!'},
	    {KEYCODE_F4, 0, 0},
	    {KEYCODE_MAX + 1, 0, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(s_server_kbd_ascii(c.code, c.flags), c.ascii) << c.code << "/" << c.flags;
	}
	s_video_kbd_t r;
	// The caller passes no character: it is worked out from the code and the flags, here a with
	// left Shift giving 'A'. The one code fills both button and keycode.
	s_server_kbd_reading(&r, KEY_PRESSED, a, 77, KEY_FLAG_SHIFT_L);
	EXPECT_EQ(r.state, KEY_PRESSED);
	EXPECT_EQ(r.button, a);
	EXPECT_EQ(r.keycode, a);
	EXPECT_EQ(r.scancode, 77);
	EXPECT_EQ(r.ascii, 'A');
}

// A keyboard entry that exists but reports failure.
int fake_kbd_init(s_video_config_t *)
{
	return -1;
}

// A driver without a keyboard entry and one whose entry fails must end the same way: two messages
// and no key handlers.
TEST(KbdInit, NoKeyboardNoHandlers)
{
	for (bool with_entry : {false, true}) {
		s_video_driver_t drv = {};
		drv.name = "fake";
		drv.kbd_init = with_entry ? fake_kbd_init : nullptr;
		// s_server_kbd_init works on the global server, so a zeroed one with just a driver and a
		// window takes its place, and the saved pointer is put back at the end of each pass.
		s_server_t *saved = server;
		server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
		server->driver = &drv;
		s_window_t *window = s_window_alloc();
		server->window = window;
		ASSERT_EQ(s_handlers_init(window), 0);

		StdoutCapture out;
		s_server_kbd_init(nullptr);
		std::string text = out.finish();
		size_t failed = text.find("server->driver->kbd_init(cfg) failed");
		ASSERT_NE(failed, std::string::npos) << with_entry;
		// Searching from the first message onwards also checks the order of the two.
		EXPECT_NE(text.find("keyboard support disabled", failed), std::string::npos);
		// The list was set up just before the call, so a count of 0 means the call registered
		// nothing.
		EXPECT_EQ(window->handlers->list->count, 0);

		// The handlers hang off the window, so they are released before it.
		s_handlers_uninit(window);
		s_free(window);
		s_free(server);
		server = saved;
	}
}

// The real server with the headless driver and one raw client on top.
class KbdServer : public ::testing::Test
{
      protected:
	// The server has to be up before the client can connect. The final sync and drain discard the
	// messages caused by opening the window, so each test starts with an empty queue.
	void SetUp() override
	{
		harness = std::make_unique<ServerHarness>();
		ASSERT_TRUE(harness->started());
		client = std::make_unique<RawClient>();
		ASSERT_TRUE(client->connected());
		s_protocol_new_reply_t reply;
		ASSERT_TRUE(client->create(WINDOW_MAIN, -1, {40, 40, 100, 80}, &reply));
		ASSERT_TRUE(client->send(REQ_SHOW));
		ASSERT_TRUE(harness->sync());
		client->drain();
	}
	// The client goes first, while the server it is connected to still exists.
	void TearDown() override
	{
		client.reset();
		harness.reset();
	}

	// The key events the client got.
	std::vector<ServerMessage> key_events()
	{
		// Draining takes all waiting messages, so those of other kinds are lost and the next call
		// returns only newer events. The type is a set of bits, hence the mask.
		std::vector<ServerMessage> out;
		for (const ServerMessage &m : client->drain()) {
			if (m.code == REQ_EVENT && (m.event_type & EVENT_KEY)) {
				out.push_back(m);
			}
		}
		return out;
	}

	std::unique_ptr<ServerHarness> harness;
	std::unique_ptr<RawClient> client;
};

TEST_F(KbdServer, PlainKeysGoToTheTopWindow)
{
	int a = s_server_kbd_find("A")->keycode;
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_SHIFT_L));
	ASSERT_TRUE(harness->key(KEY_PRESSED, a));
	ASSERT_TRUE(harness->key(KEY_RELEASED, a));
	std::vector<ServerMessage> got = key_events();
	// The Shift press is an event too and comes first, so the press and release of A are at 1 and
	// 2.
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[1].event_type, EVENT_KEY | KEY_PRESSED);
	EXPECT_EQ(got[1].key.keycode, a);
	EXPECT_EQ(got[1].key.flags, KEY_FLAG_SHIFT_L);
	EXPECT_EQ(got[1].key.state[a], KEY_PRESSED);
	EXPECT_EQ(got[2].event_type, EVENT_KEY | KEY_RELEASED);
	EXPECT_EQ(got[2].key.state[a], KEY_RELEASED);
}

TEST_F(KbdServer, GarbledKeyCodesStillReachTheWindow)
{
	for (int code : {KEYCODE_MAX + 1, 5000, -7}) {
		// The reading goes directly into the headless driver with a code that no real key has. The
		// window receives the code unchanged, with no key marked as pressed.
		ASSERT_EQ(s_video_headless_key(KEY_PRESSED, code, code, 0, 0), 0);
		ASSERT_TRUE(harness->sync());
		std::vector<ServerMessage> got = key_events();
		ASSERT_EQ(got.size(), 1u) << code;
		EXPECT_EQ(got[0].key.keycode, code);
		for (int i = 0; i <= KEYCODE_MAX; i++) {
			EXPECT_EQ(got[0].key.state[i], 0) << code << " state " << i;
		}
	}
}

TEST_F(KbdServer, KeysAreDroppedWhileAPointerButtonIsHeld)
{
	// Pointer 60,60 lies inside the window, which starts at 40,40 and measures 100 by 80.
	ASSERT_TRUE(harness->mouse(60, 60, 1));
	client->drain();
	ASSERT_TRUE(harness->key(KEY_PRESSED, 0x1D));
	EXPECT_TRUE(key_events().empty());
	ASSERT_TRUE(harness->mouse(60, 60, 0));
	ASSERT_TRUE(harness->key(KEY_PRESSED, 0x1D));
	// Exactly one event: the press made while the button was down is dropped, not delivered later.
	EXPECT_EQ(key_events().size(), 1u);
}

TEST_F(KbdServer, AltF4ClosesTheTopWindow)
{
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_ALT_L));
	// Alt alone is an ordinary key for the window, so its event is cleared away before the loop
	// below insists on seeing no key event.
	client->drain();
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_F4));
	bool closed = false;
	for (const ServerMessage &m : client->drain()) {
		closed |= m.code == REQ_CLOSE;
		// A matched combination does not reach the window.
		EXPECT_FALSE(m.code == REQ_EVENT && (m.event_type & EVENT_KEY));
	}
	EXPECT_TRUE(closed);
}

TEST_F(KbdServer, ConsoleSwitchClearsTheKeyRecord)
{
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_CAPS_LOCK));
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_CONTROL_L));
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_ALT_L));
	// The function keys follow one another, so F1 + 2 is F3 and selects console 3.
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_F1 + 2));
	EXPECT_EQ(s_video_headless_console(), 3);
	s_key_t after{};
	int type = -1;
	// The record belongs to the running server, so it is copied inside run() and compared
	// afterwards. Even the Caps Lock flag must be gone.
	harness->run([&] {
		after = *server->window->event->key;
		type = server->window->event->type;
	});
	s_key_t zero{};
	EXPECT_EQ(memcmp(&after, &zero, sizeof(zero)), 0);
	EXPECT_EQ(type & (EVENT_KEY | KEY_PRESSED | KEY_RELEASED), 0);
	// Caps lock on: the combination still matched.
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_CONTROL_L));
	// The switch wiped the held modifiers, so Control and Alt are pressed anew before F10 can
	// match.
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_ALT_L));
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_F10));
	EXPECT_EQ(s_video_headless_console(), 10);
}

// With no client there is no window to close or to receive a key. The server must survive both
// Alt+F4 and a plain key, and still track Alt as held.
TEST(KbdServerAlone, CombinationsWithoutWindows)
{
	ServerHarness harness;
	ASSERT_TRUE(harness.started());
	ASSERT_TRUE(harness.key(KEY_PRESSED, KEYCODE_ALT_L));
	ASSERT_TRUE(harness.key(KEY_PRESSED, KEYCODE_F4));
	ASSERT_TRUE(harness.key(KEY_RELEASED, KEYCODE_F4));
	ASSERT_TRUE(harness.key(KEY_PRESSED, 0x1D));
	// Starts at a value the flags cannot match, so a run() that did nothing would fail the check.
	int flags = -1;
	harness.run([&] { flags = server->window->event->key->flags; });
	EXPECT_EQ(flags, KEY_FLAG_ALT_L);
}

TEST_F(KbdServer, ControlAltBackspaceQuits)
{
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_CONTROL_L));
	ASSERT_TRUE(harness->key(KEY_PRESSED, KEYCODE_ALT_L));
	// This press should end the server, so it is posted directly to the driver, and the test then
	// waits for the stop.
	EXPECT_EQ(s_video_headless_key(KEY_PRESSED, KEYCODE_BACKSPACE, KEYCODE_BACKSPACE, 0, 8), 0);
	EXPECT_TRUE(harness->wait_stopped());
}

} // namespace

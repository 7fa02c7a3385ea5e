// Server start-up, configuration, the main loop's ways to end, and shutdown,
// on the real server with the headless driver.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/list.h"
#include "server/server.h"
#include "server/video/headless/headless.h"
#include "lib/protocol.h"
#include "lib/window.h"
#include "server/window.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_driver.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

// The server's own state, read on its thread.
struct Snapshot {
	std::string driver;
	// The zero defaults match none of the expected sizes, so a lambda that did not run shows up as
	// failed comparisons.
	int width = 0, height = 0, pitch = 0, screen_w = 0, screen_h = 0, buf_w = 0, buf_h = 0;
	int mode = 0;
	bool matrix = false;
	int running = 0;
	// Starts true and is only ever cleared, so one slot out of order is enough to turn it false.
	bool slots_initial = true;
};

// Copies plain values out through h.run, so the tests can compare them without reading the
// server's structures from the test thread. The helper returns a value, which rules out ASSERT
// macros; it records an EXPECT failure and hands back whatever was filled in.
Snapshot snapshot(ServerHarness &h)
{
	Snapshot s;
	EXPECT_TRUE(h.run([&] {
		s_surface_t *surface = server->window->surface;
		s.driver = server->driver->name;
		s.width = surface->width;
		s.height = surface->height;
		s.pitch = surface->screen_pitch;
		s.screen_w = surface->screen_width;
		s.screen_h = surface->screen_height;
		s.buf_w = surface->buf.w;
		s.buf_h = surface->buf.h;
		s.mode = surface->mode;
		s.matrix = surface->matrix != nullptr;
		s.running = server->window->running;
		// A free slot has -1 as id, priority, socket and pid, type 0, and resizeable set to 1
		// rather than 0.
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			const s_server_client_t &c = server->client[i];
			if (server->id[i] != -1 || server->pri[i] != -1 || c.soc != -1 ||
			    c.pid != -1 || c.type != 0 || c.resizeable != 1) {
				s.slots_initial = false;
			}
		}
	}));
	return s;
}

TEST(Server, StartsWithTheHeadlessScreenAndFreshSlots)
{
	// The capture has to begin before the harness, because the "Listening on" line is printed
	// during start-up.
	StdoutCapture log;
	ServerHarness h;
	ASSERT_TRUE(h.started());
	Snapshot s = snapshot(h);
	std::string text = log.finish();

	EXPECT_EQ(s.driver, "headless");
	EXPECT_EQ(s.width, 320);
	EXPECT_EQ(s.height, 240);
	EXPECT_EQ(s.pitch, 320);
	EXPECT_EQ(s.screen_w, 320);
	EXPECT_EQ(s.screen_h, 240);
	EXPECT_EQ(s.buf_w, 320);
	EXPECT_EQ(s.buf_h, 240);
	EXPECT_EQ(s.mode, DRAW_TO_SCREEN);
	EXPECT_TRUE(s.matrix);
	EXPECT_EQ(s.running, 1);
	EXPECT_TRUE(s.slots_initial);
	EXPECT_NE(text.find("Listening on PIPE : Emulated Sockets (PIPE)"), std::string::npos)
	    << text;
}

TEST(Server, QuitEndsTheLoopAndCanStartAgain)
{
	// The harness is destroyed at the end of each pass, so the second start happens in a process
	// where a server has already run and shut down.
	for (int round = 0; round < 2; round++) {
		ServerHarness h;
		ASSERT_TRUE(h.started()) << "round " << round;
		// The quit is requested on the server's own thread; wait_stopped then confirms that the
		// loop really ended.
		ASSERT_TRUE(h.run([] { EXPECT_EQ(s_server_quit(server->window), 0); }));
		EXPECT_TRUE(h.wait_stopped());
	}
}

TEST(Server, ReleasingButtonFourInTheCornerStopsTheServer)
{
	ServerHarness h;
	ASSERT_TRUE(h.started());
	// Button 1 in the corner and button 4 elsewhere leave the server running.
	ASSERT_TRUE(h.mouse(10, 10, 1));
	ASSERT_TRUE(h.mouse(10, 10, 0));
	ASSERT_TRUE(h.mouse(100, 100, 4));
	ASSERT_TRUE(h.mouse(100, 100, 0));
	ASSERT_TRUE(h.run([] { EXPECT_EQ(server->window->running, 1); }));

	// Both events go straight to the driver, and only wait_stopped follows, since the server may
	// already be gone once the release is handled.
	s_video_headless_mouse(5, 5, 4);
	s_video_headless_mouse(5, 5, 0);
	EXPECT_TRUE(h.wait_stopped());
}

// The corner quits only over the background or a desktop: a window whose
// frame or drawable area lies under the pointer there keeps the server (a
// left click on the menu button of a maximised window is no quit).
struct CornerCase {
	// Printed with any failure of the case through SCOPED_TRACE.
	const char *what;
	int type;
	// Has to agree with type: the NOFORM request for frameless windows, the plain one for framed
	// windows.
	int code;
	s_rect_t rect;
	bool quits;
};

// The rectangles at 5 and at 6 pin the edge to one pixel: a window starting at (5, 5) owns the
// pointer position, one starting at (6, 6) misses it. The desktop covers the point as well but
// does not block the quit.
TEST(Server, TheCornerQuitsOnlyWhereNoWindowIsUnderThePointer)
{
	const CornerCase cases[] = {
	    {"framed window at the origin", WINDOW_MAIN, REQ_CONFIGURE, {0, 0, 200, 150}, false},
	    {"frameless window at the origin",
	     WINDOW_MAIN | WINDOW_NOFORM,
	     REQ_CONFIGURE_NOFORM,
	     {0, 0, 200, 150},
	     false},
	    {"frameless window just covering the point",
	     WINDOW_MAIN | WINDOW_NOFORM,
	     REQ_CONFIGURE_NOFORM,
	     {5, 5, 40, 40},
	     false},
	    {"window elsewhere",
	     WINDOW_MAIN | WINDOW_NOFORM,
	     REQ_CONFIGURE_NOFORM,
	     {6, 6, 40, 40},
	     true},
	    {"desktop over the whole screen",
	     WINDOW_MAIN | WINDOW_NOFORM | WINDOW_DESKTOP,
	     REQ_CONFIGURE_NOFORM,
	     {0, 0, 320, 240},
	     true},
	};
	for (const CornerCase &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case needs its own server, because the quitting ones end it.
		ServerHarness h;
		ASSERT_TRUE(h.started());
		RawClient client;
		// The window first appears away from the corner, so it is the configure request below that
		// brings it to the rectangle under test.
		int id = raw_shown(h, client, c.type, {100, 100, 10, 10});
		ASSERT_GE(id, 0);
		// The masked type doubles as the form argument: non-zero for a frameless window, 0 for a
		// framed one.
		ASSERT_TRUE(client.send_configure(c.code, c.type & WINDOW_NOFORM, c.rect, 1, 0));
		ASSERT_TRUE(h.sync());
		s_rect_t win = {};
		ASSERT_TRUE(h.run([&] { win = server->client[id].win; }));
		// Left and top edges belong to the window, right and bottom edges do not. With {5, 5, 40,
		// 40} the test reads 5 <= 5 and 45 > 5, so the point is covered; with {6, 6, 40, 40} it
		// fails at 6 <= 5.
		bool covers = win.x <= 5 && win.y <= 5 && win.x + win.w > 5 && win.y + win.h > 5;
		// Checks the set-up before the click: the point must be covered by the desktop and by the
		// windows that keep the server, and left free by "window elsewhere". Otherwise a case
		// could pass for the wrong reason.
		ASSERT_EQ(covers, (c.type & WINDOW_DESKTOP) != 0 || !c.quits);

		ASSERT_TRUE(h.mouse(5, 5, 4));
		// The release decides the outcome, so it bypasses the harness and each branch waits in the
		// way that suits it.
		s_video_headless_mouse(5, 5, 0);
		if (c.quits) {
			EXPECT_TRUE(h.wait_stopped());
		} else {
			ASSERT_TRUE(h.sync());
			// -1 differs from both a running and a stopped server, so a value that was not read
			// cannot pass.
			int running = -1;
			ASSERT_TRUE(h.run([&] { running = server->window->running; }));
			EXPECT_EQ(running, 1);
		}
	}
}

TEST(Server, TheWholeProgramEndsWithZeroAfterTheCornerQuit)
{
	// In this style the child re-executes the test binary, so it does not inherit a process forked
	// in the middle of other threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The main thread of the child is taken by s_server_main, so the clicks come from a second
	// thread. It is detached because exit ends the process whatever that thread is doing.
	EXPECT_EXIT(
	    {
		    std::thread input([] {
			    // The pointer device opens during start-up; what is queued
			    // before the loop runs waits in its pipe.
			    for (int i = 0; i < 20000 && s_video_headless_mouse(5, 5, 4) != 0;
				 i++) {
				    // At most 20000 tries of 1 ms each, about 20 seconds, which stays well inside
				    // the 60 second alarm.
				    usleep(1000);
			    }
			    s_video_headless_mouse(5, 5, 0);
		    });
		    input.detach();
		    alarm(60); // a server that never quits fails instead of hanging
		    s_server_cfg_driver("headless");
		    exit(s_server_main(0));
	    },
	    ::testing::ExitedWithCode(0), "");
}

TEST(Server, DriverHotKeyReachesTheDriver)
{
	ServerHarness h;
	ASSERT_TRUE(h.started());
	// The counter is compared with its earlier value, and the press and release together must add
	// exactly one.
	int before = s_video_headless_hotkeys();
	ASSERT_TRUE(h.key(KEY_PRESSED, 0x56));
	ASSERT_TRUE(h.key(KEY_RELEASED, 0x56));
	EXPECT_EQ(s_video_headless_hotkeys(), before + 1);
}

TEST(Server, HotKeysStayQuietWithoutAKeyboard)
{
	DriverStandIn patch("headless");
	patch.record.kbd_init = nullptr;
	ServerHarness h;
	ASSERT_TRUE(h.started());
	// Registered all the same, in their order...
	std::vector<int> keys;
	ASSERT_TRUE(h.run([&] {
		s_handlers_t *handlers = server->window->handlers;
		for (int i = 0; i < handlers->list->count; i++) {
			s_handler_t *hd = (s_handler_t *)s_list_get(handlers->list, i);
			// The list can hold handlers of other types, so only the key handlers are collected;
			// their order in the list is part of the expectation.
			if (hd->type == HANDLER_KEY) {
				keys.push_back(hd->key.button);
			}
		}
	}));
	EXPECT_EQ(keys, (std::vector<int>{0x43, 0x55, 0x56}));
	// ...but no key can ever reach them.
	EXPECT_EQ(s_video_headless_key(KEY_PRESSED, 0x56, 0x56, 0x56, 0), -1);
	// Lets the server catch up, so a hot key that did get through would be counted before the
	// check.
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(s_video_headless_hotkeys(), 0);
}

TEST(Server, ShutdownSkipsAMissingServerUninit)
{
	DriverStandIn patch("headless");
	patch.record.server_uninit = nullptr;
	{
		// The inner scope shuts the server down while the patched record is still in force.
		ServerHarness h;
		ASSERT_TRUE(h.started());
	}
	// The server never released the screen: it is still there to read.
	uint16_t pixel;
	EXPECT_EQ(s_video_headless_capture(&pixel, 1), 1);
	// Releases the screen by hand through the unpatched entry, so that it does not stay behind for
	// later tests. The capture then returns 0 instead of 1.
	patch.original().server_uninit();
	EXPECT_EQ(s_video_headless_capture(&pixel, 1), 0);
}

TEST(Server, PointerRangeIsClampedToTheScreen)
{
	ServerHarness h;
	ASSERT_TRUE(h.started());
	// The x range -50 to 1000 exceeds the screen and shrinks to 0 to 319, while the y range 10 to
	// 239 already fits and stays.
	ASSERT_TRUE(h.run([] {
		s_server_mouse_set_x_range(server->window, -50, 1000);
		s_server_mouse_set_y_range(server->window, 10, 239);
	}));
	int x = -1, y = -1;
	// Fetches the position anew after each move and passes on the result of h.run, so the caller
	// can stop the test if the read failed.
	auto where = [&] {
		return h.run([&] {
			x = server->window->event->mouse->x;
			y = server->window->event->mouse->y;
		});
	};
	// x 1000 ends at 319 and y 0 is lifted to the lower bound 10; the next move tests the opposite
	// ends, with -20 going to 0 and 500 to 239.
	ASSERT_TRUE(h.mouse(1000, 0, 0));
	ASSERT_TRUE(where());
	EXPECT_EQ(x, 319);
	EXPECT_EQ(y, 10);
	ASSERT_TRUE(h.mouse(-20, 500, 0));
	ASSERT_TRUE(where());
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 239);
}

TEST(Server, EmptyDriverEntriesAreSkipped)
{
	ServerHarness h;
	ASSERT_TRUE(h.started());
	int updates = -1;
	// Everything happens inside one call on the server thread, so the main loop cannot meet the
	// emptied entries before the record is restored.
	ASSERT_TRUE(h.run([&] {
		s_video_driver_t *drv = server->driver;
		drv->mouse_update = nullptr;
		drv->server_surface_update = nullptr;
		drv->server_hotkey = nullptr;
		drv->kbd_switch = nullptr;
		s_video_mouse_t m = {};
		// The pointer update is the one wrapper here whose result is checked: without a driver
		// entry it reports -1.
		EXPECT_EQ(s_server_mouse_update(&m), -1);
		int before = s_video_headless_updates(nullptr);
		s_rect_t r = {0, 0, 10, 10};
		s_server_surface_update(&r);
		s_server_hotkey();
		s_server_kbd_switch(3);
		updates = s_video_headless_updates(nullptr) - before;
		// Back to the driver's own pointer entry for the shutdown.
		s_video_driver_copy(drv, &s_video_headless);
	}));
	EXPECT_EQ(updates, 0);
	EXPECT_EQ(s_video_headless_hotkeys(), 0);
	EXPECT_EQ(s_video_headless_console(), 0);
}

TEST(ServerCfg, FillsTheBuiltInValuesAndSelectsByExactName)
{
	struct Case {
		const char *name;
		int result;
	};
	// The rejected names differ from a real one only in case, by a trailing space, or by being
	// empty, so neither folding, trimming nor prefix matching would pass.
	const Case cases[] = {
	    {"headless", 0}, {"gp2x", 0}, {"Headless", -1}, {"", -1}, {"headless ", -1},
	};
	for (const Case &c : cases) {
		// No server runs here; the global is built by hand, and the zeroed memory makes driver
		// start as null, which the failing cases rely on.
		server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
		s_server_cfg_driver(c.name);
		s_video_config_t config = {};
		StdoutCapture log;
		EXPECT_EQ(s_server_cfg(&config), c.result) << c.name;
		std::string text = log.finish();
		// The configuration is filled in for unknown names too, so these checks apply to both
		// outcomes.
		EXPECT_STREQ(config.video_driver, c.name);
		EXPECT_STREQ(config.video_mode, "320x240x64K");
		EXPECT_STREQ(config.mouse_type, "MOUSE_GP2XDEV");
		EXPECT_STREQ(config.mouse_device, "/dev/null");
		if (c.result == 0) {
			ASSERT_NE(server->driver, nullptr);
			EXPECT_STREQ(server->driver->name, c.name);
		} else {
			EXPECT_EQ(server->driver, nullptr);
			EXPECT_NE(text.find(std::string("Unknown video driver : ") + c.name),
				  std::string::npos)
			    << text;
		}
		// The strings in the configuration belong to the caller and are released in each pass.
		s_free(config.video_driver);
		s_free(config.video_mode);
		s_free(config.mouse_type);
		s_free(config.mouse_device);
		s_free(server);
		// Clears the global so that no later test sees a pointer to the freed record.
		server = nullptr;
	}
	// The chosen name outlives the loop, so it is reset for the tests that follow.
	s_server_cfg_driver(nullptr);
}

TEST(ServerCfg, ThePcBuildNeverDefaultsToTheConsoleDriver)
{
#if !defined(__arm__)
	EXPECT_STRNE(s_server_cfg_default_driver(), "gp2x");
#endif
	EXPECT_NE(s_server_cfg_default_driver(), nullptr);
}

TEST(Server, FailedStartUpKeepsTheRecordAndDropsTheWindow)
{
	s_server_cfg_driver("nosuch");
	StdoutCapture log;
	EXPECT_EQ(s_server_init(), 1);
	std::string text = log.finish();
	// Reset before the first ASSERT, so an early return cannot leave the bad name selected for
	// other tests.
	s_server_cfg_driver(nullptr);
	ASSERT_NE(server, nullptr);
	EXPECT_EQ(server->window, nullptr);
	EXPECT_NE(text.find("Unknown video driver : nosuch"), std::string::npos) << text;
	EXPECT_NE(text.find("Error while loading configuration file"), std::string::npos) << text;
	// After a failed start the record is still allocated, and the caller has to free it.
	s_free(server);
	server = nullptr;
}

int failing_server_init(s_video_config_t *)
{
	return -1;
}

// Each start-up failure logs its own line, then main's, and exits with 1.
struct FailureCase {
	// Also becomes the last part of the test's name, with its spaces replaced.
	const char *name;
	// A plain function pointer, so the lambdas in the table cannot capture anything.
	void (*patch)(void);
	// A regular expression: ".*" joins the messages in the order they must appear, and literal
	// parentheses are escaped.
	const char *pattern;
};

const FailureCase failure_cases[] = {
    {"unknown driver", [] { s_server_cfg_driver("nosuch"); },
     "Unknown video driver : nosuch.*Error while loading configuration file.*"
     "s_server_init\\(\\) failed"},
    {"no server_init",
     [] {
	     // A valid driver name gets start-up past the name lookup, so the failure comes from the
	     // missing entry.
	     s_server_cfg_driver("headless");
	     // The child process ends without putting the record back.
	     (new DriverStandIn("headless"))->record.server_init = nullptr;
     },
     "server->driver->server_init == NULL.*s_server_init\\(\\) failed"},
    {"failing server_init",
     [] {
	     s_server_cfg_driver("headless");
	     (new DriverStandIn("headless"))->record.server_init = failing_server_init;
     },
     "server->driver->server_init\\(&config\\) failed.*s_server_init\\(\\) failed"},
};

class ServerFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(ServerFailure, ExitsWithStatusOne)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const FailureCase &c = GetParam();
	// The patch runs inside the child process, so neither the driver name nor the changed record
	// leaks into the parent.
	EXPECT_EXIT(
	    {
		    // The log goes to standard output; death tests read standard error.
		    dup2(2, 1);
		    c.patch();
		    exit(s_server_main(0));
	    },
	    ::testing::ExitedWithCode(1), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(StartUp, ServerFailure, ::testing::ValuesIn(failure_cases),
			 [](const ::testing::TestParamInfo<FailureCase> &info) {
				 // GoogleTest accepts only letters, digits and underscores here, so "no
				 // server_init" becomes "no_server_init".
				 std::string name = info.param.name;
				 for (char &ch : name) {
					 if (ch == ' ') {
						 ch = '_';
					 }
				 }
				 return name;
			 });

} // namespace

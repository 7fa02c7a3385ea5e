// The driver contract: which records the server accepts when it chooses a
// driver, and a start/stop cycle of every built driver that runs here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "lib/surface.h"
#include "server/cursor.h"
#include "server/server.h"
#include "server/video/video.h"
#include "tests/support/server_driver.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

int fake_init(s_video_config_t *)
{
	return 0;
}
int fake_mouse_update(s_video_mouse_t *)
{
	return -1;
}
void fake_kbd_update(s_video_kbd_t *)
{
}

// The value-initialised record leaves every entry not set here null, including mouse_set_position,
// mouse_set_cursor and mouse_draw. Tests start from this accepted record and change only what they
// are about, so a refusal can be put down to that change.
s_video_driver_t complete_driver()
{
	s_video_driver_t drv = {};
	drv.name = "fake";
	drv.device = "/dev/null";
	drv.server_init = fake_init;
	drv.mouse_init = fake_init;
	drv.mouse_update = fake_mouse_update;
	drv.kbd_init = fake_init;
	drv.kbd_update = fake_kbd_update;
	return drv;
}

TEST(VideoContract, ChecksRequiredEntriesAndInputPairs)
{
	const struct {
		const char *what;
		void (*breaks)(s_video_driver_t *);
		// A piece of the expected log line, searched for as a substring.
		const char *line; // empty: accepted
	} cases[] = {
	    {"complete", [](s_video_driver_t *) {}, ""},
	    {"no input at all",
	     [](s_video_driver_t *d) {
		     // Both halves of each pair go together, since an init without its update is refused
		     // in the cases below.
		     d->mouse_init = nullptr;
		     d->mouse_update = nullptr;
		     d->kbd_init = nullptr;
		     d->kbd_update = nullptr;
	     },
	     ""},
	    {"no name", [](s_video_driver_t *d) { d->name = nullptr; }, "it has no name"},
	    {"empty name", [](s_video_driver_t *d) { d->name = ""; }, "it has no name"},
	    {"no device", [](s_video_driver_t *d) { d->device = nullptr; }, "no device path"},
	    {"no server_init", [](s_video_driver_t *d) { d->server_init = nullptr; },
	     "server->driver->server_init == NULL"},
	    {"mouse without update", [](s_video_driver_t *d) { d->mouse_update = nullptr; },
	     "mouse_init needs mouse_update"},
	    {"keyboard without update", [](s_video_driver_t *d) { d->kbd_update = nullptr; },
	     "kbd_init needs kbd_update"},
	    {"pointer position with its pointer",
	     [](s_video_driver_t *d) { d->mouse_set_position = [](int, int) {}; }, ""},
	    {"pointer position without a pointer",
	     [](s_video_driver_t *d) {
		     d->mouse_set_position = [](int, int) {};
		     // With the mouse pair cleared as a whole, the record would pass like "no input at
		     // all", so the position entry is the one thing left to refuse.
		     d->mouse_init = nullptr;
		     d->mouse_update = nullptr;
	     },
	     "mouse_set_position needs mouse_init"},
	};
	for (const auto &c : cases) {
		s_video_driver_t drv = complete_driver();
		c.breaks(&drv);
		StdoutCapture out;
		int rc = s_video_driver_check(&drv);
		std::string log = out.finish();
		// An accepted record must also leave the log empty; a refused one must return -1 and name
		// its reason.
		if (c.line[0] == '\0') {
			EXPECT_EQ(rc, 0) << c.what;
			EXPECT_EQ(log, "") << c.what;
		} else {
			EXPECT_EQ(rc, -1) << c.what;
			EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
		}
	}
	// A null record can't go through the table, whose breaks functions write to the record they
	// get.
	EXPECT_EQ(s_video_driver_check(nullptr), -1);
}

TEST(VideoContract, EveryBuiltDriverKeepsIt)
{
	int n = 0;
	// The driver list ends with a null pointer; n counts the entries passed on the way.
	for (const s_video_driver_t **drv = s_video_drivers; *drv != nullptr; drv++, n++) {
		EXPECT_EQ(s_video_driver_check(*drv), 0) << (*drv)->name;
	}
	// Without a minimum count, an empty list would pass with nothing checked.
	EXPECT_GE(n, 2);
}

// Distinct from the server's cursor functions, so comparing addresses shows whose entry the copy
// holds.
void own_set_cursor(int)
{
}
void own_draw(void)
{
}

// The server's copy of a record: a driver with a pointer gets the server's
// cursor in the cursor entries it leaves empty, keeps its own, and a driver
// without a pointer gets none.
TEST(VideoContract, TheServersCopyHasTheSharedCursor)
{
	const struct {
		const char *what;
		bool pointer;
		void (*set_cursor)(int);
		void (*draw)(void);
		void (*want_set_cursor)(int);
		void (*want_draw)(void);
	} cases[] = {
	    {"pointer, no cursor entries", true, nullptr, nullptr, s_server_cursor_pointer_set,
	     s_server_cursor_pointer_draw},
	    {"pointer, own cursor", true, own_set_cursor, own_draw, own_set_cursor, own_draw},
	    {"pointer, own drawing only", true, nullptr, own_draw, s_server_cursor_pointer_set,
	     own_draw},
	    {"no pointer", false, nullptr, nullptr, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		s_video_driver_t drv = complete_driver();
		// A non-null driver_data lets the comparison below notice if the copy drops it.
		int data = 0;
		drv.driver_data = &data;
		if (!c.pointer) {
			drv.mouse_init = nullptr;
			drv.mouse_update = nullptr;
		}
		drv.mouse_set_cursor = c.set_cursor;
		drv.mouse_draw = c.draw;
		s_video_driver_t own;
		// Filled with a non-zero pattern so that a field the copy leaves unwritten differs from
		// drv instead of passing as null.
		memset(&own, 0xA5, sizeof(own));
		s_video_driver_copy(&own, &drv);
		EXPECT_EQ(own.mouse_set_cursor, c.want_set_cursor);
		EXPECT_EQ(own.mouse_draw, c.want_draw);
		// Everything else as the driver has it.
		own.mouse_set_cursor = drv.mouse_set_cursor;
		// With both cursor entries put back to the driver's values, the whole record can be
		// compared at once.
		own.mouse_draw = drv.mouse_draw;
		EXPECT_EQ(memcmp(&own, &drv, sizeof(own)), 0);
	}
}

// A chosen driver is the server's copy: the record stays as built, and the
// cursor the headless driver leaves to the server is drawn.
TEST(VideoContract, TheServerRunsItsCopyOfTheRecord)
{
	const s_video_driver_t *record = s_server_cfg_find("headless");
	ASSERT_NE(record, nullptr);
	// The shared cursor is filled in only where the driver has none, so these entries must be null
	// for the checks on the copy to mean anything.
	EXPECT_EQ(record->mouse_set_cursor, nullptr);
	EXPECT_EQ(record->mouse_draw, nullptr);
	ServerHarness h("headless");
	ASSERT_TRUE(h.started());
	ASSERT_TRUE(h.mouse(100, 80, 0));
	ASSERT_TRUE(h.run([&] {
		// Compares addresses: the server must hold another object, not the registered record.
		EXPECT_NE(server->driver, record);
		EXPECT_EQ(server->driver->mouse_set_cursor, s_server_cursor_pointer_set);
		EXPECT_EQ(server->driver->mouse_draw, s_server_cursor_pointer_draw);
	}));
	// The arrow's tip sits on the pointer.
	EXPECT_EQ(h.matrix_at(100, 80), MATRIX_CURSOR);
	h.stop();
	// Checked again after a full run, since filling in the cursor must not have written to the
	// registered record.
	EXPECT_EQ(record->mouse_set_cursor, nullptr);
}

TEST(VideoContract, StartUpRefusesADriverThatBreaksIt)
{
	{
		DriverStandIn broken("headless");
		broken.record = complete_driver();
		broken.record.name = "headless";
		// mouse_init stays set, so this breaks the mouse pair.
		broken.record.mouse_update = nullptr;
		StdoutCapture out;
		ServerHarness harness("headless");
		EXPECT_FALSE(harness.started());
		harness.stop();
		EXPECT_NE(out.finish().find("headless breaks the driver contract"),
			  std::string::npos);
	}

	// A refused start-up must leave nothing behind that keeps the next one in the same process
	// from starting and answering.
	ServerHarness again("headless");
	EXPECT_TRUE(again.started());
	EXPECT_TRUE(again.sync());
	again.stop();
}

} // namespace

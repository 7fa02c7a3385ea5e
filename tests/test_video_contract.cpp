// The driver contract: which records the server accepts when it chooses a
// driver, and a start/stop cycle of every built driver that runs here.
#include <gtest/gtest.h>

#include <string>
#include "server/server.h"
#include "server/video/video.h"
#include "support/server_harness.h"
#include "support/stdout_capture.h"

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
		const char *line; // empty: accepted
	} cases[] = {
	    {"complete", [](s_video_driver_t *) {}, ""},
	    {"no input at all",
	     [](s_video_driver_t *d) {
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
		if (c.line[0] == '\0') {
			EXPECT_EQ(rc, 0) << c.what;
			EXPECT_EQ(log, "") << c.what;
		} else {
			EXPECT_EQ(rc, -1) << c.what;
			EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
		}
	}
	EXPECT_EQ(s_video_driver_check(nullptr), -1);
}

TEST(VideoContract, EveryBuiltDriverKeepsIt)
{
	int n = 0;
	for (s_video_driver_t **drv = s_video_drivers; *drv != nullptr; drv++, n++) {
		EXPECT_EQ(s_video_driver_check(*drv), 0) << (*drv)->name;
	}
	EXPECT_GE(n, 2);
}

TEST(VideoContract, StartUpRefusesADriverThatBreaksIt)
{
	// Stand the broken record in for the headless one for the length of one
	// start-up; the table has no spare slot.
	s_video_driver_t broken = complete_driver();
	broken.name = "headless";
	broken.mouse_update = nullptr;
	s_video_driver_t **slot = s_video_drivers;
	while (*slot != nullptr && std::string((*slot)->name) != "headless") {
		slot++;
	}
	ASSERT_NE(*slot, nullptr);
	s_video_driver_t *saved = *slot;
	*slot = &broken;
	{
		StdoutCapture out;
		ServerHarness harness("headless");
		EXPECT_FALSE(harness.started());
		harness.stop();
		EXPECT_NE(out.finish().find("headless breaks the driver contract"),
			  std::string::npos);
	}
	*slot = saved;

	ServerHarness again("headless");
	EXPECT_TRUE(again.started());
	EXPECT_TRUE(again.sync());
	again.stop();
}

} // namespace

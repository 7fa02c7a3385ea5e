// The GP2X button logic, driven through an ordinary buffer standing in for
// the pin registers. Nothing here maps /dev/mem.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/event.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "lib/thread.h"
#include "server/server.h"
#include "server/cursor.h"
#include "server/video/gp2x/gp2x.h"
#include "server/vnc.h"
#include "tests/support/apps_server.h"
#include "tests/support/rfb_viewer.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

class Gp2xTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		memset(regs, 0xFF, sizeof(regs)); // every pin inactive (active low)
		gp = s_video_gp2x_state_new(regs);
		gp->x = 160;
		gp->y = 120;
	}

	void TearDown() override
	{
		s_video_gp2x_state_free(gp);
	}

	void stick(uint8_t v)
	{
		regs[GP2X_REG_STICK] = v;
	}

	// Pointer buttons by their active-high pin bits.
	void buttons(uint32_t pins)
	{
		uint16_t reg = (uint16_t)(0xFFFF & ~pins);
		memcpy(regs + GP2X_REG_BUTTONS, &reg, sizeof(reg));
	}

	// Reads one message from the pipe, waiting at most 10 s.
	bool next(s_video_mouse_t *out)
	{
		struct pollfd p = {gp->pipe_r, POLLIN, 0};
		if (poll(&p, 1, 10000) != 1) {
			return false;
		}
		return s_video_gp2x_read(gp, out) == 0;
	}

	bool pipe_empty()
	{
		struct pollfd p = {gp->pipe_r, POLLIN, 0};
		return poll(&p, 1, 0) == 0;
	}

	alignas(8) uint8_t regs[GP2X_IO_SIZE];
	s_video_gp2x_t *gp = nullptr;
};

TEST_F(Gp2xTest, PinWordFromRegisters)
{
	struct {
		uint8_t stick;
		uint32_t pins;
	} cases[] = {
	    {0xFF, 0x00},
	    {0xFE, GP2X_PIN_UP},
	    {0xEF, GP2X_PIN_DOWN},
	    {0xFB, GP2X_PIN_LEFT},
	    {0xBF, GP2X_PIN_RIGHT},
	    // Lone diagonals become their two straight neighbours.
	    {0xFD, GP2X_PIN_UP | GP2X_PIN_LEFT},
	    {0xF7, GP2X_PIN_LEFT | GP2X_PIN_DOWN},
	    {0xDF, GP2X_PIN_DOWN | GP2X_PIN_RIGHT},
	    {0x7F, GP2X_PIN_RIGHT | GP2X_PIN_UP},
	    // A diagonal together with another pin stays as it is.
	    {0xFC, GP2X_PIN_UP | GP2X_PIN_UP_LEFT},
	};
	for (const auto &c : cases) {
		stick(c.stick);
		EXPECT_EQ(s_video_gp2x_pins(regs), c.pins) << std::hex << (int)c.stick;
	}

	// Button pins come from the high byte of the 16-bit register only, and
	// the extra register fills the upper half.
	stick(0xFF);
	buttons(GP2X_PIN_BUTTON1 | 0x01);
	EXPECT_EQ(s_video_gp2x_pins(regs), (uint32_t)GP2X_PIN_BUTTON1);
	uint16_t extra = 0xFFFE;
	memcpy(regs + GP2X_REG_EXTRA, &extra, sizeof(extra));
	EXPECT_EQ(s_video_gp2x_pins(regs), (uint32_t)GP2X_PIN_BUTTON1 | 0x10000);
}

TEST_F(Gp2xTest, OneTurnMovesTwoPixels)
{
	struct {
		uint8_t stick;
		int dx, dy;
	} cases[] = {
	    {0xFE, 0, -2},
	    {0xEF, 0, 2},
	    {0xFB, -2, 0},
	    {0xBF, 2, 0},
	    {0xFD, -2, -2},
	    {0xF7, -2, 2},
	    {0xDF, 2, 2},
	    {0x7F, 2, -2},
	    // Opposite pins: left wins over right, up over down.
	    {0xBB, -2, 0},
	    {0xEE, 0, -2},
	};
	for (const auto &c : cases) {
		gp->x = 160;
		gp->y = 120;
		gp->last_pins = 0;
		stick(c.stick);
		s_video_gp2x_msg_t msg = {};
		ASSERT_EQ(s_video_gp2x_step(gp, &msg), 1) << std::hex << (int)c.stick;
		EXPECT_EQ(msg.x, 160 + c.dx) << std::hex << (int)c.stick;
		EXPECT_EQ(msg.y, 120 + c.dy) << std::hex << (int)c.stick;
		EXPECT_EQ(msg.pins, 0);
		EXPECT_EQ(gp->x, msg.x);
		EXPECT_EQ(gp->y, msg.y);
	}
}

TEST_F(Gp2xTest, HoldingLeftStopsAtTheEdge)
{
	stick(0xFB);
	s_video_gp2x_msg_t msg;
	int messages = 0;
	int last_x = 160;
	for (int turn = 0; turn < 100; turn++) {
		if (s_video_gp2x_step(gp, &msg)) {
			messages++;
			EXPECT_EQ(msg.x, last_x - 2);
			last_x = msg.x;
		}
	}
	EXPECT_EQ(messages, 80);
	EXPECT_EQ(gp->x, 0);
	EXPECT_EQ(gp->y, 120);
}

TEST_F(Gp2xTest, PositionIsClampedToTheRange)
{
	gp->xmin = 100;
	gp->xmax = 150;
	gp->ymin = 10;
	gp->ymax = 200;
	s_video_gp2x_msg_t msg;
	// Outside the new range: the first turn pulls the pointer in.
	ASSERT_EQ(s_video_gp2x_step(gp, &msg), 1);
	EXPECT_EQ(msg.x, 150);
	EXPECT_EQ(msg.y, 120);
	stick(0xBF); // right, against the bound
	EXPECT_EQ(s_video_gp2x_step(gp, &msg), 0);
	EXPECT_EQ(gp->x, 150);
}

TEST_F(Gp2xTest, ButtonsSendOnlyChanges)
{
	ASSERT_GE(s_video_gp2x_pipe_open(gp), 0);
	struct {
		uint32_t pins;
		int sent;    // messages expected after this turn
		int buttons; // pointer buttons of the message
	} steps[] = {
	    {0, 0, 0},
	    {GP2X_PIN_BUTTON1, 1, 1},
	    {GP2X_PIN_BUTTON1, 0, 0},
	    {0, 1, 0},
	    {GP2X_PIN_BUTTON4, 1, 4},
	    {GP2X_PIN_BUTTONS, 1, 5},
	    {GP2X_PIN_BUTTONS, 0, 0},
	    {0, 1, 0},
	};
	for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		buttons(steps[i].pins);
		EXPECT_EQ(s_video_gp2x_turn(gp), steps[i].sent) << "step " << i;
		if (steps[i].sent) {
			s_video_mouse_t m = {};
			ASSERT_TRUE(next(&m)) << "step " << i;
			EXPECT_EQ(m.buttons, steps[i].buttons) << "step " << i;
			EXPECT_EQ(m.x, 160);
			EXPECT_EQ(m.y, 120);
		}
		EXPECT_TRUE(pipe_empty()) << "step " << i;
	}
}

TEST_F(Gp2xTest, ShortMessageIsNoReading)
{
	ASSERT_GE(s_video_gp2x_pipe_open(gp), 0);
	const char junk[5] = {1, 2, 3, 4, 5};
	ASSERT_EQ(s_pipe_api_write(gp->pipe_w, junk, sizeof(junk)), (int)sizeof(junk));
	s_video_mouse_t m = {7, 7, 7};
	EXPECT_EQ(s_video_gp2x_read(gp, &m), -1);

	s_video_gp2x_pipe_close(gp);
	EXPECT_EQ(gp->pipe_r, -1);
	EXPECT_EQ(gp->pipe_w, -1);
	EXPECT_EQ(s_video_gp2x_read(gp, &m), -1);
	// A turn with the pipe closed still moves, and writes nothing.
	stick(0xFB);
	EXPECT_EQ(s_video_gp2x_turn(gp), 1);
	EXPECT_EQ(gp->x, 158);
}

TEST_F(Gp2xTest, ThreadFeedsThePipeWhileRunning)
{
	ASSERT_GE(s_video_gp2x_pipe_open(gp), 0);
	std::atomic<int> running{1};
	gp->running = &running;
	stick(0xFB); // left, set before the thread reads anything
	s_thread_t tid = s_thread_create(s_video_gp2x_thread, gp);
	ASSERT_NE(tid, nullptr);
	for (int x = 158; x >= 0; x -= 2) {
		s_video_mouse_t m = {};
		ASSERT_TRUE(next(&m)) << "x " << x;
		EXPECT_EQ(m.x, x);
		EXPECT_EQ(m.y, 120);
		EXPECT_EQ(m.buttons, 0);
	}
	running = 0;
	EXPECT_EQ(s_thread_join(tid, nullptr), 0);
	EXPECT_TRUE(pipe_empty());
}

TEST_F(Gp2xTest, ThreadEndsOnStopBeforeTheServerRuns)
{
	std::atomic<int> running{0};
	gp->running = &running;
	s_thread_t tid = s_thread_create(s_video_gp2x_thread, gp);
	ASSERT_NE(tid, nullptr);
	gp->stop = 1;
	EXPECT_EQ(s_thread_join(tid, nullptr), 0);
	EXPECT_EQ(gp->x, 160);
}

TEST_F(Gp2xTest, DriverEntriesWorkOnTheState)
{
	// The entries find the state in the server's copy of the record.
	s_server_t *saved = server;
	server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
	s_video_driver_copy(&server->driver_copy, &s_video_gp2x);
	s_video_driver_t *drv = server->driver = &server->driver_copy;
	drv->driver_data = gp;
	drv->mouse_set_x_range(10, 20);
	drv->mouse_set_y_range(30, 40);
	EXPECT_EQ(gp->xmin, 10);
	EXPECT_EQ(gp->xmax, 20);
	EXPECT_EQ(gp->ymin, 30);
	EXPECT_EQ(gp->ymax, 40);

	ASSERT_GE(s_video_gp2x_pipe_open(gp), 0);
	buttons(GP2X_PIN_BUTTON4);
	ASSERT_EQ(s_video_gp2x_turn(gp), 1);
	s_video_mouse_t m = {};
	EXPECT_EQ(drv->mouse_update(&m), 0);
	EXPECT_EQ(m.x, 20);
	EXPECT_EQ(m.y, 40);
	EXPECT_EQ(m.buttons, 4);
	drv->driver_data = nullptr;
	EXPECT_EQ(drv->mouse_update(&m), -1);
	s_free(server);
	server = saved;
}

TEST(Gp2xDriver, RecordAndNoKeyboard)
{
	EXPECT_STREQ(s_video_gp2x.name, "gp2x");
	EXPECT_STREQ(s_video_gp2x.device, "/dev/gp2x");
	ASSERT_NE(s_video_gp2x.kbd_init, nullptr);
	EXPECT_EQ(s_video_gp2x.kbd_init(nullptr), -1);
	EXPECT_NE(s_video_gp2x.server_init, nullptr);
	EXPECT_NE(s_video_gp2x.mouse_init, nullptr);
	// Mapping happens only in server_init; the record itself holds nothing.
	EXPECT_EQ(s_video_gp2x.driver_data, nullptr);
#if !defined(__arm__)
	EXPECT_STRNE(s_server_cfg_default_driver(), "gp2x");
#endif
}

// The memory device replaced by plain buffers: the framebuffer and the I/O
// window of the console, with every pin inactive. A map can be made to fail.
struct StandIn {
	std::vector<uint8_t> fb = std::vector<uint8_t>(GP2X_FB_SIZE, 0);
	std::vector<uint8_t> io = std::vector<uint8_t>(GP2X_IO_SIZE, 0xFF);
	bool open_fails = false;
	int fail_map = -1; // index of the map call that fails
	int opened = 0, closed = 0, maps = 0;
	std::vector<void *> unmapped;
};

StandIn *stand_in;

int stand_in_open(void)
{
	if (stand_in->open_fails) {
		return -1;
	}
	stand_in->opened++;
	return open("/dev/null", O_RDWR);
}

void *stand_in_map(int, size_t size, uint64_t offset)
{
	if (stand_in->maps++ == stand_in->fail_map) {
		return nullptr;
	}
	if (offset == GP2X_FB_BASE && size == GP2X_FB_SIZE) {
		return stand_in->fb.data();
	}
	if (offset == GP2X_IO_BASE && size == GP2X_IO_SIZE) {
		return stand_in->io.data();
	}
	return nullptr;
}

void stand_in_unmap(void *addr, size_t)
{
	stand_in->unmapped.push_back(addr);
}

void stand_in_close(int fd)
{
	stand_in->closed++;
	close(fd);
}

const s_video_gp2x_mem_t stand_in_mem = {
    .open = stand_in_open,
    .map = stand_in_map,
    .unmap = stand_in_unmap,
    .close = stand_in_close,
};

class Gp2xStandIn : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		stand_in = &dev;
		s_video_gp2x_mem = &stand_in_mem;
	}
	void TearDown() override
	{
		s_video_gp2x_mem = &s_video_gp2x_mem_dev;
		stand_in = nullptr;
	}
	StandIn dev;
};

bool fd_open(int fd)
{
	return fcntl(fd, F_GETFD) != -1;
}

TEST_F(Gp2xStandIn, StartsOnTheMappedScreenAndRegistersAndReleasesThemAll)
{
	int pipe_r = -1, pipe_w = -1;
	{
		ServerHarness h("gp2x");
		ASSERT_TRUE(h.started());
		ASSERT_TRUE(h.run([&] {
			s_video_gp2x_t *gp = (s_video_gp2x_t *)server->driver->driver_data;
			ASSERT_NE(gp, nullptr);
			const s_surface_t *s = server->window->surface;
			EXPECT_EQ(s->width, 320);
			EXPECT_EQ(s->height, 240);
			EXPECT_EQ(s->bitsperpixel, 16);
			EXPECT_EQ((void *)s->screen_buf, (void *)dev.fb.data());
			EXPECT_EQ((const void *)gp->registers, (const void *)dev.io.data());
			// The whole screen is the pointer's range, the pointer in its middle
			// with the arrow.
			EXPECT_EQ(gp->xmin, 0);
			EXPECT_EQ(gp->xmax, 319);
			EXPECT_EQ(gp->ymin, 0);
			EXPECT_EQ(gp->ymax, 239);
			const s_mouse_t *m = server->window->event->mouse;
			EXPECT_EQ(m->x, 160);
			EXPECT_EQ(m->y, 120);
			EXPECT_EQ(gp->x, 160);
			EXPECT_EQ(gp->y, 120);
			EXPECT_EQ(m->cursor, CURSOR_ARROW);
			EXPECT_EQ(server->cursor.current, &server->cursor.img[CURSOR_ARROW]);
			EXPECT_EQ(server->cursor.enabled, 1);
			pipe_r = gp->pipe_r;
			pipe_w = gp->pipe_w;
			EXPECT_NE(s_pollfd_find(server->window, pipe_r), nullptr);
		}));
		ASSERT_GE(pipe_r, 0);
		ASSERT_TRUE(fd_open(pipe_r) && fd_open(pipe_w));
		EXPECT_EQ(dev.opened, 1);
		EXPECT_EQ(dev.maps, 2);

		// The pointer's end, as the shutdown runs it: pipe ends closed and
		// the cursor images freed.
		ASSERT_TRUE(h.run([&] {
			s_pollfd_t *pfd = s_pollfd_find(server->window, pipe_r);
			ASSERT_NE(pfd, nullptr);
			s_pollfd_del(server->window, pfd);
			pfd->close(server->window, pfd->fd);
			s_pollfd_uninit(pfd);
			s_video_gp2x_t *gp = (s_video_gp2x_t *)server->driver->driver_data;
			EXPECT_EQ(gp->pipe_r, -1);
			EXPECT_EQ(gp->pipe_w, -1);
			EXPECT_EQ(server->cursor.enabled, 0);
			for (int i = 0; i < CURSOR_COUNT; i++) {
				EXPECT_EQ(server->cursor.img[i].pixbuf, nullptr) << i;
				EXPECT_EQ(server->cursor.img[i].alpha, nullptr) << i;
			}
		}));
		EXPECT_FALSE(fd_open(pipe_r));
		EXPECT_FALSE(fd_open(pipe_w));
		h.stop();
	}
	// The driver's end: the thread joined, both windows unmapped, the device
	// closed.
	EXPECT_EQ(dev.unmapped.size(), 2u);
	EXPECT_NE(std::find(dev.unmapped.begin(), dev.unmapped.end(), (void *)dev.fb.data()),
		  dev.unmapped.end());
	EXPECT_NE(std::find(dev.unmapped.begin(), dev.unmapped.end(), (void *)dev.io.data()),
		  dev.unmapped.end());
	EXPECT_EQ(dev.closed, 1);
}

// The button thread reads the mapped registers: left held from the start
// (set before the thread runs) takes the pointer to the screen's edge.
TEST_F(Gp2xStandIn, TheButtonThreadReadsTheMappedRegisters)
{
	dev.io[GP2X_REG_STICK] = 0xFB;
	ServerHarness h("gp2x");
	ASSERT_TRUE(h.started());
	EXPECT_TRUE(wait_until([&] {
		int x = -1, y = -1;
		return h.run([&] {
			x = server->window->event->mouse->x;
			y = server->window->event->mouse->y;
		}) && x == 0 &&
		       y == 120;
	}));
}

// A device that cannot be opened or mapped fails the start-up cleanly: what
// was mapped is unmapped, the device closed, no state nor thread left.
TEST_F(Gp2xStandIn, AFailedMappingFailsTheStartCleanly)
{
	const struct {
		const char *what;
		bool open_fails;
		int fail_map;
		const char *line;
		size_t unmapped;
		int closed;
	} cases[] = {
	    {"device not opened", true, -1, "open /dev/mem failed", 0, 0},
	    {"framebuffer not mapped", false, 0, "mmap /dev/mem failed", 1, 1},
	    {"registers not mapped", false, 1, "mmap /dev/mem failed", 1, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		dev.open_fails = c.open_fails;
		dev.fail_map = c.fail_map;
		dev.maps = 0;
		dev.closed = 0;
		dev.unmapped.clear();
		StdoutCapture out;
		{
			ServerHarness h("gp2x");
			EXPECT_FALSE(h.started());
			h.stop();
		}
		EXPECT_NE(out.finish().find(c.line), std::string::npos);
		EXPECT_EQ(dev.unmapped.size(), c.unmapped);
		EXPECT_EQ(dev.closed, c.closed);
	}
}

#if defined(QUILM_HAVE_VNC)

// The VNC server beside the driver on its stand-in: viewers see the mapped
// framebuffer and drive the pointer the joystick drives.
class Gp2xVnc : public Gp2xStandIn
{
      protected:
	void SetUp() override
	{
		Gp2xStandIn::SetUp();
		char why[256] = "";
		ASSERT_EQ(s_server_vnc_request(0, nullptr, nullptr, why, sizeof(why)), 0) << why;
	}
	void TearDown() override
	{
		s_server_vnc_cancel();
		Gp2xStandIn::TearDown();
	}

	// The stand-in's framebuffer, read on the server thread.
	std::vector<uint16_t> framebuffer(ServerHarness &h)
	{
		std::vector<uint16_t> px(320 * 240);
		h.run([&] { memcpy(px.data(), dev.fb.data(), px.size() * 2); });
		return px;
	}

	static bool pointer_is(ServerHarness &h, int x, int y, int buttons)
	{
		return wait_until([&] {
			const s_mouse_t *m = nullptr;
			bool there = false;
			h.run([&] {
				m = server->window->event->mouse;
				there = m->x == x && m->y == y && m->buttons == buttons;
			});
			return there;
		});
	}
};

TEST_F(Gp2xVnc, AViewerSeesTheMappedScreenAndItsPointerArrives)
{
	ServerHarness h("gp2x");
	ASSERT_TRUE(h.started());
	RfbViewer viewer(s_server_vnc_port());
	ASSERT_TRUE(viewer.ready());
	ASSERT_EQ(viewer.width(), 320);
	ASSERT_EQ(viewer.height(), 240);
	ASSERT_TRUE(viewer.follow(
	    [&](const std::vector<uint16_t> &picture) { return picture == framebuffer(h); },
	    30000));
	// Left is the console's main button 4.
	ASSERT_TRUE(viewer.pointer(40, 50, 0));
	EXPECT_TRUE(pointer_is(h, 40, 50, 0));
	ASSERT_TRUE(viewer.pointer(40, 50, 1));
	EXPECT_TRUE(pointer_is(h, 40, 50, 4));
	ASSERT_TRUE(viewer.pointer(40, 50, 0));
	EXPECT_TRUE(pointer_is(h, 40, 50, 0));
}

// The joystick moves on from where the viewer put the pointer: held left
// from the start, it takes the pointer to the edge, where it stays until the
// viewer moves it, and then to the edge again on the viewer's row.
TEST_F(Gp2xVnc, TheJoystickContinuesFromWhereTheViewerPutThePointer)
{
	dev.io[GP2X_REG_STICK] = 0xFB;
	ServerHarness h("gp2x");
	ASSERT_TRUE(h.started());
	ASSERT_TRUE(pointer_is(h, 0, 120, 0));
	RfbViewer viewer(s_server_vnc_port());
	ASSERT_TRUE(viewer.ready());
	ASSERT_TRUE(viewer.pointer(50, 60, 0));
	EXPECT_TRUE(pointer_is(h, 0, 60, 0));
}

#endif

} // namespace

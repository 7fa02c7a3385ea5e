// The GP2X button logic, driven through an ordinary buffer standing in for
// the pin registers. Nothing here maps /dev/mem.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <vector>
#include "lib/socket_api.h"
#include "lib/thread.h"
#include "server/server.h"
#include "server/video/gp2x/gp2x.h"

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
	s_video_gp2x.driver_data = gp;
	s_video_gp2x.mouse_set_x_range(10, 20);
	s_video_gp2x.mouse_set_y_range(30, 40);
	EXPECT_EQ(gp->xmin, 10);
	EXPECT_EQ(gp->xmax, 20);
	EXPECT_EQ(gp->ymin, 30);
	EXPECT_EQ(gp->ymax, 40);

	ASSERT_GE(s_video_gp2x_pipe_open(gp), 0);
	buttons(GP2X_PIN_BUTTON4);
	ASSERT_EQ(s_video_gp2x_turn(gp), 1);
	s_video_mouse_t m = {};
	EXPECT_EQ(s_video_gp2x.mouse_update(&m), 0);
	EXPECT_EQ(m.x, 20);
	EXPECT_EQ(m.y, 40);
	EXPECT_EQ(m.buttons, 4);
	s_video_gp2x.driver_data = nullptr;
	EXPECT_EQ(s_video_gp2x.mouse_update(&m), -1);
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

} // namespace

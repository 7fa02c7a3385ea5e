// The GP2X driver. The framebuffer is the display itself, so drawing needs no
// push; the pointer comes from a thread that polls the pin registers.
#include "server/video/gp2x/gp2x.h"

#include <new>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/socket_api.h"
#include "server/server.h"
#include "server/video/common.h"

namespace
{

// The state server_init left in the server's copy of the record.
s_video_gp2x_t *state(void)
{
	// Null before server_init and again after server_uninit or a failed start, so the pointer
	// entries test the result before using it.
	if (server == nullptr || server->driver == nullptr) {
		return nullptr;
	}
	return (s_video_gp2x_t *)server->driver->driver_data;
}

// The offset counts bytes and must be even, as 0x1184 and 0x1186 are, to keep the access aligned.
// Volatile makes each call read the register anew.
uint16_t reg16(const volatile uint8_t *registers, int offset)
{
	// One 16-bit access, as the pin registers are read on the console.
	return *(const volatile uint16_t *)(registers + offset);
}

// Releases whatever is held and resets each field to its empty value, so it serves a start that
// failed halfway as well as a normal end, and a second call does nothing. The registers pointer
// lies inside io_map and has to go with it.
void unmap(s_video_gp2x_t *gp)
{
	if (gp->io_map != nullptr) {
		s_video_gp2x_mem->unmap(gp->io_map, GP2X_IO_SIZE);
		gp->io_map = nullptr;
		gp->registers = nullptr;
	}
	if (gp->fb_map != nullptr) {
		s_video_gp2x_mem->unmap(gp->fb_map, GP2X_FB_SIZE);
		gp->fb_map = nullptr;
	}
	if (gp->mem_fd >= 0) {
		s_video_gp2x_mem->close(gp->mem_fd);
		gp->mem_fd = -1;
	}
}

int dev_open(void)
{
	return open("/dev/mem", O_RDWR);
}

// The I/O window lies above 2 GiB: a 32-bit off_t would make it negative.
void *dev_map(int fd, size_t size, uint64_t offset)
{
	// MAP_SHARED makes writes reach the mapped memory itself; a private mapping would keep drawing
	// in copied pages.
	void *p = mmap64(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off64_t)offset);
	return p == MAP_FAILED ? nullptr : p;
}

void dev_unmap(void *addr, size_t size)
{
	munmap(addr, size);
}

void dev_close(int fd)
{
	close(fd);
}

int gp2x_server_init(s_video_config_t *)
{
	// The register window is not mapped yet, so the state starts with null registers; they are
	// filled in before the thread exists.
	s_video_gp2x_t *gp = s_video_gp2x_state_new(nullptr);
	server->driver->driver_data = gp;

	gp->mem_fd = s_video_gp2x_mem->open();
	if (gp->mem_fd < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "open /dev/mem failed");
		goto fail;
	}
	gp->fb_map = s_video_gp2x_mem->map(gp->mem_fd, GP2X_FB_SIZE, GP2X_FB_BASE);
	gp->io_map = s_video_gp2x_mem->map(gp->mem_fd, GP2X_IO_SIZE, GP2X_IO_BASE);
	// Both mappings are tried before the test, so one may have succeeded. The failure path
	// releases just that one.
	if (gp->fb_map == nullptr || gp->io_map == nullptr) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "mmap /dev/mem failed");
		goto fail;
	}
	gp->registers = (const volatile uint8_t *)gp->io_map;
	gp->running = &server->window->running;

	s_video_common_rgb565(server->window->surface, gp->fb_map, VIDEO_WIDTH, VIDEO_HEIGHT);

	// Comes last because the thread needs the registers and the running flag. With no failing step
	// after it, the failure path never has a live thread to end.
	gp->thread = s_thread_create(s_video_gp2x_thread, gp);
	if (gp->thread == nullptr) {
		debugf(DEBUG_SERVER, "button thread failed");
		goto fail;
	}
	return 0;

fail:
	// Must run before the state is freed, since it reads the mappings and the descriptor from it.
	unmap(gp);
	s_video_gp2x_state_free(gp);
	server->driver->driver_data = nullptr;
	return -1;
}

// The thread reads the server window's running flag and this state, both of
// which the server frees after this entry: end it first.
void gp2x_server_uninit(void)
{
	s_video_gp2x_t *gp = state();
	if (gp == nullptr) {
		return;
	}
	gp->stop = 1;
	// The thread looks at stop only between sleeps, so this can wait out a pause of 20 or 30 ms.
	// Unmapping before the join would take the registers away from a turn still reading them.
	s_thread_join(gp->thread, nullptr);
	gp->thread = nullptr;
	unmap(gp);
	s_video_gp2x_state_free(gp);
	server->driver->driver_data = nullptr;
}

void gp2x_server_surface_update(s_rect_t *)
{
}

void gp2x_server_hotkey(void)
{
}

int gp2x_kbd_init(s_video_config_t *)
{
	return -1;
}

void gp2x_kbd_update(s_video_kbd_t *)
{
}

void gp2x_kbd_uninit(void)
{
}

void gp2x_kbd_switch(int)
{
}

// Needs the state from server_init, and gives the server the read end to poll.
int gp2x_mouse_init(s_video_config_t *)
{
	s_video_gp2x_t *gp = state();
	if (gp == nullptr || s_video_gp2x_pipe_open(gp) < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "pipe failed");
		return -1;
	}
	s_video_common_mouse_start();
	const s_mouse_t *mouse = server->window->event->mouse;
	// Start from the server's pointer, so the first stick move goes on from where it stands.
	gp->x = mouse->x;
	gp->y = mouse->y;
	return gp->pipe_r;
}

int gp2x_mouse_update(s_video_mouse_t *out)
{
	s_video_gp2x_t *gp = state();
	return gp == nullptr ? -1 : s_video_gp2x_read(gp, out);
}

void gp2x_mouse_uninit(void)
{
	s_video_gp2x_t *gp = state();
	if (gp != nullptr) {
		// The button thread keeps running; its later turns find no write end and drop their
		// messages.
		s_video_gp2x_pipe_close(gp);
	}
	s_video_common_mouse_stop();
}

void gp2x_mouse_set_x_range(int x0, int x1)
{
	s_video_gp2x_t *gp = state();
	if (gp != nullptr) {
		// The new limits take effect at the thread's next step, even with the stick at rest: at x
		// = 300, a new xmax of 200 moves the pointer to 200 and sends a message.
		gp->xmin = x0;
		gp->xmax = x1;
	}
}

void gp2x_mouse_set_position(int x, int y)
{
	s_video_gp2x_t *gp = state();
	if (gp != nullptr) {
		s_video_gp2x_position_set(gp, x, y);
	}
}

void gp2x_mouse_set_y_range(int y0, int y1)
{
	s_video_gp2x_t *gp = state();
	if (gp != nullptr) {
		gp->ymin = y0;
		gp->ymax = y1;
	}
}

} // namespace

const s_video_gp2x_mem_t s_video_gp2x_mem_dev = {
    .open = dev_open,
    .map = dev_map,
    .unmap = dev_unmap,
    .close = dev_close,
};
// Device access goes through this pointer. A replacement has to be in place before server_init and
// stay until server_uninit, so that the same table maps and unmaps.
const s_video_gp2x_mem_t *s_video_gp2x_mem = &s_video_gp2x_mem_dev;

const s_video_driver_t s_video_gp2x = {
    .name = "gp2x",
    .device = "/dev/gp2x",
    .kbd_init = gp2x_kbd_init,
    .kbd_update = gp2x_kbd_update,
    .kbd_uninit = gp2x_kbd_uninit,
    .kbd_switch = gp2x_kbd_switch,
    .mouse_set_x_range = gp2x_mouse_set_x_range,
    .mouse_set_y_range = gp2x_mouse_set_y_range,
    .mouse_set_cursor = nullptr, // the server's cursor
    .mouse_draw = nullptr,
    .mouse_update = gp2x_mouse_update,
    .mouse_uninit = gp2x_mouse_uninit,
    .mouse_init = gp2x_mouse_init,
    .server_init = gp2x_server_init,
    .server_uninit = gp2x_server_uninit,
    .server_surface_update = gp2x_server_surface_update,
    .server_hotkey = gp2x_server_hotkey,
    .driver_data = nullptr,
    .mouse_set_position = gp2x_mouse_set_position,
};

s_video_gp2x_t *s_video_gp2x_state_new(const volatile uint8_t *registers)
{
	// Placement new constructs the atomics in memory from s_calloc, so the state must end with an
	// explicit destructor call and s_free, not delete.
	s_video_gp2x_t *gp = new (s_calloc(1, sizeof(s_video_gp2x_t))) s_video_gp2x_t;
	// 0 is a valid descriptor, so -1 marks a closed end.
	gp->pipe_r = -1;
	gp->pipe_w = -1;
	gp->x = 0;
	gp->y = 0;
	gp->moved = 0;
	// No pin counts as pressed yet, so a button already held at the first step is reported as a
	// change.
	gp->last_pins = 0;
	gp->thread = nullptr;
	gp->xmin = 0;
	// Limits are inclusive: 320 columns end at 319.
	gp->xmax = VIDEO_WIDTH - 1;
	gp->ymin = 0;
	gp->ymax = VIDEO_HEIGHT - 1;
	gp->registers = registers;
	gp->running = nullptr;
	gp->stop = 0;
	gp->pipe_mutex = nullptr;
	s_thread_mutex_init(&gp->pipe_mutex);
	gp->mem_fd = -1;
	gp->fb_map = nullptr;
	gp->io_map = nullptr;
	return gp;
}

// The thread must have ended by now. The pipe is closed before the mutex is destroyed because
// closing locks it.
void s_video_gp2x_state_free(s_video_gp2x_t *gp)
{
	if (gp == nullptr) {
		return;
	}
	s_video_gp2x_pipe_close(gp);
	if (gp->pipe_mutex != nullptr) {
		s_thread_mutex_destroy(gp->pipe_mutex);
	}
	gp->~s_video_gp2x_t();
	s_free(gp);
}

void s_video_gp2x_position_set(s_video_gp2x_t *gp, int x, int y)
{
	// Both coordinates travel in one atomic word, so the thread never pairs a new x with an old y.
	// For (10, 20) the word is 0x800000140000000A. The casts to uint32_t keep a negative x out of
	// the upper half. The flag occupies y's sign bit, so y must not be negative. A second call
	// before the take replaces the first position.
	gp->moved = GP2X_MOVED | (uint64_t)(uint32_t)x | (uint64_t)(uint32_t)y << 32;
}

void s_video_gp2x_position_take(s_video_gp2x_t *gp)
{
	// Reading and clearing in one operation uses each position once and cannot wipe out one set in
	// between.
	uint64_t m = gp->moved.exchange(0);
	// The flag tells a waiting position (0, 0) from none at all.
	if (m & GP2X_MOVED) {
		gp->x = (int32_t)(uint32_t)m;
		gp->y = (int32_t)(uint32_t)((m & ~GP2X_MOVED) >> 32);
	}
}

uint32_t s_video_gp2x_pins(const volatile uint8_t *registers)
{
	uint32_t stick = registers[GP2X_REG_STICK];
	uint32_t buttons = reg16(registers, GP2X_REG_BUTTONS);
	uint32_t extra = reg16(registers, GP2X_REG_EXTRA);

	// A lone diagonal pin stands for its two straight neighbours.
	switch (stick) {
	// The values are active low. 0xFD has only bit 0x02 clear, up-left; 0xFA has 0x01 and 0x04
	// clear, up and left. The other three cases work alike.
	case 0xFD:
		stick = 0xFA;
		break;
	case 0xF7:
		stick = 0xEB;
		break;
	case 0xDF:
		stick = 0xAF;
		break;
	case 0x7F:
		stick = 0xBE;
		break;
	// A diagonal pressed along with a straight pin stays as read: 0xFC, up with up-left, moves the
	// pointer up only.
	default:
		break;
	}
	// The mask frees the low byte for the stick, and the inversion makes pressed pins 1. At rest
	// the parts are 0xFF00, 0xFF and 0xFFFF, giving 0; a button half of 0xF700 gives 0x800, button
	// 1.
	return ~((buttons & 0xFF00) | stick | (extra << 16));
}

int s_video_gp2x_step(s_video_gp2x_t *gp, s_video_gp2x_msg_t *msg)
{
	uint32_t p = s_video_gp2x_pins(gp->registers);
	// Taken before x and y are read, so this step already moves from the position the server set.
	// That position alone sends no message unless the range changes it.
	s_video_gp2x_position_take(gp);
	int x = gp->x;
	int y = gp->y;
	int nx = x;
	int ny = y;

	// The axes are handled separately, so a diagonal moves 2 pixels on both. With opposite pins
	// pressed, left wins over right and up over down.
	if (p & GP2X_PIN_LEFT) {
		nx -= GP2X_STEP;
	} else if (p & GP2X_PIN_RIGHT) {
		nx += GP2X_STEP;
	}
	if (p & GP2X_PIN_UP) {
		ny -= GP2X_STEP;
	} else if (p & GP2X_PIN_DOWN) {
		ny += GP2X_STEP;
	}
	nx = s_video_common_clamp(nx, gp->xmin, gp->xmax);
	ny = s_video_common_clamp(ny, gp->ymin, gp->ymax);

	// Compares the clamped position, so pushing right at 319 gives 321, then 319 again, and no
	// message. Releasing a button counts as a change as well as pressing it; other pins do not.
	int due = ((p ^ gp->last_pins) & GP2X_PIN_BUTTONS) != 0 || nx != x || ny != y;
	if (due) {
		gp->x = nx;
		gp->y = ny;
		msg->x = nx;
		msg->y = ny;
		msg->pins = (int32_t)(p & GP2X_PIN_BUTTONS);
	}
	gp->last_pins = p;
	return due;
}

// The result 1 says that a change was due, even when no pipe was open to take it.
int s_video_gp2x_turn(s_video_gp2x_t *gp)
{
	s_video_gp2x_msg_t msg;
	if (!s_video_gp2x_step(gp, &msg)) {
		return 0;
	}
	// A failed write is dropped; the next change sends a fresh message.
	s_thread_mutex_lock(gp->pipe_mutex);
	if (gp->pipe_w >= 0) {
		s_pipe_api_write(gp->pipe_w, &msg, sizeof(msg));
	}
	s_thread_mutex_unlock(gp->pipe_mutex);
	return 1;
}

void *s_video_gp2x_thread(void *arg)
{
	s_video_gp2x_t *gp = (s_video_gp2x_t *)arg;
	// Started before the server is complete: wait until it runs.
	while (!gp->stop && gp->running->load() != 1) {
		usleep(GP2X_WAIT_USEC);
	}
	while (!gp->stop && gp->running->load() != 0) {
		s_video_gp2x_turn(gp);
		usleep(GP2X_TURN_USEC);
	}
	return nullptr;
}

// Overwrites both descriptors, so an earlier pipe must be closed first.
int s_video_gp2x_pipe_open(s_video_gp2x_t *gp)
{
	int fds[2];
	if (s_pipe_api_pipe(fds) != 0) {
		gp->pipe_r = -1;
		gp->pipe_w = -1;
		return -1;
	}
	// A full pipe must not block the thread while it holds the pipe mutex.
	int flags = fcntl(fds[1], F_GETFL);
	if (flags >= 0) {
		fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
	}
	gp->pipe_r = fds[0];
	s_thread_mutex_lock(gp->pipe_mutex);
	gp->pipe_w = fds[1];
	s_thread_mutex_unlock(gp->pipe_mutex);
	return fds[0];
}

void s_video_gp2x_pipe_close(s_video_gp2x_t *gp)
{
	s_thread_mutex_lock(gp->pipe_mutex);
	// Once the mutex is released the thread can only find -1, so the descriptor can be closed
	// outside it. The exchange also makes a second close harmless, as when the state is freed
	// after mouse_uninit.
	int w = gp->pipe_w.exchange(-1);
	s_thread_mutex_unlock(gp->pipe_mutex);
	int r = gp->pipe_r.exchange(-1);
	if (w >= 0) {
		s_pipe_api_close(w);
	}
	if (r >= 0) {
		s_pipe_api_close(r);
	}
}

int s_video_gp2x_read(s_video_gp2x_t *gp, s_video_mouse_t *out)
{
	s_video_gp2x_msg_t msg;
	int fd = gp->pipe_r;
	// A short read counts as no message and leaves the output untouched.
	if (fd < 0 || s_pipe_api_read(fd, &msg, sizeof(msg)) != (int)sizeof(msg)) {
		return -1;
	}
	out->x = msg.x;
	out->y = msg.y;
	// Pins become a button mask: both pressed, 0xC00, give 4 | 1 = 5.
	out->buttons = 0;
	if (msg.pins & GP2X_PIN_BUTTON4) {
		out->buttons |= 4;
	}
	if (msg.pins & GP2X_PIN_BUTTON1) {
		out->buttons |= 1;
	}
	return 0;
}

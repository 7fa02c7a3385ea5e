// The "headless" driver: the screen lives in ordinary memory and input comes
// from whoever writes into its pipes, so the whole server runs without
// hardware.
#include "server/video/headless/headless.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/event.h"
#include "lib/pollfd.h"
#include "server/server.h"
#include "server/shm.h"
#include "server/video/common.h"
#include "server/video/headless/script.h"

namespace
{

// Replaces the screen with a memory buffer and the input devices with pipes carrying fixed-size
// messages. Other threads inject input by writing to the pipes and copy the picture under the
// state's lock, while the server thread reads the messages through the driver entries. A second
// channel has work done on the server thread: ctl_request stores one request, writes a byte to
// wake the poll loop and waits until ctl_in answers or ctl_close gives up. That channel is opened
// with the keyboard, so requests made earlier return -1. Never make a request from the server
// thread, which would wait for itself.
struct headless_state {
	uint16_t *fb;
	int xmin, xmax, ymin, ymax;
	// Written by the server thread, read by injecting threads.
	std::atomic<int> mouse_rfd{-1}, mouse_wfd{-1};
	std::atomic<int> kbd_rfd{-1}, kbd_wfd{-1};
	// Counts since the last server_init, which sets it back to 0.
	std::atomic<int> updates{0};
	// The number last passed to the console switch entry.
	std::atomic<int> console{0};
	std::atomic<int> hotkeys{0};
	std::mutex lock; // guards fb lifetime against capture and last
	s_rect_t last;
};

// CTL_SYNC carries no work; the answer itself tells that the input pipes were found empty.
enum ctl_kind { CTL_SYNC, CTL_SNAPSHOT, CTL_CALL, CTL_QUIT };

// The one request in flight from another thread to the server thread.
struct ctl_state {
	std::mutex serial; // one request at a time
	std::mutex lock;   // guards everything below
	std::condition_variable cond;
	int rfd = -1, wfd = -1; // -1 while the server is not running
	// True from posting until the answer; the requester sleeps until it turns false.
	bool pending = false;
	ctl_kind kind = CTL_SYNC;
	// The requester's buffer, valid because its owner stays blocked until the answer.
	uint16_t *out = nullptr;
	int count = 0;
	void (*fn)(void *) = nullptr; // CTL_CALL
	void *arg = nullptr;
	int result = 0;
};

ctl_state ctl;

headless_state state;

void close_pair(std::atomic<int> &rfd, std::atomic<int> &wfd)
{
	// Swapping in -1 before closing keeps later writers off the old numbers, and a second call
	// finds nothing to close.
	int r = rfd.exchange(-1);
	int w = wfd.exchange(-1);
	if (r >= 0) {
		close(r);
	}
	if (w >= 0) {
		close(w);
	}
}

int open_pair(std::atomic<int> &rfd, std::atomic<int> &wfd)
{
	int fds[2];
	if (pipe(fds) != 0) {
		return -1;
	}
	rfd = fds[0];
	wfd = fds[1];
	return fds[0];
}

// Whole messages are far below the pipe's atomic size, so a reader never
// sees half of one.
int write_msg(std::atomic<int> &wfd, const void *msg, size_t size)
{
	// Loaded once, so the test and the write use the same descriptor even if the pipe is being
	// closed.
	int fd = wfd.load();
	if (fd < 0) {
		return -1;
	}
	return write(fd, msg, size) == (ssize_t)size ? 0 : -1;
}

int read_msg(std::atomic<int> &rfd, void *msg, size_t size)
{
	int fd = rfd.load();
	if (fd < 0) {
		return -1;
	}
	return read(fd, msg, size) == (ssize_t)size ? 0 : -1;
}

int headless_server_init(s_video_config_t *)
{
	uint16_t *fb =
	    (uint16_t *)s_server_shm_alloc(SHM_FB, VIDEO_WIDTH * VIDEO_HEIGHT * sizeof(uint16_t));
	{
		std::lock_guard<std::mutex> guard(state.lock);
		state.fb = fb;
		state.last = {0, 0, 0, 0};
	}
	// The state is static and outlives a server run, so each start has to reset the counters and
	// the range.
	state.updates = 0;
	state.console = 0;
	state.hotkeys = 0;
	state.xmin = 0;
	state.xmax = VIDEO_WIDTH - 1;
	state.ymin = 0;
	state.ymax = VIDEO_HEIGHT - 1;

	s_video_common_rgb565(server->window->surface, fb, VIDEO_WIDTH, VIDEO_HEIGHT);
	return 0;
}

void headless_server_uninit(void)
{
	// Holding the lock while freeing lets a running capture finish first; the null pointer makes
	// later ones return 0.
	std::lock_guard<std::mutex> guard(state.lock);
	s_server_shm_free(SHM_FB, state.fb);
	state.fb = nullptr;
}

void headless_server_surface_update(s_rect_t *rect)
{
	std::lock_guard<std::mutex> guard(state.lock);
	// Replaces the previous rectangle rather than merging with it. The counter goes up under the
	// same lock, so a reader gets a matching pair.
	state.last = *rect;
	state.updates++;
}

void headless_server_hotkey(void)
{
	state.hotkeys++;
}

int headless_mouse_init(s_video_config_t *)
{
	int fd = open_pair(state.mouse_rfd, state.mouse_wfd);
	if (fd < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "pipe failed");
		return -1;
	}
	s_video_common_mouse_start();
	return fd;
}

void headless_mouse_uninit(void)
{
	close_pair(state.mouse_rfd, state.mouse_wfd);
	s_video_common_mouse_stop();
}

int headless_mouse_update(s_video_mouse_t *out)
{
	s_video_common_mouse_msg_t msg;
	if (read_msg(state.mouse_rfd, &msg, sizeof(msg)) != 0) {
		return -1;
	}
	// Clamped when read, not when injected, so the range in force now applies: x = 400 with xmax
	// 319 arrives as 319.
	out->x = s_video_common_clamp(msg.x, state.xmin, state.xmax);
	out->y = s_video_common_clamp(msg.y, state.ymin, state.ymax);
	out->buttons = msg.buttons;
	return 0;
}

void headless_mouse_set_x_range(int x0, int x1)
{
	state.xmin = x0;
	state.xmax = x1;
}

void headless_mouse_set_y_range(int y0, int y1)
{
	state.ymin = y0;
	state.ymax = y1;
}

bool readable(int fd)
{
	// A closed pipe counts as empty, so a missing pointer or keyboard does not hold up requests.
	if (fd < 0) {
		return false;
	}
	// The timeout of 0 only asks; waiting here would stall the server loop.
	struct pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// A request is answered only once the pointer and key pipes are empty. The
// loop serves the first ready descriptor in list order, so while input is
// waiting the control descriptor goes behind the others and asks again.
int ctl_in(s_window_t *window, int fd)
{
	char byte;
	if (read(fd, &byte, 1) != 1) {
		return -1;
	}
	if (readable(state.mouse_rfd.load()) || readable(state.kbd_rfd.load())) {
		s_pollfd_t *pfd = s_pollfd_find(window, fd);
		if (pfd != nullptr) {
			// Removing and adding the entry moves it to the end of the list, behind the input
			// descriptors.
			s_pollfd_del(window, pfd);
			s_pollfd_add(window, pfd);
		}
		std::lock_guard<std::mutex> guard(ctl.lock);
		// Puts the wake-up byte back so that the loop calls again; the request stays pending
		// meanwhile. The lock keeps ctl_close from closing the write end during the write.
		if (ctl.wfd >= 0 && write(ctl.wfd, &byte, 1) != 1) {
			debugf(DEBUG_SYSERR | DEBUG_SERVER, "write failed");
		}
		return 0;
	}
	std::unique_lock<std::mutex> guard(ctl.lock);
	// A byte without a pending request has nobody waiting for an answer.
	if (!ctl.pending) {
		return 0;
	}
	ctl_kind kind = ctl.kind;
	uint16_t *out = ctl.out;
	int count = ctl.count;
	void (*fn)(void *) = ctl.fn;
	void *arg = ctl.arg;
	// The request is copied and the lock dropped before the work, because a called function may
	// take long and ctl_close needs this lock.
	guard.unlock();
	int result = 0;
	if (kind == CTL_SNAPSHOT) {
		result = s_video_headless_capture(out, count);
	} else if (kind == CTL_CALL) {
		fn(arg);
	} else if (kind == CTL_QUIT) {
		s_server_quit(window);
	}
	guard.lock();
	ctl.result = result;
	ctl.pending = false;
	ctl.cond.notify_all();
	return 0;
}

int ctl_close(s_window_t *, int)
{
	std::lock_guard<std::mutex> guard(ctl.lock);
	if (ctl.rfd >= 0) {
		close(ctl.rfd);
	}
	if (ctl.wfd >= 0) {
		close(ctl.wfd);
	}
	ctl.rfd = ctl.wfd = -1;
	// A requester still waiting gets -1 instead of sleeping for good.
	if (ctl.pending) {
		ctl.result = -1;
		ctl.pending = false;
	}
	ctl.cond.notify_all();
	return 0;
}

int ctl_request(ctl_kind kind, uint16_t *out, int count, void (*fn)(void *) = nullptr,
		void *arg = nullptr)
{
	// Held through the whole wait. The other lock is released while waiting, and without this one
	// a second thread could overwrite the request in flight.
	std::lock_guard<std::mutex> serial(ctl.serial);
	std::unique_lock<std::mutex> guard(ctl.lock);
	char byte = 0;
	if (ctl.wfd < 0) {
		return -1;
	}
	ctl.kind = kind;
	ctl.out = out;
	ctl.count = count;
	ctl.fn = fn;
	ctl.arg = arg;
	ctl.result = 0;
	ctl.pending = true;
	if (write(ctl.wfd, &byte, 1) != 1) {
		// No byte went out, so nothing would wake the server thread: withdraw the request.
		ctl.pending = false;
		return -1;
	}
	// The condition guards against spurious wake-ups. As the lock is held from posting until the
	// wait, the answer cannot slip in before it.
	ctl.cond.wait(guard, [] { return !ctl.pending; });
	return ctl.result;
}

int headless_kbd_init(s_video_config_t *)
{
	int fd = open_pair(state.kbd_rfd, state.kbd_wfd);
	if (fd < 0) {
		return -1;
	}
	// The control pipe rides on the keyboard: both exist exactly while the
	// server runs with this driver.
	int fds[2];
	// A failure here is only logged: the keyboard still works, while requests return -1.
	if (pipe(fds) == 0) {
		{
			std::lock_guard<std::mutex> guard(ctl.lock);
			ctl.rfd = fds[0];
			ctl.wfd = fds[1];
		}
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = fds[0];
		pfd->in = ctl_in;
		pfd->close = ctl_close;
		s_pollfd_add(server->window, pfd);
		// Begun only after the control entry is in the poll list.
		s_video_headless_script_begin();
	} else {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "pipe failed");
	}
	return fd;
}

void headless_kbd_uninit(void)
{
	// The control pipe is not closed here; that is left to ctl_close, the close entry of its
	// descriptor.
	close_pair(state.kbd_rfd, state.kbd_wfd);
}

void headless_kbd_update(s_video_kbd_t *out)
{
	s_video_kbd_t key;
	// Without a whole message the caller's record stays as it was.
	if (read_msg(state.kbd_rfd, &key, sizeof(key)) == 0) {
		*out = key;
	}
}

void headless_kbd_switch(int n)
{
	state.console = n;
}

} // namespace

const s_video_driver_t s_video_headless = {
    .name = "headless",
    .device = "/dev/null",
    .kbd_init = headless_kbd_init,
    .kbd_update = headless_kbd_update,
    .kbd_uninit = headless_kbd_uninit,
    .kbd_switch = headless_kbd_switch,
    .mouse_set_x_range = headless_mouse_set_x_range,
    .mouse_set_y_range = headless_mouse_set_y_range,
    .mouse_set_cursor = nullptr, // the server's cursor
    .mouse_draw = nullptr,
    .mouse_update = headless_mouse_update,
    .mouse_uninit = headless_mouse_uninit,
    .mouse_init = headless_mouse_init,
    .server_init = headless_server_init,
    .server_uninit = headless_server_uninit,
    .server_surface_update = headless_server_surface_update,
    .server_hotkey = headless_server_hotkey,
    .driver_data = &state,
    // Its readings are positions, not moves: nothing to go on from.
    .mouse_set_position = nullptr,
};

// Callable from another thread; -1 when the pointer pipe is not open. The write blocks while the
// pipe is full, until the server reads.
int s_video_headless_mouse(int x, int y, int buttons)
{
	s_video_common_mouse_msg_t msg = {x, y, buttons};
	return write_msg(state.mouse_wfd, &msg, sizeof(msg));
}

int s_video_headless_key(int state_, int button, int keycode, int scancode, int ascii)
{
	s_video_kbd_t key = {state_, button, keycode, scancode, ascii};
	return write_msg(state.kbd_wfd, &key, sizeof(key));
}

// Counts pixels, not bytes, and returns how many were copied: asking for 100000 gives 320 x 240 =
// 76800. The lock keeps the buffer alive but does not hold off drawing; s_video_headless_snapshot
// copies on the server thread instead.
int s_video_headless_capture(uint16_t *out, int count)
{
	std::lock_guard<std::mutex> guard(state.lock);
	if (state.fb == nullptr || count <= 0) {
		return 0;
	}
	int n = count < VIDEO_WIDTH * VIDEO_HEIGHT ? count : VIDEO_WIDTH * VIDEO_HEIGHT;
	memcpy(out, state.fb, n * sizeof(uint16_t));
	return n;
}

int s_video_headless_updates(s_rect_t *last)
{
	std::lock_guard<std::mutex> guard(state.lock);
	// Null is allowed when only the count is wanted.
	if (last != nullptr) {
		*last = state.last;
	}
	return state.updates;
}

int s_video_headless_console(void)
{
	return state.console;
}

int s_video_headless_hotkeys(void)
{
	return state.hotkeys;
}

int s_video_headless_sync(void)
{
	return ctl_request(CTL_SYNC, nullptr, 0) < 0 ? -1 : 0;
}

int s_video_headless_snapshot(uint16_t *out, int count)
{
	// Passes on the pixel count, 0 without a buffer, or -1 when the request was not answered.
	return ctl_request(CTL_SNAPSHOT, out, count);
}

// The caller waits until fn has returned, so arg may point to its local data. The function must
// not make a request itself, as the lock for requests is already held.
int s_video_headless_call(void (*fn)(void *arg), void *arg)
{
	return ctl_request(CTL_CALL, nullptr, 0, fn, arg) < 0 ? -1 : 0;
}

int s_video_headless_quit(void)
{
	// Returns once s_server_quit has been called on the server thread, not when the server has
	// ended.
	return ctl_request(CTL_QUIT, nullptr, 0) < 0 ? -1 : 0;
}

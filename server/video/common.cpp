// Shared driver pieces.
#include "server/video/common.h"

#include <cstring>
#include <fcntl.h>
#include "lib/alloc.h"
#include "lib/socket_api.h"
#include "server/cursor.h"
#include "server/server.h"
#include "server/video/gp2x/gp2x.h"

// Fills in surface descriptions, maps host input to server values, passes messages through pipes
// and finds changed screen tiles. A pipe's two ends are set and cleared together under the
// caller's lock, so a sender finds it either open or closed. The stick functions remember held and
// tapped directions between turns and feed them to the GP2X step as a register byte. The tile
// comparison brings the caller's copy of the screen up to date as it reports changes.
void s_video_common_rgb565(s_surface_t *s, void *fb, int width, int height)
{
	s->bytesperpixel = 2;
	s->bitsperpixel = 16;
	s->colors = 65536;
	s->blue_offset = 0;
	s->green_offset = 5;
	s->red_offset = 11;
	s->blue_length = 5;
	s->green_length = 6;
	s->red_length = 5;
	s->width = width;
	s->height = height;
	s->buf = {0, 0, width, height};
	s->screen_buf = (uint8_t *)fb;
	s->backbuf = (uint8_t *)fb;
	s->screen_mem_base = (uintptr_t)fb;
	// The size counts bytes but the pitch below counts pixels: 320 x 240 gives 153600 and 320.
	s->screen_mem_size = width * height * 2;
	s->screen_pitch = width;
}

int s_video_common_clamp(int v, int lo, int hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

void s_video_common_mouse_stop(void)
{
	s_server_cursor_free();
}

void s_video_common_mouse_start(void)
{
	s_server_cursor_setup();
	// The surface must already have its size: 320 x 240 puts the pointer at 160, 120.
	s_window_t *window = server->window;
	s_server_mouse_set_x_range(window, 0, window->surface->width);
	s_server_mouse_set_y_range(window, 0, window->surface->height);
	s_mouse_t *mouse = window->event->mouse;
	mouse->x = window->surface->width / 2;
	mouse->y = window->surface->height / 2;
}

int s_video_common_host_button(int button)
{
	switch (button) {
	case 1:
		return 4;
	case 2:
		return 2;
	case 3:
		return 1;
	default:
		return 0;
	}
}

namespace
{

bool tile_differs(const uint16_t *shown, const uint16_t *fb, int width, int pitch, int x, int y,
		  int w, int h)
{
	for (int row = y; row < y + h; row++) {
		if (memcmp(shown + (size_t)row * width + x, fb + (size_t)row * pitch + x,
			   (size_t)w * sizeof(uint16_t)) != 0) {
			return true;
		}
	}
	return false;
}

} // namespace

int s_video_common_diff_tiles(uint16_t *shown, const uint16_t *fb, int width, int height, int pitch,
			      int tile, void (*changed)(const s_rect_t *rect, void *arg), void *arg)
{
	int runs = 0;
	for (int y = 0; y < height; y += tile) {
		// Tiles at the bottom and right edges are cut to fit: with height 240 and tile 32, the
		// last row starts at 224 and is 16 high.
		int h = height - y < tile ? height - y : tile;
		int x = 0;
		while (x < width) {
			int w = width - x < tile ? width - x : tile;
			if (!tile_differs(shown, fb, width, pitch, x, y, w, h)) {
				x += w;
				continue;
			}
			// Changed neighbours join one run: with 32-pixel tiles, changes in the second and
			// third give one rectangle at x 32, 64 wide.
			int end = x + w;
			while (end < width) {
				int next = width - end < tile ? width - end : tile;
				if (!tile_differs(shown, fb, width, pitch, end, y, next, h)) {
					break;
				}
				end += next;
			}
			// Copied before the callback, so shown already holds the new pixels when changed runs.
			for (int row = y; row < y + h; row++) {
				memcpy(shown + (size_t)row * width + x,
				       fb + (size_t)row * pitch + x,
				       (size_t)(end - x) * sizeof(uint16_t));
			}
			s_rect_t rect = {x, y, end - x, h};
			if (changed != nullptr) {
				changed(&rect, arg);
			}
			runs++;
			x = end;
		}
	}
	return runs;
}

int s_video_common_pipe_open(s_video_common_pipe_t *p, s_thread_mutex_t lock)
{
	int fds[2];
	if (s_pipe_api_pipe(fds) != 0) {
		return -1;
	}
	int flags = fcntl(fds[1], F_GETFL);
	if (flags >= 0) {
		fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
	}
	s_thread_mutex_lock(lock);
	p->r = fds[0];
	p->w = fds[1];
	s_thread_mutex_unlock(lock);
	return fds[0];
}

void s_video_common_pipe_close(s_video_common_pipe_t *p, s_thread_mutex_t lock)
{
	s_thread_mutex_lock(lock);
	int r = p->r;
	int w = p->w;
	p->r = -1;
	p->w = -1;
	s_thread_mutex_unlock(lock);
	// Closing outside the lock is enough: a sender holds the lock through its write, and later
	// ones find -1.
	if (w >= 0) {
		s_pipe_api_close(w);
	}
	if (r >= 0) {
		s_pipe_api_close(r);
	}
}

void s_video_common_pipe_send(s_video_common_pipe_t *p, s_thread_mutex_t lock, const void *msg,
			      int size)
{
	s_thread_mutex_lock(lock);
	if (p->w >= 0) {
		s_pipe_api_write(p->w, msg, size);
	}
	s_thread_mutex_unlock(lock);
}

int s_video_common_pipe_read(const s_video_common_pipe_t *p, void *msg, int size)
{
	int fd = p->r;
	// A short read counts as failure too, and may leave msg partly filled.
	if (fd < 0 || s_pipe_api_read(fd, msg, size) != size) {
		return -1;
	}
	return 0;
}

void s_video_common_stick_init(s_video_common_stick_t *s)
{
	// An idle register image: every pin high, nothing pressed.
	s->regs = (uint8_t *)s_malloc(GP2X_IO_SIZE);
	memset(s->regs, 0xFF, GP2X_IO_SIZE);
	s->gp = s_video_gp2x_state_new(s->regs);
	s->held = 0;
	s->tapped = 0;
}

void s_video_common_stick_free(s_video_common_stick_t *s)
{
	// The state was built over regs, so it goes before them.
	s_video_gp2x_state_free(s->gp);
	s_free(s->regs);
	s->gp = nullptr;
	s->regs = nullptr;
}

void s_video_common_stick_hold(s_video_common_stick_t *s, int dirs)
{
	// Only newly pressed bits are added: held 1 and dirs 5 add 4. A release leaves tapped alone
	// until the next turn.
	s->tapped |= dirs & ~s->held;
	s->held = dirs;
}

int s_video_common_stick_turn(s_video_common_stick_t *s)
{
	int dirs = s->held | s->tapped;
	s->tapped = 0;
	// Pressed pins read low: dirs 5 writes 0xFA.
	s->regs[GP2X_REG_STICK] = (uint8_t)(0xFF & ~dirs);
	s_video_gp2x_msg_t msg;
	return s_video_gp2x_step(s->gp, &msg);
}

// Shared driver pieces.
#include "server/video/common.h"

#include <cstring>

#include "server/cursor.h"
#include "server/server.h"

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
	s->screen_mem_size = width * height * 2;
	s->screen_pitch = width;
}

void s_video_common_mouse_start(void)
{
	s_server_cursor_setup();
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

int s_video_common_diff_tiles(uint16_t *shown, const uint16_t *fb, int width, int height,
			      int pitch, int tile, void (*changed)(const s_rect_t *rect, void *arg),
			      void *arg)
{
	int runs = 0;
	for (int y = 0; y < height; y += tile) {
		int h = height - y < tile ? height - y : tile;
		int x = 0;
		while (x < width) {
			int w = width - x < tile ? width - x : tile;
			if (!tile_differs(shown, fb, width, pitch, x, y, w, h)) {
				x += w;
				continue;
			}
			int end = x + w;
			while (end < width) {
				int next = width - end < tile ? width - end : tile;
				if (!tile_differs(shown, fb, width, pitch, end, y, next, h)) {
					break;
				}
				end += next;
			}
			for (int row = y; row < y + h; row++) {
				memcpy(shown + (size_t)row * width + x, fb + (size_t)row * pitch + x,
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

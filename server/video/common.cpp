// Shared driver pieces.
#include "server/video/common.h"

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
	s_window_t *window = server->window;
	s_server_mouse_set_x_range(window, 0, window->surface->width);
	s_server_mouse_set_y_range(window, 0, window->surface->height);
	s_mouse_t *mouse = window->event->mouse;
	mouse->x = window->surface->width / 2;
	mouse->y = window->surface->height / 2;
}

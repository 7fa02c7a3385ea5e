/*
 * Shows a window with a button that opens a temporary window, which carries a button with the same
 * callback, so the windows can nest. Each one runs its own loop inside the press callback of its
 * parent, which therefore returns only when that loop ends.
 */
#include "apps/temp/temp.h"

#include "apps/demo/demo.h"
#include "lib/draw.h"
#include "lib/surface.h"
#include "lib/window.h"

namespace
{

// Opens a temporary window of parent, 30 pixels down and right of it.
void temp_open(s_window_t *parent, s_event_t *, s_handler_t *)
{
	const s_rect_t pbuf = parent->surface->buf;
	s_window_t *t;
	s_client_init(&t);
	s_window_new(t, WINDOW_TEMP | WINDOW_NOFORM, parent);
	s_window_set_geometry(t, 0, pbuf.x + 30, pbuf.y + 30, 150, 150);
	s_window_set_title(t, "Demo - Temp");

	s_surface_t *s = t->surface;
	const int w = s->buf.w;
	const int h = s->buf.h;
	// Each fill starts one pixel further in, leaving outlines: for 150 x 150, white, then black
	// from 148 x 148, then grey 146 x 146.
	s_box_fill(s, 0, 0, w, h, s_color_pack(s, 255, 255, 255));
	s_box_fill(s, 1, 1, w - 2, h - 2, s_color_pack(s, 0, 0, 0));
	s_box_fill(s, 2, 2, w - 4, h - 4, s_color_pack(s, 180, 180, 180));
	s_box_fill(s, 2, 2, 20, 20, s_color_pack(s, 0, 0, 0));
	s_box_fill(s, 4, 4, 16, 16, s_color_pack(s, 255, 0, 0));
	s_handler_t *handler = demo_handler(2, 2, 20, 20, 4);
	handler->mouse.on_press = temp_open;
	s_handler_add(t, handler);
	s_window_show(t);
	s_client_main(t);
}

} // namespace

int temp_main(int, char *argv[])
{
	s_window_t *window = demo_window(400, 300, "Demo - %s  ", argv[0]);
	demo_quadrants(window, demo_quadrant_main);
	demo_button_draw(window, 1);
	s_handler_t *handler = demo_button_handler(1, 4);
	handler->mouse.on_press = temp_open;
	s_handler_add(window, handler);
	s_window_show(window);
	s_client_main(window);
	return 0;
}

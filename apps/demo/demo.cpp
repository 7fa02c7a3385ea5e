/*
 * Provides the window, picture and button helpers the demos are built from. demo_button_draw and
 * demo_button_handler both take their position from demo_button_x, so the drawn square and its hot
 * area stay together. The drawing helpers write straight to the window's surface, and demo_step
 * keeps a shared counter consistent without a lock.
 */
#include "apps/demo/demo.h"

#include <cstdarg>
#include "lib/alloc.h"
#include "lib/draw.h"
#include "lib/surface.h"
#include "lib/window.h"

const demo_rgb_t demo_quadrant_main[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const demo_rgb_t demo_quadrant_child[4] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {255, 255, 255}};

s_window_t *demo_window(int w, int h, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int size;
	char *title = s_window_vformat(&size, format, ap);
	va_end(ap);
	s_window_t *window;
	s_client_init(&window);
	s_window_new(window, WINDOW_MAIN, nullptr);
	// The text is already formatted, so it goes through %s; a percent sign in it would otherwise
	// be read as a directive.
	s_window_set_title(window, "%s", title);
	s_free(title);
	s_window_set_geometry(window, 0, 60, 60, w, h);
	return window;
}

void demo_quadrants(s_window_t *window, const demo_rgb_t colors[4])
{
	s_surface_t *s = window->surface;
	// Integer division: a width of 402 gives boxes 100 wide at 100 and 201, which leaves column
	// 200 unpainted.
	const int w = s->width / 4;
	const int h = s->height / 4;
	const int x[4] = {s->width / 4, s->width / 2, s->width / 4, s->width / 2};
	const int y[4] = {s->height / 4, s->height / 4, s->height / 2, s->height / 2};
	for (int i = 0; i < 4; i++) {
		s_box_fill(s, x[i], y[i], w, h,
			   s_color_pack(s, colors[i][0], colors[i][1], colors[i][2]));
	}
}

int demo_button_x(int n)
{
	return 20 * (n - 1);
}

void demo_button_draw(s_window_t *window, int n)
{
	s_surface_t *s = window->surface;
	const int x = demo_button_x(n);
	s_box_fill(s, x, 0, 20, 20, s_color_pack(s, 222, 222, 222));
	s_box_fill(s, x + 2, 2, 16, 16, s_color_pack(s, 0, 0, 0));
}

s_handler_t *demo_handler(int x, int y, int w, int h, int mask)
{
	s_handler_t *handler;
	s_handler_init(&handler);
	handler->type = HANDLER_POINTER;
	handler->mouse.x = x;
	handler->mouse.y = y;
	handler->mouse.w = w;
	handler->mouse.h = h;
	handler->mouse.button = mask;
	return handler;
}

s_handler_t *demo_button_handler(int n, int mask)
{
	return demo_handler(demo_button_x(n), 0, 20, 20, mask);
}

int demo_step(std::atomic<int> &counter, int n)
{
	int old = counter.load();
	int next;
	do {
		// A failed exchange reloads old, so next is worked out again from the current value; with
		// n = 3 a counter at 2 goes to 0. n must not be 0.
		next = (old + 1) % n;
	} while (!counter.compare_exchange_weak(old, next));
	return next;
}

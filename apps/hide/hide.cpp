/*
 * Puts a demo window through a cycle of show, random geometry, changed title, first title and
 * hide, one step per timer callback. The step lives in a process-wide atomic and not in the
 * window, so windows sharing the process would also share one cycle.
 */
#include "apps/hide/hide.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include "apps/demo/demo.h"
#include "lib/surface.h"
#include "lib/timer.h"
#include "lib/window.h"

namespace
{

// Shared by the process: every tick moves it on, modulo 5.
std::atomic<int> hide_step{0};

void hide_tick(s_window_t *window, s_timer_t *)
{
	int step = demo_step(hide_step, 5);
	s_surface_t *s = window->surface;
	switch (step) {
	case 1:
		s_window_show(window);
		break;
	case 2: {
		// Position and size are drawn independently, so the window may reach past the surface's
		// right or bottom edge.
		int x = rand() % s->width;
		int y = rand() % s->height;
		int w = rand() % s->width;
		int h = rand() % s->height;
		s_window_set_geometry(window, 0, x, y, w, h);
		break;
	}
	case 3:
		s_window_set_title(window, "Demo - hide / changed title");
		break;
	case 4:
		s_window_set_title(window, "Demo - hide");
		break;
	default:
		s_window_hide(window);
		break;
	}
}

} // namespace

void hide_reset(void)
{
	hide_step = 0;
}

int hide_main(int, char *argv[])
{
	srand((unsigned int)time(nullptr));
	s_window_t *window = demo_window(300, 200, "Demo - %s", argv[0]);
	demo_quadrants(window, demo_quadrant_main);
	s_timer_t *timer;
	s_timer_init(&timer);
	timer->cb = hide_tick;
	s_timer_set(window, timer, 1000);
	s_timer_add(window, timer);
	s_window_show(window);
	s_client_main(window);
	return 0;
}

/*
 * Shows a main window with three buttons: one opens a child window, one raises a random child, one
 * moves the window itself. A child has the same picture with its colours in another order, and can
 * open children of its own because its first button carries the same callback, child_open.
 * Callbacks go in through child_button before the window's loop is started with s_client_main.
 */
#include "apps/child/child.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include "apps/demo/demo.h"
#include "lib/debug.h"
#include "lib/event.h"
#include "lib/list.h"
#include "lib/surface.h"
#include "lib/window.h"

namespace
{

// Shared by every child window of the process; its steps 1, 2, 0 stand
// for always on top, always below and normal.
std::atomic<int> always_on_top_step{0};

void child_open(s_window_t *parent, s_event_t *, s_handler_t *);

void child_always_on_top(s_window_t *window, s_event_t *, s_handler_t *)
{
	// Steps 1 and 0 are already the values to pass on and 2 becomes -1, so successive clicks give
	// 1, -1, 0, counted over the windows together.
	int step = demo_step(always_on_top_step, 3);
	s_window_set_always_on_top(window, step == 2 ? -1 : step);
}

// Raises one of the window's children, chosen at random.
void child_raise(s_window_t *window, s_event_t *, s_handler_t *)
{
	// Held from the count to the show, so that the index drawn still fits the list; the test on
	// count also keeps the modulo from dividing by zero.
	s_thread_mutex_lock(window->children->mutex);
	int count = window->children->list->count;
	if (count > 0) {
		s_window_show((s_window_t *)s_list_get(window->children->list, rand() % count));
	}
	s_thread_mutex_unlock(window->children->mutex);
}

void child_move(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_window_set_geometry(window, WINDOW_NOFORM, 0, 0, 0, 0);
	sleep(1);
	s_window_set_geometry(window, WINDOW_NOFORM, 100, 100, 100, 100);
}

void child_button(s_window_t *window, int n, s_handler_cb_t on_press, s_handler_cb_t on_click)
{
	demo_button_draw(window, n);
	s_handler_t *handler = demo_button_handler(n, 4);
	handler->mouse.on_press = on_press;
	handler->mouse.on_click = on_click;
	s_handler_add(window, handler);
}

void child_open(s_window_t *parent, s_event_t *, s_handler_t *)
{
	// The child opens 100 right of and below its parent at the same size: a parent area at (60,
	// 80) puts it at (160, 180).
	const s_rect_t pbuf = parent->surface->buf;
	s_window_t *child;
	s_client_init(&child);
	s_window_new(child, WINDOW_CHILD, parent);
	s_window_set_geometry(child, WINDOW_NOFORM, pbuf.x + 100, pbuf.y + 100, pbuf.w, pbuf.h);
	s_window_set_title(child, "Demo - Child ");
	demo_quadrants(child, demo_quadrant_child);
	child_button(child, 1, nullptr, child_open);
	child_button(child, 2, nullptr, child_always_on_top);
	child_button(child, 3, child_move, nullptr);
	s_window_show(child);
	s_client_atevent(child, child_atevent);
	s_client_main(child);
}

} // namespace

void child_atevent(s_window_t *window, s_event_t *event)
{
	if ((event->type & EVENT_CONFIGURE) && (event->expose->change & CHANGED_FOCUS)) {
		debugf(DEBUG_CLIENT, "[%d] %s focus", window->client->id,
		       window->client->pri != 0 ? "lost" : "gained");
	}
}

void child_reset(void)
{
	always_on_top_step = 0;
}

int child_main(int, char *argv[])
{
	// Seeds the choice made in child_raise, which would otherwise repeat from run to run.
	srand((unsigned int)time(nullptr));
	s_window_t *window = demo_window(400, 300, "Demo - %s ", argv[0]);
	demo_quadrants(window, demo_quadrant_main);
	child_button(window, 1, nullptr, child_open);
	child_button(window, 2, child_raise, nullptr);
	child_button(window, 3, child_move, nullptr);
	s_client_atevent(window, child_atevent);
	s_window_show(window);
	s_client_main(window);
	return 0;
}

/*
 * Runs a one-shot and a periodic timer in one window, and adds another one-shot timer for each
 * press of the button. timer_add hands a new timer to the window, and from then on the callback
 * decides its life: timer0_cb removes and frees it, timer1_cb leaves it in place.
 */
#include "apps/timer/timer.h"

#include <cstdint>
#include <vector>
#include "apps/demo/demo.h"
#include "lib/debug.h"
#include "lib/draw.h"
#include "lib/list.h"
#include "lib/surface.h"
#include "lib/timer.h"
#include "lib/window.h"

namespace
{

constexpr int ONE_SHOT_MSEC = 2000;
constexpr int PERIODIC_MSEC = 2500;

// Whether timer is still among the window's timers.
bool timer_listed(s_window_t *window, s_timer_t *timer)
{
	s_thread_mutex_lock(window->timers->mutex);
	// Position 0 is a hit too, hence the test against 0 and not for a nonzero value.
	bool found = s_list_get_pos(window->timers->list, timer) >= 0;
	s_thread_mutex_unlock(window->timers->mutex);
	return found;
}

void timer_add(s_window_t *window, int msec, s_timer_cb_t cb)
{
	s_timer_t *timer;
	s_timer_init(&timer);
	// Callback and time are set before the timer is added, so the window never holds a
	// half-prepared one.
	timer->cb = cb;
	s_timer_set(window, timer, msec);
	s_timer_add(window, timer);
}

void timer_press(s_window_t *window, s_event_t *, s_handler_t *)
{
	timer_add(window, ONE_SHOT_MSEC, timer0_cb);
}

} // namespace

void timer0_cb(s_window_t *window, s_timer_t *timer)
{
	debugf(DEBUG_CLIENT, "[%d]", window->client->id);
	if (timer_listed(window, timer)) {
		debugf(DEBUG_CLIENT, "[%d] found!", window->client->id);
	}
	// Out of the window first, then freed; the other way round the window would still refer to
	// freed memory.
	s_timer_del(window, timer);
	s_timer_uninit(timer);
}

void timer1_cb(s_window_t *window, s_timer_t *timer)
{
	debugf(DEBUG_CLIENT, "[%d]", window->client->id);
	if (timer_listed(window, timer)) {
		debugf(DEBUG_CLIENT, "[%d] found!", window->client->id);
	}
}

int timer_main(int, char *argv[])
{
	s_window_t *window = demo_window(400, 300, "Demo - %s", argv[0]);
	demo_quadrants(window, demo_quadrant_main);
	s_surface_t *s = window->surface;
	const int w = s->width / 4;
	const int h = s->height / 4;
	std::vector<uint8_t> red((size_t)w * h * s->bytesperpixel);
	// Copies the block one quarter in from the left and top into the top left corner.
	s_box_get(s, w, h, w, h, red.data());
	s_box_put(s, 0, 0, w, h, red.data());
	demo_button_draw(window, 1);
	s_handler_t *handler = demo_handler(2, 2, 16, 16, 4);
	handler->mouse.on_press = timer_press;
	s_handler_add(window, handler);
	timer_add(window, ONE_SHOT_MSEC, timer0_cb);
	timer_add(window, PERIODIC_MSEC, timer1_cb);
	s_window_show(window);
	s_client_main(window);
	return 0;
}

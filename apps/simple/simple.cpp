/*
 * Shows a window whose two buttons change its geometry, its title and whether it can be resized,
 * while its key and pointer events are logged. simple_main registers four press handlers, one for
 * each pairing of a button with mask 4 or 1. The title counter outlives a run of the demo, so a
 * fresh count needs simple_reset.
 */
#include "apps/simple/simple.h"

#include <atomic>
#include "apps/demo/demo.h"
#include "lib/debug.h"
#include "lib/event.h"
#include "lib/surface.h"
#include "lib/window.h"

namespace
{

constexpr int TITLE_COUNT_START = 120;
// Atomic, so a decrement in handler1o and a reset may come from different threads.
std::atomic<int> title_count{TITLE_COUNT_START};

void handler1p(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_window_set_geometry(window, 0, 0, 0, 300, 300);
}

void handler1o(s_window_t *window, s_event_t *, s_handler_t *)
{
	// The old value is printed: after a reset the titles read 120, then 119, and the count goes on
	// below 0.
	s_window_set_title(window, "Demo - Simple %d", title_count--);
}

void handler2p(s_window_t *window, s_event_t *, s_handler_t *)
{
	// Differs from handler1p only in passing WINDOW_NOFORM instead of 0.
	s_window_set_geometry(window, WINDOW_NOFORM, 0, 0, 300, 300);
}

void handler3p(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_window_set_resizeable(window, 1);
}

void handler4p(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_window_set_resizeable(window, 0);
}

void simple_handler(s_window_t *window, int n, int mask, s_handler_cb_t on_press)
{
	s_handler_t *handler = demo_button_handler(n, mask);
	handler->mouse.on_press = on_press;
	// Just one of the four registrations gets these two, so mask 1 on the same button neither logs
	// clicks nor counts the title down.
	if (n == 1 && mask == 4) {
		handler->mouse.on_click = simple_handler1c;
		handler->mouse.on_over = handler1o;
	}
	s_handler_add(window, handler);
}

} // namespace

void simple_atevent(s_window_t *window, s_event_t *event)
{
	// The type decides which pointer is read: key only for a key event, mouse only for a pointer
	// event.
	if (event->type & EVENT_KEY) {
		// A key without a character (ascii 0) writes nothing after "a:": a
		// NUL byte would make the whole log binary.
		char ascii[2] = {(char)event->key->ascii, '\0'};
		debugf(DEBUG_CLIENT, "[%d] event: 0x%08X, f: 0x%08X, b: %d, a:%s",
		       window->client->id, event->type, event->key->flags, event->key->button,
		       ascii);
	} else if (event->type & EVENT_POINTER) {
		debugf(DEBUG_CLIENT, "[%d] event->type : 0x%08X, button : 0x%08X, buttons : 0x%08X",
		       window->client->id, event->type, event->mouse->event_buttons,
		       event->mouse->buttons);
	}
}

void simple_handler1c(s_window_t *window, s_event_t *event, s_handler_t *)
{
	debugf(DEBUG_CLIENT, "[%d] click count : %d", window->client->id, event->mouse->clicks);
}

void simple_reset(void)
{
	title_count = TITLE_COUNT_START;
}

int simple_main(int, char *argv[])
{
	s_window_t *window = demo_window(400, 300, "Demo - %s", argv[0]);
	demo_quadrants(window, demo_quadrant_main);
	demo_button_draw(window, 1);
	demo_button_draw(window, 2);
	simple_handler(window, 1, 4, handler1p);
	simple_handler(window, 1, 1, handler2p);
	simple_handler(window, 2, 4, handler3p);
	simple_handler(window, 2, 1, handler4p);
	s_client_atevent(window, simple_atevent);
	s_window_show(window);
	debugf(DEBUG_CLIENT, "[%d] window->surface->need_expose == %d", window->client->id,
	       window->surface->need_expose);
	s_client_main(window);
	return 0;
}

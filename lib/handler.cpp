/*
 * Keeps a window's list of input handlers under a mutex and matches pointer and key events against
 * it. s_event_parse_mouse scans the list twice, first for a handler under the pointer, then for
 * one the pointer has left or was released outside of. In both scans s_handler_mouse_state updates
 * the handler's track_state and yields a state, which inside_callback or outside_callback turns
 * into a callback. Callbacks run with the mutex released, so a handler may be gone once its
 * callback returns.
 */
#include "lib/handler.h"

#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/surface.h"

int s_handler_init(s_handler_t **handler)
{
	*handler = (s_handler_t *)s_calloc(1, sizeof(s_handler_t));
	return 0;
}

int s_handler_uninit(s_handler_t *handler)
{
	s_free(handler);
	return 0;
}

int s_handler_add(s_window_t *window, s_handler_t *handler)
{
	s_handlers_t *handlers = window->handlers;
	int ret = 0;
	s_thread_mutex_lock(handlers->mutex);
	// Adding a handler that is already listed changes nothing and returns 0, so it cannot be
	// called twice for one event.
	if (s_list_get_pos(handlers->list, handler) < 0) {
		ret = s_list_add(handlers->list, handler, -1);
	}
	s_thread_mutex_unlock(handlers->mutex);
	return ret;
}

// Only unlinks the handler; freeing it is left to the caller, whereas s_handlers_uninit frees
// those still listed.
int s_handler_del(s_window_t *window, s_handler_t *handler)
{
	s_handlers_t *handlers = window->handlers;
	s_thread_mutex_lock(handlers->mutex);
	int ret = s_list_remove(handlers->list, s_list_get_pos(handlers->list, handler));
	s_thread_mutex_unlock(handlers->mutex);
	return ret;
}

int s_handlers_init(s_window_t *window)
{
	s_handlers_t *handlers = (s_handlers_t *)s_calloc(1, sizeof(s_handlers_t));
	handlers->list = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(handlers->list);
	if (s_thread_mutex_init(&handlers->mutex) != 0) {
		s_free(handlers->list);
		s_free(handlers);
		return 1;
	}
	window->handlers = handlers;
	return 0;
}

int s_handlers_uninit(s_window_t *window)
{
	s_handlers_t *handlers = window->handlers;
	if (handlers == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(handlers->mutex);
	while (!s_list_eol(handlers->list, 0)) {
		s_handler_t *handler = (s_handler_t *)s_list_get(handlers->list, 0);
		s_list_remove(handlers->list, 0);
		s_handler_uninit(handler);
	}
	s_thread_mutex_unlock(handlers->mutex);
	s_thread_mutex_destroy(handlers->mutex);
	s_free(handlers->list);
	s_free(handlers);
	window->handlers = nullptr;
	return 0;
}

namespace
{

// Whether the pointer of mouse is in the handler's area, placed at the
// window's buffer.
bool mouse_inside(const s_window_t *window, const s_handler_mouse_t *hm, const s_mouse_t *mouse)
{
	int ax = hm->x;
	int ay = hm->y;
	if (window->surface != nullptr) {
		ax += window->surface->buf.x;
		ay += window->surface->buf.y;
	}
	// Both edges belong to the area: ax 10 with w 5 covers 10 to 14. A width or height of 0
	// matches nothing.
	return mouse->x >= ax && mouse->x <= ax + hm->w - 1 && mouse->y >= ay &&
	       mouse->y <= ay + hm->h - 1;
}

} // namespace

// Pass 1 deals with handlers under the pointer, pass 0 with the others; -1 means the handler has
// no part in this pass. track_state remembers between events whether the pointer was inside and
// which buttons were recorded there.
int s_handler_mouse_state(s_window_t *window, s_event_t *event, s_handler_t *handler, int pass)
{
	s_handler_mouse_t *hm = &handler->mouse;
	const s_mouse_t *mouse = event->mouse;
	int t = event->type;

	// A click always comes with its release; handlers see it as a click.
	if (t & POINTER_CLICKED) {
		// Cleared in the event itself, so callbacks and later handlers see the change too.
		event->type &= ~POINTER_RELEASED;
		t &= ~POINTER_RELEASED;
	}
	// Button events count only for handlers that asked for that button; plain moves go on.
	if ((t & (POINTER_RELEASED | POINTER_PRESSED | POINTER_CLICKED)) &&
	    (mouse->event_buttons & hm->button) == 0) {
		return -1;
	}

	const bool inside = mouse_inside(window, hm, mouse);
	// The pointer group bits are dropped so that the callback switches can compare the bare
	// action.
	int result = t & ~EVENT_POINTER;

	if (inside) {
		if (pass == 0) {
			return -1;
		}
		hm->track_state |= HANDLER_TRACK_INSIDE;
		if ((t & (POINTER_RELEASED | POINTER_CLICKED)) == 0) {
			hm->track_state |= mouse->event_buttons;
			return result;
		}
		// A release of a button recorded here is a plain one and uses up the record. Without a
		// record POINTER_HELD is added, so a button pressed elsewhere and released here leads to
		// on_held_release instead of on_release.
		if (hm->track_state & mouse->event_buttons) {
			hm->track_state &= ~mouse->event_buttons;
			return result;
		}
		return result | POINTER_HELD;
	}

	if (pass == 1) {
		return -1;
	}
	if ((t & (POINTER_RELEASED | POINTER_CLICKED)) &&
	    (hm->track_state & mouse->event_buttons)) {
		hm->track_state &= ~mouse->event_buttons;
		return result | POINTER_OUTSIDE;
	}
	// The mark is cleared at the first event seen outside, so leaving is reported once and further
	// moves outside give -1.
	if (hm->track_state & HANDLER_TRACK_INSIDE) {
		hm->track_state &= ~HANDLER_TRACK_INSIDE;
		return result | POINTER_OUTSIDE;
	}
	return -1;
}

namespace
{

// The callback an inside-pass result stands for; false when the result is
// none of the inside cases.
bool inside_callback(const s_handler_t *handler, int state, s_handler_cb_t *cb)
{
	const s_handler_mouse_t *hm = &handler->mouse;
	switch (state) {
	// A known state returns true even if its callback is null, so such a handler still ends the
	// scan and hides those after it.
	case POINTER_PRESSED:
		*cb = hm->on_press;
		return true;
	case POINTER_MOVED:
		*cb = hm->on_over;
		return true;
	case POINTER_RELEASED:
		*cb = hm->on_release;
		return true;
	case POINTER_CLICKED:
		*cb = hm->on_click;
		return true;
	case POINTER_MOVED | POINTER_HELD:
		*cb = hm->on_held_over;
		return true;
	case POINTER_RELEASED | POINTER_HELD:
		*cb = hm->on_held_release;
		return true;
	default:
		return false;
	}
}

bool outside_callback(const s_handler_t *handler, int state, s_handler_cb_t *cb)
{
	const s_handler_mouse_t *hm = &handler->mouse;
	switch (state) {
	case POINTER_RELEASED | POINTER_OUTSIDE:
		*cb = hm->on_release_outside;
		return true;
	case POINTER_MOVED | POINTER_HELD | POINTER_OUTSIDE:
		*cb = hm->on_held_leave;
		return true;
	case POINTER_MOVED | POINTER_OUTSIDE:
		*cb = hm->on_leave;
		return true;
	default:
		return false;
	}
}

// Calls cb with the handler list unlocked, so that it may change the list.
void call_unlocked(s_handlers_t *handlers, s_handler_cb_t cb, s_window_t *window, s_event_t *event,
		   s_handler_t *handler)
{
	if (cb == nullptr) {
		return;
	}
	// The callback may take the mutex itself, for instance through s_handler_add or s_handler_del,
	// so it must not be held here.
	s_thread_mutex_unlock(handlers->mutex);
	cb(window, event, handler);
	s_thread_mutex_lock(handlers->mutex);
}

} // namespace

int s_event_parse_mouse(s_window_t *window, s_event_t *event)
{
	s_handlers_t *handlers = window->handlers;
	if (handlers == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(handlers->mutex);

	for (int pos = 0; !s_list_eol(handlers->list, pos); pos++) {
		s_handler_t *handler = (s_handler_t *)s_list_get(handlers->list, pos);
		if (handler->type != HANDLER_POINTER) {
			continue;
		}
		int state = s_handler_mouse_state(window, event, handler, 1);
		s_handler_cb_t cb = nullptr;
		if (!inside_callback(handler, state, &cb)) {
			continue;
		}
		call_unlocked(handlers, cb, window, event, handler);
		// on_click may have taken its own handler away; on_release only
		// follows while the handler is still listed.
		if (state == POINTER_CLICKED && s_list_get_pos(handlers->list, handler) >= 0) {
			call_unlocked(handlers, handler->mouse.on_release, window, event, handler);
		}
		// Only the first match in list order is served. Stopping here also matters because the
		// callback may have changed the list, which would make pos stale.
		break;
	}

	// Runs even after a match above: when the pointer moves from one handler straight onto
	// another, the new one gets on_over first, then the old one gets on_leave.
	for (int pos = 0; !s_list_eol(handlers->list, pos); pos++) {
		s_handler_t *handler = (s_handler_t *)s_list_get(handlers->list, pos);
		if (handler->type != HANDLER_POINTER) {
			continue;
		}
		int state = s_handler_mouse_state(window, event, handler, 0);
		s_handler_cb_t cb = nullptr;
		if (!outside_callback(handler, state, &cb)) {
			continue;
		}
		call_unlocked(handlers, cb, window, event, handler);
		break;
	}

	s_thread_mutex_unlock(handlers->mutex);
	return 0;
}

// Tells whether a move would concern some handler, without touching track_state. A handler still
// marked inside counts even when the pointer is elsewhere, as it has yet to be told of the leave.
int s_handler_mouse_move_reaches(s_window_t *window, const s_event_t *event)
{
	s_handlers_t *handlers = window->handlers;
	if (handlers == nullptr) {
		return 0;
	}
	int reaches = 0;
	s_thread_mutex_lock(handlers->mutex);
	for (int pos = 0; !reaches && !s_list_eol(handlers->list, pos); pos++) {
		const s_handler_t *handler = (const s_handler_t *)s_list_get(handlers->list, pos);
		reaches = handler->type == HANDLER_POINTER &&
			  (mouse_inside(window, &handler->mouse, event->mouse) ||
			   (handler->mouse.track_state & HANDLER_TRACK_INSIDE));
	}
	s_thread_mutex_unlock(handlers->mutex);
	return reaches;
}

// Returns 0 once a handler matches, even one without a callback for this action, and 1 when none
// does.
int s_event_parse_key(s_window_t *window, s_event_t *event)
{
	s_handlers_t *handlers = window->handlers;
	if (handlers == nullptr) {
		return 1;
	}
	const int kf = event->key->flags;
	s_thread_mutex_lock(handlers->mutex);
	for (int pos = 0; !s_list_eol(handlers->list, pos); pos++) {
		s_handler_t *handler = (s_handler_t *)s_list_get(handlers->list, pos);
		if (handler->type != HANDLER_KEY) {
			continue;
		}
		// With Ctrl and a lock toggle set in the event, a handler asking for Ctrl matches and one
		// asking for no flags does not. A lock flag the handler itself asks for must be set in the
		// event.
		const int hf = handler->key.flags;
		// Lock toggles in the event do not stop a match; held modifiers must
		// agree exactly.
		if (((kf & ~KEY_FLAG_LOCK_MASK) & ~hf) != 0 || (hf & ~kf) != 0) {
			continue;
		}
		if (event->key->button != handler->key.button) {
			continue;
		}
		s_handler_cb_t cb;
		if (event->type & KEY_PRESSED) {
			cb = handler->key.on_press;
		} else if (event->type & KEY_RELEASED) {
			cb = handler->key.on_release;
		} else {
			continue;
		}
		if (cb != nullptr) {
			// Nothing in the list or the handler is used after the callback, so the mutex is not
			// taken again.
			s_thread_mutex_unlock(handlers->mutex);
			cb(window, event, handler);
			return 0;
		}
		s_thread_mutex_unlock(handlers->mutex);
		return 0;
	}
	s_thread_mutex_unlock(handlers->mutex);
	return 1;
}

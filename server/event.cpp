// Input routing on the server: a press raises the window under the pointer,
// the server's own handlers see a copy of every event, and what they leave
// goes to the window on top.
#include "server/event.h"

#include "lib/clock.h"
#include "lib/handler.h"
#include "lib/protocol.h"
#include "server/kbd.h"
#include "server/mouse.h"
#include "server/priority.h"
#include "server/record.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/window.h"

void (*s_server_event_move_start)(void) = nullptr;

namespace
{

constexpr int POINTER_TYPE_BITS = 0x7F0;
constexpr int KEY_TYPE_BITS = EVENT_KEY | KEY_RELEASED | KEY_PRESSED;
constexpr int MOVE_BUTTON = 4;

// Bad driver data must not send the cursor or the matrix lookups off the
// screen, nor set button bits that the handlers use for their own state.
void sanitize(s_video_mouse_t *r)
{
	r->buttons &= MOUSE_BUTTONS;
	const s_surface_t *s = server->window->surface;
	if (r->x < 0) {
		r->x = 0;
	} else if (r->x >= s->width) {
		r->x = s->width - 1;
	}
	if (r->y < 0) {
		r->y = 0;
	} else if (r->y >= s->height) {
		r->y = s->height - 1;
	}
}

void send_to_top(void)
{
	s_server_socket_request(REQ_EVENT, s_server_pos_id(0));
}

// Whether the pointer event the handlers are seeing has been sent; null
// outside them. Each nested dispatch (a drag's loop) has its own.
bool *handled_event_sent = nullptr;

void dispatch_pointer(s_event_t *event)
{
	s_mouse_t *m = event->mouse;
	event->type &= POINTER_TYPE_BITS;

	int under = server->cursor.under;
	if ((event->type & POINTER_PRESSED) && under >= 0 && under < S_SERVER_CLIENTS_MAX &&
	    under != s_server_pos_id(0) && server->moving == 0 && m->event_buttons == m->buttons) {
		s_server_pri_set(SURFACE_FOCUS, under);
	}

	// The handlers' matching changes the event it is given; what goes to
	// the client must stay as it was built.
	s_event_t *copy;
	s_event_init(&copy);
	copy->type = event->type;
	*copy->mouse = *m;
	bool sent = false;
	bool *outer = handled_event_sent;
	handled_event_sent = &sent;
	s_event_parse_mouse(server->window, copy);
	handled_event_sent = outer;
	s_event_uninit(copy);
	if (sent) {
		return;
	}

	if ((event->type & POINTER_PRESSED) && m->event_buttons == MOVE_BUTTON &&
	    (event->key->flags & ~KEY_FLAG_LOCK_MASK) == KEY_FLAG_ALT_L) {
		if (s_server_event_move_start != nullptr) {
			s_server_event_move_start();
		}
		return;
	}
	send_to_top();
}

void dispatch_key(s_event_t *event)
{
	event->type &= KEY_TYPE_BITS;
	if (event->mouse->buttons != 0) {
		return;
	}
	s_event_t *copy;
	s_event_init(&copy);
	copy->type = event->type;
	*copy->key = *event->key;
	int unmatched = s_event_parse_key(server->window, copy);
	s_event_uninit(copy);
	if (unmatched == 0) {
		return;
	}
	send_to_top();
}

} // namespace

int s_server_event_parse(int kind)
{
	if (kind == EVENT_KEY) {
		s_video_kbd_t reading = {};
		s_server_kbd_update(&reading);
		s_server_event_key(&reading);
	} else if (kind == EVENT_POINTER) {
		s_video_mouse_t reading = {};
		if (s_server_mouse_update(&reading) != 0) {
			server->window->event->type = 0;
			return 0;
		}
		s_server_event_pointer(&reading);
	}
	return 0;
}

void s_server_event_key(const s_video_kbd_t *reading)
{
	s_event_t *event = server->window->event;
	event->type = 0;
	s_server_record_key(reading, s_gettimeofday());
	s_server_kbd_step(event, reading);
	s_server_event_dispatch();
}

void s_server_event_pointer(const s_video_mouse_t *reading)
{
	s_event_t *event = server->window->event;
	event->type = 0;
	s_video_mouse_t r = *reading;
	sanitize(&r);
	int64_t now = s_gettimeofday();
	s_server_record_pointer(&r, now);
	const int held = event->mouse->buttons;
	if (!s_server_mouse_step(event, &r, now)) {
		s_server_event_dispatch();
		return;
	}
	// A move that none of the server's own handlers sees goes to the client
	// before the cursor follows it: nothing on the way needs the redraw, and
	// it would keep the client's handler waiting. Any other event finds the
	// cursor, and the window under it, where the pointer is.
	const bool later =
	    r.buttons == held && !s_handler_mouse_move_reaches(server->window, event);
	if (!later) {
		s_server_mouse_draw();
	}
	s_server_event_dispatch();
	if (later) {
		s_server_mouse_draw();
	}
}

int s_server_event_dispatch(void)
{
	s_event_t *event = server->window->event;
	if (event->type & EVENT_POINTER) {
		dispatch_pointer(event);
	} else if (event->type & EVENT_KEY) {
		dispatch_key(event);
	}
	return 0;
}

void s_server_event_send_pending(void)
{
	if (handled_event_sent != nullptr && !*handled_event_sent) {
		*handled_event_sent = true;
		send_to_top();
	}
}

void s_server_window_close_top(void)
{
	int top = s_server_pos_id(0);
	if (top >= 0) {
		s_server_socket_request(REQ_CLOSE, top);
	}
}

void s_server_window_close_front(void)
{
	for (int pos = 0; s_server_pos_id(pos) >= 0; pos++) {
		int id = s_server_pos_id(pos);
		if (!s_server_window_is_desktop(id)) {
			s_server_socket_request(REQ_CLOSE, id);
			return;
		}
	}
}

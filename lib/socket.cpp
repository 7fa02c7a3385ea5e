// The client's end of the server connection.

#include "lib/socket.h"

#include <cstdarg>
#include <poll.h>
#include <sys/socket.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/debug.h"
#include "lib/display.h"
#include "lib/event.h"
#include "lib/matrix_chunks.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/socket_os.h"
#include "lib/surface.h"

namespace
{

int socket_close(s_window_t *window, int soc)
{
	s_thread_mutex_destroy(window->socket_mutex);
	window->socket_mutex = nullptr;
	s_socket_api_close(soc);
	return 0;
}

} // namespace

int s_socket_init(s_window_t *window)
{
	int soc = s_socket_init_uds(window);
	if (soc < 0) {
		soc = s_socket_init_tcp(window);
	}
	if (soc < 0) {
		soc = s_socket_init_pipe(window);
	}
	if (soc < 0) {
		return -1;
	}

	if (s_socket_init_wakeup(window)) {
		s_socket_api_close(soc);
		return -1;
	}

	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = soc;
	pfd->in = s_socket_listen_parse;
	pfd->ierr = s_socket_ierr_f;
	pfd->close = socket_close;
	window->soc = soc;
	if (s_pollfd_add(window, pfd) == 0) {
		s_pollfd_uninit(pfd);
		return -1;
	}

	if (s_thread_mutex_init(&window->socket_mutex)) {
		return -1;
	}
	return 0;
}

namespace
{

// A server in another process: its addresses mean nothing here. Over a Unix
// socket the screen memory itself follows the display reply; over TCP the
// window sends its pixels.
int attach_screen(s_surface_t *surface, int soc)
{
	int word = 0, fds[2], nfds = 0;
	if (s_socket_os_family(soc) == AF_UNIX &&
	    s_socket_os_recv_fds(soc, &word, fds, 2, &nfds) != 0) {
		return -1;
	}
	return s_display_attach(surface, word, fds, nfds);
}

// The payload of one request (and its reply) after the code.
int request_payload(s_window_t *window, int code, s_rect_t *rect, s_putbox_t *box, int id)
{
	s_surface_t *surface = window->surface;
	s_client_t *client = window->client;
	int soc = window->soc;

	switch (code) {
	case REQ_NEW: {
		s_protocol_new_t msg;
		msg.type = window->type;
		msg.parent = -1;
		if ((window->type & (WINDOW_CHILD | WINDOW_TEMP)) && window->parent != nullptr) {
			msg.parent = window->parent->client->id;
		}
		msg.buf = surface->buf;
		if (s_protocol_write_new(soc, &msg)) {
			return -1;
		}
		s_protocol_new_reply_t reply;
		if (s_protocol_read_new_reply(soc, &reply)) {
			return -1;
		}
		surface->buf = reply.buf;
		surface->win = reply.win;
		return 0;
	}
	case REQ_TITLE:
		return s_protocol_write_title(soc, client->title);
	case REQ_EXPOSE:
		rect->x += surface->buf.x;
		rect->y += surface->buf.y;
		return s_protocol_write_rect(soc, rect);
	case REQ_PIXELS:
		box->x += surface->buf.x;
		box->y += surface->buf.y;
		return s_protocol_write_pixels(soc, box);
	case REQ_DISPLAY: {
		char *device, *driver;
		int r = s_protocol_read_display(soc, surface, &client->id, &device, &driver);
		// Keep whatever strings arrived; a reconnecting window drops its old ones.
		if (device != nullptr) {
			s_free(client->device);
			client->device = device;
		}
		if (driver != nullptr) {
			s_free(client->driver);
			client->driver = driver;
		}
		if (r == 0 && s_socket_os_is(soc)) {
			r = attach_screen(surface, soc);
		} else if (r == 0) {
			// the server in this process: its matrix and chunks
			surface->matrix_chunks = s_matrix_chunks_after(
			    surface->matrix, surface->screen_width, surface->screen_height);
		}
		return r;
	}
	case REQ_CONFIGURE:
	case REQ_CONFIGURE_NOFORM: {
		s_protocol_configure_t msg;
		msg.form = code == REQ_CONFIGURE ? S_PROTOCOL_FORM_FRAMED : S_PROTOCOL_FORM_NOFORM;
		msg.rect = *rect;
		msg.resizeable = client->resizeable;
		msg.always_on_top = client->always_on_top;
		return s_protocol_write_configure(soc, &msg);
	}
	case REQ_DESKTOP:
		return s_protocol_write_int(soc, id);
	default:
		return 0;
	}
}

} // namespace

int s_socket_request(s_window_t *window, int code, ...)
{
	s_rect_t *rect = nullptr;
	s_putbox_t *box = nullptr;
	int id = 0;
	va_list ap;

	va_start(ap, code);
	if (code == REQ_EXPOSE) {
		rect = va_arg(ap, s_rect_t *);
	} else if (code == REQ_CONFIGURE || code == REQ_CONFIGURE_NOFORM) {
		rect = va_arg(ap, s_rect_t *);
	} else if (code == REQ_PIXELS) {
		box = va_arg(ap, s_putbox_t *);
	} else if (code == REQ_DESKTOP) {
		id = va_arg(ap, int);
	}
	va_end(ap);

	if (window->running <= 0) {
		return -1;
	}

	for (;;) {
		s_thread_mutex_lock(window->socket_mutex);
		struct pollfd pfd = {window->soc, POLLIN | POLLOUT, 0};
		int r = s_socket_api_poll(&pfd, 1, -1);
		if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
			s_thread_mutex_unlock(window->socket_mutex);
			return -1;
		}
		if (pfd.revents & POLLIN) {
			// The server spoke first: its message must not be mistaken for
			// a reply, so it is handled before anything is written.
			s_thread_mutex_unlock(window->socket_mutex);
			s_socket_listen_parse(window, window->soc);
			if (window->running > 0) {
				continue;
			}
			return -1;
		}
		if (pfd.revents != POLLOUT) {
			goto err;
		}
		break;
	}

	// A configure without a rectangle of its own sends the geometry as the
	// server left it once the waiting messages are handled: a rectangle saved
	// earlier would move the window back.
	s_rect_t current;
	if ((code == REQ_CONFIGURE || code == REQ_CONFIGURE_NOFORM) && rect == nullptr) {
		current = window->surface->buf;
		rect = &current;
	}
	if (s_protocol_write_code(window->soc, code)) {
		goto err;
	}
	if (request_payload(window, code, rect, box, id)) {
		s_thread_mutex_unlock(window->socket_mutex);
		return -1;
	}
	s_thread_mutex_unlock(window->socket_mutex);
	return 0;

err:
	debugf(DEBUG_CLIENT, "[%d] Error occured when requesting (%d) from server",
	       window->client->id, code);
	s_thread_mutex_unlock(window->socket_mutex);
	return -1;
}

namespace
{

// A REQ_EXPOSE message: the window's new geometry, stacking position and
// the area to redraw.
int parse_expose(s_window_t *window, int soc)
{
	s_surface_t *surface = window->surface;
	s_protocol_expose_t msg;
	s_rect_t old_win = surface->win;
	int old_pri = window->client->pri;

	if (s_protocol_read_expose(soc, &msg)) {
		return -1;
	}
	surface->buf = msg.buf;
	surface->win = msg.win;
	window->client->pri = msg.pri;
	// The screen sizes are those of the display reply and never change
	// while the server runs: other values would aim the drawing outside the
	// framebuffer and the matrix, so they are not taken.

	int change = 0;
	if (msg.win.x != old_win.x) {
		change |= CHANGED_X;
	}
	if (msg.win.y != old_win.y) {
		change |= CHANGED_Y;
	}
	if (msg.win.w != old_win.w) {
		change |= CHANGED_W;
	}
	if (msg.win.h != old_win.h) {
		change |= CHANGED_H;
	}
	if (msg.pri != old_pri && (msg.pri == 0 || old_pri == 0)) {
		change |= CHANGED_FOCUS;
	}

	window->event->type = EVENT_CONFIGURE;
	window->event->expose->rect = msg.rect;
	window->event->expose->change = change;
	s_event_post(window);
	return 0;
}

int parse_desktop(s_window_t *window, int soc)
{
	s_event_t *event;
	s_event_init(&event);
	event->type = EVENT_DESKTOP;
	if (s_protocol_read_desktop(soc, event->desktop)) {
		s_event_uninit(event);
		return -1;
	}
	s_eventq_add(window, event);
	return 0;
}

} // namespace

int s_socket_listen_parse(s_window_t *window, int soc)
{
	int code;
	int r = 0;

	s_thread_mutex_lock(window->socket_mutex);
	struct pollfd pfd = {soc, POLLIN, 0};
	if (s_socket_api_poll(&pfd, 1, 0) <= 0 || pfd.revents != POLLIN) {
		s_thread_mutex_unlock(window->socket_mutex);
		return 0;
	}
	if (s_protocol_read_code(soc, &code)) {
		s_thread_mutex_unlock(window->socket_mutex);
		return -1;
	}

	switch (code) {
	case REQ_CLOSE:
		window->running = 0;
		// Read by a request on another thread, the loop may sit in poll.
		s_client_wakeup(window);
		break;
	case REQ_EVENT:
		r = s_protocol_read_event(soc, window->event);
		if (r == 0) {
			s_event_post(window);
		}
		break;
	case REQ_EXPOSE:
		r = parse_expose(window, soc);
		break;
	case REQ_DESKTOP:
		r = parse_desktop(window, soc);
		break;
	default:
		break;
	}
	s_thread_mutex_unlock(window->socket_mutex);
	return r;
}

int s_socket_ierr_f(s_window_t *window, int)
{
	debugf(DEBUG_CLIENT, "[%d] Server side closed the connection", window->client->id);
	return -1;
}

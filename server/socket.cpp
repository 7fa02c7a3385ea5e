// Listening sockets, client connections, request dispatch and the server's
// messages to its clients. Everything here runs on the server thread.
#include "server/socket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/debug.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/list.h"
#include "lib/pixel.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/rect.h"
#include "lib/socket_api.h"
#include "server/form.h"
#include "server/inspect.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/single.h"
#include "server/window.h"

static int valid_id(int id)
{
	return id >= 0 && id < S_SERVER_CLIENTS_MAX;
}

int s_server_socket_client_id(int soc)
{
	if (soc < 0) {
		return -1;
	}
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		if (server->client[id].soc == soc) {
			return id;
		}
	}
	return -1;
}

static int listener_accept(s_window_t *, int fd)
{
	return s_server_socket_listen_accept(fd);
}

// A failing accept is only logged; the listener stays.
static int listener_error(s_window_t *, int)
{
	return 0;
}

static int listener_close(s_window_t *, int fd)
{
	s_socket_api_close(fd);
	return 0;
}

static int client_parse(s_window_t *, int fd)
{
	return s_server_socket_listen_parse(fd);
}

static int client_error(s_window_t *, int fd)
{
	return s_server_socket_listen_window_close(fd);
}

int s_server_socket_init(void)
{
	if (s_socket_api_init() != 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER, "Sockets API initilization failed!");
	}
	int uds = s_server_socket_init_uds();
	int tcp = s_server_socket_init_tcp();
	int pipe = s_server_socket_init_pipe();
	if (uds < 0 && tcp < 0 && pipe < 0) {
		debugf(DEBUG_FATAL | DEBUG_SERVER, "Could not open any listening socket");
	}
	s_socket_init_wakeup(server->window);

	const int socs[3] = {uds, tcp, pipe};
	for (int i = 0; i < 3; i++) {
		if (socs[i] < 0) {
			continue;
		}
		switch (i) {
		case 0:
			debugf(DEBUG_SERVER, "Listening on UDS : %s", SOCKET_UDS_PATH);
			break;
		case 1:
			debugf(DEBUG_SERVER, "Listening on TCP : %s:%d", SOCKET_TCP_ADDR, SOCKET_TCP_PORT);
			break;
		default:
			debugf(DEBUG_SERVER, "Listening on PIPE : %s", SOCKET_PIPE_PATH);
			break;
		}
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = socs[i];
		pfd->in = listener_accept;
		pfd->ierr = listener_error;
		pfd->close = listener_close;
		s_pollfd_add(server->window, pfd);
	}
	return 0;
}

int s_server_socket_listen_accept(int soc)
{
	uint8_t addr[44];
	int len = sizeof(addr);
	int c = s_socket_api_accept(soc, addr, &len);
	if (c < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Can not accept new connection");
		return -1;
	}
	debugf(DEBUG_SERVER, "Accepted new connection");

	int id = s_server_window_slot_new();
	if (id < 0) {
		debugf(DEBUG_SERVER, "MAX amounts of clients reached, closing requesting socket");
		s_server_socket_listen_window_close(c);
		return -1;
	}
	server->client[id].pid = -1;
	server->client[id].soc = c;

	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = c;
	pfd->in = client_parse;
	pfd->ierr = client_error;
	s_pollfd_add(server->window, pfd);

	debugf(DEBUG_SERVER, "Client[%d] connection established", id);
	return 0;
}

int s_server_socket_listen_window_close(int soc)
{
	int id = s_server_socket_client_id(soc);
	s_socket_api_close(soc);
	if (id < 0) {
		return 0;
	}
	s_pollfd_t *pfd = s_pollfd_find(server->window, soc);
	if (pfd == nullptr) {
		debugf(DEBUG_FATAL | DEBUG_SERVER, "Could not find any pollfd entry for Client[%d].soc[%d]",
		       id, soc);
		return 0;
	}
	s_pollfd_del(server->window, pfd);
	s_pollfd_uninit(pfd);
	debugf(DEBUG_SERVER, "Client[%d] closed the connection", id);

	server->id[id] = -1;
	int shown = s_server_id_pos(id) >= 0;
	s_server_window_close(id);
	if (!shown) {
		// Nothing may be written to the closed socket number later.
		server->client[id].soc = -1;
		server->client[id].type = 0;
	}
	return 0;
}

// Moves the child's descriptor in front of its parent's, so the poll loop,
// which serves the first ready descriptor, serves a child first.
static void pollfd_before_parent(int id, int pid)
{
	s_pollfds_t *pfds = server->window->pollfds;
	s_thread_mutex_lock(pfds->mutex);
	int child = -1;
	int parent = -1;
	for (int pos = 0; pos < pfds->list->count; pos++) {
		s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(pfds->list, pos);
		if (child < 0 && pfd->fd == server->client[id].soc) {
			child = pos;
		}
		if (parent < 0 && pfd->fd == server->client[pid].soc) {
			parent = pos;
		}
	}
	if (child >= 0 && parent >= 0 && child > parent) {
		void *pfd = s_list_get(pfds->list, child);
		s_list_remove(pfds->list, child);
		s_list_add(pfds->list, pfd, parent);
	}
	s_thread_mutex_unlock(pfds->mutex);
}

static int req_new(int soc, int id)
{
	s_protocol_new_t msg;
	if (s_protocol_read_new(soc, &msg) != 0) {
		return -1;
	}
	s_server_client_t *c = &server->client[id];
	// One window per connection: a second one would leave the first one's
	// pixels this client's in the matrix.
	if (c->type != 0) {
		return -1;
	}
	c->type = msg.type;
	c->pid = msg.parent;
	c->buf = msg.buf;
	if (valid_id(c->pid) && server->client[c->pid].soc >= 0) {
		pollfd_before_parent(id, c->pid);
	}
	s_server_window_new_geometry(id);
	s_protocol_new_reply_t reply = {c->buf, c->win};
	return s_protocol_write_new_reply(soc, &reply);
}

static int req_title(int soc, int id)
{
	char *title;
	if (s_protocol_read_title(soc, &title) != 0) {
		return -1;
	}
	s_server_client_t *c = &server->client[id];
	s_free(c->title);
	c->title = title;
	s_server_title_render(id, c->title);
	if (s_server_id_pos(id) >= 0) {
		server->moving = 0;
		s_server_form_geometry(id);
		s_list_t list;
		s_list_init(&list);
		s_rect_difference(&c->win, &c->buf, &list);
		while (list.count > 0) {
			s_rect_t *r = (s_rect_t *)s_list_get(&list, 0);
			s_list_remove(&list, 0);
			s_server_pri_set(SURFACE_REDRAW, r);
			s_free(r);
		}
	}
	if (!(c->type & WINDOW_TEMP)) {
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			if (server->client[i].type & WINDOW_DESKTOP) {
				s_server_socket_request(REQ_DESKTOP, i);
			}
		}
	}
	return 0;
}

static int req_expose(int soc)
{
	s_rect_t rect;
	if (s_protocol_read_rect(soc, &rect) != 0) {
		return -1;
	}
	s_server_surface_update(&rect);
	return 0;
}

static int req_pixels(int soc, int id)
{
	s_putbox_t box;
	if (s_protocol_read_pixels_header(soc, &box) != 0) {
		return -1;
	}
	s_surface_t *surface = server->window->surface;
	int bpp = surface->bytesperpixel;
	// No box the screen can show needs more (clients add one spare byte);
	// a larger length is not allocated.
	if ((int64_t)box.len > (int64_t)surface->width * surface->height * bpp + 1 ||
	    s_protocol_read_pixels_data(soc, &box) != 0) {
		return -1;
	}
	// Only the on-screen part is drawn, and only from complete pixel data.
	if (box.w > 0 && box.h > 0 && (int64_t)box.len >= (int64_t)box.w * box.h * bpp) {
		s_rect_t clip;
		if (s_rect_clip_buffer(surface, box.x, box.y, box.w, box.h, &clip) == 0) {
			const uint8_t *src =
				box.buf + ((int64_t)(clip.y - box.y) * box.w + (clip.x - box.x)) * bpp;
			s_screen_box_put(surface, id, clip.x, clip.y, clip.w, clip.h, src, box.w);
		}
	}
	s_free(box.buf);
	s_rect_t rect = {box.x, box.y, box.w, box.h};
	s_server_surface_update(&rect);
	return 0;
}

static int req_display(int soc, int id)
{
	return s_protocol_write_display(soc, server->window->surface, id, server->driver->device,
					server->driver->name);
}

static int req_configure(int soc, int id)
{
	s_protocol_configure_t msg;
	if (s_protocol_read_configure(soc, &msg) != 0) {
		return -1;
	}
	s_server_client_t *c = &server->client[id];
	c->resizeable = msg.resizeable;
	// The stacking levels are -1, 0 and 1; another value would sort the
	// window ahead of the always-on-top ones.
	c->always_on_top = std::clamp(msg.always_on_top, -1, 1);
	s_rect_t r = msg.rect;
	if (msg.form & WINDOW_NOFORM) {
		// The client's rectangle may be anything: saturate, never wrap
		// (the geometry bounds it further).
		auto add = [](int32_t v, int64_t d) {
			return (int32_t)std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX);
		};
		r.x = add(r.x, (int64_t)c->win.x - c->buf.x);
		r.y = add(r.y, (int64_t)c->win.y - c->buf.y);
		r.w = add(r.w, (int64_t)c->win.w - c->buf.w);
		r.h = add(r.h, (int64_t)c->win.h - c->buf.h);
	}
	s_server_window_set_geometry(id, &r);
	return 0;
}

static int req_desktop(int soc)
{
	int id;
	if (s_protocol_read_int(soc, &id) != 0) {
		return -1;
	}
	if (s_server_id_pos(id) > 0) {
		s_server_pri_set(SURFACE_FOCUS, id);
	}
	return 0;
}

static int dispatch(int soc, int id, int code);

int s_server_socket_listen_parse(int soc)
{
	int id = s_server_socket_client_id(soc);
	if (id < 0) {
		return -1;
	}
	struct pollfd p = {soc, POLLIN, 0};
	if (s_socket_api_poll(&p, 1, 0) <= 0 || p.revents != POLLIN) {
		return 0;
	}
	int code;
	if (s_protocol_read_code(soc, &code) != 0) {
		return -1;
	}
	s_server_inspect_count(id, INSPECT_REQUESTS);
	int ret = dispatch(soc, id, code);
	if (ret < 0) {
		debugf(DEBUG_SERVER, "Client[%d] request (%d) failed, closing it", id, code);
	}
	return ret;
}

// One request after its code; -1 when its payload could not be read (or a
// reply not written), and the client is then disconnected.
static int dispatch(int soc, int id, int code)
{
	switch (code) {
	case REQ_NEW:
		return req_new(soc, id);
	case REQ_HIDE:
		s_server_window_hide(id);
		s_server_single_window_ready(id, 0);
		return 0;
	case REQ_SHOW:
		// A window not yet made has no type, form or geometry to show.
		if (server->client[id].type == 0) {
			return -1;
		}
		s_server_pri_set(SURFACE_FOCUS, id);
		s_server_single_window_ready(id, 1);
		return 0;
	case REQ_CLOSE:
		if (server->client[id].type & WINDOW_DESKTOP) {
			s_server_quit(server->window);
		}
		return 0;
	case REQ_TITLE:
		return req_title(soc, id);
	case REQ_EXPOSE:
		return req_expose(soc);
	case REQ_PIXELS:
		return req_pixels(soc, id);
	case REQ_DISPLAY:
		return req_display(soc, id);
	case REQ_FORMDRAW:
		s_server_form_draw(id, &server->client[id].win);
		return 0;
	case REQ_CONFIGURE:
	case REQ_CONFIGURE_NOFORM:
		return req_configure(soc, id);
	case REQ_DESKTOP:
		return req_desktop(soc);
	default:
		// 4, REQ_EVENT and unknown codes carry nothing and are ignored.
		return 0;
	}
}

int s_server_socket_request_close(int id)
{
	debugf(DEBUG_SERVER, "Close request sent to Client[%d]", id);
	return 0;
}

// The window list for a desktop client: every shown window but temporary ones.
static int write_desktop(int soc)
{
	int count = 0;
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		if (s_server_id_pos(i) >= 0 && !(server->client[i].type & WINDOW_TEMP)) {
			count++;
		}
	}
	if (s_protocol_write_int(soc, count) != 0) {
		return -1;
	}
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		if (s_server_id_pos(i) >= 0 && !(server->client[i].type & WINDOW_TEMP)) {
			if (s_protocol_write_desktop_entry(soc, i, s_server_id_pos(i),
							   server->client[i].title) != 0) {
				return -1;
			}
		}
	}
	return 0;
}

static int write_expose(int soc, int id, const s_rect_t *rect)
{
	s_server_client_t *c = &server->client[id];
	s_surface_t *s = server->window->surface;
	s_protocol_expose_t msg;
	msg.buf = c->buf;
	msg.win = c->win;
	msg.pri = s_server_id_pos(id);
	msg.rect = *rect;
	msg.screen_width = s->screen_width;
	msg.screen_pitch = s->screen_pitch;
	msg.screen_height = s->screen_height;
	return s_protocol_write_expose(soc, &msg);
}

int s_server_socket_request(int code, int id, ...)
{
	if (server->window->running <= 0 || !valid_id(id) || server->client[id].soc < 0) {
		return -1;
	}
	int soc = server->client[id].soc;
	struct pollfd p = {soc, POLLOUT, 0};
	s_socket_api_poll(&p, 1, 1000);
	if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
		return -1;
	}
	if (p.revents != POLLOUT) {
		debugf(DEBUG_SERVER,
		       "Error occured when requesting (%d) from client[%d]. Closing it [revents: %d]", code,
		       id, p.revents);
		s_server_socket_listen_window_close(soc);
		return -1;
	}
	if (s_protocol_write_code(soc, code) != 0) {
		return -1;
	}
	if (code == REQ_EXPOSE || code == REQ_EVENT) {
		s_server_inspect_count(id, code == REQ_EXPOSE ? INSPECT_EXPOSES : INSPECT_EVENTS);
	}
	int ret = 0;
	switch (code) {
	case REQ_CLOSE:
		s_server_socket_request_close(id);
		break;
	case REQ_EVENT:
		ret = s_protocol_write_event(soc, server->window->event);
		break;
	case REQ_EXPOSE: {
		va_list ap;
		va_start(ap, id);
		s_rect_t *rect = va_arg(ap, s_rect_t *);
		va_end(ap);
		ret = write_expose(soc, id, rect);
		break;
	}
	case REQ_DESKTOP:
		ret = write_desktop(soc);
		break;
	default:
		break;
	}
	return ret;
}

// Listening sockets, client connections, request dispatch and the server's
// messages to its clients. Everything here runs on the server thread.
#include "server/socket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include "lib/alloc.h"
#include "lib/clock.h"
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
#include "lib/socket_os.h"
#include "server/conn.h"
#include "server/form.h"
#include "server/owners.h"
#include "server/listen.h"
#include "server/shm.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/single.h"
#include "server/window.h"

namespace
{

int valid_id(int id)
{
	return id >= 0 && id < S_SERVER_CLIENTS_MAX;
}

} // namespace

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

namespace
{

int listener_accept(s_window_t *, int fd)
{
	return s_server_socket_listen_accept(fd);
}

// A failing accept is only logged; the listener stays.
int listener_error(s_window_t *, int)
{
	return 0;
}

int listener_close(s_window_t *, int fd)
{
	s_socket_api_close(fd);
	return 0;
}

int client_parse(s_window_t *, int fd)
{
	return s_server_socket_listen_parse(fd);
}

int client_error(s_window_t *, int fd)
{
	return s_server_socket_listen_window_close(fd);
}

s_server_conn_t *conn_of(int id)
{
	return valid_id(id) ? server->client[id].conn : nullptr;
}

// Before each poll: output waiting asks for room, buffered requests, a
// client to drop or a passed deadline for service now, and the next
// deadline bounds the wait.
int client_prepare(s_window_t *, int fd, int *timeout)
{
	s_server_conn_t *conn = conn_of(s_server_socket_client_id(fd));
	if (conn == nullptr) {
		return POLLIN;
	}
	int want = POLLIN;
	if (s_server_conn_pending(conn) > 0) {
		want |= POLLOUT;
	}
	int wait = s_server_conn_wait(conn, s_gettimeofday());
	if (conn->backlog || conn->doomed || wait == 0) {
		want |= S_POLLFD_SERVE;
	}
	if (wait >= 0 && (*timeout < 0 || wait < *timeout)) {
		*timeout = wait;
	}
	return want;
}

// The largest request a client can send: a box of the whole screen, or a
// title as long as a reader still reads (and drops).
int input_max(void)
{
	const s_surface_t *s = server->window->surface;
	int64_t pixels = (int64_t)s->width * s->height * s->bytesperpixel + 1;
	int64_t max = std::max<int64_t>(4 + 6 * 4 + S_PROTOCOL_ADDR_SIZE + pixels,
					4 + 4 + (int64_t)S_PROTOCOL_STRING_DISCARD_MAX + 1);
	return max > INT32_MAX ? INT32_MAX : (int)max;
}

} // namespace

int s_server_socket_init(void)
{
	if (s_socket_api_init() != 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER,
		       "Sockets API initilization failed!");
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
			debugf(DEBUG_SERVER, "Listening on UDS : %s", s_server_listen_unix_path());
			break;
		case 1:
			debugf(DEBUG_SERVER, "Listening on TCP : %s:%d", SOCKET_TCP_ADDR,
			       s_server_listen_tcp_port());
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
	if (s_server_listen_refuse(c)) {
		s_socket_api_close(c);
		return -1;
	}

	int id = s_server_window_slot_new();
	if (id < 0) {
		debugf(DEBUG_SERVER, "MAX amounts of clients reached, closing requesting socket");
		s_server_socket_listen_window_close(c);
		return -1;
	}
	server->client[id].pid = -1;
	server->client[id].soc = c;
	server->client[id].conn = s_server_conn_new(s_gettimeofday(), input_max());

	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = c;
	pfd->in = client_parse;
	pfd->ierr = client_error;
	pfd->prepare = client_prepare;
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
		debugf(DEBUG_FATAL | DEBUG_SERVER,
		       "Could not find any pollfd entry for Client[%d].soc[%d]", id, soc);
		return 0;
	}
	s_pollfd_del(server->window, pfd);
	s_pollfd_uninit(pfd);
	debugf(DEBUG_SERVER, "Client[%d] closed the connection", id);

	server->id[id] = -1;
	s_server_conn_free(server->client[id].conn);
	server->client[id].conn = nullptr;
	int shown = s_server_id_pos(id) >= 0;
	s_server_window_close(id);
	if (!shown) {
		// Nothing may be written to the closed socket number later.
		server->client[id].soc = -1;
		server->client[id].type = 0;
	}
	return 0;
}

namespace
{

// Moves the child's descriptor in front of its parent's, so the poll loop,
// which serves the first ready descriptor, serves a child first.
void pollfd_before_parent(int id, int pid)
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

// Queues bytes written to out for client id and gives the client what it
// takes now. A client that has more untaken than it may is dropped at the
// next pass of the loop; so is one whose connection failed. 0, or -1 when
// the message cannot reach the client.
int queued(int id, int code)
{
	s_server_conn_t *conn = server->client[id].conn;
	int64_t now = s_gettimeofday();
	s_server_conn_queued(conn, code, now);
	if (s_server_conn_flush(conn, server->client[id].soc, now) != 0) {
		conn->doomed = 1; // the hang-up is the loop's to handle; nothing is logged
		return -1;
	}
	if (s_server_conn_pending(conn) > S_SERVER_OUTPUT_MAX) {
		debugf(
		    DEBUG_SERVER,
		    "Error occured when requesting (%d) from client[%d]. Closing it [revents: %d]",
		    code, id, 0);
		conn->doomed = 1;
		return -1;
	}
	return 0;
}

s_protocol_io_t *out_of(int id)
{
	return s_server_conn_writer(server->client[id].conn);
}

int req_new(s_protocol_io_t *in, int id)
{
	s_protocol_new_t msg;
	if (s_protocol_get_new(in, &msg) != 0) {
		return -1;
	}
	s_server_client_t *c = &server->client[id];
	// One window per connection: a second one would leave the first one's
	// pixels this client's in the matrix.
	if (c->type != 0) {
		return -1;
	}
	c->type = s_server_listen_window_type(c->soc, id, msg.type);
	c->pid = msg.parent;
	c->buf = msg.buf;
	if (valid_id(c->pid) && server->client[c->pid].soc >= 0) {
		pollfd_before_parent(id, c->pid);
	}
	s_server_window_new_geometry(id);
	s_protocol_new_reply_t reply = {c->buf, c->win};
	if (s_protocol_put_new_reply(out_of(id), &reply) != 0) {
		return -1;
	}
	return queued(id, REQ_NEW);
}

int req_title(s_protocol_io_t *in, int id)
{
	char *title;
	if (s_protocol_get_title(in, &title) != 0) {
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

int req_expose(s_protocol_io_t *in)
{
	s_rect_t rect;
	if (s_protocol_get_rect(in, &rect) != 0) {
		return -1;
	}
	s_server_surface_update(&rect);
	return 0;
}

int req_pixels(s_protocol_io_t *in, int id)
{
	s_putbox_t box;
	if (s_protocol_get_pixels_header(in, &box) != 0) {
		return -1;
	}
	s_surface_t *surface = server->window->surface;
	int bpp = surface->bytesperpixel;
	// No box the screen can show needs more (clients add one spare byte);
	// a larger length is not allocated.
	if ((int64_t)box.len > (int64_t)surface->width * surface->height * bpp + 1 ||
	    s_protocol_get_pixels_data(in, &box) != 0) {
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

// A client in another process gets no addresses: over a Unix socket the
// screen memory itself follows the reply (a count of descriptors, 2 or 0,
// which carries them); where it cannot be shared, and always over TCP, the
// client sends pixels.
int req_display(int id)
{
	int soc = server->client[id].soc;
	if (!s_server_listen_outside(soc)) {
		s_surface_t shared = *server->window->surface;
		shared.matrix = server->shared_matrix;
		if (s_protocol_put_display(out_of(id), &shared, id, server->driver->device,
					   server->driver->name) != 0) {
			return -1;
		}
		return queued(id, REQ_DISPLAY);
	}
	s_surface_t described = *server->window->surface;
	described.screen_buf = nullptr;
	described.matrix = nullptr;
	int fds[2];
	bool unix_domain = s_socket_os_family(soc) == AF_UNIX;
	bool shared = unix_domain && s_server_shm_fds(&fds[0], &fds[1]) == 0;
	if (!shared) {
		described.need_expose |= NEED_EXPOSE_SEND_PIXELS;
	}
	if (s_protocol_put_display(out_of(id), &described, id, server->driver->device,
				   server->driver->name) != 0) {
		return -1;
	}
	if (unix_domain) {
		if (shared) {
			s_server_conn_attach(server->client[id].conn, fds, 2);
		}
		if (s_protocol_put_int(out_of(id), shared ? 2 : 0) != 0) {
			return -1;
		}
	}
	return queued(id, REQ_DISPLAY);
}

int req_configure(s_protocol_io_t *in, int id)
{
	s_protocol_configure_t msg;
	if (s_protocol_get_configure(in, &msg) != 0) {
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

int req_desktop(s_protocol_io_t *in)
{
	int id;
	if (s_protocol_get_int(in, &id) != 0) {
		return -1;
	}
	if (s_server_id_pos(id) > 0) {
		s_server_pri_set(SURFACE_FOCUS, id);
	}
	return 0;
}

// One request after its code, read from the client's buffered input; -1
// when its payload is bad or incomplete (the reader tells which) or a reply
// cannot be queued.
int dispatch(s_protocol_io_t *in, int id, int code)
{
	switch (code) {
	case REQ_NEW:
		return req_new(in, id);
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
		return req_title(in, id);
	case REQ_EXPOSE:
		return req_expose(in);
	case REQ_PIXELS:
		return req_pixels(in, id);
	case REQ_DISPLAY:
		return req_display(id);
	case REQ_FORMDRAW:
		s_server_form_draw(id, &server->client[id].win);
		return 0;
	case REQ_CONFIGURE:
	case REQ_CONFIGURE_NOFORM:
		return req_configure(in, id);
	case REQ_DESKTOP:
		return req_desktop(in);
	default:
		// 4, REQ_EVENT and unknown codes carry nothing and are ignored.
		return 0;
	}
}

// Handles the request in front of the client's input once it is complete:
// 1 when one was handled, 0 when it is not complete yet, -1 when it is bad.
int handle_one(int id, s_server_conn_t *conn, int64_t now)
{
	s_protocol_io_t in;
	s_server_conn_reader(conn, &in);
	int code;
	if (s_protocol_get_code(&in, &code) != 0) {
		s_server_conn_incomplete(conn, -1, now);
		return 0;
	}
	int ret = dispatch(&in, id, code);
	if (ret < 0 && in.more) {
		s_server_conn_incomplete(conn, code, now);
		return 0;
	}
	s_server_owners_count(id, OWNERS_REQUESTS);
	if (ret < 0) {
		debugf(DEBUG_SERVER, "Client[%d] request (%d) failed, closing it", id, code);
		return -1;
	}
	if (code == REQ_DISPLAY) {
		conn->greeted |= S_SERVER_CONN_DISPLAY;
	} else if (code == REQ_NEW) {
		conn->greeted |= S_SERVER_CONN_NEW;
	}
	s_server_conn_handled(conn, &in);
	return 1;
}

// The log line of a client dropped for a deadline, by what it missed.
void log_late(int id, const s_server_conn_t *conn, int late)
{
	if (late == S_SERVER_CONN_LATE_OUTPUT) {
		debugf(
		    DEBUG_SERVER,
		    "Error occured when requesting (%d) from client[%d]. Closing it [revents: %d]",
		    conn->out_code, id, 0);
	} else {
		int code = conn->in_code;
		if (late == S_SERVER_CONN_LATE_HANDSHAKE) {
			code = (conn->greeted & S_SERVER_CONN_DISPLAY) ? REQ_NEW : REQ_DISPLAY;
		}
		debugf(DEBUG_SERVER, "Client[%d] request (%d) failed, closing it", id, code);
	}
}

} // namespace

int s_server_socket_listen_parse(int soc)
{
	int id = s_server_socket_client_id(soc);
	s_server_conn_t *conn = conn_of(id);
	if (conn == nullptr || conn->doomed) {
		return -1;
	}
	int64_t now = s_gettimeofday();
	// Requests that came before a hang-up are still handled.
	int got = s_server_conn_fill(conn, soc, now);
	int handled = 0;
	int r = 1;
	while (handled < S_SERVER_REQUESTS_PER_PASS && (r = handle_one(id, conn, now)) > 0) {
		handled++;
		if (server->window->running <= 0 || conn->doomed) {
			break;
		}
	}
	if (r < 0 || got < 0 || conn->doomed) {
		return -1;
	}
	conn->backlog = handled == S_SERVER_REQUESTS_PER_PASS;
	if (s_server_conn_flush(conn, soc, now) != 0) {
		return -1;
	}
	int late = s_server_conn_expired(conn, now);
	if (late != S_SERVER_CONN_OK) {
		log_late(id, conn, late);
		return -1;
	}
	return 0;
}

int s_server_socket_request_close(int id)
{
	debugf(DEBUG_SERVER, "Close request sent to Client[%d]", id);
	return 0;
}

namespace
{

// The window list for a desktop client: every shown window but temporary ones.
int put_desktop(s_protocol_io_t *out)
{
	int count = 0;
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		if (s_server_id_pos(i) >= 0 && !(server->client[i].type & WINDOW_TEMP)) {
			count++;
		}
	}
	if (s_protocol_put_int(out, count) != 0) {
		return -1;
	}
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		if (s_server_id_pos(i) >= 0 && !(server->client[i].type & WINDOW_TEMP)) {
			if (s_protocol_put_desktop_entry(out, i, s_server_id_pos(i),
							 server->client[i].title) != 0) {
				return -1;
			}
		}
	}
	return 0;
}

int put_expose(s_protocol_io_t *out, int id, const s_rect_t *rect)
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
	return s_protocol_put_expose(out, &msg);
}

} // namespace

int s_server_socket_request(int code, int id, ...)
{
	if (server->window->running <= 0 || !valid_id(id) || server->client[id].soc < 0) {
		return -1;
	}
	s_server_conn_t *conn = server->client[id].conn;
	if (conn == nullptr || conn->doomed) {
		return -1;
	}
	s_protocol_io_t *out = s_server_conn_writer(conn);
	if (s_protocol_put_code(out, code) != 0) {
		return -1;
	}
	if (code == REQ_EXPOSE || code == REQ_EVENT) {
		s_server_owners_count(id, code == REQ_EXPOSE ? OWNERS_EXPOSES : OWNERS_EVENTS);
	}
	int ret = 0;
	switch (code) {
	case REQ_CLOSE:
		s_server_socket_request_close(id);
		break;
	case REQ_EVENT:
		ret = s_protocol_put_event(out, server->window->event);
		break;
	case REQ_EXPOSE: {
		va_list ap;
		va_start(ap, id);
		s_rect_t *rect = va_arg(ap, s_rect_t *);
		va_end(ap);
		ret = put_expose(out, id, rect);
		break;
	}
	case REQ_DESKTOP:
		ret = put_desktop(out);
		break;
	default:
		break;
	}
	if (ret != 0) {
		return -1;
	}
	return queued(id, code);
}

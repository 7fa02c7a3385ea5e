// Client connection buffers and deadlines. Everything here runs on the
// server thread; nothing waits on a client.
#include "server/conn.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/socket_api.h"
#include "lib/socket_os.h"

int s_server_conn_request_ms = S_SERVER_REQUEST_MS;
int s_server_conn_output_ms = S_SERVER_OUTPUT_MS;
int s_server_conn_handshake_ms = S_SERVER_HANDSHAKE_MS;

namespace
{

void drop_fds(s_server_conn_t *conn)
{
	for (int i = 0; i < conn->fds_n; i++) {
		close(conn->fds[i]);
	}
	conn->fds_n = 0;
}

} // namespace

s_server_conn_t *s_server_conn_new(int64_t now, int in_max)
{
	s_server_conn_t *conn = (s_server_conn_t *)s_calloc(1, sizeof(s_server_conn_t));
	conn->in_max = in_max > S_SERVER_INPUT_MIN ? in_max : S_SERVER_INPUT_MIN;
	conn->in_cap = S_SERVER_INPUT_MIN;
	conn->in = (uint8_t *)s_malloc((size_t)conn->in_cap);
	conn->in_code = -1;
	conn->in_since = -1;
	s_protocol_io_memory(&conn->out, nullptr, 0);
	conn->out_code = -1;
	conn->out_since = -1;
	conn->accepted = now;
	return conn;
}

void s_server_conn_free(s_server_conn_t *conn)
{
	if (conn == nullptr) {
		return;
	}
	drop_fds(conn);
	s_free(conn->in);
	s_protocol_io_free(&conn->out);
	s_free(conn);
}

int s_server_conn_fill(s_server_conn_t *conn, int soc, int64_t now)
{
	if (conn->in_pos > 0) {
		memmove(conn->in, conn->in + conn->in_pos, (size_t)(conn->in_len - conn->in_pos));
		conn->in_len -= conn->in_pos;
		conn->in_pos = 0;
	}
	// Only a request that needs more makes the buffer grow: a client that
	// sends faster than it is served meets a full buffer and waits.
	if (conn->in_len == conn->in_cap && conn->in_short && conn->in_cap < conn->in_max) {
		int64_t cap = (int64_t)conn->in_cap * 2;
		conn->in_cap = (int)(cap < conn->in_max ? cap : conn->in_max);
		conn->in = (uint8_t *)s_realloc(conn->in, (size_t)conn->in_cap);
	}
	int room = conn->in_cap - conn->in_len;
	if (room == 0) {
		return 0;
	}
	int n = s_socket_api_recv(soc, conn->in + conn->in_len, room);
	if (n < 0) {
		return -1;
	}
	if (n > 0 && conn->in_len == 0) {
		conn->in_since = now; // a new request begins
	}
	conn->in_len += n;
	return n;
}

void s_server_conn_reader(s_server_conn_t *conn, s_protocol_io_t *io)
{
	s_protocol_io_memory(io, conn->in + conn->in_pos, conn->in_len - conn->in_pos);
}

void s_server_conn_handled(s_server_conn_t *conn, const s_protocol_io_t *io)
{
	conn->in_pos += io->in_pos;
	conn->in_short = 0;
	conn->in_code = -1;
	// What is left belongs to the next request, begun now at the latest.
	conn->in_since = -1;
}

void s_server_conn_incomplete(s_server_conn_t *conn, int code, int64_t now)
{
	conn->in_short = 1;
	conn->in_code = code;
	if (conn->in_since < 0) {
		conn->in_since = now;
	}
	// Buffered bytes that fall short of a request do not end the wait;
	// only when nothing is left does the deadline stop running.
	if (conn->in_pos == conn->in_len) {
		conn->in_short = 0;
		conn->in_since = -1;
	}
}

s_protocol_io_t *s_server_conn_writer(s_server_conn_t *conn)
{
	return &conn->out;
}

void s_server_conn_queued(s_server_conn_t *conn, int code, int64_t now)
{
	conn->out_code = code;
	if (conn->out_since < 0 && s_server_conn_pending(conn) > 0) {
		conn->out_since = now;
	}
}

int s_server_conn_pending(const s_server_conn_t *conn)
{
	return conn->out.out_len - conn->out_pos;
}

void s_server_conn_attach(s_server_conn_t *conn, const int *fds, int n)
{
	drop_fds(conn);
	for (int i = 0; i < n && i < 2; i++) {
		int copy = fcntl(fds[i], F_DUPFD_CLOEXEC, 0);
		if (copy < 0) {
			drop_fds(conn);
			return; // the client then finds no memory with the count
		}
		conn->fds[conn->fds_n++] = copy;
	}
	conn->fds_at = conn->out.out_len;
}

int s_server_conn_flush(s_server_conn_t *conn, int soc, int64_t now)
{
	int pending = s_server_conn_pending(conn);
	while (pending > 0) {
		// Attached descriptors leave with their byte, and only with it.
		int upto = pending;
		int n;
		if (conn->fds_n > 0 && conn->fds_at == conn->out_pos) {
			n = s_socket_os_send_fds(soc, conn->out.out + conn->out_pos, pending,
						 conn->fds, conn->fds_n);
			if (n > 0) {
				drop_fds(conn);
			}
		} else {
			if (conn->fds_n > 0) {
				upto = conn->fds_at - conn->out_pos;
			}
			n = s_socket_api_send(soc, conn->out.out + conn->out_pos, upto);
		}
		if (n < 0) {
			return -1;
		}
		conn->out_pos += n;
		pending -= n;
		if (n < upto || n == 0) {
			break; // the connection takes no more now
		}
	}
	if (pending == 0) {
		conn->out.out_len = 0;
		conn->out_pos = 0;
		conn->out_since = -1;
		// A burst's buffer is not kept for good.
		if (conn->out.out_cap > S_SERVER_INPUT_MIN) {
			s_protocol_io_free(&conn->out);
		}
	} else {
		if (conn->out_pos > conn->out.out_len / 2) {
			conn->fds_at -= conn->out_pos;
			memmove(conn->out.out, conn->out.out + conn->out_pos, (size_t)pending);
			conn->out.out_len = pending;
			conn->out_pos = 0;
		}
		if (conn->out_since < 0) {
			conn->out_since = now;
		}
	}
	return 0;
}

namespace
{

// The deadlines that run, as absolute times; -1 for those that do not.
void deadlines(const s_server_conn_t *conn, int64_t at[3])
{
	at[0] =
	    conn->in_since >= 0 && conn->in_short ? conn->in_since + s_server_conn_request_ms : -1;
	at[1] = conn->out_since >= 0 ? conn->out_since + s_server_conn_output_ms : -1;
	const int both = S_SERVER_CONN_DISPLAY | S_SERVER_CONN_NEW;
	at[2] = (conn->greeted & both) != both ? conn->accepted + s_server_conn_handshake_ms : -1;
}

} // namespace

int s_server_conn_expired(const s_server_conn_t *conn, int64_t now)
{
	static const int reasons[3] = {S_SERVER_CONN_LATE_REQUEST, S_SERVER_CONN_LATE_OUTPUT,
				       S_SERVER_CONN_LATE_HANDSHAKE};
	int64_t at[3];
	deadlines(conn, at);
	for (int i = 0; i < 3; i++) {
		if (at[i] >= 0 && now > at[i]) {
			return reasons[i];
		}
	}
	return S_SERVER_CONN_OK;
}

int s_server_conn_wait(const s_server_conn_t *conn, int64_t now)
{
	int64_t at[3];
	deadlines(conn, at);
	int64_t wait = -1;
	for (int64_t t : at) {
		if (t < 0) {
			continue;
		}
		// One past the deadline: expired means later than it.
		int64_t left = t + 1 - now;
		left = left < 0 ? 0 : left;
		if (wait < 0 || left < wait) {
			wait = left;
		}
	}
	return wait > INT32_MAX ? INT32_MAX : (int)wait;
}

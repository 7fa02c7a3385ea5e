// A client connection's buffers and deadlines: the bytes received and not
// yet handled, the bytes queued and not yet taken by the client, and the
// times by which a client that stalls the server is judged.
#pragma once

#include <cstdint>
#include "lib/protocol.h"

// A request whose first byte has arrived must be complete within this.
#define S_SERVER_REQUEST_MS 1000
// A client may leave at most this much output untaken,
#define S_SERVER_OUTPUT_MAX (256 * 1024)
// and its queue may stay unemptied no longer than this.
#define S_SERVER_OUTPUT_MS 1000
// From accept to the REQ_DISPLAY and REQ_NEW every window starts with.
#define S_SERVER_HANDSHAKE_MS 5000
// Requests handled for one client in one pass of the server loop.
#define S_SERVER_REQUESTS_PER_PASS 16
// The input buffer starts at this and grows only while the request in front
// needs more, up to a limit set from the largest request there can be.
#define S_SERVER_INPUT_MIN (16 * 1024)

// The deadlines in force (ms), the constants above unless a test that
// cannot keep pace on a loaded machine lengthens them; set them on the
// server thread before it starts serving.
extern int s_server_conn_request_ms;
extern int s_server_conn_output_ms;
extern int s_server_conn_handshake_ms;

// The handshake requests seen (greeted bits).
#define S_SERVER_CONN_DISPLAY 0x1
#define S_SERVER_CONN_NEW 0x2

// What a deadline check found.
#define S_SERVER_CONN_OK 0
#define S_SERVER_CONN_LATE_REQUEST 1 // an incomplete request outlived its time
#define S_SERVER_CONN_LATE_OUTPUT 2  // the client left its output untaken
#define S_SERVER_CONN_LATE_HANDSHAKE 3

typedef struct s_server_conn_s {
	uint8_t *in; // received: in[in_pos .. in_len) is not handled yet
	int in_pos;
	int in_len;
	int in_cap;
	int in_max;
	int in_short;	  // 1 when the request in front is incomplete
	int in_code;	  // its code, -1 before 4 bytes of it are there
	int64_t in_since; // when its first byte came; -1 none
	int backlog;	  // 1 when complete requests wait for the next pass

	s_protocol_io_t out; // queued: out.out[out_pos .. out.out_len)
	int out_pos;
	int out_code;	   // code of the last message queued
	int64_t out_since; // since when the queue has not been empty; -1 empty

	// Descriptors that go out with the queued byte at out offset fds_at
	// (the screen memory after a display reply) while fds_n > 0; our own
	// copies, closed once sent.
	int fds_at;
	int fds_n;
	int fds[2];

	int64_t accepted;
	int greeted; // S_SERVER_CONN_ bits
	int doomed;  // 1 once the client is to be dropped at the next pass
} s_server_conn_t;

// A connection accepted at now whose input may grow to in_max bytes.
s_server_conn_t *s_server_conn_new(int64_t now, int in_max);
// Releases the connection and its buffers; null is allowed.
void s_server_conn_free(s_server_conn_t *conn);

// Takes what soc has for the input buffer without waiting: the bytes taken
// (0 when none came or the buffer is full), -1 when the connection failed.
int s_server_conn_fill(s_server_conn_t *conn, int soc, int64_t now);
// The bytes not handled yet, as a reader for the codec.
void s_server_conn_reader(s_server_conn_t *conn, s_protocol_io_t *io);
// After a request was read through the reader: handled (its bytes leave the
// buffer), or incomplete (code, -1 when unknown yet) at now.
void s_server_conn_handled(s_server_conn_t *conn, const s_protocol_io_t *io);
void s_server_conn_incomplete(s_server_conn_t *conn, int code, int64_t now);

// The writer messages are queued with; after each, s_server_conn_queued.
s_protocol_io_t *s_server_conn_writer(s_server_conn_t *conn);
void s_server_conn_queued(s_server_conn_t *conn, int code, int64_t now);
// The descriptors (at most 2, copied) go with the next byte queued.
void s_server_conn_attach(s_server_conn_t *conn, const int *fds, int n);
// Bytes queued and not taken yet.
int s_server_conn_pending(const s_server_conn_t *conn);
// Gives soc what it takes of the queue without waiting: 0, or -1 when the
// connection failed.
int s_server_conn_flush(s_server_conn_t *conn, int soc, int64_t now);

// Which deadline has passed at now, S_SERVER_CONN_OK when none.
int s_server_conn_expired(const s_server_conn_t *conn, int64_t now);
// Milliseconds from now until the next deadline, -1 when none runs.
int s_server_conn_wait(const s_server_conn_t *conn, int64_t now);

// The server's side of the protocol: listening sockets, accepting clients
// into their slots, dispatching their requests and writing messages to them.
#pragma once

#include "lib/rect.h"

// Opens and registers the listeners and the server window's wake-up pipe;
// a failure ends the program.
int s_server_socket_init(void);

// Accepts one client on listener soc; 0, or -1 when refused or failed.
int s_server_socket_listen_accept(int soc);
// Serves client socket soc without waiting: takes what has arrived, handles
// the complete requests buffered (a bounded number per call), gives the
// client what it takes of its output and checks its deadlines. 0, or -1
// when the client is gone, sent a bad request or is to be dropped.
int s_server_socket_listen_parse(int soc);
// Disconnects the client on socket soc; returns 0.
int s_server_socket_listen_window_close(int soc);

// Queues one message for client id and sends what the client takes now:
// REQ_EXPOSE takes an s_rect_t * (the area to redraw), the other codes
// nothing. 0, or -1 when the message cannot reach the client (a client whose
// queue passes its bound is dropped at the next loop pass).
int s_server_socket_request(int code, int id, ...);
// The log line of a REQ_CLOSE sent to client id.
int s_server_socket_request_close(int id);

// The client id whose connection is soc; -1 when none or soc is negative.
int s_server_socket_client_id(int soc);

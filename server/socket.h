// The server's side of the protocol: listening sockets, accepting clients
// into their slots, dispatching their requests and writing messages to them.
#pragma once

#include "lib/rect.h"

// Opens and registers the listeners and the server window's wake-up pipe;
// a failure ends the program.
int s_server_socket_init(void);

// Accepts one client on listener soc; 0, or -1 when refused or failed.
int s_server_socket_listen_accept(int soc);
// Reads and handles one request from client socket soc; 0, or -1 when the
// client is gone or a read failed.
int s_server_socket_listen_parse(int soc);
// Disconnects the client on socket soc; returns 0.
int s_server_socket_listen_window_close(int soc);

// Writes one message to client id: REQ_EXPOSE takes an s_rect_t * (the
// area to redraw), the other codes nothing. 0, or -1 on failure.
int s_server_socket_request(int code, int id, ...);
// The log line of a REQ_CLOSE sent to client id.
int s_server_socket_request_close(int id);

// The client id whose connection is soc; -1 when none or soc is negative.
int s_server_socket_client_id(int soc);

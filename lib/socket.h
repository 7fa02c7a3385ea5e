// The client's end of its server connection: connecting a window, sending
// requests (and reading their replies), and turning server messages into
// events.
#pragma once

struct s_window_s;

// Connects the window to the server, adds the connection to its poll
// descriptors, makes the wake-up pipe and socket_mutex. 0 or -1.
int s_socket_init(struct s_window_s *window);

// Sends one request and, for REQ_NEW and REQ_DISPLAY, reads the reply.
// Extra argument by code: REQ_EXPOSE an s_rect_t * relative to the drawable
// area, REQ_PIXELS an s_putbox_t * with x, y relative to the drawable area
// (both converted to screen coordinates in place), REQ_DESKTOP the int id of
// the window to raise, REQ_CONFIGURE and REQ_CONFIGURE_NOFORM an s_rect_t *
// to send, or null for the surface's buf as it is once waiting messages are
// handled; no others. Serialised on the window's socket_mutex;
// server messages waiting on the connection are handled first. 0 or -1
// (also at once when the window no longer runs).
int s_socket_request(struct s_window_s *window, int code, ...);

// The connection's input callback: handles one server message. 0, or -1
// when the connection failed.
int s_socket_listen_parse(struct s_window_s *window, int soc);

// The connection's error callback: logs the lost server and returns -1.
int s_socket_ierr_f(struct s_window_s *window, int soc);

// The VNC server beside the video driver: viewers on other machines see the
// screen as it changes and their pointer and keys act as the local ones.
#pragma once

#include "lib/rect.h"

#define VNC_PORT_DEFAULT 5900
#define VNC_ADDRESS_DEFAULT "127.0.0.1"

// Asks for the VNC server at the next start-up: port (0 for any free one),
// the IPv4 address to listen on (null: 127.0.0.1 only) and the file whose
// first line is the viewers' password (null: none). An address of its own
// needs a password file. The password is read here and never logged. 0, or
// -1 with why in why (a line without the program name).
int s_server_vnc_request(int port, const char *address, const char *password_file, char *why,
			 int why_size);
// No VNC server at the next start-up; forgets the password.
void s_server_vnc_cancel(void);

// Start-up: binds the listening socket when a server was asked for (0 when
// none was). -1 when it cannot, with a log line saying why.
int s_server_vnc_open(void);
// Start-up, once the screen and input are up: serves viewers until the
// server window's descriptors are released. Does nothing unless open.
void s_server_vnc_start(void);
// Undoes s_server_vnc_open when start-up fails before s_server_vnc_start.
void s_server_vnc_close(void);

// The port listened on, 0 while not serving.
int s_server_vnc_port(void);
// Viewers connected now (including ones still being let in).
int s_server_vnc_viewers(void);

// A screen area changed (server thread): with no viewer only a check.
void s_server_vnc_update(const s_rect_t *rect);

// The listeners for clients in other processes, as the command line asks for
// them: a Unix-domain socket (its folder private to the server's user, no
// second server on one path) and a TCP port on the loopback address; the
// checks on their connections and on what such clients may be.
#pragma once

// Asks for a listener: "unix", "unix:PATH", "tcp" or "tcp:PORT" (--listen).
// 0, or -1 when the text is none of them.
int s_server_listen_request(const char *choice);
// --trust-desktop: clients outside the process may be desktop windows.
void s_server_listen_trust_desktop(int on);
// Forgets the requests above (a server started again without them).
void s_server_listen_clear(void);

// The Unix-domain and TCP listeners, opened when they were asked for: the
// socket, or -1 when not asked for. A refusal (folder of another user or
// with another mode, a live server on the path, a port taken) is logged and
// ends the program.
int s_server_socket_init_uds(void);
int s_server_socket_init_tcp(void);

// The path of the open Unix-domain listener, or null.
const char *s_server_listen_unix_path(void);
// The port of the open TCP listener, or -1.
int s_server_listen_tcp_port(void);

// Whether client socket soc comes from outside the server's process.
int s_server_listen_outside(int soc);
// Whether the new connection soc must be refused: a Unix-domain peer of
// another user than the server's, root excepted. Logs the refusal.
int s_server_listen_refuse(int soc);
// The window type a client on soc may have: outside clients lose
// WINDOW_DESKTOP unless it is trusted (logged).
int s_server_listen_window_type(int soc, int id, int type);

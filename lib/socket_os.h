// Real stream sockets of the operating system, Unix-domain and TCP, for
// clients in other processes. The socket API's forwarders hand every
// descriptor opened here to these calls, so the protocol code carries them
// beside the emulated sockets unchanged.
#pragma once

#include <sys/types.h>

// Whether soc is a socket opened (or accepted) here and not closed since.
bool s_socket_os_is(int soc);
// Its address family (AF_UNIX or AF_INET), or -1 for another descriptor.
int s_socket_os_family(int soc);

// Exact transfers with the socket API's meaning: n, 0 for n = 0, or -1.
int s_socket_os_read(int soc, void *buf, int n);
int s_socket_os_write(int soc, const void *buf, int n);
// What is there now, never waiting: the count, 0 when nothing (or no room),
// -1 when the connection failed or ended.
int s_socket_os_recv(int soc, void *buf, int n);
int s_socket_os_send(int soc, const void *buf, int n);
// A connection of a listener; -1 on failure.
int s_socket_os_accept(int soc);
// Closes the socket; a Unix-domain listener also removes its file. 0 or -1.
int s_socket_os_close(int soc);

// A Unix-domain listener at path (which must not exist), or -1 with errno.
int s_socket_os_listen_unix(const char *path, int backlog);
// A TCP listener on 127.0.0.1 at port (0: any free one), or -1 with errno.
int s_socket_os_listen_tcp(int port, int backlog);
// The port a TCP listener got, or -1.
int s_socket_os_tcp_port(int soc);
// Connections: the socket, or -1 with errno.
int s_socket_os_connect_unix(const char *path);
int s_socket_os_connect_tcp(const char *host, int port);

// The user id of the process at the other end of a Unix-domain connection:
// 0 with *uid set, or -1.
int s_socket_os_peer_uid(int soc, uid_t *uid);

// Up to n bytes from buf with up to 4 descriptors attached (SCM_RIGHTS),
// never waiting: the bytes taken (the descriptors went with them when it is
// more than 0), 0 when there is no room now, -1 when the connection failed.
int s_socket_os_send_fds(int soc, const void *buf, int n, const int *fds, int nfds);
// Reads an int word sent so; the attached descriptors (close-on-exec) go to
// fds, at most max of them, their count to *nfds. 0 or -1.
int s_socket_os_recv_fds(int soc, int *word, int *fds, int max, int *nfds);

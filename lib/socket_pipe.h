// Unix-domain stream sockets emulated with pipes inside one process: the
// socket API implementation the server and the built-in applications use.
#pragma once

#include <poll.h>
#include "lib/socket_api.h"

// Socket numbers start here, above any operating-system descriptor.
#define SOCKET_PIPE_FIRST 8192

typedef struct s_socket_pipe_s {
	int soc;
	int rfd; // read end of this socket's own pipe: what is sent to it
	int wfd; // write end of the same pipe: where peers write
	char *name;
	struct s_socket_pipe_s *peer;
} s_socket_pipe_t;

// The emulation as a socket API record.
extern const s_socket_api_t s_socket_api_pipe;

int s_socket_pipe_init(void);
int s_socket_pipe_uninit(void);
int s_socket_pipe_poll(struct pollfd *fds, int n, int timeout);
int s_socket_pipe_read(int soc, void *buf, int n);
int s_socket_pipe_write(int soc, const void *buf, int n);
int s_socket_pipe_socket(int domain, int type, int protocol);
int s_socket_pipe_bind(int soc, const void *addr, int len);
int s_socket_pipe_listen(int soc, int backlog);
int s_socket_pipe_accept(int soc, void *addr, int *len);
int s_socket_pipe_connect(int soc, const void *addr, int len);
int s_socket_pipe_close(int soc);
int s_socket_pipe_recv(int soc, void *buf, int n);
int s_socket_pipe_send(int soc, const void *buf, int n);

// The socket layer: the socket API and pipe backend tables reached through
// small forwarders, the listener openers, the client connectors and the
// wake-up pipe every window owns.
#pragma once

#include <cstdint>
#include <poll.h>

struct s_window_s;

// The listeners: the emulated one always, the others when the server is
// asked to open them (server/listen.h).
#define SOCKET_UDS_PATH "/tmp/.Quilm/UDS-0"
#define SOCKET_TCP_ADDR "127.0.0.1"
#define SOCKET_TCP_PORT 9000
#define SOCKET_PIPE_PATH "Emulated Sockets (PIPE)"

#define SOCKET_FAMILY_UNIX 1
#define SOCKET_ADDR_PATH_MAX 42

// 44 bytes: the family, then the NUL-padded path.
typedef struct s_socket_addr_s {
	uint16_t family;
	char path[SOCKET_ADDR_PATH_MAX];
} s_socket_addr_t;

static_assert(sizeof(s_socket_addr_t) == 44, "socket address is 44 bytes");

// Descriptor-level operations with the operating system's meaning.
typedef struct s_pipe_api_s {
	int (*init)(void);
	int (*uninit)(void);
	int (*pipe)(int fds[2]);
	int (*poll)(struct pollfd *fds, int n, int timeout);
	int (*read)(int fd, void *buf, int n);
	int (*write)(int fd, const void *buf, int n);
	int (*close)(int fd);
} s_pipe_api_t;

// Stream socket operations; read and write move exactly n bytes or fail,
// recv and send move what the connection has or takes now and never wait.
typedef struct s_socket_api_s {
	int (*init)(void);
	int (*uninit)(void);
	int (*poll)(struct pollfd *fds, int n, int timeout);
	int (*read)(int soc, void *buf, int n);
	int (*write)(int soc, const void *buf, int n);
	int (*socket)(int domain, int type, int protocol);
	int (*bind)(int soc, const void *addr, int len);
	int (*listen)(int soc, int backlog);
	int (*accept)(int soc, void *addr, int *len);
	int (*connect)(int soc, const void *addr, int len);
	int (*close)(int soc);
	// Up to n bytes that have arrived: the count, 0 when none has, -1 when
	// the connection failed or ended.
	int (*recv)(int soc, void *buf, int n);
	// Up to n bytes, as many as the connection takes now: the count (0 when
	// it is full), -1 when it failed.
	int (*send)(int soc, const void *buf, int n);
} s_socket_api_t;

// The operating-system pipe backend.
extern const s_pipe_api_t s_pipe_api_os;

// The current implementations: the operating-system backend and the pipe
// emulation. Tests may point them elsewhere.
extern const s_pipe_api_t *s_pipe_api;
extern const s_socket_api_t *s_socket_api;

// Forwarders: -1 when there is no current record or the entry is empty.
// Sockets of the operating system (lib/socket_os.h) are served there, beside
// whatever the current record is.
int s_pipe_api_init(void);
int s_pipe_api_uninit(void);
int s_pipe_api_pipe(int fds[2]);
int s_pipe_api_poll(struct pollfd *fds, int n, int timeout);
int s_pipe_api_read(int fd, void *buf, int n);
int s_pipe_api_write(int fd, const void *buf, int n);
int s_pipe_api_close(int fd);

int s_socket_api_init(void);
int s_socket_api_uninit(void);
int s_socket_api_poll(struct pollfd *fds, int n, int timeout);
int s_socket_api_read(int soc, void *buf, int n);
int s_socket_api_write(int soc, const void *buf, int n);
int s_socket_api_socket(int domain, int type, int protocol);
int s_socket_api_bind(int soc, const void *addr, int len);
int s_socket_api_listen(int soc, int backlog);
int s_socket_api_accept(int soc, void *addr, int *len);
int s_socket_api_connect(int soc, const void *addr, int len);
int s_socket_api_close(int soc);
int s_socket_api_recv(int soc, void *buf, int n);
int s_socket_api_send(int soc, const void *buf, int n);

// The emulated listener: its socket number; a failure is fatal. Once it is
// open, this process's clients always use it (they are the server's own).
int s_server_socket_init_pipe(void);

// Client connectors: the connected socket number or -1. Outside a server
// process, the Unix-domain one connects to QUILM_DISPLAY's unix:PATH (or,
// without QUILM_DISPLAY, to SOCKET_UDS_PATH) and the TCP one to its
// tcp:HOST:PORT; inside one, both give -1 and the pipe connector is used.
int s_socket_init_uds(struct s_window_s *window);
int s_socket_init_tcp(struct s_window_s *window);
int s_socket_init_pipe(struct s_window_s *window);
// Why this thread's last connection to an outside server failed
// ("unix:PATH: reason"), or the empty string.
const char *s_socket_init_failure(void);

// Creates the window's wake-up pipe: write end in wake_soc, read end as a
// poll descriptor. 0 or -1.
int s_socket_init_wakeup(struct s_window_s *window);

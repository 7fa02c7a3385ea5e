#include "lib/socket_api.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/debug.h"
#include "lib/display.h"
#include "lib/pollfd.h"
#include "lib/socket_os.h"
#include "lib/socket_pipe.h"

namespace
{

int os_init(void)
{
	// A write into a pipe whose reader is gone must fail with -1, not kill
	// the process: a peer may close while the other side is writing.
	signal(SIGPIPE, SIG_IGN);
	return 0;
}

int os_uninit(void)
{
	return 0;
}

int os_pipe(int fds[2])
{
	return ::pipe(fds);
}

int os_poll(struct pollfd *fds, int n, int timeout)
{
	return ::poll(fds, (nfds_t)n, timeout);
}

int os_read(int fd, void *buf, int n)
{
	return (int)::read(fd, buf, (size_t)n);
}

int os_write(int fd, const void *buf, int n)
{
	return (int)::write(fd, buf, (size_t)n);
}

int os_close(int fd)
{
	return ::close(fd);
}

void fill_pipe_addr(s_socket_addr_t *addr)
{
	memset(addr, 0, sizeof(*addr));
	addr->family = SOCKET_FAMILY_UNIX;
	strncpy(addr->path, SOCKET_PIPE_PATH, sizeof(addr->path) - 1);
}

// Takes every wake-up word waiting, not one: a loop that serves every ready
// descriptor in a pass must not find the pipe ready again for words that
// asked for the same rebuild.
int wakeup_in(s_window_t *, int fd)
{
	int words[64];
	s_pipe_api_read(fd, words, sizeof(words));
	return 0;
}

int wakeup_ierr(s_window_t *, int)
{
	return -1;
}

int wakeup_close(s_window_t *window, int fd)
{
	s_pipe_api_close(fd);
	s_pipe_api_close(window->wake_soc);
	// Later close callbacks may still ask to wake the window: the number
	// must not reach a descriptor that someone else has opened since.
	window->wake_soc = -1;
	return 0;
}

// Set once this process opens the emulated listener: its applications then
// always reach that server through the pipes, whatever QUILM_DISPLAY says
// (it names the server of programs outside).
std::atomic<bool> hosts_server{false};

// Per thread: windows of several threads may be connecting at once.
thread_local char connect_failure[256];

// The server a client of this process connects to through a real socket:
// DISPLAY_NONE inside a server process, else QUILM_DISPLAY or, without it,
// the default Unix socket.
int outside_display(s_display_t *display)
{
	memset(display, 0, sizeof(*display));
	if (hosts_server) {
		return DISPLAY_NONE;
	}
	const char *text = getenv("QUILM_DISPLAY");
	if (text == nullptr || *text == '\0') {
		display->kind = DISPLAY_UNIX;
		strcpy(display->path, SOCKET_UDS_PATH);
		return DISPLAY_UNIX;
	}
	if (s_display_parse(text, display) != 0) {
		snprintf(connect_failure, sizeof(connect_failure),
			 "QUILM_DISPLAY=%s is neither unix:PATH nor tcp:HOST:PORT", text);
		return DISPLAY_NONE;
	}
	return display->kind;
}

void connect_failed(const s_display_t *display)
{
	char name[DISPLAY_PATH_MAX + 8];
	s_display_format(display, name, sizeof(name));
	snprintf(connect_failure, sizeof(connect_failure), "%s: %s", name, strerror(errno));
}

} // namespace

const s_pipe_api_t s_pipe_api_os = {
    .init = os_init,
    .uninit = os_uninit,
    .pipe = os_pipe,
    .poll = os_poll,
    .read = os_read,
    .write = os_write,
    .close = os_close,
};

const s_pipe_api_t *s_pipe_api = &s_pipe_api_os;
const s_socket_api_t *s_socket_api = &s_socket_api_pipe;

namespace
{

// Calls one entry of a table, or answers -1 when there is none.
template <typename Table, typename Entry, typename... Args>
int forward(const Table *table, Entry Table::*entry, Args... args)
{
	if (table == nullptr || table->*entry == nullptr) {
		return -1;
	}
	return (table->*entry)(args...);
}

} // namespace

int s_pipe_api_init(void)
{
	return forward(s_pipe_api, &s_pipe_api_t::init);
}

int s_pipe_api_uninit(void)
{
	return forward(s_pipe_api, &s_pipe_api_t::uninit);
}

int s_pipe_api_pipe(int fds[2])
{
	return forward(s_pipe_api, &s_pipe_api_t::pipe, fds);
}

int s_pipe_api_poll(struct pollfd *fds, int n, int timeout)
{
	return forward(s_pipe_api, &s_pipe_api_t::poll, fds, n, timeout);
}

int s_pipe_api_read(int fd, void *buf, int n)
{
	return forward(s_pipe_api, &s_pipe_api_t::read, fd, buf, n);
}

int s_pipe_api_write(int fd, const void *buf, int n)
{
	return forward(s_pipe_api, &s_pipe_api_t::write, fd, buf, n);
}

int s_pipe_api_close(int fd)
{
	return forward(s_pipe_api, &s_pipe_api_t::close, fd);
}

int s_socket_api_init(void)
{
	return forward(s_socket_api, &s_socket_api_t::init);
}

int s_socket_api_uninit(void)
{
	return forward(s_socket_api, &s_socket_api_t::uninit);
}

int s_socket_api_poll(struct pollfd *fds, int n, int timeout)
{
	return forward(s_socket_api, &s_socket_api_t::poll, fds, n, timeout);
}

int s_socket_api_read(int soc, void *buf, int n)
{
	if (s_socket_os_is(soc)) {
		return s_socket_os_read(soc, buf, n);
	}
	return forward(s_socket_api, &s_socket_api_t::read, soc, buf, n);
}

int s_socket_api_write(int soc, const void *buf, int n)
{
	if (s_socket_os_is(soc)) {
		return s_socket_os_write(soc, buf, n);
	}
	return forward(s_socket_api, &s_socket_api_t::write, soc, buf, n);
}

int s_socket_api_socket(int domain, int type, int protocol)
{
	return forward(s_socket_api, &s_socket_api_t::socket, domain, type, protocol);
}

int s_socket_api_bind(int soc, const void *addr, int len)
{
	return forward(s_socket_api, &s_socket_api_t::bind, soc, addr, len);
}

int s_socket_api_listen(int soc, int backlog)
{
	return forward(s_socket_api, &s_socket_api_t::listen, soc, backlog);
}

int s_socket_api_accept(int soc, void *addr, int *len)
{
	if (s_socket_os_is(soc)) {
		return s_socket_os_accept(soc);
	}
	return forward(s_socket_api, &s_socket_api_t::accept, soc, addr, len);
}

int s_socket_api_connect(int soc, const void *addr, int len)
{
	return forward(s_socket_api, &s_socket_api_t::connect, soc, addr, len);
}

int s_socket_api_close(int soc)
{
	if (s_socket_os_is(soc)) {
		return s_socket_os_close(soc);
	}
	return forward(s_socket_api, &s_socket_api_t::close, soc);
}

int s_server_socket_init_pipe(void)
{
	s_socket_addr_t addr;
	fill_pipe_addr(&addr);
	int len = (int)strlen(addr.path) + 2;

	int soc = s_socket_api_socket(SOCKET_FAMILY_UNIX, 1, 0);
	if (soc < 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER, "Can not open listening socket");
	}
	if (s_socket_api_bind(soc, &addr, len) == -1) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER, "Can not bind listening socket");
	}
	if (s_socket_api_listen(soc, 250) == -1) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER, "Listen socket");
	}
	hosts_server = true;
	return soc;
}

int s_socket_init_uds(s_window_t *)
{
	s_display_t display;
	if (outside_display(&display) != DISPLAY_UNIX) {
		return -1;
	}
	int soc = s_socket_os_connect_unix(display.path);
	if (soc < 0) {
		connect_failed(&display);
		return -1;
	}
	debugf(DEBUG_CLIENT, "Connected to server via UDS (%s)", display.path);
	return soc;
}

int s_socket_init_tcp(s_window_t *)
{
	s_display_t display;
	if (outside_display(&display) != DISPLAY_TCP) {
		return -1;
	}
	int soc = s_socket_os_connect_tcp(display.host, display.port);
	if (soc < 0) {
		connect_failed(&display);
		return -1;
	}
	debugf(DEBUG_CLIENT, "Connected to server via TCP (%s:%d)", display.host, display.port);
	return soc;
}

const char *s_socket_init_failure(void)
{
	return connect_failure;
}

int s_socket_init_pipe(s_window_t *)
{
	s_socket_addr_t addr;
	fill_pipe_addr(&addr);

	int soc = s_socket_api_socket(SOCKET_FAMILY_UNIX, 1, 0);
	if (soc < 0) {
		return -1;
	}
	if (s_socket_api_connect(soc, &addr, (int)sizeof(addr)) == -1) {
		s_socket_api_close(soc);
		return -1;
	}
	debugf(DEBUG_CLIENT, "Connected to server via PIPE (%s)", SOCKET_PIPE_PATH);
	return soc;
}

int s_socket_init_wakeup(s_window_t *window)
{
	if (window == nullptr) {
		return -1;
	}
	s_pollfd_t *pfd;
	if (s_pollfd_init(&pfd) != 0) {
		return -1;
	}
	int fds[2];
	if (s_pipe_api_pipe(fds) != 0) {
		s_pollfd_uninit(pfd);
		return -1;
	}
	window->wake_soc = fds[1];
	pfd->fd = fds[0];
	pfd->in = wakeup_in;
	pfd->ierr = wakeup_ierr;
	pfd->close = wakeup_close;
	if (s_pollfd_add(window, pfd) <= 0) {
		s_pipe_api_close(fds[0]);
		s_pipe_api_close(fds[1]);
		window->wake_soc = -1;
		s_pollfd_uninit(pfd);
		return -1;
	}
	return 0;
}

int s_socket_api_recv(int soc, void *buf, int n)
{
	if (s_socket_os_is(soc)) {
		return s_socket_os_recv(soc, buf, n);
	}
	return forward(s_socket_api, &s_socket_api_t::recv, soc, buf, n);
}

int s_socket_api_send(int soc, const void *buf, int n)
{
	if (s_socket_os_is(soc)) {
		return s_socket_os_send(soc, buf, n);
	}
	return forward(s_socket_api, &s_socket_api_t::send, soc, buf, n);
}

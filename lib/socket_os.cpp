/*
 * Opens, accepts and connects the operating system's stream sockets and moves bytes and
 * descriptors over them. Each socket that is handed out has passed through adopt, which records
 * its address family in a table indexed by descriptor number; a nonzero entry is what marks a
 * number as one of ours. Sockets must leave through s_socket_os_close: after a plain close the
 * entry would stay, and an unrelated descriptor given the same number would be treated as a
 * socket. The table is atomic and read without a lock, while the listeners' paths have a mutex.
 * Descriptors received from a peer are not entered in the table and belong to the caller.
 */
#include "lib/socket_os.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include "lib/socket_pipe.h"

namespace
{

// Emulated socket numbers start above every descriptor this table covers.
constexpr int table_size = SOCKET_PIPE_FIRST;

// The family of each open socket of ours, 0 for none.
std::atomic<int> families[table_size];

// Paths of the Unix-domain listeners, removed when they close.
std::mutex paths_lock;
// Allocated and never destroyed, so a close running while the process exits still finds a whole
// map.
std::map<int, std::string> &listener_paths = *new std::map<int, std::string>;

// Takes ownership of fd: it is either registered and returned, or closed. A negative fd passes
// through as -1 with errno untouched, so callers can hand over a failed call's result directly.
int adopt(int fd, int family)
{
	if (fd < 0) {
		return -1;
	}
	if (fd >= table_size) {
		// Its number could be taken for an emulated socket's.
		close(fd);
		// Set after close, which may change errno itself.
		errno = EMFILE;
		return -1;
	}
	families[fd] = family;
	return fd;
}

bool unix_address(const char *path, struct sockaddr_un *addr)
{
	memset(addr, 0, sizeof(*addr));
	addr->sun_family = AF_UNIX;
	// The path needs room for its terminating NUL: with Linux's 108-byte sun_path, 107 characters
	// fit and 108 are refused.
	if (strlen(path) >= sizeof(addr->sun_path)) {
		errno = ENAMETOOLONG;
		return false;
	}
	strcpy(addr->sun_path, path);
	return true;
}

// Waits until soc can be read or written, for the exact transfers on a
// socket another caller may have left non-blocking.
bool wait_for(int soc, short events)
{
	struct pollfd p = {soc, events, 0};
	while (poll(&p, 1, -1) < 0) {
		if (errno != EINTR) {
			return false;
		}
	}
	// An error or hang-up also ends the wait; the caller's next recv or send then reports it.
	return true;
}

// A new stream socket of family connected to addr, or -1 with errno.
int connect_new(int family, const struct sockaddr *addr, socklen_t len)
{
	int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		return -1;
	}
	int r;
	do {
		r = connect(fd, addr, len);
	} while (r != 0 && errno == EINTR);
	if (r != 0) {
		// Closing may overwrite errno, and callers report the reason connect gave.
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	return adopt(fd, family);
}

} // namespace

bool s_socket_os_is(int soc)
{
	return soc >= 0 && soc < table_size && families[soc] != 0;
}

int s_socket_os_family(int soc)
{
	return s_socket_os_is(soc) ? families[soc].load() : -1;
}

// Loops until n bytes are in. If 8 are wanted and 3 arrive, the next recv asks for 5 at offset 3.
// The stream ending early gives -1, and the bytes already taken are lost to later reads.
int s_socket_os_read(int soc, void *buf, int n)
{
	int done = 0;
	while (done < n) {
		ssize_t r = recv(soc, (char *)buf + done, (size_t)(n - done), 0);
		if (r > 0) {
			done += (int)r;
		} else if (r < 0 && errno == EINTR) {
			continue;
		} else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			if (!wait_for(soc, POLLIN)) {
				return -1;
			}
		} else {
			return -1;
		}
	}
	return n < 0 ? -1 : done;
}

int s_socket_os_write(int soc, const void *buf, int n)
{
	int done = 0;
	while (done < n) {
		// A peer gone must give -1, not end this process with SIGPIPE.
		ssize_t r = send(soc, (const char *)buf + done, (size_t)(n - done), MSG_NOSIGNAL);
		if (r > 0) {
			done += (int)r;
		} else if (r < 0 && errno == EINTR) {
			continue;
		} else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			if (!wait_for(soc, POLLOUT)) {
				return -1;
			}
		} else {
			return -1;
		}
	}
	return n < 0 ? -1 : done;
}

// An n of 0 is answered before the call, because recv returning 0 has to mean the end of the
// stream here, which becomes -1.
int s_socket_os_recv(int soc, void *buf, int n)
{
	if (n <= 0) {
		return n < 0 ? -1 : 0;
	}
	for (;;) {
		// MSG_DONTWAIT applies to this call alone, so the socket's own blocking mode is left as it
		// is.
		ssize_t r = recv(soc, buf, (size_t)n, MSG_DONTWAIT);
		if (r > 0) {
			return (int)r;
		}
		if (r < 0 && errno == EINTR) {
			continue;
		}
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			return 0;
		}
		return -1;
	}
}

int s_socket_os_send(int soc, const void *buf, int n)
{
	if (n <= 0) {
		return n < 0 ? -1 : 0;
	}
	for (;;) {
		ssize_t r = send(soc, buf, (size_t)n, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (r >= 0) {
			return (int)r;
		}
		if (errno == EINTR) {
			continue;
		}
		return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
	}
}

// The new connection inherits the listener's family, which also limits this call to sockets in the
// table.
int s_socket_os_accept(int soc)
{
	int family = s_socket_os_family(soc);
	if (family < 0) {
		return -1;
	}
	int fd;
	do {
		fd = accept4(soc, nullptr, nullptr, SOCK_CLOEXEC);
	} while (fd < 0 && errno == EINTR);
	return adopt(fd, family);
}

int s_socket_os_close(int soc)
{
	if (!s_socket_os_is(soc)) {
		return -1;
	}
	{
		std::lock_guard<std::mutex> guard(paths_lock);
		auto it = listener_paths.find(soc);
		if (it != listener_paths.end()) {
			unlink(it->second.c_str());
			listener_paths.erase(it);
		}
	}
	// Cleared before close: once the number is free, another thread may be given it and register
	// it, and a later store would wipe out that entry.
	families[soc] = 0;
	return close(soc);
}

int s_socket_os_listen_unix(const char *path, int backlog)
{
	struct sockaddr_un addr;
	if (!unix_address(path, &addr)) {
		return -1;
	}
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		return -1;
	}
	if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, backlog) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	// adopt has already closed fd on failure, so only the file made by bind is left to remove.
	if (adopt(fd, AF_UNIX) < 0) {
		unlink(path);
		return -1;
	}
	std::lock_guard<std::mutex> guard(paths_lock);
	listener_paths[fd] = path;
	return fd;
}

int s_socket_os_listen_tcp(int port, int backlog)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		return -1;
	}
	int one = 1;
	// Lets a restarted server bind its port while connections of the previous one linger in
	// TIME_WAIT.
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port);
	// Loopback only: the protocol has no authentication of its own.
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, backlog) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	return adopt(fd, AF_INET);
}

// Asks the kernel rather than remembering the argument, since a listener opened with port 0 learns
// its number only at bind.
int s_socket_os_tcp_port(int soc)
{
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);
	if (s_socket_os_family(soc) != AF_INET ||
	    getsockname(soc, (struct sockaddr *)&addr, &len) != 0) {
		return -1;
	}
	return ntohs(addr.sin_port);
}

int s_socket_os_connect_unix(const char *path)
{
	struct sockaddr_un addr;
	if (!unix_address(path, &addr)) {
		return -1;
	}
	return connect_new(AF_UNIX, (const struct sockaddr *)&addr, sizeof(addr));
}

int s_socket_os_connect_tcp(const char *host, int port)
{
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port);
	if (port <= 0 || port > 65535 || inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
		errno = EINVAL;
		return -1;
	}
	return connect_new(AF_INET, (const struct sockaddr *)&addr, sizeof(addr));
}

int s_socket_os_peer_uid(int soc, uid_t *uid)
{
	struct ucred cred;
	socklen_t len = sizeof(cred);
	if (s_socket_os_family(soc) != AF_UNIX ||
	    getsockopt(soc, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
		return -1;
	}
	*uid = cred.uid;
	return 0;
}

// May take fewer than n bytes. The descriptors travel with the first of them, so the caller must
// send the remainder without attaching them again.
int s_socket_os_send_fds(int soc, const void *buf, int n, const int *fds, int nfds)
{
	if (n <= 0 || nfds < 0 || nfds > 4) {
		return -1;
	}
	struct iovec iov = {(void *)buf, (size_t)n};
	// The union gives the byte buffer the alignment that a cmsghdr needs.
	union {
		struct cmsghdr align;
		char buf[CMSG_SPACE(4 * sizeof(int))];
	} control;
	memset(&control, 0, sizeof(control));
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	if (nfds > 0) {
		msg.msg_control = control.buf;
		// CMSG_SPACE counts trailing padding and CMSG_LEN does not: on 64-bit Linux one descriptor
		// takes 24 and 20 bytes.
		msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
		struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(nfds * sizeof(int));
		memcpy(CMSG_DATA(c), fds, nfds * sizeof(int));
	}
	for (;;) {
		ssize_t r = sendmsg(soc, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (r >= 0) {
			return (int)r;
		}
		if (errno == EINTR) {
			continue;
		}
		return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
	}
}

// Waits for the word even on a non-blocking socket. On success the caller owns the descriptors in
// fds and must close them; on failure none are left open and the count is 0.
int s_socket_os_recv_fds(int soc, int *word, int *fds, int max, int *nfds)
{
	*nfds = 0;
	union {
		struct cmsghdr align;
		char buf[CMSG_SPACE(4 * sizeof(int))];
	} control;
	struct iovec iov = {word, sizeof(*word)};
	struct msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control.buf;
	msg.msg_controllen = sizeof(control.buf);
	ssize_t r;
	for (;;) {
		r = recvmsg(soc, &msg, MSG_CMSG_CLOEXEC);
		if (r < 0 && errno == EINTR) {
			continue;
		}
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(soc, POLLIN)) {
			continue;
		}
		break;
	}
	if (r <= 0) {
		return -1;
	}
	for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
			continue;
		}
		// The header's length is taken off before counting: on 64-bit Linux a cmsg_len of 24 less
		// 16 leaves 8 bytes, two descriptors. With max 1 the first is stored and the second
		// closed, as nobody else would know of it.
		int n = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
		int got[4];
		memcpy(got, CMSG_DATA(c), (size_t)std::min(n, 4) * sizeof(int));
		for (int i = 0; i < n && i < 4; i++) {
			if (*nfds < max) {
				fds[(*nfds)++] = got[i];
			} else {
				close(got[i]);
			}
		}
	}
	// A stream may split the word: if 1 byte came with the descriptors, the other 3 are read here.
	// Should that fail, the descriptors already received are closed so that they do not leak.
	if (r < (ssize_t)sizeof(*word) &&
	    s_socket_os_read(soc, (char *)word + r, (int)(sizeof(*word) - r)) < 0) {
		for (int i = 0; i < *nfds; i++) {
			close(fds[i]);
		}
		*nfds = 0;
		return -1;
	}
	return 0;
}

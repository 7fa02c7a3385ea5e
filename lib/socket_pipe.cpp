#include "lib/socket_pipe.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>
#include <limits.h>
#include <poll.h>
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/list.h"
#include "lib/thread.h"

namespace
{

// A descriptor that an operation uses outside the table lock. Closing it
// is put off until its last user lets go, so that its number cannot be
// handed to a new pipe while a read, write or poll still refers to it.
struct busy_fd {
	int fd;
	int users;
	bool doomed;
};

struct pipe_state {
	int next;
	s_list_t *sockets;
	s_thread_mutex_t mutex;
	std::vector<busy_fd> busy;
	std::atomic<bool> ready;
};

// Never destroyed: a fatal log line ends the process from any thread while
// others may still be inside a socket call.
pipe_state &state = *new pipe_state{SOCKET_PIPE_FIRST, nullptr, nullptr, {}, {false}};

void lock(void)
{
	s_thread_mutex_lock(state.mutex);
}

void unlock(void)
{
	s_thread_mutex_unlock(state.mutex);
}

// Callers hold the lock from here on.

// The records in list order, walked node by node: a lookup by position
// for each would make every search quadratic in the number of sockets, and
// poll searches once per entry, with hundreds of clients.
template <typename Pred> s_socket_pipe_t *first_record(Pred pred)
{
	if (state.sockets == nullptr) {
		return nullptr; // stopped meanwhile
	}
	s_list_node_t *node = state.sockets->first;
	for (int pos = 0; pos < state.sockets->count; pos++, node = node->next) {
		s_socket_pipe_t *rec = (s_socket_pipe_t *)node->element;
		if (pred(rec)) {
			return rec;
		}
	}
	return nullptr;
}

s_socket_pipe_t *find(int soc)
{
	return first_record([soc](const s_socket_pipe_t *rec) { return rec->soc == soc; });
}

s_socket_pipe_t *find_bound(const char *path)
{
	return first_record([path](const s_socket_pipe_t *rec) {
		return rec->name != nullptr && strcmp(rec->name, path) == 0;
	});
}

void fd_hold(int fd)
{
	for (busy_fd &b : state.busy) {
		if (b.fd == fd) {
			b.users++;
			return;
		}
	}
	state.busy.push_back({fd, 1, false});
}

void fd_release(int fd)
{
	for (size_t i = 0; i < state.busy.size(); i++) {
		busy_fd &b = state.busy[i];
		if (b.fd != fd) {
			continue;
		}
		if (--b.users == 0) {
			if (b.doomed) {
				s_pipe_api_close(fd);
			}
			state.busy.erase(state.busy.begin() + (long)i);
		}
		return;
	}
}

void fd_close(int fd)
{
	if (fd < 0) {
		return;
	}
	for (busy_fd &b : state.busy) {
		if (b.fd == fd) {
			b.doomed = true;
			return;
		}
	}
	s_pipe_api_close(fd);
}

// The path of an address, bounded by the address record.
void addr_path(const void *addr, char path[SOCKET_ADDR_PATH_MAX + 1])
{
	const char *src = (const char *)addr + 2;
	size_t len = strnlen(src, SOCKET_ADDR_PATH_MAX);
	memcpy(path, src, len);
	path[len] = '\0';
}

// Moves all n bytes from or to p through io, which may move fewer at a time;
// n, or -1 once io fails or the other end has gone.
template <typename Byte, typename Io> int transfer_all(int fd, Byte *p, int n, Io io)
{
	int done = 0;
	while (done < n) {
		int r = io(fd, p + done, n - done);
		if (r <= 0) {
			return -1;
		}
		done += r;
	}
	return n;
}

// Reads the path of addr and takes the lock; false, without the lock, while
// the emulation is down or there is no address.
bool lock_addr(const void *addr, char path[SOCKET_ADDR_PATH_MAX + 1])
{
	if (!state.ready || addr == nullptr) {
		return false;
	}
	addr_path(addr, path);
	lock();
	return true;
}

int read_all(int fd, void *buf, int n)
{
	return transfer_all(fd, (char *)buf, n, s_pipe_api_read);
}

// Lets go of a descriptor taken under the lock and passes a result on.
int release_locked(int fd, int result)
{
	lock();
	fd_release(fd);
	unlock();
	return result;
}

// Looks soc up and takes the descriptor a transfer of n bytes goes through:
// the socket's own read end, or its peer's write end. 1 with *fd held, 0 for
// n = 0, -1 for an unknown, unconnected or shut-down socket.
int take_transfer_fd(int soc, const void *buf, int n, bool to_peer, int *fd)
{
	if (!state.ready) {
		return -1;
	}
	lock();
	s_socket_pipe_t *rec = find(soc);
	int ret = -1;
	if (rec != nullptr && n == 0) {
		ret = 0;
	} else if (rec != nullptr && n > 0 && buf != nullptr) {
		*fd = to_peer ? (rec->peer != nullptr ? rec->peer->wfd : -1) : rec->rfd;
		if (*fd >= 0) {
			fd_hold(*fd);
			ret = 1;
		}
	}
	unlock();
	return ret;
}

// One whole read (to_peer false) or write of n bytes on soc.
template <typename Byte, typename Io> int transfer(int soc, Byte *p, int n, bool to_peer, Io io)
{
	int fd;
	int ret = take_transfer_fd(soc, p, n, to_peer, &fd);
	if (ret <= 0) {
		return ret;
	}
	return release_locked(fd, transfer_all(fd, p, n, io));
}

// Whether fd is ready for events now, without waiting: 1, 0, or -1 when
// the poll failed or reports an error on the descriptor.
int ready_now(int fd, short events)
{
	struct pollfd p = {fd, events, 0};
	int r = s_pipe_api_poll(&p, 1, 0);
	if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
		return -1;
	}
	return (p.revents & (events | POLLHUP)) ? 1 : 0;
}

// Shuts a connecting socket down that its listener could not accept: its
// pending connect reads the end of its pipe and fails.
void refuse(s_socket_pipe_t *client)
{
	fd_close(client->rfd);
	fd_close(client->wfd);
	client->rfd = -1;
	client->wfd = -1;
}

} // namespace

const s_socket_api_t s_socket_api_pipe = {
    .init = s_socket_pipe_init,
    .uninit = s_socket_pipe_uninit,
    .poll = s_socket_pipe_poll,
    .read = s_socket_pipe_read,
    .write = s_socket_pipe_write,
    .socket = s_socket_pipe_socket,
    .bind = s_socket_pipe_bind,
    .listen = s_socket_pipe_listen,
    .accept = s_socket_pipe_accept,
    .connect = s_socket_pipe_connect,
    .close = s_socket_pipe_close,
    .recv = s_socket_pipe_recv,
    .send = s_socket_pipe_send,
};

int s_socket_pipe_init(void)
{
	if (s_pipe_api_init() != 0) {
		return -1;
	}
	debugf(DEBUG_SERVER, "Initializing Socket API Emulation using Pipes");
	// The mutex outlives every shutdown: a call still under way on another
	// thread when the emulation stops must find it whole.
	if (state.mutex == nullptr && s_thread_mutex_init(&state.mutex) != 0) {
		return -1;
	}
	lock();
	state.next = SOCKET_PIPE_FIRST;
	state.sockets = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(state.sockets);
	state.busy.clear();
	state.ready = true;
	unlock();
	return 0;
}

int s_socket_pipe_uninit(void)
{
	if (!state.ready) {
		return 0;
	}
	debugf(DEBUG_SERVER, "UnInitializing Socket API Emulation using Pipes");
	lock();
	state.ready = false;
	while (!s_list_eol(state.sockets, 0)) {
		s_socket_pipe_t *rec = (s_socket_pipe_t *)s_list_get(state.sockets, 0);
		s_list_remove(state.sockets, 0);
		s_free(rec->name);
		s_free(rec);
	}
	s_free(state.sockets);
	state.sockets = nullptr;
	state.busy.clear();
	s_pipe_api_uninit();
	unlock();
	return 0;
}

int s_socket_pipe_socket(int, int, int)
{
	if (!state.ready) {
		return -1;
	}
	lock();
	int fds[2];
	if (!state.ready || s_pipe_api_pipe(fds) != 0) {
		unlock();
		return -1;
	}
	int soc = state.next;
	while (find(soc) != nullptr) {
		if (soc == INT_MAX) {
			s_pipe_api_close(fds[0]);
			s_pipe_api_close(fds[1]);
			unlock();
			return -1;
		}
		soc++;
	}
	s_socket_pipe_t *rec = (s_socket_pipe_t *)s_calloc(1, sizeof(s_socket_pipe_t));
	rec->soc = soc;
	rec->rfd = fds[0];
	rec->wfd = fds[1];
	rec->name = nullptr;
	rec->peer = nullptr;
	state.next = soc;
	s_list_add(state.sockets, rec, -1);
	unlock();
	return soc;
}

int s_socket_pipe_bind(int soc, const void *addr, int)
{
	char path[SOCKET_ADDR_PATH_MAX + 1];
	if (!lock_addr(addr, path)) {
		return -1;
	}
	s_socket_pipe_t *rec = find(soc);
	if (rec == nullptr) {
		unlock();
		return -1;
	}
	s_free(rec->name);
	rec->name = s_strdup(path);
	unlock();
	return 0;
}

int s_socket_pipe_listen(int, int)
{
	return 0;
}

int s_socket_pipe_connect(int soc, const void *addr, int)
{
	char path[SOCKET_ADDR_PATH_MAX + 1];
	if (!lock_addr(addr, path)) {
		return -1;
	}
	s_socket_pipe_t *rec = find(soc);
	s_socket_pipe_t *listener = find_bound(path);
	if (rec == nullptr || listener == nullptr || rec->rfd < 0 || listener->wfd < 0) {
		unlock();
		return -1;
	}
	int lfd = listener->wfd;
	int rfd = rec->rfd;
	fd_hold(lfd);
	fd_hold(rfd);
	unlock();

	int32_t number = soc;
	int ret = -1;
	if (s_pipe_api_write(lfd, &number, sizeof(number)) == sizeof(number)) {
		int32_t ack;
		if (s_pipe_api_read(rfd, &ack, sizeof(ack)) > 0) {
			ret = 0;
		}
	}
	lock();
	fd_release(lfd);
	fd_release(rfd);
	unlock();
	return ret;
}

int s_socket_pipe_accept(int soc, void *, int *)
{
	if (!state.ready) {
		return -1;
	}
	lock();
	s_socket_pipe_t *listener = find(soc);
	if (listener == nullptr || listener->rfd < 0) {
		unlock();
		return -1;
	}
	int lfd = listener->rfd;
	fd_hold(lfd);
	unlock();
	// Read the pending number without the lock: a listener polled readable
	// yields it at once, and an early call must not freeze every socket.
	int32_t number;
	int r = read_all(lfd, &number, sizeof(number));
	lock();
	fd_release(lfd);
	bool known = (r == sizeof(number)) && find(number) != nullptr;
	unlock();
	if (!known) {
		return -1;
	}

	// From here on a failure refuses the connecting socket, so that its
	// connect returns -1 instead of waiting for good.
	int accepted = s_socket_api_socket(SOCKET_FAMILY_UNIX, 1, 0);
	lock();
	s_socket_pipe_t *server = accepted >= 0 ? find(accepted) : nullptr;
	s_socket_pipe_t *client = find(number);
	int32_t one = 1;
	bool linked = server != nullptr && client != nullptr && client->wfd >= 0 &&
		      s_pipe_api_write(client->wfd, &one, sizeof(one)) == sizeof(one);
	if (!linked) {
		if (client != nullptr) {
			refuse(client);
		}
		unlock();
		if (accepted >= 0) {
			s_socket_api_close(accepted);
		}
		return -1;
	}
	client->peer = server;
	server->peer = client;
	unlock();
	return accepted;
}

int s_socket_pipe_read(int soc, void *buf, int n)
{
	return transfer(soc, (char *)buf, n, false, s_pipe_api_read);
}

int s_socket_pipe_write(int soc, const void *buf, int n)
{
	return transfer(soc, (const char *)buf, n, true, s_pipe_api_write);
}

int s_socket_pipe_recv(int soc, void *buf, int n)
{
	int fd;
	int ret = take_transfer_fd(soc, buf, n, false, &fd);
	if (ret <= 0) {
		return ret;
	}
	// One read after the poll: a pipe hands over what it holds, up to n,
	// and only the socket's owner reads this end.
	ret = ready_now(fd, POLLIN);
	if (ret > 0) {
		ret = s_pipe_api_read(fd, buf, n);
		if (ret <= 0) {
			ret = -1; // the end of the stream, or a failed read
		}
	}
	return release_locked(fd, ret);
}

int s_socket_pipe_send(int soc, const void *buf, int n)
{
	int fd;
	int ret = take_transfer_fd(soc, buf, n, true, &fd);
	if (ret <= 0) {
		return ret;
	}
	// A pipe that polls writable has room for PIPE_BUF bytes at least, so a
	// write of no more never waits; the socket's owner is its only writer.
	const char *p = (const char *)buf;
	int done = 0;
	while (done < n) {
		int ready = ready_now(fd, POLLOUT);
		if (ready < 0 && done == 0) {
			done = -1;
		}
		if (ready <= 0) {
			break;
		}
		int chunk = n - done < PIPE_BUF ? n - done : PIPE_BUF;
		int w = s_pipe_api_write(fd, p + done, chunk);
		if (w <= 0) {
			done = done > 0 ? done : -1;
			break;
		}
		done += w;
	}
	return release_locked(fd, done);
}

int s_socket_pipe_close(int soc)
{
	if (!state.ready) {
		return -1;
	}
	lock();
	s_socket_pipe_t *rec = find(soc);
	if (rec == nullptr) {
		unlock();
		return -1;
	}
	s_list_remove(state.sockets, s_list_get_pos(state.sockets, rec));
	fd_close(rec->rfd);
	fd_close(rec->wfd);
	s_socket_pipe_t *peer = rec->peer;
	if (peer != nullptr) {
		// Shut the peer down: its poll reports a hang-up and its reads and
		// writes fail until its owner closes it.
		fd_close(peer->rfd);
		fd_close(peer->wfd);
		peer->rfd = -1;
		peer->wfd = -1;
		peer->peer = nullptr;
	}
	s_free(rec->name);
	s_free(rec);
	unlock();
	return 0;
}

namespace
{

// The plain descriptors a poll of emulated sockets waits on: each with the
// caller's entry it serves and whether it is held open meanwhile.
struct beneath {
	std::vector<struct pollfd> fds;
	std::vector<int> serves;
	std::vector<bool> held;

	explicit beneath(int n)
	{
		fds.reserve((size_t)n * 2);
		serves.reserve((size_t)n * 2);
		held.reserve((size_t)n * 2);
	}
	void add(int fd, short events, int caller, bool hold)
	{
		fds.push_back({fd, events, 0});
		serves.push_back(caller);
		held.push_back(hold);
		if (hold) {
			fd_hold(fd);
		}
	}
	void release_all()
	{
		for (size_t i = 0; i < fds.size(); i++) {
			if (held[i]) {
				fd_release(fds[i].fd);
			}
		}
	}
};

// Under the table lock: a socket's reads wait on its own pipe, its writes on
// its peer's; other descriptors are polled as they are. The index of the
// first socket that has hung up (closed, or writing without a peer), or -1.
int translate(const struct pollfd *fds, int n, beneath *set)
{
	for (int i = 0; i < n; i++) {
		s_socket_pipe_t *rec = find(fds[i].fd);
		if (rec == nullptr) {
			set->add(fds[i].fd, fds[i].events, i, false);
			continue;
		}
		if (rec->rfd < 0) {
			return i;
		}
		if (fds[i].events & POLLIN) {
			set->add(rec->rfd, POLLIN, i, true);
		}
		if (fds[i].events & POLLOUT) {
			if (rec->peer == nullptr) {
				return i;
			}
			set->add(rec->peer->wfd, POLLOUT, i, true);
		}
	}
	return -1;
}

} // namespace

int s_socket_pipe_poll(struct pollfd *fds, int n, int timeout)
{
	if (n < 0 || (n > 0 && fds == nullptr)) {
		return -1;
	}
	if (!state.ready) {
		// No emulated socket can exist yet: plain descriptors only.
		for (int i = 0; i < n; i++) {
			fds[i].revents = 0;
		}
		return s_pipe_api_poll(fds, n, timeout);
	}
	beneath set(n);

	lock();
	for (int i = 0; i < n; i++) {
		fds[i].revents = 0;
	}
	int hangup = translate(fds, n, &set);
	if (hangup >= 0) {
		fds[hangup].revents = POLLHUP;
		set.release_all();
		unlock();
		return 1;
	}
	unlock();

	int ret = s_pipe_api_poll(set.fds.data(), (int)set.fds.size(), timeout);

	lock();
	if (ret > 0) {
		for (size_t i = 0; i < set.fds.size(); i++) {
			fds[set.serves[i]].revents |= set.fds[i].revents;
		}
	}
	set.release_all();
	unlock();
	return ret;
}

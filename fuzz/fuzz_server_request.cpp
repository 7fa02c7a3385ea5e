// Feeds arbitrary bytes to the server's request dispatcher as the stream of
// one client connection, with and without a valid display / new-window
// prefix. The server is real (headless driver); only the connections of the
// fuzzed client and of two bystander windows are stand-ins in the socket API
// that serve their bytes from memory, end in a hang-up and accept every
// message the server writes. Accepted outcomes: the server answers, ignores
// or drops the client; afterwards its tables must be sound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "lib/list.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/socket_pipe.h"
#include "server/conn.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/socket.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/wire_bytes.h"

namespace
{

// Stand-in socket numbers: below the emulation's range, above any
// descriptor this process opens.
constexpr int kFirstFake = 4000;
constexpr int kFakes = 3;
constexpr int kFuzzed = 0; // index of the fuzzed client

struct fake_conn {
	std::vector<uint8_t> in; // what the client sends
	size_t pos = 0;
	bool open = false;
};

fake_conn fakes[kFakes];
volatile uint8_t sink;
int pending_accept = -1; // the fake the next accept hands out
int listener = -1;
const s_socket_api_t *real = nullptr;

fake_conn *fake(int soc)
{
	int i = soc - kFirstFake;
	return i >= 0 && i < kFakes ? &fakes[i] : nullptr;
}

int fake_poll(struct pollfd *fds, int n, int timeout)
{
	bool any = false;
	for (int i = 0; i < n; i++) {
		any = any || fake(fds[i].fd) != nullptr;
	}
	if (!any) {
		return real->poll(fds, n, timeout);
	}
	// The server polls one connection at a time.
	int ready = 0;
	for (int i = 0; i < n; i++) {
		fake_conn *f = fake(fds[i].fd);
		fds[i].revents = 0;
		if (f == nullptr) {
			continue;
		}
		if (!f->open) {
			fds[i].revents = POLLNVAL;
		} else if ((fds[i].events & POLLIN) && f->pos < f->in.size()) {
			fds[i].revents = POLLIN | (fds[i].events & POLLOUT);
		} else if ((fds[i].events & POLLIN) && &fakes[kFuzzed] == f) {
			fds[i].revents = POLLHUP; // the fuzzed client is gone after its bytes
		} else {
			fds[i].revents = fds[i].events & POLLOUT;
		}
		ready += fds[i].revents != 0;
	}
	return ready;
}

int fake_read(int soc, void *buf, int n)
{
	fake_conn *f = fake(soc);
	if (f == nullptr) {
		return real->read(soc, buf, n);
	}
	if (n < 0 || !f->open) {
		return -1;
	}
	if (n == 0) {
		return 0;
	}
	size_t left = f->in.size() - f->pos;
	if (left < (size_t)n) {
		f->pos = f->in.size();
		return -1;
	}
	memcpy(buf, f->in.data() + f->pos, (size_t)n);
	f->pos += (size_t)n;
	return n;
}

// What the client has sent and the server has not taken, up to n.
int fake_recv(int soc, void *buf, int n)
{
	fake_conn *f = fake(soc);
	if (f == nullptr) {
		return real->recv(soc, buf, n);
	}
	if (n < 0 || !f->open) {
		return -1;
	}
	size_t left = f->in.size() - f->pos;
	size_t take = left < (size_t)n ? left : (size_t)n;
	if (take > 0) {
		memcpy(buf, f->in.data() + f->pos, take);
	}
	f->pos += take;
	return (int)take;
}

int fake_write(int soc, const void *buf, int n)
{
	fake_conn *f = fake(soc);
	if (f == nullptr) {
		return real->write(soc, buf, n);
	}
	if (n < 0 || !f->open) {
		return -1;
	}
	// Touch every byte: the sanitizers see what the server sends.
	uint8_t sum = 0;
	for (int i = 0; i < n; i++) {
		sum = (uint8_t)(sum + ((const uint8_t *)buf)[i]);
	}
	sink = sum;
	return n;
}

int fake_accept(int soc, void *addr, int *len)
{
	if (soc == listener && pending_accept >= 0) {
		int i = pending_accept;
		pending_accept = -1;
		fakes[i].open = true;
		return kFirstFake + i;
	}
	return real->accept(soc, addr, len);
}

int fake_close(int soc)
{
	fake_conn *f = fake(soc);
	if (f == nullptr) {
		return real->close(soc);
	}
	if (!f->open) {
		return -1;
	}
	f->open = false;
	return 0;
}

s_socket_api_t wrapper;

// Accepts fake i, feeds it bytes and serves them the way the poll loop
// would; the connection stays open unless the server dropped it. Returns
// the client's id, or -1.
int serve(int i, const uint8_t *data, size_t size, bool hang_up)
{
	fake_conn *f = &fakes[i];
	f->in.assign(data, data + size);
	f->pos = 0;
	pending_accept = i;
	int soc = kFirstFake + i;
	if (s_server_socket_listen_accept(listener) != 0) {
		f->open = false;
		return -1;
	}
	int id = s_server_socket_client_id(soc);
	// Bounded: each pass takes bytes or handles buffered requests, which
	// consume at least their codes.
	while (f->open && s_server_socket_client_id(soc) >= 0) {
		size_t before = f->pos;
		if (s_server_socket_listen_parse(soc) < 0) {
			// The poll loop's error callback.
			s_server_socket_listen_window_close(soc);
			break;
		}
		const s_server_conn_t *conn = server->client[id].conn;
		if (f->pos == before && (conn == nullptr || !conn->backlog)) {
			break;
		}
	}
	if (hang_up && s_server_socket_client_id(soc) >= 0) {
		s_server_socket_listen_window_close(soc);
	}
	return id;
}

void check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "server invariant broken: %s\n", what);
		abort();
	}
}

void check_server(void)
{
	check(s_server_matrix_dirty() == 0, "a matrix byte is left unassigned");
	bool seen[S_SERVER_CLIENTS_MAX] = {};
	bool end = false;
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX; pos++) {
		int id = server->pri[pos];
		if (id == -1) {
			end = true;
			continue;
		}
		check(!end, "hole in the stacking order");
		check(id >= 0 && id < S_SERVER_CLIENTS_MAX, "bad id in the stacking order");
		check(!seen[id], "id twice in the stacking order");
		seen[id] = true;
		check(server->id[id] == 1, "free id in the stacking order");
	}
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		check(server->client[id].soc != kFirstFake + kFuzzed, "slot keeps a closed socket");
	}
	check(s_pollfd_find(server->window, kFirstFake + kFuzzed) == nullptr,
	      "descriptor of a closed client left");
}

// Seeds: one well-formed conversation per request code.
std::vector<std::vector<uint8_t>> seeds()
{
	std::vector<WireBytes> all;
	auto add = [&](uint8_t mode) -> WireBytes & {
		all.emplace_back();
		all.back().v.push_back(mode);
		all.back().v.push_back(0);
		return all.back();
	};
	add(0)
	    .i32(REQ_DISPLAY)
	    .i32(REQ_NEW)
	    .i32(WINDOW_MAIN)
	    .i32(-1)
	    .rect(10, 10, 80, 60)
	    .i32(REQ_SHOW);
	add(1).i32(REQ_TITLE).i32(12).str("fuzzed title", true).i32(REQ_SHOW);
	add(2).i32(REQ_CONFIGURE).i32(~0x40).rect(20, 30, 100, 80).i32(1).i32(0);
	add(2).i32(REQ_CONFIGURE_NOFORM).i32(0x40).rect(-10, 200, 400, 10).i32(0).i32(1);
	{
		WireBytes &m = add(2)
				   .i32(REQ_PIXELS)
				   .i32(16)
				   .i32(15)
				   .i32(15)
				   .i32(4)
				   .i32(3)
				   .i32(25)
				   .addr(nullptr);
		for (int k = 0; k < 25; k++) {
			m.v.push_back((uint8_t)(k * 37));
		}
	}
	add(2).i32(REQ_EXPOSE).rect(0, 0, 320, 240).i32(REQ_FORMDRAW).i32(REQ_HIDE).i32(REQ_SHOW);
	add(2).i32(REQ_DESKTOP).i32(0).i32(REQ_DESKTOP).i32(1);
	add(0)
	    .i32(REQ_NEW)
	    .i32(WINDOW_TEMP | WINDOW_NOFORM)
	    .i32(1)
	    .rect(50, 50, 30, 40)
	    .i32(REQ_SHOW)
	    .i32(REQ_DESKTOP)
	    .i32(0);
	add(0)
	    .i32(REQ_NEW)
	    .i32(WINDOW_CHILD)
	    .i32(0)
	    .rect(0, 0, 10, 2)
	    .i32(REQ_SHOW)
	    .i32(REQ_TITLE)
	    .i32(0)
	    .str("", true);
	add(1).i32(4).i32(REQ_EVENT).i32(99).i32(-7).i32(REQ_CLOSE);
	add(0).i32(REQ_TITLE).i32(2000000000);
	add(1).i32(REQ_PIXELS).i32(16).i32(0).i32(0).i32(65536).i32(65536).i32(-1).addr(nullptr);
	add(2)
	    .i32(REQ_CONFIGURE_NOFORM)
	    .i32(0x40)
	    .rect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX)
	    .i32(1)
	    .i32(0);
	add(1)
	    .i32(REQ_CONFIGURE)
	    .i32(0)
	    .rect(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN)
	    .i32(0)
	    .i32(1)
	    .i32(REQ_SHOW);
	std::vector<std::vector<uint8_t>> out;
	for (const WireBytes &w : all) {
		out.push_back(w.v);
	}
	return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_write_seeds(*argc, *argv, seeds());
	fuzz_quiet_stdout();

	s_server_cfg_driver("headless");
	if (s_server_init() != 0) {
		fprintf(stderr, "server start-up failed\n");
		abort();
	}
	s_server_main_setup();
	// The loop never runs here: a quit must not block on a full wake-up pipe.
	fcntl(server->window->wake_soc, F_SETFL, O_NONBLOCK);

	real = s_socket_api;
	wrapper = *real;
	wrapper.poll = fake_poll;
	wrapper.read = fake_read;
	wrapper.write = fake_write;
	wrapper.recv = fake_recv;
	wrapper.send = fake_write;
	wrapper.accept = fake_accept;
	wrapper.close = fake_close;
	s_socket_api = &wrapper;

	s_pollfds_t *pfds = server->window->pollfds;
	for (int pos = 0; pos < pfds->list->count; pos++) {
		s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(pfds->list, pos);
		if (pfd->fd >= SOCKET_PIPE_FIRST) {
			listener = pfd->fd; // the only emulated socket so far
		}
	}
	check(listener >= 0, "no listener");

	// Bystanders that stay: a desktop below everything and a framed main
	// window, so parent ids, raises and window lists have targets.
	WireBytes desk;
	desk.i32(REQ_DISPLAY)
	    .i32(REQ_NEW)
	    .i32(WINDOW_MAIN | WINDOW_DESKTOP | WINDOW_NOFORM)
	    .i32(-1)
	    .rect(0, 0, 320, 240)
	    .i32(REQ_CONFIGURE_NOFORM)
	    .i32(0x40)
	    .rect(0, 0, 320, 240)
	    .i32(0)
	    .i32(-1)
	    .i32(REQ_TITLE)
	    .i32(7)
	    .str("desktop", true)
	    .i32(REQ_SHOW);
	WireBytes main;
	main.i32(REQ_DISPLAY)
	    .i32(REQ_NEW)
	    .i32(WINDOW_MAIN)
	    .i32(-1)
	    .rect(40, 40, 120, 90)
	    .i32(REQ_TITLE)
	    .i32(9)
	    .str("bystander", true)
	    .i32(REQ_SHOW);
	check(serve(1, desk.v.data(), desk.v.size(), false) == 0, "desktop bystander");
	check(serve(2, main.v.data(), main.v.size(), false) == 1, "main bystander");
	check_server();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Byte 0: the prefix (none, display + new, or that and show); byte 1:
	// the new window's kind.
	static const int kinds[][2] = {
	    {WINDOW_MAIN, -1},
	    {WINDOW_MAIN | WINDOW_NOFORM, -1},
	    {WINDOW_TEMP | WINDOW_NOFORM, 1},
	    {WINDOW_CHILD, 1},
	};
	WireBytes in;
	if (size >= 2) {
		int mode = data[0] % 3;
		const int *kind = kinds[data[1] % 4];
		if (mode >= 1) {
			in.i32(REQ_DISPLAY)
			    .i32(REQ_NEW)
			    .i32(kind[0])
			    .i32(kind[1])
			    .rect(30, 30, 60, 40);
		}
		if (mode == 2) {
			in.i32(REQ_SHOW);
		}
		data += 2;
		size -= 2;
	}
	in.raw(data, size);
	serve(kFuzzed, in.v.data(), in.v.size(), true);
	// A desktop's close request stops the server; the fuzzer keeps it going.
	server->window->running = 1;
	check_server();
	return 0;
}

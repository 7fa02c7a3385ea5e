// Feeds arbitrary bytes to a client window as the messages of its server.
// The window is the client library's own (connection, loop thread, event
// thread, handlers, tear-down); only its connection is a stand-in in the
// socket API that first answers REQ_DISPLAY and REQ_NEW the way the server
// does, then serves the fuzzed bytes and ends in a hang-up, and accepts
// every request the window writes. The display it describes is a screen
// and matrix of this program. Accepted outcomes: the window handles,
// ignores or stops on what it reads; a crash or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "fuzz/fuzz_support.h"

namespace
{

constexpr int kFake = 4100;    // the stand-in connection's socket number
constexpr int kCapture = 4101; // writes here are recorded (reply building)
constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::vector<uint16_t> screen(kWidth *kHeight);
std::vector<uint8_t> matrix(kWidth *kHeight);

// The connection is used by the window's loop thread and, for requests,
// by its event thread: one lock for its state.
std::mutex lock;
std::vector<uint8_t> in;
size_t pos = 0;
size_t replies_end = 0; // the answers are read as replies, never as messages
bool serving = false;	// the fuzzed messages flow once the window is up
bool is_open = false;
std::vector<uint8_t> captured;
const s_socket_api_t *real = nullptr;
s_socket_api_t wrapper;
volatile uint8_t sink;

int fake_socket(int domain, int type, int protocol)
{
	std::lock_guard<std::mutex> guard(lock);
	if (!is_open && !in.empty()) {
		is_open = true;
		return kFake;
	}
	return real->socket(domain, type, protocol);
}

int fake_connect(int soc, const void *addr, int len)
{
	return soc == kFake ? 0 : real->connect(soc, addr, len);
}

int fake_poll(struct pollfd *fds, int n, int timeout)
{
	int fake_at = -1;
	for (int i = 0; i < n; i++) {
		if (fds[i].fd == kFake) {
			fake_at = i;
		}
	}
	if (fake_at < 0) {
		return real->poll(fds, n, timeout);
	}
	short revents;
	{
		std::lock_guard<std::mutex> guard(lock);
		short ev = fds[fake_at].events;
		if (!is_open) {
			revents = POLLNVAL;
		} else if (pos < replies_end || !serving) {
			revents = (short)(ev & POLLOUT);
		} else if (pos < in.size()) {
			revents = (short)((ev & POLLIN) | (ev & POLLOUT));
		} else {
			revents = POLLHUP; // the server is gone after its bytes
		}
	}
	// The stand-in is always ready: the other descriptors only get a look.
	std::vector<struct pollfd> rest;
	std::vector<int> at;
	for (int i = 0; i < n; i++) {
		if (i != fake_at) {
			rest.push_back(fds[i]);
			at.push_back(i);
		}
	}
	int ready = rest.empty() ? 0 : real->poll(rest.data(), (int)rest.size(), 0);
	for (int i = 0; i < n; i++) {
		fds[i].revents = 0;
	}
	for (size_t k = 0; k < rest.size(); k++) {
		fds[at[k]].revents = rest[k].revents;
	}
	fds[fake_at].revents = revents;
	return (ready > 0 ? ready : 0) + (revents != 0);
}

int fake_read(int soc, void *buf, int n)
{
	if (soc != kFake) {
		return real->read(soc, buf, n);
	}
	std::lock_guard<std::mutex> guard(lock);
	if (!is_open || n < 0) {
		return -1;
	}
	if (n == 0) {
		return 0;
	}
	if (in.size() - pos < (size_t)n) {
		pos = in.size();
		return -1;
	}
	memcpy(buf, in.data() + pos, (size_t)n);
	pos += (size_t)n;
	return n;
}

int fake_write(int soc, const void *buf, int n)
{
	if (soc == kCapture) {
		captured.insert(captured.end(), (const uint8_t *)buf, (const uint8_t *)buf + n);
		return n;
	}
	if (soc != kFake) {
		return real->write(soc, buf, n);
	}
	std::lock_guard<std::mutex> guard(lock);
	if (!is_open || n < 0) {
		return -1;
	}
	uint8_t sum = 0;
	for (int i = 0; i < n; i++) {
		sum = (uint8_t)(sum + ((const uint8_t *)buf)[i]);
	}
	sink = sum;
	return n;
}

int fake_close(int soc)
{
	if (soc != kFake) {
		return real->close(soc);
	}
	std::lock_guard<std::mutex> guard(lock);
	is_open = false;
	return 0;
}

// The server's answers to REQ_DISPLAY and REQ_NEW, written by the codec.
std::vector<uint8_t> replies(int type)
{
	s_surface_t s{};
	s.bytesperpixel = 2;
	s.bitsperpixel = 16;
	s.colors = 65536;
	s.green_offset = 5;
	s.red_offset = 11;
	s.blue_length = 5;
	s.green_length = 6;
	s.red_length = 5;
	s.screen_buf = (uint8_t *)screen.data();
	s.matrix = matrix.data();
	s.screen_mem_size = kWidth * kHeight * 2;
	s.screen_width = kWidth;
	s.screen_pitch = kWidth;
	s.screen_height = kHeight;
	captured.clear();
	s_protocol_write_display(kCapture, &s, 0, "/dev/fake", "fake");
	int frame = (type & WINDOW_NOFORM) ? 0 : 1;
	s_protocol_new_reply_t r = {{20 + 3 * frame, 20 + 21 * frame, 100, 80},
				    {20, 20, 100 + 6 * frame, 80 + 24 * frame}};
	s_protocol_write_new_reply(kCapture, &r);
	return captured;
}

void on_press(s_window_t *, s_event_t *, s_handler_t *)
{
}

// One message of each kind a server sends.
std::vector<std::vector<uint8_t>> seeds()
{
	auto i32 = [](std::vector<uint8_t> &v, std::initializer_list<int32_t> xs) {
		for (int32_t x : xs) {
			uint8_t b[4];
			memcpy(b, &x, 4);
			v.insert(v.end(), b, b + 4);
		}
	};
	std::vector<std::vector<uint8_t>> out(5, std::vector<uint8_t>{0});
	i32(out[0],
	    {REQ_EXPOSE, 20, 20, 100, 80, 20, 20, 100, 80, 0, 20, 20, 50, 50, 320, 320, 240});
	i32(out[1], {REQ_EVENT, EVENT_POINTER | POINTER_PRESSED, 30, 30, 1, 0, 1, 0, 0, 30, 30, 1,
		     0, 0, 0, 0});
	i32(out[2], {REQ_EVENT, EVENT_KEY | KEY_PRESSED, 'a', 30, 30, 30});
	out[2].resize(out[2].size() + 744, 0);
	i32(out[3], {REQ_DESKTOP, 2, 0, 0, 3});
	out[3].insert(out[3].end(), {'a', 'b', 'c'});
	i32(out[3], {1, 1, 0});
	i32(out[4], {REQ_EXPOSE, 0, 0, 1, 1, 0, 0, 1, 1, -1, 0, 0, 0, 0, 320, 320, 240, REQ_CLOSE});
	return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_write_seeds(*argc, *argv, seeds());
	fuzz_quiet_stdout();
	if (s_socket_api_init() != 0) {
		abort();
	}
	real = s_socket_api;
	wrapper = *real;
	wrapper.socket = fake_socket;
	wrapper.connect = fake_connect;
	wrapper.poll = fake_poll;
	wrapper.read = fake_read;
	wrapper.write = fake_write;
	wrapper.close = fake_close;
	s_socket_api = &wrapper;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Byte 0 picks the window's kind; the rest is what the server says.
	int type = (size > 0 && (data[0] & 1)) ? WINDOW_MAIN : (WINDOW_MAIN | WINDOW_NOFORM);
	if (size > 0) {
		data++;
		size--;
	}
	// The window owns every pixel, so its drawing reaches the screen.
	memset(matrix.data(), 0, matrix.size());
	{
		std::lock_guard<std::mutex> guard(lock);
		in = replies(type);
		replies_end = in.size();
		serving = false;
		in.insert(in.end(), data, data + size);
		pos = 0;
		is_open = false;
	}
	s_window_t *w = nullptr;
	if (s_client_init(&w) != 0) {
		return 0;
	}
	if (s_window_new(w, type, nullptr) == 0 &&
	    s_window_set_geometry(w, WINDOW_NOFORM, 20, 20, 100, 80) == 0) {
		// A handler so that pointer events reach the matching code.
		s_handler_t *h;
		s_handler_init(&h);
		h->type = HANDLER_POINTER;
		h->mouse.x = 0;
		h->mouse.y = 0;
		h->mouse.w = 50;
		h->mouse.h = 50;
		h->mouse.on_press = on_press;
		h->mouse.on_click = on_press;
		h->mouse.button = 1;
		s_handler_add(w, h);
		s_window_show(w);
	}
	{
		std::lock_guard<std::mutex> guard(lock);
		serving = true;
	}
	// Runs until the bytes are used up (hang-up) or a close arrives, then
	// tears the window down.
	s_client_main(w);
	std::lock_guard<std::mutex> guard(lock);
	in.clear();
	is_open = false;
	return 0;
}

// End-to-end test support: the real server running on a thread with the
// headless driver, and a raw protocol client that talks to it over the
// emulated sockets.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "lib/event.h"
#include "lib/protocol.h"
#include "lib/rect.h"
#include "lib/surface.h"

// Starts the server (s_server_init, the setup main does, then the loop) on
// its own thread; the destructor stops it and releases everything. Only one
// may exist at a time: the server record is process-wide. Client windows
// must be gone before the harness stops.
class ServerHarness
{
      public:
	// With real_deadlines the server drops stalling clients after its named
	// deadlines; without, after generous ones, so that a test's own client
	// that a loaded machine holds up for a moment is not taken for one.
	// With checks, every update from start-up on verifies that it left the
	// matrix whole and shared (fatal if not); benchmarks measure the server
	// as it ships, without them.
	explicit ServerHarness(const char *driver = "headless", bool real_deadlines = false,
			       bool checks = true);
	~ServerHarness();
	ServerHarness(const ServerHarness &) = delete;
	ServerHarness &operator=(const ServerHarness &) = delete;

	// True once start-up succeeded and the loop runs.
	bool started() const
	{
		return started_;
	}
	// Runs fn on the server thread between two loop passes and waits for it;
	// false when the server is not running or did not get to it in time.
	bool run(const std::function<void()> &fn);
	// Returns once everything the server could read before the call (input,
	// connections, requests) has been handled, and the messages that caused
	// have been written to the clients.
	bool sync();
	// Waits (bounded) until the loop has ended on its own; true if it did.
	bool wait_stopped();
	// Asks the loop to end and joins the server thread. Idempotent.
	void stop();

	// Pointer and key input through the headless driver, then sync.
	bool mouse(int x, int y, int buttons);
	bool key(int state, int keycode);
	// Moves to (x, y), presses button there and releases it: a click.
	bool click(int x, int y, int button = 1);

	// A copy of the whole framebuffer, taken on the server thread.
	std::vector<uint16_t> capture();
	// A matrix byte, read on the server thread.
	int matrix_at(int x, int y);

      private:
	static int call_in(struct s_window_s *window, int fd);
	static int call_close(struct s_window_s *window, int fd);
	static int call_prepare(struct s_window_s *window, int fd, int *timeout);
	void body();

	std::thread thread_;
	std::mutex lock_;
	std::condition_variable cond_;
	std::deque<std::function<void()>> calls_;
	unsigned long done_ = 0;       // calls finished
	unsigned long queued_ = 0;     // calls queued
	unsigned long sync_asked_ = 0; // syncs begun
	unsigned long sync_done_ = 0;  // syncs that found the server with nothing to do
	bool ready_ = false;	       // start-up finished, one way or the other
	bool started_ = false;
	bool ended_ = false; // the loop has returned
	int call_wfd_ = -1;
	const char *driver_;
	bool real_deadlines_;
	bool checks_;
};

// One message from the server as the raw client read it.
struct ServerMessage {
	int code = 0;
	s_protocol_expose_t expose{};
	int event_type = 0;
	s_mouse_t mouse{};
	s_key_t key{};
	struct Entry {
		int id;
		int pri;
		std::string title;
	};
	std::vector<Entry> desktop;
};

// The display description of a REQ_DISPLAY reply.
struct DisplayInfo {
	s_surface_t surface{};
	int id = -1;
	std::string device;
	std::string driver;
};

// A client connection made with the socket API only, so a test controls
// every byte that goes over the wire. Not thread-safe; use it from one thread.
class RawClient
{
      public:
	RawClient();
	~RawClient();
	RawClient(const RawClient &) = delete;
	RawClient &operator=(const RawClient &) = delete;

	bool connected() const
	{
		return soc_ >= 0;
	}
	int soc() const
	{
		return soc_;
	}
	void close();

	// Sends a code without payload, or with one int / one rectangle.
	bool send(int code);
	bool send_int(int code, int value);
	bool send_rect(int code, const s_rect_t &rect);
	bool send_title(const char *title);
	bool send_configure(int code, int form, const s_rect_t &rect, int resizeable,
			    int always_on_top);
	bool send_pixels(int x, int y, int w, int h, const std::vector<uint8_t> &pixels);
	// REQ_NEW with its reply.
	bool create(int type, int parent, const s_rect_t &buf, s_protocol_new_reply_t *reply);

	// REQ_DISPLAY with its reply; the caller makes sure no server message is
	// waiting (replies carry no code to tell them apart).
	bool display(DisplayInfo *info);
	// The server messages waiting now (after ServerHarness::sync, every one
	// the server has sent so far).
	std::vector<ServerMessage> drain();

	// The next server message, waiting at most timeout_ms; false on time-out
	// or a broken connection.
	bool next(ServerMessage *msg, int timeout_ms = 10000);
	// True when the server closes the connection within timeout_ms.
	bool wait_hangup(int timeout_ms = 10000);

      private:
	bool read_message(int code, ServerMessage *msg);
	int soc_ = -1;
};

// Rectangle comparison for assertions.
bool operator==(const s_rect_t &a, const s_rect_t &b);
std::string rect_str(const s_rect_t &r);

/*
 * Runs the server on its own thread and lets a test thread steer it through a pipe whose read end
 * sits in the server's own poll list. run() queues a function and sync() takes a ticket, both
 * under lock_, and each writes one byte to wake the loop. On the server thread call_in() executes
 * queued functions and call_prepare() answers syncs once nothing is left to do; cond_ then wakes
 * the waiting test. RawClient is the other end: it writes requests to the socket and reads replies
 * and messages in the order they arrive.
 */
#include "tests/support/server_harness.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/list.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "server/conn.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/single.h"
#include "server/video/headless/headless.h"

namespace
{

// Generous bound for anything the server has to do for a test.
constexpr auto kWait = std::chrono::seconds(20);

// The poll callbacks receive only a window and a descriptor, so they reach the harness through
// this pointer.
ServerHarness *current = nullptr;

// Whether the server has work it could do now: a descriptor other than the
// harness's own that polls ready, or a connection with requests or a drop
// left for a later pass (a passed deadline among them). Runs on the server
// thread between two passes, with the descriptor list locked.
bool server_busy(s_pollfd_cb_t harness_in)
{
	std::vector<struct pollfd> fds;
	s_pollfds_t *pfds = server->window->pollfds;
	for (int pos = 0; pos < pfds->list->count; pos++) {
		s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(pfds->list, pos);
		// The harness's pipe is told apart by its callback. The byte that asked for the sync may
		// still be unread there and is no work of the server's.
		if (pfd->in != harness_in) {
			fds.push_back({pfd->fd, POLLIN, 0});
		}
	}
	// A timeout of 0 only looks and never waits. Errors and hang-ups show in revents too, although
	// only POLLIN was asked for.
	if (s_socket_api_poll(fds.data(), (int)fds.size(), 0) > 0) {
		for (const struct pollfd &p : fds) {
			if (p.revents != 0) {
				return true;
			}
		}
	}
	int64_t now = s_gettimeofday();
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		const s_server_conn_t *conn = server->client[id].conn;
		if (conn != nullptr && (conn->backlog || conn->doomed ||
					s_server_conn_expired(conn, now) != S_SERVER_CONN_OK)) {
			return true;
		}
	}
	return false;
}

} // namespace

// Waits until body() reports the outcome of start-up. A failed start sets ready_ as well, so the
// wait ends early and the test has to ask started() before it goes on.
ServerHarness::ServerHarness(const char *driver, bool real_deadlines, bool checks)
    : driver_(driver), real_deadlines_(real_deadlines), checks_(checks)
{
	current = this;
	thread_ = std::thread([this] { body(); });
	std::unique_lock<std::mutex> guard(lock_);
	if (!cond_.wait_for(guard, kWait, [this] { return ready_; })) {
		return;
	}
}

ServerHarness::~ServerHarness()
{
	// The thread must be joined before current is cleared, since the callbacks use the pointer
	// without checking it.
	stop();
	current = nullptr;
}

void ServerHarness::body()
{
	// Before the theme load the matrix holds whatever its allocation held.
	s_server_matrix_debug = 0;
	// At 60000 ms these outlast the 20 s of kWait, so a single bounded wait gives up before a slow
	// client is dropped.
	constexpr int kGenerous = 60000;
	s_server_conn_request_ms = real_deadlines_ ? S_SERVER_REQUEST_MS : kGenerous;
	s_server_conn_output_ms = real_deadlines_ ? S_SERVER_OUTPUT_MS : kGenerous;
	s_server_conn_handshake_ms = real_deadlines_ ? S_SERVER_HANDSHAKE_MS : kGenerous;
	s_server_cfg_driver(driver_);
	int rc = s_server_init();
	s_server_cfg_driver(nullptr);
	if (rc != 0) {
		// A failed start-up leaves only the record; the program would exit.
		s_free(server);
		server = nullptr;
		// Setting ended_ along with ready_ makes run() and sync() refuse at once and leaves stop()
		// with only the join to do.
		std::lock_guard<std::mutex> guard(lock_);
		ready_ = true;
		ended_ = true;
		cond_.notify_all();
		return;
	}
	s_server_main_setup();
	// From the theme load's full refresh on, every update of every end-to-end
	// test checks that it leaves no matrix byte unassigned.
	s_server_matrix_debug = checks_ ? 1 : 0;

	int fds[2];
	// Without a pipe started_ stays false: the loop is skipped and the server is shut down again
	// below.
	if (pipe(fds) == 0) {
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = fds[0];
		pfd->in = call_in;
		pfd->close = call_close;
		pfd->prepare = call_prepare;
		s_pollfd_add(server->window, pfd);
		std::lock_guard<std::mutex> guard(lock_);
		call_wfd_ = fds[1];
		started_ = true;
	}
	{
		std::lock_guard<std::mutex> guard(lock_);
		ready_ = true;
		cond_.notify_all();
	}
	if (started_) {
		s_server_main_loop();
		// As the program does: the launched applications end first.
		s_server_single_stop();
	}
	s_server_matrix_debug = 0;
	s_server_uninit();
	// The record outlives the shutdown by design; the next start makes a new
	// one, so the tests release the old.
	s_free(server);
	server = nullptr;

	std::lock_guard<std::mutex> guard(lock_);
	ended_ = true;
	started_ = false;
	cond_.notify_all();
}

// Takes one byte and at most one function per call. A byte written by sync() can find the queue
// empty, or can fetch a function early whose own byte then finds nothing; neither is an error.
int ServerHarness::call_in(s_window_s *, int fd)
{
	char byte;
	if (read(fd, &byte, 1) != 1) {
		return -1;
	}
	ServerHarness *h = current;
	std::function<void()> fn;
	{
		std::lock_guard<std::mutex> guard(h->lock_);
		if (h->calls_.empty()) {
			return 0;
		}
		fn = std::move(h->calls_.front());
		h->calls_.pop_front();
	}
	// lock_ is free while fn runs, so other threads can go on queueing. done_ rises only
	// afterwards, which is what releases the caller of run().
	fn();
	std::lock_guard<std::mutex> guard(h->lock_);
	h->done_++;
	h->cond_.notify_all();
	return 0;
}

// Both ends are closed under lock_, and the -1 makes later calls of run() and sync() return false
// instead of writing to a closed descriptor.
int ServerHarness::call_close(s_window_s *, int fd)
{
	ServerHarness *h = current;
	std::lock_guard<std::mutex> guard(h->lock_);
	close(fd);
	close(h->call_wfd_);
	h->call_wfd_ = -1;
	return 0;
}

// Functions finish in queue order, so a count is enough to recognise one's own: the third call
// gets ticket 3 and returns when done_ reaches 3. fn must not call run() or sync() itself, because
// the server thread would then wait for itself until the time is up.
bool ServerHarness::run(const std::function<void()> &fn)
{
	std::unique_lock<std::mutex> guard(lock_);
	if (!started_ || ended_ || call_wfd_ < 0) {
		return false;
	}
	calls_.push_back(fn);
	unsigned long ticket = ++queued_;
	char byte = 0;
	// The lock is still held, so the entry taken back after a failed write is surely the one just
	// added, and call_close() cannot close the pipe in between.
	if (write(call_wfd_, &byte, 1) != 1) {
		calls_.pop_back();
		queued_--;
		return false;
	}
	// The wait also ends when the server does; the second test of done_ tells whether fn really
	// ran.
	return cond_.wait_for(guard, kWait, [&] { return done_ >= ticket || ended_; }) &&
	       done_ >= ticket;
}

bool ServerHarness::sync()
{
	// Between two passes the server looks whether anything is left to do;
	// the sync ends at the first look that finds nothing. The byte only
	// makes the loop take a pass.
	std::unique_lock<std::mutex> guard(lock_);
	if (!started_ || ended_ || call_wfd_ < 0) {
		return false;
	}
	unsigned long ticket = ++sync_asked_;
	char byte = 0;
	if (write(call_wfd_, &byte, 1) != 1) {
		return false;
	}
	// One idle look answers every ticket issued before it: with sync_done_ at 1 and sync_asked_ at
	// 3, tickets 2 and 3 are released together.
	return cond_.wait_for(guard, kWait, [&] { return sync_done_ >= ticket || ended_; }) &&
	       sync_done_ >= ticket;
}

int ServerHarness::call_prepare(s_window_s *, int, int *timeout)
{
	ServerHarness *h = current;
	unsigned long asked;
	{
		std::lock_guard<std::mutex> guard(h->lock_);
		// The ticket is read before the look at the server. A sync begun during that look is not
		// covered by it and waits for the next one, which is why asked, not sync_asked_, is stored
		// at the end.
		asked = h->sync_asked_;
		if (asked == h->sync_done_) {
			return POLLIN;
		}
	}
	// A timeout of -1 or 500 becomes 1, while 0 and 1 stay as they are.
	if (server_busy(call_in)) {
		// Look again soon, whether or not anything wakes the loop.
		if (*timeout < 0 || *timeout > 1) {
			*timeout = 1;
		}
		return POLLIN;
	}
	std::lock_guard<std::mutex> guard(h->lock_);
	h->sync_done_ = asked;
	h->cond_.notify_all();
	return POLLIN;
}

// body() sets ended_ as its last step, so true also means that the shutdown is complete and the
// record freed. After stop() the thread is no longer joinable and the answer is true at once.
bool ServerHarness::wait_stopped()
{
	std::unique_lock<std::mutex> guard(lock_);
	return cond_.wait_for(guard, kWait, [this] { return ended_ || !thread_.joinable(); });
}

// The quit request goes through run() because the server record belongs to the server thread.
// join() then waits for the rest of body(), shutdown included, and makes a second call return
// early.
void ServerHarness::stop()
{
	if (!thread_.joinable()) {
		return;
	}
	bool ended;
	{
		std::lock_guard<std::mutex> guard(lock_);
		ended = ended_;
	}
	if (!ended) {
		run([] { s_server_quit(server->window); });
	}
	thread_.join();
}

bool ServerHarness::mouse(int x, int y, int buttons)
{
	return s_video_headless_mouse(x, y, buttons) == 0 && sync();
}

bool ServerHarness::key(int state, int keycode)
{
	return s_video_headless_key(state, keycode, keycode, keycode, 0) == 0 && sync();
}

// Each step is synced before the next, so the server has handled the move before the press and the
// press before the release.
bool ServerHarness::click(int x, int y, int button)
{
	return mouse(x, y, 0) && mouse(x, y, button) && mouse(x, y, 0);
}

// The buffer starts at full screen size and is cut to the number of pixels copied; if the server
// is not running that is 0 and the result is empty.
std::vector<uint16_t> ServerHarness::capture()
{
	std::vector<uint16_t> pixels(VIDEO_WIDTH * VIDEO_HEIGHT);
	int n = 0;
	run([&] { n = s_video_headless_capture(pixels.data(), (int)pixels.size()); });
	pixels.resize(n);
	return pixels;
}

// Returns -1 for a point outside the surface or a server that is not running, which no matrix byte
// (0 to 255) can equal. On a surface 320 wide, (230, 40) is byte 40 * 320 + 230 = 13030.
int ServerHarness::matrix_at(int x, int y)
{
	int value = -1;
	run([&] {
		s_surface_t *s = server->window->surface;
		if (x >= 0 && y >= 0 && x < s->width && y < s->height) {
			value = s->matrix[y * s->width + x];
		}
	});
	return value;
}

// Any failure leaves soc_ at -1, which connected() reports.
RawClient::RawClient()
{
	int soc = s_socket_api_socket(1, 1, 0);
	if (soc < 0) {
		return;
	}
	s_socket_addr_t addr{};
	addr.family = SOCKET_FAMILY_UNIX;
	// addr was zeroed, so copying at most one byte less than the array keeps the path terminated.
	strncpy(addr.path, SOCKET_PIPE_PATH, sizeof(addr.path) - 1);
	if (s_socket_api_connect(soc, &addr, sizeof(addr)) != 0) {
		s_socket_api_close(soc);
		return;
	}
	soc_ = soc;
}

RawClient::~RawClient()
{
	close();
}

void RawClient::close()
{
	if (soc_ >= 0) {
		s_socket_api_close(soc_);
		soc_ = -1;
	}
}

bool RawClient::send(int code)
{
	return s_protocol_write_code(soc_, code) == 0;
}

bool RawClient::send_int(int code, int value)
{
	return send(code) && s_protocol_write_int(soc_, value) == 0;
}

bool RawClient::send_rect(int code, const s_rect_t &rect)
{
	return send(code) && s_protocol_write_rect(soc_, &rect) == 0;
}

bool RawClient::send_title(const char *title)
{
	return send(REQ_TITLE) && s_protocol_write_title(soc_, title) == 0;
}

bool RawClient::send_configure(int code, int form, const s_rect_t &rect, int resizeable,
			       int always_on_top)
{
	s_protocol_configure_t msg = {form, rect, resizeable, always_on_top};
	return send(code) && s_protocol_write_configure(soc_, &msg) == 0;
}

// The length sent is that of the vector, not one computed from w and h, so a test can announce a
// box with too little data.
bool RawClient::send_pixels(int x, int y, int w, int h, const std::vector<uint8_t> &pixels)
{
	s_putbox_t box = {16, x, y, w, h, (int)pixels.size(), (uint8_t *)pixels.data()};
	return send(REQ_PIXELS) && s_protocol_write_pixels(soc_, &box) == 0;
}

// The reply is read straight after the request, so no server message may be waiting in front of
// it.
bool RawClient::create(int type, int parent, const s_rect_t &buf, s_protocol_new_reply_t *reply)
{
	s_protocol_new_t msg = {type, parent, buf};
	return send(REQ_NEW) && s_protocol_write_new(soc_, &msg) == 0 &&
	       s_protocol_read_new_reply(soc_, reply) == 0;
}

bool RawClient::display(DisplayInfo *info)
{
	// If sending fails the read is skipped; the null pointers then turn into empty strings.
	char *device = nullptr;
	char *driver = nullptr;
	bool ok = send(REQ_DISPLAY) &&
		  s_protocol_read_display(soc_, &info->surface, &info->id, &device, &driver) == 0;
	info->device = device ? device : "";
	info->driver = driver ? driver : "";
	s_free(device);
	s_free(driver);
	return ok;
}

// Each case has to consume exactly the payload of its code, or the next code would be read from
// the middle of this message.
bool RawClient::read_message(int code, ServerMessage *msg)
{
	msg->code = code;
	switch (code) {
	case REQ_CLOSE:
		return true;
	case REQ_EXPOSE:
		return s_protocol_read_expose(soc_, &msg->expose) == 0;
	case REQ_EVENT: {
		// The decoder fills msg directly through these two pointers; only the type has to be
		// copied afterwards.
		s_event_t event{};
		event.mouse = &msg->mouse;
		event.key = &msg->key;
		bool ok = s_protocol_read_event(soc_, &event) == 0;
		msg->event_type = event.type;
		return ok;
	}
	case REQ_DESKTOP: {
		int count;
		if (s_protocol_read_int(soc_, &count) != 0 || count < 0) {
			return false;
		}
		for (int i = 0; i < count; i++) {
			// Zeroed so that title is null if the read fails before setting it. The title is
			// copied into msg and freed here on both paths.
			s_desktop_client_t entry{};
			if (s_protocol_read_desktop_entry(soc_, &entry) != 0) {
				s_free(entry.title);
				return false;
			}
			msg->desktop.push_back(
			    {entry.id, entry.pri, entry.title ? entry.title : ""});
			s_free(entry.title);
		}
		return true;
	}
	default:
		// Any other code carries nothing.
		return true;
	}
}

// Only a bare POLLIN counts: if a hang-up is reported with it, the result is false even when bytes
// remain. timeout_ms bounds the poll, not the reads after it.
bool RawClient::next(ServerMessage *msg, int timeout_ms)
{
	struct pollfd p = {soc_, POLLIN, 0};
	if (soc_ < 0 || s_socket_api_poll(&p, 1, timeout_ms) <= 0 || p.revents != POLLIN) {
		return false;
	}
	int code;
	if (s_protocol_read_code(soc_, &code) != 0) {
		return false;
	}
	*msg = ServerMessage{};
	return read_message(code, msg);
}

std::vector<ServerMessage> RawClient::drain()
{
	std::vector<ServerMessage> out;
	ServerMessage msg;
	// next() resets msg before filling it, so one message's desktop list does not carry over into
	// the next.
	while (next(&msg, 0)) {
		out.push_back(msg);
	}
	return out;
}

// poll reports these conditions without being asked. Unread data ends the single poll early with
// POLLIN alone and gives false, so messages have to be read first.
bool RawClient::wait_hangup(int timeout_ms)
{
	struct pollfd p = {soc_, POLLIN, 0};
	if (soc_ < 0) {
		return false;
	}
	int rc = s_socket_api_poll(&p, 1, timeout_ms);
	return rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

bool operator==(const s_rect_t &a, const s_rect_t &b)
{
	return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string rect_str(const s_rect_t &r)
{
	return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
	       ", " + std::to_string(r.h) + ")";
}

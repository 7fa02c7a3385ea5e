// Window requests and server messages as seen from the server's end of a
// connected emulated socket pair: what bytes arrive, what the client stores
// and which events it queues.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/socket.h"
#include "lib/socket_api.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "server/server.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wire_bytes.h"

namespace
{

// A client window record connected to a fake server end; the window's loop
// is not running, so the test drives s_socket_listen_parse itself.
class WindowRequests : public ::testing::Test
{
      protected:
	// SetUp runs the client's connect on its own thread so that it can overlap with the accept
	// made here, whichever side has to wait for the other. The listener exists before the thread
	// starts, so the connect has something to reach.
	void SetUp() override
	{
		ASSERT_EQ(s_socket_api_init(), 0);
		listener_ = s_server_socket_init_pipe();
		window_ = make_window();

		int init = -1;
		std::thread client([&] { init = s_socket_init(window_); });
		struct pollfd pfd = {listener_, POLLIN, 0};
		// The wait ends after 10 seconds. On a timeout server_ keeps its -1 and the ASSERT_GE
		// below fails the test.
		int ready = s_socket_api_poll(&pfd, 1, 10000);
		if (ready > 0) {
			char addr[44];
			int len = sizeof(addr);
			server_ = s_socket_api_accept(listener_, addr, &len);
		}
		// The join comes before the ASSERTs because a failed ASSERT returns from SetUp at once,
		// and destroying a thread that is still joinable ends the whole process. It also makes
		// init readable here.
		client.join();
		ASSERT_EQ(init, 0);
		ASSERT_GE(server_, 0);
		// Requests are refused with -1 while running is 0, so the flag must be set before a test
		// sends anything.
		window_->running = 1;
	}

	// TearDown also runs after a failed ASSERT in SetUp, when the window may still be null and the
	// server end still -1. A test that closes server_ itself must set it back to -1 so that it is
	// not closed twice.
	void TearDown() override
	{
		if (window_ != nullptr)
			free_window(window_);
		if (server_ >= 0)
			s_socket_api_close(server_);
		s_socket_api_close(listener_);
		s_socket_api_uninit();
	}

	// Builds by hand the state the requests need. Everything not set here is zero from s_calloc,
	// including the surface's width, height and screen_pitch, and several tests rely on those
	// zeros.
	static s_window_t *make_window()
	{
		s_window_t *w = s_window_alloc();
		w->client = (s_client_t *)s_calloc(1, sizeof(s_client_t));
		w->client->id = -1;
		w->client->pri = -1;
		w->client->resizeable = 1;
		w->surface = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
		w->surface->window = w;
		// The surface points at the client's id instead of holding a copy, so a test that assigns
		// client->id changes what both records see. The client must therefore live as long as the
		// surface.
		w->surface->id = &w->client->id;
		w->surface->bytesperpixel = 2;
		w->surface->screen_width = 320;
		w->surface->screen_height = 240;
		EXPECT_EQ(s_pollfds_init(w), 0);
		EXPECT_EQ(s_eventq_init(w), 0);
		s_event_init(&w->event);
		return w;
	}

	// Frees the surface's back buffer and the client's strings with s_free. A test that lends the
	// surface memory of its own must set backbuf to null again before this runs.
	static void free_window(s_window_t *w)
	{
		s_pollfds_uninit(w);
		s_eventq_uninit(w);
		s_event_uninit(w->event);
		s_free(w->surface->backbuf);
		s_free(w->surface);
		s_free(w->client->title);
		s_free(w->client->device);
		s_free(w->client->driver);
		s_free(w->client);
		s_free(w);
	}

	// The next n bytes the server end receives.
	std::vector<uint8_t> take(size_t n)
	{
		// A short or failed read gives an empty vector, so it shows up as a mismatch against the
		// expected bytes instead of as a half-filled buffer. A request for 0 bytes does not touch
		// the socket.
		std::vector<uint8_t> b(n);
		if (n > 0 && s_socket_api_read(server_, b.data(), (int)n) != (int)n)
			b.clear();
		return b;
	}

	// Whether anything more has arrived at the server end.
	bool pending()
	{
		// The timeout of 0 makes this a snapshot: it sees what has arrived by now and does not
		// wait for more. POLLIN is tested separately because poll also returns a positive count
		// for a hang-up or an error.
		struct pollfd pfd = {server_, POLLIN, 0};
		return s_socket_api_poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
	}

	// Plays the server's part of a request with a reply on its own thread
	// while the client blocks in the request.
	int with_reply(size_t request_size, const std::function<void()> &reply,
		       const std::function<int()> &call, std::vector<uint8_t> *request)
	{
		// The server thread reads the whole request before it replies, which keeps the order of a
		// real exchange, while the call blocks on the test's own thread. Joining before the return
		// means *request is complete when the caller compares it.
		std::thread server([&] {
			*request = take(request_size);
			reply();
		});
		int r = call();
		server.join();
		return r;
	}

	// Sends a server -> client message and lets the client handle it.
	int deliver(const std::function<void()> &message)
	{
		// The message is written in full before the client parses it, both on this thread, so it
		// has to fit in the connection's buffer. The result is that of s_socket_listen_parse.
		message();
		return s_socket_listen_parse(window_, window_->soc);
	}

	// The next queued event (null when the queue is empty); the caller frees it.
	s_event_t *next_event()
	{
		s_event_t *e = nullptr;
		if (s_eventq_get(window_, &e) != 0)
			return nullptr;
		return e;
	}

	int listener_ = -1;
	int server_ = -1;
	s_window_t *window_ = nullptr;
};

// One request and the bytes it must put on the wire. The bytes come from a function, which the
// test calls after the request has been made.
struct SimpleCase {
	std::string name;
	std::function<int(s_window_t *)> call;
	std::function<std::vector<uint8_t>()> bytes;
};

TEST_F(WindowRequests, EachCallSendsExactlyItsMessage)
{
	// Static so that the captureless lambdas below can name it, and so that its address, which is
	// part of the pixels message, is the same in the call and in the expected bytes.
	static uint8_t pixels[3] = {1, 2, 3};
	const std::vector<SimpleCase> cases = {
	    {"show", [](s_window_t *w) { return s_window_show(w); },
	     [] { return WireBytes().i32(REQ_SHOW).v; }},
	    {"hide", [](s_window_t *w) { return s_window_hide(w); },
	     [] { return WireBytes().i32(REQ_HIDE).v; }},
	    {"form draw", [](s_window_t *w) { return s_window_form_draw(w); },
	     [] { return WireBytes().i32(REQ_FORMDRAW).v; }},
	    {"geometry with form, larger than the screen",
	     [](s_window_t *w) { return s_window_set_geometry(w, 0, 60, 60, 400, 300); },
	     [] {
		     // With a frame the code is REQ_CONFIGURE and the next int is -65, the bitwise
		     // complement of the 64 sent in the frameless cases. The 400x300 size goes out uncut
		     // although the screen is 320x240. The last two ints are resizeable and always_on_top,
		     // here the 1 and 0 set by the loop.
		     return WireBytes()
			 .i32(REQ_CONFIGURE)
			 .i32(-65)
			 .rect(60, 60, 400, 300)
			 .i32(1)
			 .i32(0)
			 .v;
	     }},
	    {"geometry without form",
	     [](s_window_t *w) { return s_window_set_geometry(w, WINDOW_NOFORM, 1, 2, 3, 4); },
	     [] {
		     return WireBytes()
			 .i32(REQ_CONFIGURE_NOFORM)
			 .i32(64)
			 .rect(1, 2, 3, 4)
			 .i32(1)
			 .i32(0)
			 .v;
	     }},
	    {"not resizeable", [](s_window_t *w) { return s_window_set_resizeable(w, 0); },
	     [] {
		     // Changing one property sends the complete configure message, so the stored rectangle
		     // {5, 6, 7, 8} and always_on_top travel along and just the resizeable field differs.
		     return WireBytes()
			 .i32(REQ_CONFIGURE_NOFORM)
			 .i32(64)
			 .rect(5, 6, 7, 8)
			 .i32(0)
			 .i32(0)
			 .v;
	     }},
	    {"always below", [](s_window_t *w) { return s_window_set_always_on_top(w, -1); },
	     [] {
		     return WireBytes()
			 .i32(REQ_CONFIGURE_NOFORM)
			 .i32(64)
			 .rect(5, 6, 7, 8)
			 .i32(1)
			 .i32(-1)
			 .v;
	     }},
	    {"title", [](s_window_t *w) { return s_window_set_title(w, "Demo - Simple %d", 5); },
	     [] { return WireBytes().i32(REQ_TITLE).i32(15).raw("Demo - Simple 5", 16).v; }},
	    {"empty title", [](s_window_t *w) { return s_window_set_title(w, "%s", ""); },
	     [] { return WireBytes().i32(REQ_TITLE).i32(0).raw("", 1).v; }},
	    {"title past the cap is cut",
	     [](s_window_t *w) {
		     // Five characters more than the cap, so the request has to drop exactly those five.
		     std::string t(S_PROTOCOL_STRING_MAX + 5, 'x');
		     return s_window_set_title(w, "%s", t.c_str());
	     },
	     [] {
		     // The length field counts the text without its closing zero byte, but that byte is
		     // sent too: the 15-character title above has length 15 followed by 16 bytes, and the
		     // empty title has length 0 followed by one byte.
		     std::string t(S_PROTOCOL_STRING_MAX, 'x');
		     return WireBytes().i32(REQ_TITLE).i32((int)t.size()).str(t.c_str(), true).v;
	     }},
	    {"raise another window",
	     [](s_window_t *w) { return s_socket_request(w, REQ_DESKTOP, 7); },
	     [] { return WireBytes().i32(REQ_DESKTOP).i32(7).v; }},
	    {"pixels, moved to the screen",
	     [](s_window_t *w) {
		     // The box is given relative to the window and the request rewrites it in place to
		     // screen coordinates. With the window at (5, 6), x becomes 1 + 5 = 6 and y becomes 2
		     // + 6 = 8, which the return value checks.
		     s_putbox_t box = {16, 1, 2, 3, 1, 3, pixels};
		     int r = s_socket_request(w, REQ_PIXELS, &box);
		     return r == 0 && box.x == 6 && box.y == 8 ? 0 : -1;
	     },
	     [] {
		     // The message carries both the address of the pixels and the three pixel bytes
		     // themselves, after the converted box fields.
		     return WireBytes()
			 .i32(REQ_PIXELS)
			 .i32(16)
			 .i32(6)
			 .i32(8)
			 .i32(3)
			 .i32(1)
			 .i32(3)
			 .addr(pixels)
			 .raw(pixels, 3)
			 .v;
	     }},
	    {"close", [](s_window_t *w) { return s_socket_request(w, REQ_CLOSE); },
	     [] { return WireBytes().i32(REQ_CLOSE).v; }},
	};
	for (const SimpleCase &c : cases) {
		SCOPED_TRACE(c.name);
		// The setters store what they send, so the state is put back before each case. Otherwise
		// the 400x300 geometry or the cleared resizeable flag would leak into the cases that
		// follow.
		window_->surface->buf = {5, 6, 7, 8};
		window_->client->resizeable = 1;
		window_->client->always_on_top = 0;
		ASSERT_EQ(c.call(window_), 0);
		std::vector<uint8_t> expected = c.bytes();
		// Reading exactly the expected size and then finding nothing pending proves that the call
		// sent neither fewer nor more bytes. Leftovers would also be read as the start of the next
		// case's message.
		EXPECT_EQ(take(expected.size()), expected);
		EXPECT_FALSE(pending());
	}
}

TEST_F(WindowRequests, ConcurrentRequestsNeverInterleave)
{
	constexpr int kThreads = 4;
	constexpr int kEach = 200;
	// With the window at (0, 0) the conversion to screen coordinates adds nothing, so the
	// rectangles arrive with the values the threads put in them.
	window_->surface->buf = {0, 0, 320, 240};
	std::vector<std::thread> senders;
	for (int t = 0; t < kThreads; t++) {
		senders.emplace_back([this, t] {
			for (int i = 0; i < kEach; i++) {
				// The rectangle identifies its sender and position: thread 2 at step 5 sends {2,
				// 5, 102, 1005}. The width and height repeat x and y with fixed offsets, so a
				// rectangle mixed from two messages does not add up.
				s_rect_t r = {t, i, t + 100, i + 1000};
				s_socket_request(window_, REQ_EXPOSE, &r);
			}
		});
	}
	// Every message must arrive whole, and each thread's in its order.
	std::vector<int> next(kThreads, 0);
	int bad = 0;
	for (int n = 0; n < kThreads * kEach; n++) {
		int code = 0;
		s_rect_t r{};
		if (s_protocol_read_code(server_, &code) || s_protocol_read_rect(server_, &r)) {
			bad++;
			// The loop stops at the first bad message because the position in the stream can no
			// longer be trusted, and later reads would just repeat the same failure.
			break;
		}
		// The range check on r.x has to come before next[r.x], since a torn message could hold any
		// number there. Comparing y with the thread's own counter checks the order within a thread
		// and leaves the order between threads open.
		if (code != REQ_EXPOSE || r.x < 0 || r.x >= kThreads || r.w != r.x + 100 ||
		    r.y != next[r.x] || r.h != r.y + 1000) {
			bad++;
			break;
		}
		next[r.x]++;
	}
	for (std::thread &t : senders)
		t.join();
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
	EXPECT_FALSE(pending());
}

TEST_F(WindowRequests, ShowAndHideSwitchDrawingToTheScreen)
{
	// Starts from a mode with drawing to the buffer set, to show that show adds DRAW_TO_SCREEN and
	// hide takes away that one bit without touching the other. The 8 bytes read at the end are the
	// two 4-byte codes.
	window_->surface->mode = DRAW_TO_BUFFER;
	ASSERT_EQ(s_window_show(window_), 0);
	EXPECT_EQ(window_->surface->mode, DRAW_TO_BUFFER | DRAW_TO_SCREEN);
	ASSERT_EQ(s_window_hide(window_), 0);
	EXPECT_EQ(window_->surface->mode, DRAW_TO_BUFFER);
	EXPECT_EQ(take(8), WireBytes().i32(REQ_SHOW).i32(REQ_HIDE).v);
}

namespace
{

// The surface's mode at the moment each request code was written.
std::vector<std::pair<int, int>> modes_at_write;
// The API table holds plain function pointers, which cannot capture anything, so the window to
// watch and the real table reach the replacement through these globals.
s_window_t *watched = nullptr;
const s_socket_api_t *forward = nullptr;

// Stands in for the API's write. It records the surface mode before forwarding, so the recorded
// value is the one in force before the server could see the bytes. Any 4-byte write is taken for a
// code, which is why the test looks at the first entry alone.
int write_noting_mode(int soc, const void *buf, int n)
{
	if (n == 4) {
		int code;
		memcpy(&code, buf, 4);
		modes_at_write.emplace_back(code, watched->surface->mode);
	}
	return forward->write(soc, buf, n);
}

} // namespace

TEST_F(WindowRequests, ShowDrawsToTheScreenBeforeTheServerCanAnswer)
{
	// The answer's expose may be handled before s_window_show returns.
	s_socket_api_t noting = *s_socket_api;
	// A copy of the live table with one entry replaced, so the other socket calls behave as
	// before.
	noting.write = write_noting_mode;
	const s_socket_api_t *was = s_socket_api;
	forward = was;
	watched = window_;
	modes_at_write.clear();
	window_->surface->mode = DRAW_TO_BUFFER;
	s_socket_api = &noting;
	int r = s_window_show(window_);
	// The table is restored before the first ASSERT. A failed ASSERT would leave the function
	// while s_socket_api still pointed at the local copy, and TearDown would then use a dead
	// object.
	s_socket_api = was;
	ASSERT_EQ(r, 0);
	ASSERT_FALSE(modes_at_write.empty());
	EXPECT_EQ(modes_at_write[0].first, REQ_SHOW);
	EXPECT_EQ(modes_at_write[0].second, DRAW_TO_BUFFER | DRAW_TO_SCREEN);
}

TEST_F(WindowRequests, SettersKeepTheirValues)
{
	s_window_set_geometry(window_, 0, 60, 60, 400, 300);
	EXPECT_EQ(window_->surface->buf.x, 60);
	EXPECT_EQ(window_->surface->buf.w, 400);
	s_window_set_resizeable(window_, 0);
	EXPECT_EQ(window_->client->resizeable, 0);
	s_window_set_always_on_top(window_, 1);
	EXPECT_EQ(window_->client->always_on_top, 1);
	s_window_set_title(window_, "Demo - Simple %d", 5);
	EXPECT_STREQ(window_->client->title, "Demo - Simple 5");
}

TEST_F(WindowRequests, CallsThatSendNothing)
{
	// The type names neither a main nor a child window. The result is 1 instead of the -1 of a
	// failed request, and the window keeps its zero type and gets no back buffer.
	EXPECT_EQ(s_window_new(window_, WINDOW_NOFORM, nullptr), 1);
	EXPECT_EQ(window_->surface->backbuf, nullptr);
	EXPECT_EQ(window_->type, 0);

	// A window without a frame has nothing to redraw, so the frame request succeeds with 0 and
	// sends nothing.
	window_->type = WINDOW_MAIN | WINDOW_NOFORM;
	EXPECT_EQ(s_window_form_draw(window_), 0);

	// A stopped window is different: its requests fail with -1 before a byte is written, and
	// before the caller's rectangle is converted.
	window_->running = 0;
	EXPECT_EQ(s_window_show(window_), -1);
	s_rect_t rect = {1, 1, 1, 1};
	EXPECT_EQ(s_socket_request(window_, REQ_EXPOSE, &rect), -1);
	EXPECT_EQ(rect.x, 1); // untouched when nothing is sent

	EXPECT_FALSE(pending());
}

TEST_F(WindowRequests, TitleFormatterGrowsFromOneByteToTheTextsSize)
{
	// s_window_vformat takes a va_list, which needs a variadic function around it. The lambda
	// supplies one and passes on the string, which the caller must release with s_free.
	auto format = [](int *size, const char *fmt, ...) {
		va_list ap;
		va_start(ap, fmt);
		char *s = s_window_vformat(size, fmt, ap);
		va_end(ap);
		return s;
	};
	// The size reported back counts the closing zero byte: 15 characters give 16, the empty string
	// gives 1, and 5000 letters plus the exclamation mark give 5002.
	int size = 0;
	char *s = format(&size, "Demo - Simple %d", 5);
	EXPECT_STREQ(s, "Demo - Simple 5");
	EXPECT_EQ(size, 16);
	s_free(s);

	s = format(&size, "%s", "");
	EXPECT_STREQ(s, "");
	EXPECT_EQ(size, 1);
	s_free(s);

	std::string long_text(5000, 'q');
	s = format(&size, "%s!", long_text.c_str());
	EXPECT_EQ(std::string(s), long_text + "!");
	EXPECT_EQ(size, 5002);
	s_free(s);
}

// The same rectangle is sent twice on purpose. The first request turns (1, 2) into (11, 22) by
// adding the window's origin (10, 20), and the second adds it again to give (21, 42). A caller
// that wants to repeat a request has to fill in its rectangle anew.
TEST_F(WindowRequests, ExposeRequestConvertsTheCallersRectangleInPlace)
{
	window_->surface->buf = {10, 20, 100, 100};
	s_rect_t rect = {1, 2, 3, 4};
	ASSERT_EQ(s_socket_request(window_, REQ_EXPOSE, &rect), 0);
	ASSERT_EQ(s_socket_request(window_, REQ_EXPOSE, &rect), 0);
	EXPECT_EQ(take(20), WireBytes().i32(REQ_EXPOSE).rect(11, 22, 3, 4).v);
	EXPECT_EQ(take(20), WireBytes().i32(REQ_EXPOSE).rect(21, 42, 3, 4).v);
}

TEST_F(WindowRequests, NewMainWindowSendsNoParentAndTakesTheAnswer)
{
	// A parent is passed although a main window takes none: the request must carry -1 in its place
	// and window_->parent must stay null. The 28 bytes awaited below are three ints and one
	// rectangle of four ints.
	s_window_t parent = {};
	window_->surface->buf = {60, 60, 100, 80};
	std::vector<uint8_t> request;
	int r = with_reply(
	    28,
	    [&] {
		    // The first rectangle becomes the surface's buf, the drawing area, and the second its
		    // win, the outer window. Here the area starts 4 to the right of and 24 below the
		    // window's corner, and ends 4 short of its far edges.
		    s_protocol_new_reply_t reply = {{64, 84, 100, 80}, {60, 60, 108, 108}};
		    s_protocol_write_new_reply(server_, &reply);
	    },
	    [&] { return s_window_new(window_, WINDOW_MAIN, &parent); }, &request);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(request,
		  WireBytes().i32(REQ_NEW).i32(WINDOW_MAIN).i32(-1).rect(60, 60, 100, 80).v);
	EXPECT_EQ(window_->parent, nullptr);
	EXPECT_EQ(window_->type, WINDOW_MAIN);
	s_surface_t *s = window_->surface;
	EXPECT_EQ(s->buf.x, 64);
	EXPECT_EQ(s->buf.y, 84);
	EXPECT_EQ(s->win.w, 108);
	EXPECT_EQ(s->win.h, 108);
	// The width and height were still 0, so they take the screen's size. The back buffer then
	// holds 320 * 240 * 2 = 153600 bytes of pixels, and index 153600 below is the first one past
	// them.
	EXPECT_EQ(s->width, 320);
	EXPECT_EQ(s->height, 240);
	ASSERT_NE(s->backbuf, nullptr);
	EXPECT_EQ(s->backbuf[320 * 240 * 2], 0); // the spare byte exists and is zeroed
	EXPECT_EQ(s->mode, DRAW_TO_BUFFER);
	EXPECT_FALSE(pending());
}

TEST_F(WindowRequests, NewWindowReportsAFailedRequestButStillGetsItsBuffer)
{
	// Stopping the window makes the request fail without a server being involved. The back buffer
	// and the drawing mode are set up all the same, so the caller gets -1 together with a surface
	// that has its memory.
	window_->running = 0;
	EXPECT_EQ(s_window_new(window_, WINDOW_MAIN, nullptr), -1);
	EXPECT_NE(window_->surface->backbuf, nullptr);
	EXPECT_EQ(window_->surface->mode, DRAW_TO_BUFFER);
	EXPECT_FALSE(pending());
}

TEST_F(WindowRequests, NewChildWindowNamesItsParentAndSharesItsScreen)
{
	// The parent is assembled from locals holding just what the child takes from it: the id 4 that
	// goes into the request, and the two screen pointers. The arrays behind those pointers serve
	// as addresses to compare.
	s_client_t parent_client = {};
	parent_client.id = 4;
	s_surface_t parent_surface = {};
	uint8_t matrix[4], screen[4];
	parent_surface.matrix = matrix;
	parent_surface.screen_buf = screen;
	s_window_t parent = {};
	parent.client = &parent_client;
	parent.surface = &parent_surface;

	window_->surface->width = 50;
	window_->surface->height = 10;
	std::vector<uint8_t> request;
	int r = with_reply(
	    28,
	    [&] {
		    s_protocol_new_reply_t reply = {{1, 2, 3, 4}, {1, 2, 3, 4}};
		    s_protocol_write_new_reply(server_, &reply);
	    },
	    [&] { return s_window_new(window_, WINDOW_CHILD | WINDOW_NOFORM, &parent); }, &request);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(
	    request,
	    WireBytes().i32(REQ_NEW).i32(WINDOW_CHILD | WINDOW_NOFORM).i32(4).rect(0, 0, 0, 0).v);
	EXPECT_EQ(window_->parent, &parent);
	EXPECT_EQ(window_->surface->width, 50); // a size chosen before is kept
	EXPECT_EQ(window_->surface->matrix, matrix);
	EXPECT_EQ(window_->surface->screen_buf, screen);
}

TEST_F(WindowRequests, DisplayAnswerFillsSurfaceAndClient)
{
	// Describes a 16-bit pixel of 5 blue bits from bit 0, 6 green bits from bit 5 and 5 red bits
	// from bit 11. The values differ from the zeros in the client's surface, so a field that was
	// not copied would be noticed.
	s_surface_t screen = {};
	screen.bytesperpixel = 2;
	screen.bitsperpixel = 16;
	screen.colors = 65536;
	screen.green_offset = 5;
	screen.red_offset = 11;
	screen.blue_length = 5;
	screen.green_length = 6;
	screen.red_length = 5;
	uint8_t fb[8], matrix[4];
	// The two pointers cross the connection as plain addresses. They can be compared on the
	// client's side because both ends of the pair live in this process.
	screen.screen_buf = fb;
	screen.matrix = matrix;
	screen.screen_mem_size = 153600;
	screen.screen_width = 320;
	screen.screen_pitch = 320;
	screen.screen_height = 240;
	screen.need_expose = NEED_EXPOSE_SEND_PIXELS;

	std::vector<uint8_t> request;
	int r = with_reply(
	    4, [&] { s_protocol_write_display(server_, &screen, 17, "/dev/null", "headless"); },
	    [&] { return s_socket_request(window_, REQ_DISPLAY); }, &request);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(request, WireBytes().i32(REQ_DISPLAY).v);
	s_surface_t *s = window_->surface;
	EXPECT_EQ(s->bitsperpixel, 16);
	EXPECT_EQ(s->red_offset, 11);
	EXPECT_EQ(s->green_length, 6);
	EXPECT_EQ(s->screen_buf, fb);
	EXPECT_EQ(s->matrix, matrix);
	// no server here shares that matrix: nothing after it is taken for chunks
	EXPECT_EQ(s->matrix_chunks, nullptr);
	EXPECT_EQ(s->screen_mem_size, 153600);
	EXPECT_EQ(s->screen_pitch, 320);
	EXPECT_EQ(s->need_expose, NEED_EXPOSE_SEND_PIXELS);
	EXPECT_EQ(window_->client->id, 17);
	EXPECT_STREQ(window_->client->device, "/dev/null");
	EXPECT_STREQ(window_->client->driver, "headless");
	EXPECT_FALSE(pending());
}

TEST_F(WindowRequests, WaitingServerMessageIsHandledBeforeTheRequest)
{
	// The expose message is already waiting when s_window_show is called. The request must first
	// parse it, which changes pri from -1 to 0, stores the new rectangle and queues a configure
	// event, and then send its own code.
	s_protocol_expose_t msg = {{5, 6, 7, 8}, {1, 2, 11, 12}, 0, {5, 6, 1, 1}, 320, 320, 240};
	s_protocol_write_code(server_, REQ_EXPOSE);
	s_protocol_write_expose(server_, &msg);

	ASSERT_EQ(s_window_show(window_), 0);
	EXPECT_EQ(take(4), WireBytes().i32(REQ_SHOW).v);
	EXPECT_FALSE(pending());
	EXPECT_EQ(window_->client->pri, 0);
	EXPECT_EQ(window_->surface->buf.w, 7);
	s_event_t *e = next_event();
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->type, EVENT_CONFIGURE);
	s_event_uninit(e);
}

// A configure request, the code it must use and the rectangle it must send while a move from the
// server is still unread.
struct MovedCase {
	std::string name;
	std::function<int(s_window_t *)> call;
	int code;
	s_rect_t sent;
};

// The server has just moved the window and its REQ_EXPOSE is still unread:
// only the geometry call sends a rectangle of its own, the others send the
// rectangle the server gave, so they never move the window back.
TEST_F(WindowRequests, ConfigureAfterAWaitingMoveSendsTheRightRectangle)
{
	const std::vector<MovedCase> cases = {
	    {"geometry",
	     [](s_window_t *w) { return s_window_set_geometry(w, 0, 60, 61, 62, 63); },
	     REQ_CONFIGURE,
	     {60, 61, 62, 63}},
	    {"resizeable",
	     [](s_window_t *w) { return s_window_set_resizeable(w, 1); },
	     REQ_CONFIGURE_NOFORM,
	     {40, 41, 7, 8}},
	    {"always on top",
	     [](s_window_t *w) { return s_window_set_always_on_top(w, 0); },
	     REQ_CONFIGURE_NOFORM,
	     {40, 41, 7, 8}},
	};
	for (const MovedCase &c : cases) {
		SCOPED_TRACE(c.name);
		// This is the stale position. Had a setter picked its rectangle before the waiting message
		// was handled, it would send (5, 6) instead of the (40, 41) given by the server.
		window_->surface->buf = {5, 6, 7, 8};
		window_->client->resizeable = 1;
		window_->client->always_on_top = 0;
		s_protocol_expose_t msg = {
		    {40, 41, 7, 8}, {36, 22, 15, 31}, 0, {0, 0, 0, 0}, 320, 320, 240};
		s_protocol_write_code(server_, REQ_EXPOSE);
		s_protocol_write_expose(server_, &msg);

		ASSERT_EQ(c.call(window_), 0);
		std::vector<uint8_t> expected = WireBytes()
						    .i32(c.code)
						    .i32(c.code == REQ_CONFIGURE ? -65 : 64)
						    .rect(c.sent.x, c.sent.y, c.sent.w, c.sent.h)
						    .i32(1)
						    .i32(0)
						    .v;
		EXPECT_EQ(take(expected.size()), expected);
		EXPECT_FALSE(pending());
		// The handled move leaves one configure event in the queue. Taking it out here frees it
		// and lets the next case start with an empty queue.
		s_event_t *e = next_event();
		ASSERT_NE(e, nullptr);
		s_event_uninit(e);
	}
}

struct ConfigureCase {
	std::string name;
	int type;
	int change;
	s_rect_t exposed; // on the screen
	bool form_draw;
};

// The event thread's turn for a configure: the exposed area, clipped to the
// window, is copied from the back buffer to the screen; the frame is asked
// for again only when more than the focus changed, and never for a window
// without one.
TEST_F(WindowRequests, ConfigureCopiesTheExposedAreaAndRedrawsTheFrameOnlyForRealChanges)
{
	const std::vector<ConfigureCase> cases = {
	    {"moved", WINDOW_MAIN, CHANGED_X, {25, 35, 10, 5}, true},
	    {"resized and focused", WINDOW_MAIN, CHANGED_W | CHANGED_FOCUS, {25, 35, 10, 5}, true},
	    {"focus only", WINDOW_MAIN, CHANGED_FOCUS, {25, 35, 10, 5}, false},
	    {"nothing changed", WINDOW_MAIN, 0, {50, 40, 3, 3}, false},
	    {"beyond the window's corner", WINDOW_MAIN, CHANGED_Y, {10, 25, 20, 10}, true},
	    {"frameless, moved",
	     WINDOW_MAIN | WINDOW_NOFORM,
	     CHANGED_X | CHANGED_H,
	     {25, 35, 10, 5},
	     false},
	    {"nothing exposed", WINDOW_MAIN, CHANGED_H, {0, 0, 0, 0}, true},
	};
	const int sw = 320, sh = 240;
	// The window's area on the screen, against which the exposed rectangles are clipped. In the
	// corner case {10, 25, 20, 10} reaches from x 10 to 30 and y 25 to 35, so {20, 30, 10, 5} is
	// left.
	const s_rect_t buf = {20, 30, 40, 30};
	window_->client->id = 3;
	for (const ConfigureCase &c : cases) {
		SCOPED_TRACE(c.name);
		// The 1200 pixels get distinct values from 0xA000 to 0xA4AF, none equal to the screen's
		// 0x5555. A copy shifted by a single pixel therefore gives wrong values.
		std::vector<uint16_t> back((size_t)buf.w * buf.h);
		for (size_t i = 0; i < back.size(); i++) {
			back[i] = (uint16_t)(0xA000 + i);
		}
		std::vector<uint16_t> screen((size_t)sw * sh, 0x5555);
		// Each cell holds 3, the client id set above, so no part of the screen is marked as
		// belonging to another window.
		std::vector<uint8_t> matrix((size_t)sw * sh, 3);
		s_surface_t *sf = window_->surface;
		sf->width = buf.w;
		sf->height = buf.h;
		sf->bitsperpixel = 16;
		sf->backbuf = (uint8_t *)back.data();
		sf->buf = buf;
		sf->mode = DRAW_TO_BUFFER | DRAW_TO_SCREEN;
		sf->screen_buf = (uint8_t *)screen.data();
		sf->screen_width = sw;
		sf->screen_pitch = sw;
		sf->screen_height = sh;
		sf->matrix = matrix.data();
		window_->type = c.type;

		// The dispatch is called directly on the test's thread in place of the event thread. The
		// event stays the test's to free afterwards.
		s_event_t *e;
		s_event_init(&e);
		e->type = EVENT_CONFIGURE;
		e->expose->rect = c.exposed;
		e->expose->change = c.change;
		s_client_event_dispatch(window_, e);
		s_event_uninit(e);
		// The three buffers belong to vectors that end with this pass of the loop. Without these
		// lines the surface would keep dangling pointers, and free_window would hand a vector's
		// memory to s_free.
		sf->backbuf = nullptr;
		sf->screen_buf = nullptr;
		sf->matrix = nullptr;

		// With no overlap the rectangle is set to zero size, which makes the test for a copied
		// pixel false everywhere and so expects an untouched screen.
		s_rect_t copied;
		if (s_rect_intersect(&c.exposed, &buf, &copied) != 0) {
			copied = {0, 0, 0, 0};
		}
		int wrong = 0;
		for (int y = 0; y < sh; y++) {
			for (int x = 0; x < sw; x++) {
				// A copied pixel is looked up relative to the window's corner: screen position
				// (25, 35) is back buffer index (35 - 30) * 40 + (25 - 20) = 205. Mismatches are
				// counted so that a failure gives one message instead of thousands.
				bool in = x >= copied.x && y >= copied.y &&
					  x < copied.x + copied.w && y < copied.y + copied.h;
				uint16_t want =
				    in ? back[(size_t)(y - buf.y) * buf.w + (x - buf.x)] : 0x5555;
				wrong += screen[(size_t)y * sw + x] != want;
			}
		}
		EXPECT_EQ(wrong, 0);
		if (c.form_draw) {
			EXPECT_EQ(take(4), WireBytes().i32(REQ_FORMDRAW).v);
		}
		EXPECT_FALSE(pending());
	}
}

struct ExposeCase {
	std::string name;
	s_rect_t old_win;
	int old_pri;
	s_rect_t new_win;
	int new_pri;
	int change;
};

TEST_F(WindowRequests, ExposeMessageUpdatesGeometryAndReportsChanges)
{
	// Focus counts as changed when exactly one of the old and new pri is 0, so 1 to 2 reports
	// nothing while 1 to 0 and 0 to -1 do. The geometry flags compare the outer window: in the
	// first case buf.x moves from 0 to 1 and the change is still 0.
	const std::vector<ExposeCase> cases = {
	    {"pri 1 to 2", {0, 0, 50, 50}, 1, {0, 0, 50, 50}, 2, 0},
	    {"pri 1 to 0", {0, 0, 50, 50}, 1, {0, 0, 50, 50}, 0, CHANGED_FOCUS},
	    {"pri 0 to -1 (hidden)", {0, 0, 50, 50}, 0, {0, 0, 50, 50}, -1, CHANGED_FOCUS},
	    {"moved", {0, 0, 50, 50}, 0, {10, 20, 50, 50}, 0, CHANGED_X | CHANGED_Y},
	    {"resized", {0, 0, 50, 50}, 3, {0, 0, 60, 40}, 3, CHANGED_W | CHANGED_H},
	    {"first expose",
	     {0, 0, 0, 0},
	     -1,
	     {4, 4, 8, 8},
	     0,
	     CHANGED_X | CHANGED_Y | CHANGED_W | CHANGED_H | CHANGED_FOCUS},
	};
	for (const ExposeCase &c : cases) {
		SCOPED_TRACE(c.name);
		window_->surface->win = c.old_win;
		window_->client->pri = c.old_pri;
		s_protocol_expose_t msg = {{c.new_win.x + 1, c.new_win.y + 2, 3, 4},
					   c.new_win,
					   c.new_pri,
					   {9, 8, 7, 6},
					   320,
					   330,
					   240};
		// The message carries screen sizes of its own, 320, 330 and 240, so a client that took
		// them over would no longer have the pitch saved here.
		const int pitch = window_->surface->screen_pitch;
		ASSERT_EQ(deliver([&] {
				  s_protocol_write_code(server_, REQ_EXPOSE);
				  s_protocol_write_expose(server_, &msg);
			  }),
			  0);
		EXPECT_EQ(window_->client->pri, c.new_pri);
		EXPECT_EQ(window_->surface->win.x, c.new_win.x);
		EXPECT_EQ(window_->surface->win.w, c.new_win.w);
		EXPECT_EQ(window_->surface->buf.x, c.new_win.x + 1);
		// The screen keeps the sizes of the display reply.
		EXPECT_EQ(window_->surface->screen_pitch, pitch);
		s_event_t *e = next_event();
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->type, EVENT_CONFIGURE);
		EXPECT_EQ(e->expose->change, c.change);
		EXPECT_EQ(e->expose->rect.x, 9);
		EXPECT_EQ(e->expose->rect.h, 6);
		s_event_uninit(e);
		EXPECT_EQ(next_event(), nullptr);
	}
}

TEST_F(WindowRequests, EventMessageQueuesACopy)
{
	s_mouse_t mouse = {};
	mouse.x = 33;
	mouse.y = 44;
	mouse.buttons = 1;
	// Too large for 32 bits, so the time survives only if it is sent and stored as a 64-bit value.
	mouse.time = 123456789012LL;
	s_event_t sent = {};
	sent.type = EVENT_POINTER | POINTER_PRESSED;
	sent.mouse = &mouse;
	ASSERT_EQ(deliver([&] {
			  s_protocol_write_code(server_, REQ_EVENT);
			  s_protocol_write_event(server_, &sent);
		  }),
		  0);
	s_event_t *e = next_event();
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->type, EVENT_POINTER | POINTER_PRESSED);
	// The queued event must have its own mouse record. If it shared the one in window_->event, a
	// later message could change an event that is still waiting.
	EXPECT_NE(e->mouse, window_->event->mouse);
	EXPECT_EQ(e->mouse->x, 33);
	EXPECT_EQ(e->mouse->y, 44);
	EXPECT_EQ(e->mouse->time, 123456789012LL);
	s_event_uninit(e);
}

TEST_F(WindowRequests, DesktopMessageQueuesTheWindowList)
{
	// An empty list is tested as well: the event must still carry a list object, with a count of
	// 0, and not a null pointer.
	for (int count : {0, 2}) {
		SCOPED_TRACE(count);
		ASSERT_EQ(deliver([&] {
				  s_protocol_write_code(server_, REQ_DESKTOP);
				  s_protocol_write_int(server_, count);
				  if (count == 2) {
					  s_protocol_write_desktop_entry(server_, 0, 1, "Desktop");
					  s_protocol_write_desktop_entry(server_, 2, 0, "");
				  }
			  }),
			  0);
		s_event_t *e = next_event();
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->type, EVENT_DESKTOP);
		ASSERT_NE(e->desktop->clients, nullptr);
		ASSERT_EQ(e->desktop->clients->count, count);
		if (count == 2) {
			auto *a = (s_desktop_client_t *)s_list_get(e->desktop->clients, 0);
			auto *b = (s_desktop_client_t *)s_list_get(e->desktop->clients, 1);
			EXPECT_STREQ(a->title, "Desktop");
			EXPECT_EQ(a->pri, 1);
			EXPECT_EQ(b->id, 2);
			EXPECT_STREQ(b->title, "");
		}
		s_event_uninit(e);
	}
}

TEST_F(WindowRequests, CloseStopsTheWindowAndOtherCodesAreIgnored)
{
	// These codes come with no data after them. The client must return 0, keep running and queue
	// nothing, whether the code is unknown or one that it sends itself.
	for (int code : {4, REQ_NEW, REQ_TITLE, 99}) {
		ASSERT_EQ(deliver([&] { s_protocol_write_code(server_, code); }), 0);
		EXPECT_EQ(window_->running, 1);
	}
	EXPECT_EQ(next_event(), nullptr);
	ASSERT_EQ(deliver([&] { s_protocol_write_code(server_, REQ_CLOSE); }), 0);
	EXPECT_EQ(window_->running, 0);
	EXPECT_EQ(s_window_show(window_), -1);
	EXPECT_FALSE(pending());
}

// A socket API whose poll and write misbehave on demand, over the real one.
struct Misbehave {
	int poll_result;
	short revents;
	bool write_fails;
};
// The replacement functions below are plain function pointers in the API table, so the behaviour
// wanted and the real table are kept in globals.
Misbehave g_misbehave;
const s_socket_api_t *g_real_api;

int odd_poll(struct pollfd *fds, int, int)
{
	fds[0].revents = g_misbehave.revents;
	return g_misbehave.poll_result;
}

int odd_write(int soc, const void *buf, int n)
{
	return g_misbehave.write_fails ? -1 : g_real_api->write(soc, buf, n);
}

struct RefusedCase {
	std::string name;
	Misbehave how;
	bool logged;
};

TEST_F(WindowRequests, RequestRefusedByTheConnection)
{
	// A failed poll, a hang-up and an error are refused silently. The log line appears when the
	// poll itself went well but the events are not exactly POLLOUT, even if POLLOUT is among them,
	// or when writing the code fails.
	const std::vector<RefusedCase> cases = {
	    {"poll failed", {-1, 0, false}, false},
	    {"hang-up", {1, POLLOUT | POLLHUP, false}, false},
	    {"error", {1, POLLERR, false}, false},
	    {"not exactly writable", {1, POLLOUT | POLLPRI, false}, true},
	    {"code not written", {1, POLLOUT, true}, true},
	};
	g_real_api = s_socket_api;
	s_socket_api_t odd = *s_socket_api;
	odd.poll = odd_poll;
	odd.write = odd_write;
	window_->client->id = 3;
	for (const RefusedCase &c : cases) {
		SCOPED_TRACE(c.name);
		g_misbehave = c.how;
		// The odd table is in place for the one call and no longer. The pending() check below
		// needs the real poll to tell whether anything reached the server.
		s_socket_api = &odd;
		StdoutCapture capture;
		int r = s_window_show(window_);
		std::string log = capture.finish();
		s_socket_api = g_real_api;
		EXPECT_EQ(r, -1);
		EXPECT_EQ(log.find("[3] Error occured when requesting (3) from server") !=
			      std::string::npos,
			  c.logged);
		EXPECT_FALSE(pending());
	}
}

TEST_F(WindowRequests, LostServerIsReportedByTheErrorCallback)
{
	s_socket_api_close(server_);
	// Marks the end as closed, so that TearDown does not close it again.
	server_ = -1;
	// The hang-up is left to the error callback; nothing is read or queued.
	EXPECT_EQ(s_socket_listen_parse(window_, window_->soc), 0);
	EXPECT_EQ(next_event(), nullptr);
	EXPECT_EQ(s_window_show(window_), -1);

	window_->client->id = 5;
	StdoutCapture capture;
	EXPECT_EQ(s_socket_ierr_f(window_, window_->soc), -1);
	EXPECT_NE(capture.finish().find("[5] Server side closed the connection"),
		  std::string::npos);
}

// The same calls against the real server (headless driver): what the server
// stores, and what its answering messages change on the client.
TEST(WindowRequestsEndToEnd, CallsShapeTheWindowAtTheServer)
{
	ServerHarness harness;
	ASSERT_TRUE(harness.started());
	s_window_t *w = nullptr;
	ASSERT_EQ(s_client_init(&w), 0);
	ASSERT_EQ(s_window_new(w, WINDOW_MAIN, nullptr), 0);
	ASSERT_EQ(s_window_set_title(w, "Demo - Simple %d", 5), 0);
	ASSERT_EQ(s_window_set_geometry(w, WINDOW_NOFORM, 40, 50, 100, 80), 0);
	ASSERT_EQ(s_window_set_always_on_top(w, 1), 0);
	ASSERT_EQ(s_window_show(w), 0);
	ASSERT_TRUE(harness.sync());

	const int id = w->client->id;
	std::string title;
	s_rect_t buf{};
	int top = -1, always_on_top = 0;
	// The server's fields are copied inside the callback and compared after it. The title in
	// particular is copied into a std::string, so the checks do not depend on the server's own
	// memory.
	ASSERT_TRUE(harness.run([&] {
		const s_server_client_t *c = &server->client[id];
		title = c->title != nullptr ? c->title : "";
		buf = c->buf;
		always_on_top = c->always_on_top;
		top = server->pri[0];
	}));
	EXPECT_EQ(title, "Demo - Simple 5");
	EXPECT_EQ(buf.x, 40);
	EXPECT_EQ(buf.y, 50);
	EXPECT_EQ(buf.w, 100);
	EXPECT_EQ(buf.h, 80);
	EXPECT_EQ(always_on_top, 1);
	EXPECT_EQ(top, id);

	// The server's answers wait on the connection; handle them here.
	auto handle_waiting = [&] {
		// The number of passes is simply larger than the number of answers expected. A pass that
		// finds nothing waiting has to return without blocking, or the test would hang here.
		for (int i = 0; i < 64; i++)
			s_socket_listen_parse(w, w->soc);
	};
	handle_waiting();
	EXPECT_EQ(w->client->pri, 0);
	EXPECT_EQ(w->surface->buf.x, 40);
	EXPECT_EQ(w->surface->buf.w, 100);

	// Hiding is confirmed by the server's answer: once it has been handled, pri goes from 0, the
	// top place, to -1.
	ASSERT_EQ(s_window_hide(w), 0);
	ASSERT_TRUE(harness.sync());
	handle_waiting();
	EXPECT_EQ(w->client->pri, -1);

	// Tear down the way a window ends: no loop pass runs once quit.
	s_client_quit(w);
	EXPECT_EQ(s_client_main(w), 0);
}

} // namespace

// Client connections and request dispatch, end to end: raw clients talk to
// the real server (headless driver) over the emulated sockets.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/client.h"
#include "lib/list.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/window.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/video/headless/headless.h"
#include "server/window.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

// Without a frame the drawable area and the whole window are the same rectangle, so tests with
// this type can use one rectangle for both.
const int kMainNoform = WINDOW_MAIN | WINDOW_NOFORM;
// The type whose close request stops the server and which receives the window lists.
const int kDesktop = WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM;

// Each test gets its own server, so ids start at 0 and no window is left from an earlier test. The
// helpers return values, so they report problems with EXPECT and carry on.
class ServerSocket : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// A fatal failure here makes GoogleTest skip the test body, so no test talks to a server
		// that did not start.
		ASSERT_TRUE(h.started());
	}

	// Connects and learns the client's id.
	int connect(RawClient &c)
	{
		// The id comes from the server's display reply, so by the time this returns the server has
		// accepted the connection and given it a slot.
		DisplayInfo info;
		EXPECT_TRUE(c.connected());
		EXPECT_TRUE(c.display(&info));
		return info.id;
	}

	// A connected client with a created, shown window; returns its id.
	int shown(RawClient &c, int type, const s_rect_t &buf, int parent = -1)
	{
		int id = connect(c);
		s_protocol_new_reply_t reply;
		// The reply is read before REQ_SHOW goes out, because once the window shows, other
		// messages could arrive ahead of it.
		EXPECT_TRUE(c.create(type, parent, buf, &reply));
		EXPECT_TRUE(c.send(REQ_SHOW));
		// REQ_SHOW has no direct reply to wait for, so the sync makes sure it was handled. The
		// expose messages it causes stay unread; tests that count messages call drain first.
		EXPECT_TRUE(h.sync());
		return id;
	}

	// Runs fn on the server thread and returns its result.
	template <typename T> T on_server(T (*fn)(int), int arg)
	{
		// fn is a function pointer, so callers pass lambdas without captures and name T
		// themselves, as it cannot be deduced from a lambda.
		T value{};
		EXPECT_TRUE(h.run([&] { value = fn(arg); }));
		return value;
	}

	// Place of the window in the stack: 0 is the top, larger numbers lie below, and -1 means that
	// it is not shown.
	int pos(int id)
	{
		return on_server<int>([](int i) { return s_server_id_pos(i); }, id);
	}

	// Raw mark of the slot: -1 when it is free, 1 when a client holds it.
	int id_mark(int id)
	{
		return on_server<int>([](int i) { return server->id[i]; }, id);
	}

	// Outlives the locals of a test body, so RawClient objects declared there disconnect while the
	// server is still running.
	ServerHarness h;
};

// Keeps the order of arrival, so back() on the result is the latest message of that code.
std::vector<ServerMessage> of_code(const std::vector<ServerMessage> &msgs, int code)
{
	std::vector<ServerMessage> out;
	for (const ServerMessage &m : msgs) {
		if (m.code == code) {
			out.push_back(m);
		}
	}
	return out;
}

TEST_F(ServerSocket, DisplayReplyDescribesTheScreen)
{
	RawClient c;
	DisplayInfo info;
	ASSERT_TRUE(c.display(&info));
	const s_surface_t &s = info.surface;
	EXPECT_EQ(info.id, 0);
	EXPECT_EQ(s.bytesperpixel, 2);
	EXPECT_EQ(s.bitsperpixel, 16);
	EXPECT_EQ(s.colors, 65536);
	// The 16 bits of a pixel split into blue in bits 0 to 4, green in 5 to 10 and red in 11 to 15.
	EXPECT_EQ(s.blue_offset, 0);
	EXPECT_EQ(s.green_offset, 5);
	EXPECT_EQ(s.red_offset, 11);
	EXPECT_EQ(s.blue_length, 5);
	EXPECT_EQ(s.green_length, 6);
	EXPECT_EQ(s.red_length, 5);
	EXPECT_EQ(s.screen_width, 320);
	EXPECT_EQ(s.screen_pitch, 320);
	EXPECT_EQ(s.screen_height, 240);
	EXPECT_EQ(s.screen_mem_size, 320 * 240 * 2);
	EXPECT_EQ(s.need_expose, 0);
	EXPECT_EQ(info.driver, "headless");
	EXPECT_EQ(info.device, s_video_headless.device);

	uint8_t *fb = nullptr;
	uint8_t *matrix = nullptr;
	// The reply carries addresses of the server's own buffers. They can be compared directly
	// because the server runs as a thread of this process.
	ASSERT_TRUE(h.run([&] {
		fb = server->window->surface->screen_buf;
		matrix = server->shared_matrix;
	}));
	EXPECT_EQ(s.screen_buf, fb);
	EXPECT_EQ(s.matrix, matrix);
}

TEST_F(ServerSocket, ANewClientGetsTheLowestFreeId)
{
	StdoutCapture log;
	// Held by pointer so that the first client can be disconnected in the middle of the test while
	// the others stay.
	auto a = std::make_unique<RawClient>();
	RawClient b, c;
	EXPECT_EQ(connect(*a), 0);
	EXPECT_EQ(connect(b), 1);
	EXPECT_EQ(connect(c), 2);
	a.reset();
	// The server has to notice the hang-up before the slot is inspected.
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(id_mark(0), -1);
	EXPECT_EQ(on_server<int>([](int i) { return server->client[i].soc; }, 0), -1);

	RawClient d;
	// Ids 1 and 2 are still taken, so the newcomer must fill the gap at 0 instead of getting 3.
	EXPECT_EQ(connect(d), 0);
	std::string text = log.finish();
	EXPECT_NE(text.find("Client[0] connection established"), std::string::npos) << text;
	EXPECT_NE(text.find("Client[0] closed the connection"), std::string::npos) << text;
}

TEST_F(ServerSocket, NewWindowReplyMatchesTheSlot)
{
	struct Case {
		int type;
		s_rect_t asked; // position of the whole window, size of the drawable area
		s_rect_t buf;
		s_rect_t win;
	};
	// A negative position moves to 0 and a negative size becomes 0. In the framed case the
	// drawable area starts at 20 + 3 = 23 and 30 + 21 = 51, and the whole window measures 100 + 6
	// = 106 by 50 + 24 = 74.
	const Case cases[] = {
	    {kMainNoform, {300, 10, 10, 10}, {300, 10, 10, 10}, {300, 10, 10, 10}},
	    {kMainNoform, {-5, -7, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}},
	    {kMainNoform, {10, 10, -3, 4}, {10, 10, 0, 4}, {10, 10, 0, 4}},
	    // The built-in frame: 3 pixels left, right and bottom, 21 on top.
	    {WINDOW_MAIN, {20, 30, 100, 50}, {23, 51, 100, 50}, {20, 30, 106, 74}},
	};
	for (const Case &k : cases) {
		RawClient c;
		int id = connect(c);
		s_protocol_new_reply_t reply;
		ASSERT_TRUE(c.create(k.type, -1, k.asked, &reply));
		EXPECT_EQ(reply.buf, k.buf) << rect_str(reply.buf);
		EXPECT_EQ(reply.win, k.win) << rect_str(reply.win);
		s_rect_t buf{}, win{};
		int type = 0;
		// The slot is read separately, so the test also notices a reply that differs from what the
		// server stored.
		ASSERT_TRUE(h.run([&] {
			buf = server->client[id].buf;
			win = server->client[id].win;
			type = server->client[id].type;
		}));
		EXPECT_EQ(buf, reply.buf);
		EXPECT_EQ(win, reply.win);
		EXPECT_EQ(type, k.type);
		EXPECT_EQ(pos(id), -1); // created, not shown
	}
}

// Index of the descriptor of socket soc in the server window's list.
int pollfd_index(ServerHarness &h, int soc)
{
	// -1 stays when no entry has this descriptor. The index matters because the list order is the
	// order in which clients are served.
	int index = -1;
	EXPECT_TRUE(h.run([&] {
		s_pollfds_t *pfds = server->window->pollfds;
		for (int i = 0; i < pfds->list->count; i++) {
			if (((s_pollfd_t *)s_list_get(pfds->list, i))->fd == soc) {
				index = i;
			}
		}
	}));
	return index;
}

TEST_F(ServerSocket, AChildIsServedBeforeItsParent)
{
	RawClient parent, other, child;
	// On a fresh server the three connections get consecutive ids, which is why the other two are
	// addressed as pid + 1 and pid + 2.
	int pid = connect(parent);
	connect(other);
	connect(child);
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(parent.create(kMainNoform, -1, {0, 0, 50, 50}, &reply));
	ASSERT_TRUE(other.create(kMainNoform, -1, {60, 0, 50, 50}, &reply));
	int soc_parent = on_server<int>([](int i) { return server->client[i].soc; }, pid);
	int soc_other = on_server<int>([](int i) { return server->client[i].soc; }, pid + 1);
	int soc_child = on_server<int>([](int i) { return server->client[i].soc; }, pid + 2);
	int before_parent = pollfd_index(h, soc_parent);
	// The parent must start out ahead of the child, or the move below would prove nothing. The
	// order goes from parent, other, child to child, parent, other.
	ASSERT_LT(before_parent, pollfd_index(h, soc_child));

	ASSERT_TRUE(child.create(WINDOW_CHILD | WINDOW_NOFORM, pid, {5, 5, 10, 10}, &reply));
	// The child took the parent's place; the parent and the one behind it
	// moved back by one.
	EXPECT_EQ(pollfd_index(h, soc_child), before_parent);
	EXPECT_EQ(pollfd_index(h, soc_parent), before_parent + 1);
	EXPECT_EQ(pollfd_index(h, soc_other), before_parent + 2);
}

TEST_F(ServerSocket, ShowAndHide)
{
	RawClient c;
	const s_rect_t r = {10, 10, 50, 40};
	// The returned window is on top, since it is the only one shown.
	int id = shown(c, kMainNoform, r);
	EXPECT_EQ(pos(id), 0);
	EXPECT_EQ(h.matrix_at(20, 20), id);
	std::vector<ServerMessage> ex = of_code(c.drain(), REQ_EXPOSE);
	ASSERT_FALSE(ex.empty());
	// Priority 0 tells the client that its window is on top.
	EXPECT_EQ(ex[0].expose.pri, 0);
	EXPECT_EQ(ex[0].expose.buf, r);
	EXPECT_EQ(ex[0].expose.screen_width, 320);
	EXPECT_EQ(ex[0].expose.screen_height, 240);

	ASSERT_TRUE(c.send(REQ_HIDE));
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(pos(id), -1);
	EXPECT_EQ(h.matrix_at(20, 20), MATRIX_NONE);
	// After hiding, the last expose carries priority -1 and an empty rectangle, which is how the
	// client learns that it is off the screen.
	ex = of_code(c.drain(), REQ_EXPOSE);
	ASSERT_FALSE(ex.empty());
	EXPECT_EQ(ex.back().expose.pri, -1);
	EXPECT_EQ(ex.back().expose.rect, (s_rect_t{0, 0, 0, 0}));
}

TEST_F(ServerSocket, CloseIsHonouredOnlyFromADesktop)
{
	RawClient plain;
	shown(plain, kMainNoform, {0, 0, 20, 20});
	// An ordinary window may send the request; the server keeps running and the sync still gets
	// through.
	ASSERT_TRUE(plain.send(REQ_CLOSE));
	ASSERT_TRUE(h.sync());
	ASSERT_TRUE(h.run([] { EXPECT_EQ(server->window->running, 1); }));

	RawClient desk;
	connect(desk);
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(desk.create(kDesktop, -1, {0, 0, 320, 240}, &reply));
	// The desktop is only created, not shown, and that is enough for its close request to count.
	// No sync follows, as the server ends on this request.
	ASSERT_TRUE(desk.send(REQ_CLOSE));
	EXPECT_TRUE(h.wait_stopped());
}

TEST_F(ServerSocket, TitlesAreStoredAndListedToDesktops)
{
	RawClient desk;
	connect(desk);
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(desk.create(kDesktop, -1, {0, 0, 320, 240}, &reply));

	RawClient w;
	int id = shown(w, kMainNoform, {40, 40, 30, 30});
	// Discards the messages caused by showing the window, so that only the list sent for the new
	// title is counted.
	desk.drain();
	ASSERT_TRUE(w.send_title("hello"));
	ASSERT_TRUE(h.sync());
	std::string title;
	ASSERT_TRUE(h.run([&] { title = server->client[id].title; }));
	EXPECT_EQ(title, "hello");

	std::vector<ServerMessage> lists = of_code(desk.drain(), REQ_DESKTOP);
	ASSERT_EQ(lists.size(), 1u);
	// The single entry is the ordinary window; the desktop does not appear in its own list.
	ASSERT_EQ(lists[0].desktop.size(), 1u);
	EXPECT_EQ(lists[0].desktop[0].id, id);
	EXPECT_EQ(lists[0].desktop[0].pri, 0);
	EXPECT_EQ(lists[0].desktop[0].title, "hello");

	// A temporary window is neither listed nor announced when renamed.
	RawClient t;
	// Shown as a child of the listed window, with its own title set below, so only its temporary
	// type keeps it out of the lists.
	shown(t, WINDOW_TEMP | WINDOW_NOFORM, {50, 50, 10, 10}, id);
	desk.drain();
	ASSERT_TRUE(t.send_title("menu"));
	ASSERT_TRUE(h.sync());
	EXPECT_TRUE(of_code(desk.drain(), REQ_DESKTOP).empty());
}

TEST_F(ServerSocket, ClientExposeIsClippedToTheScreen)
{
	struct Case {
		s_rect_t sent;
		bool updated;
		s_rect_t flushed;
	};
	// The first box keeps 320 - 300 = 20 columns and 240 - 230 = 10 rows. The second loses the 10
	// columns and 10 rows before the origin, leaving 10 by 20. Boxes that lie off the screen or
	// have no width cause no update.
	const Case cases[] = {
	    {{300, 230, 50, 50}, true, {300, 230, 20, 10}},
	    {{-10, -10, 20, 30}, true, {0, 0, 10, 20}},
	    {{400, 10, 10, 10}, false, {}},
	    {{10, 10, 0, 10}, false, {}},
	};
	RawClient c;
	// The client has no window at all; the expose request is handled regardless.
	connect(c);
	for (const Case &k : cases) {
		int before = s_video_headless_updates(nullptr);
		ASSERT_TRUE(c.send_rect(REQ_EXPOSE, k.sent));
		ASSERT_TRUE(h.sync());
		s_rect_t last;
		int after = s_video_headless_updates(&last);
		// The counter must rise by exactly one for a visible box and stay put otherwise; the last
		// rectangle is meaningful only in the first case.
		EXPECT_EQ(after, before + (k.updated ? 1 : 0)) << rect_str(k.sent);
		if (k.updated) {
			EXPECT_EQ(last, k.flushed) << rect_str(last);
		}
	}
}

TEST_F(ServerSocket, PixelsLandOnlyWhereTheWindowOwnsTheScreen)
{
	RawClient c;
	// A window in the top-right corner, far from the pointer.
	shown(c, kMainNoform, {312, 0, 8, 8});
	const uint16_t colour = 0xF81F;
	// Builds w by h pixels of the test colour, low byte first, plus extra zero bytes at the end.
	// The parameter h hides the harness of the same name inside the lambda.
	auto box = [&](int w, int h, int extra) {
		std::vector<uint8_t> px(w * h * 2 + extra);
		for (int i = 0; i < w * h; i++) {
			px[2 * i] = colour & 0xFF;
			px[2 * i + 1] = colour >> 8;
		}
		return px;
	};
	// Too little pixel data: nothing is drawn.
	ASSERT_TRUE(c.send_pixels(312, 0, 8, 8, box(8, 7, 0)));
	// The box claimed 8 by 8 pixels, 128 bytes, but came with only 8 * 7 * 2 = 112.
	ASSERT_TRUE(h.sync());
	std::vector<uint16_t> fb = h.capture();
	// Guards the indexing that follows, as a capture of the wrong size would be read out of
	// bounds.
	ASSERT_EQ(fb.size(), 320u * 240u);
	EXPECT_NE(fb[0 * 320 + 315], colour);

	// A box that runs over the window and off the screen.
	ASSERT_TRUE(c.send_pixels(308, 4, 16, 8, box(16, 8, 1)));
	// The box needs 16 * 8 * 2 = 256 bytes and carries one more; a surplus byte does not stop it
	// from being drawn.
	ASSERT_TRUE(h.sync());
	fb = h.capture();
	// The box spans x 308 to 323 and y 4 to 11, the window x 312 to 319 and y 0 to 7. Only their
	// overlap, 8 by 4 pixels, may change colour.
	for (int y = 4; y < 12; y++) {
		for (int x = 308; x < 320; x++) {
			bool owned = x >= 312 && y < 8;
			EXPECT_EQ(fb[y * 320 + x] == colour, owned) << x << "," << y;
		}
	}
}

TEST_F(ServerSocket, ConfigureMovesAndKeepsTheFlags)
{
	RawClient c;
	int id = shown(c, kMainNoform, {10, 10, 20, 20});
	c.drain();
	ASSERT_TRUE(
	    c.send_configure(REQ_CONFIGURE_NOFORM, S_PROTOCOL_FORM_NOFORM, {30, 40, 20, 20}, 0, 1));
	ASSERT_TRUE(h.sync());
	s_rect_t buf{};
	// -5 is no value the request sends, so flags that were not read cannot match by accident.
	int resizeable = -5, on_top = -5;
	ASSERT_TRUE(h.run([&] {
		buf = server->client[id].buf;
		resizeable = server->client[id].resizeable;
		on_top = server->client[id].always_on_top;
	}));
	EXPECT_EQ(buf, (s_rect_t{30, 40, 20, 20})) << rect_str(buf);
	EXPECT_EQ(resizeable, 0);
	EXPECT_EQ(on_top, 1);
	// (35, 45) lies inside the new place only and (15, 15) inside the old one only, so the matrix
	// must have gained the one and released the other.
	EXPECT_EQ(h.matrix_at(35, 45), id);
	EXPECT_EQ(h.matrix_at(15, 15), MATRIX_NONE);

	// The current drawable area again leaves the window where it is.
	ASSERT_TRUE(
	    c.send_configure(REQ_CONFIGURE_NOFORM, S_PROTOCOL_FORM_NOFORM, {30, 40, 20, 20}, 1, 0));
	ASSERT_TRUE(h.sync());
	// Sending the same rectangle twice must not shift the window, as would happen if it were
	// converted between drawable and whole area on each request.
	ASSERT_TRUE(h.run([&] { buf = server->client[id].buf; }));
	EXPECT_EQ(buf, (s_rect_t{30, 40, 20, 20})) << rect_str(buf);
}

TEST_F(ServerSocket, ConfigureTakesAWholeWindowForAFramedOne)
{
	RawClient c;
	// The rectangle given at creation sizes the drawable area, while the framed configure request
	// below gives the size of the whole window.
	int id = shown(c, WINDOW_MAIN, {20, 30, 100, 50});
	ASSERT_TRUE(
	    c.send_configure(REQ_CONFIGURE, S_PROTOCOL_FORM_FRAMED, {50, 60, 120, 80}, 1, 0));
	ASSERT_TRUE(h.sync());
	s_rect_t buf{}, win{};
	ASSERT_TRUE(h.run([&] {
		buf = server->client[id].buf;
		win = server->client[id].win;
	}));
	EXPECT_EQ(win, (s_rect_t{50, 60, 120, 80})) << rect_str(win);
	// The frame is taken off the requested window: 50 + 3 = 53, 60 + 21 = 81, 120 - 6 = 114 and 80
	// - 24 = 56.
	EXPECT_EQ(buf, (s_rect_t{53, 81, 114, 56})) << rect_str(buf);
	EXPECT_EQ(h.matrix_at(60, 90), id);
}

// Pixel of the framebuffer copy at (x, y).
uint16_t at(const std::vector<uint16_t> &fb, int x, int y)
{
	// Rows are 320 pixels wide and nothing is range-checked, so fb must be a full capture and the
	// point must be on the screen.
	return fb[y * 320 + x];
}

TEST_F(ServerSocket, FormDrawRepaintsTheFrame)
{
	RawClient c;
	int id = shown(c, WINDOW_MAIN, {20, 30, 100, 50});
	s_rect_t win{};
	ASSERT_TRUE(h.run([&] { win = server->client[id].win; }));
	// A pixel of the title bar and one of the drawable area.
	const int fx = win.x + 40, fy = win.y + 10;
	// With the window at (20, 30) the points are (60, 40) and (60, 70). The title area takes rows
	// 30 to 50 and the drawable area starts at row 51.
	const int bx = win.x + 40, by = win.y + 40;
	ASSERT_EQ(h.matrix_at(fx, fy), id);
	ASSERT_EQ(h.matrix_at(bx, by), id);
	std::vector<uint16_t> before = h.capture();
	ASSERT_FALSE(before.empty());
	// Flipping every bit guarantees a value different from the frame's own pixel, so a repaint is
	// bound to be visible.
	const uint16_t scribble = (uint16_t)(at(before, fx, fy) ^ 0xFFFF);
	// Writes into the framebuffer behind the server's back, so only an actual repaint can undo it.
	ASSERT_TRUE(h.run([&] {
		uint16_t *fb = (uint16_t *)server->window->surface->screen_buf;
		fb[fy * 320 + fx] = scribble;
		fb[by * 320 + bx] = scribble;
	}));

	ASSERT_TRUE(c.send(REQ_FORMDRAW));
	ASSERT_TRUE(h.sync());
	std::vector<uint16_t> after = h.capture();
	EXPECT_EQ(at(after, fx, fy), at(before, fx, fy)); // the frame is back
	EXPECT_EQ(at(after, bx, by), scribble);		  // the client's pixels are its own
}

TEST_F(ServerSocket, RetitlingAShownWindowRepaintsItsTitleBar)
{
	RawClient c;
	int id = shown(c, WINDOW_MAIN, {20, 30, 200, 50});
	s_rect_t win{}, buf{};
	// Both rectangles are needed: win bounds the area to compare, and buf separates the client's
	// pixels from the frame around them.
	ASSERT_TRUE(h.run([&] {
		win = server->client[id].win;
		buf = server->client[id].buf;
	}));
	std::vector<uint16_t> before = h.capture();
	ASSERT_TRUE(c.send_title("W"));
	ASSERT_TRUE(h.sync());
	std::vector<uint16_t> after = h.capture();
	// The comparison indexes both copies alike, so they have to be of equal size.
	ASSERT_EQ(before.size(), after.size());
	int bar_changed = 0, inside_changed = 0;
	for (int y = win.y; y < win.y + win.h; y++) {
		for (int x = win.x; x < win.x + win.w; x++) {
			// Adds 0 or 1 per pixel to one of the two counters. The test only asks that something
			// in the frame changed and nothing inside it, so it does not depend on how the letters
			// are drawn.
			bool differs = at(before, x, y) != at(after, x, y);
			bool inside =
			    x >= buf.x && x < buf.x + buf.w && y >= buf.y && y < buf.y + buf.h;
			(inside ? inside_changed : bar_changed) += differs;
		}
	}
	EXPECT_GT(bar_changed, 0);
	EXPECT_EQ(inside_changed, 0);
}

TEST_F(ServerSocket, DesktopRequestRaisesOnlyAShownLowerWindow)
{
	RawClient a, b, hidden, taskbar;
	int ia = shown(a, kMainNoform, {0, 0, 30, 30});
	int ib = shown(b, kMainNoform, {100, 100, 30, 30});
	int ih = connect(hidden);
	s_protocol_new_reply_t reply;
	// Created without REQ_SHOW, so this window has an id but no place in the stack.
	ASSERT_TRUE(hidden.create(kMainNoform, -1, {200, 50, 10, 10}, &reply));
	// This client creates no window; the raise request works for a plain connection too.
	connect(taskbar);
	ASSERT_EQ(pos(ib), 0);

	struct Case {
		int raise;
		int top_after;
	};
	// The order matters: the first three requests must leave the second window on top, and only
	// the last one changes the stack.
	const Case cases[] = {
	    {ib, ib},  // already on top: nothing changes
	    {ih, ib},  // hidden: nothing changes
	    {999, ib}, // no such window
	    {ia, ia},  // shown below: raised
	};
	for (const Case &k : cases) {
		ASSERT_TRUE(taskbar.send_int(REQ_DESKTOP, k.raise));
		ASSERT_TRUE(h.sync());
		EXPECT_EQ(pos(k.top_after), 0) << "raise " << k.raise;
	}
	// The former top window moved down by one, and the hidden one was not brought into the stack.
	EXPECT_EQ(pos(ib), 1);
	EXPECT_EQ(pos(ih), -1);
}

TEST_F(ServerSocket, CodesWithoutMeaningAreIgnored)
{
	RawClient c;
	int id = connect(c);
	// Each code is sent bare, without any data after it.
	for (int code : {4, REQ_EVENT, 99, -1, 0}) {
		ASSERT_TRUE(c.send(code)) << code;
	}
	DisplayInfo info;
	// A correct reply shows that the server is still reading this connection at the right position
	// and has not dropped the client.
	ASSERT_TRUE(c.display(&info));
	EXPECT_EQ(info.id, id);
	EXPECT_EQ(id_mark(id), 1);
}

TEST_F(ServerSocket, InputEventsGoToTheTopWindow)
{
	RawClient below, top;
	shown(below, kMainNoform, {0, 100, 50, 50});
	shown(top, kMainNoform, {200, 100, 50, 50});
	// Removes the messages from showing the windows, so that only input events are left to count.
	below.drain();
	top.drain();

	// The point (100, 30) lies in neither window, which shows that the event follows the stacking
	// order and not the pointer position.
	ASSERT_TRUE(h.mouse(100, 30, 0));
	std::vector<ServerMessage> ev = of_code(top.drain(), REQ_EVENT);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].event_type, EVENT_POINTER | POINTER_MOVED);
	EXPECT_EQ(ev[0].mouse.x, 100);
	EXPECT_EQ(ev[0].mouse.y, 30);
	EXPECT_TRUE(of_code(below.drain(), REQ_EVENT).empty());

	// The pointer has not been moved onto the top window, yet it receives the key as well.
	ASSERT_TRUE(h.key(KEY_PRESSED, 0x20));
	ev = of_code(top.drain(), REQ_EVENT);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].event_type, EVENT_KEY | KEY_PRESSED);
	EXPECT_EQ(ev[0].key.keycode, 0x20);
	// The message also carries the key state table, indexed by key code.
	EXPECT_EQ(ev[0].key.state[0x20], KEY_PRESSED);
}

TEST_F(ServerSocket, RequestWriterRefusesWhatCannotBeSent)
{
	RawClient c;
	int id = connect(c);
	StdoutCapture log;
	ASSERT_TRUE(h.run([&] {
		// Both an impossible id and a slot without a client are refused with -1, and neither ends
		// the test or the server.
		EXPECT_EQ(s_server_socket_request(REQ_CLOSE, -1), -1);
		EXPECT_EQ(s_server_socket_request(REQ_CLOSE, id + 1), -1); // free slot
		EXPECT_EQ(s_server_socket_request(REQ_CLOSE, id), 0);
	}));
	std::string text = log.finish();
	EXPECT_NE(text.find("Close request sent to Client[" + std::to_string(id) + "]"),
		  std::string::npos)
	    << text;
	ServerMessage msg;
	// The client side confirms that the accepted request really went out and was not just logged.
	ASSERT_TRUE(c.next(&msg));
	EXPECT_EQ(msg.code, REQ_CLOSE);
}

TEST_F(ServerSocket, AClientThatStopsReadingIsDisconnected)
{
	RawClient keep;
	int kept = shown(keep, kMainNoform, {100, 100, 10, 10});
	RawClient c;
	int id = shown(c, kMainNoform, {0, 0, 10, 10});
	StdoutCapture log;
	int sent = 0;
	// The loop runs on the server thread while the client reads nothing, so every message stays in
	// the pipe.
	ASSERT_TRUE(h.run([&] {
		s_rect_t r = {0, 0, 1, 1};
		// The pipe fills up after some thousand messages; then the writer
		// gives up on the client.
		while (sent < 100000 && s_server_socket_request(REQ_EXPOSE, id, &r) == 0) {
			sent++;
		}
	}));
	std::string text = log.finish();
	// The two bounds show that writing worked at first and that it was the writer that ended the
	// loop, not the limit of 100000.
	EXPECT_GT(sent, 0);
	EXPECT_LT(sent, 100000);
	// The slot is already free when the failed call returns; no sync is needed in between.
	EXPECT_EQ(id_mark(id), -1);
	EXPECT_NE(text.find("Error occured when requesting (8) from client[" + std::to_string(id) +
			    "]. Closing it [revents: 0]"),
		  std::string::npos)
	    << text;

	// The others are still served, and still written to.
	keep.drain();
	DisplayInfo info;
	ASSERT_TRUE(keep.display(&info));
	EXPECT_EQ(info.id, kept);
	ASSERT_TRUE(keep.send(REQ_HIDE));
	ASSERT_TRUE(h.sync());
	// The hide request was processed, and the check below finds the answer to it, so both
	// directions still work.
	EXPECT_EQ(pos(kept), -1);
	std::vector<ServerMessage> ex = of_code(keep.drain(), REQ_EXPOSE);
	ASSERT_FALSE(ex.empty());
	EXPECT_EQ(ex.back().expose.pri, -1);
}

TEST_F(ServerSocket, AShortRequestDisconnectsTheClient)
{
	RawClient keep, c;
	connect(keep);
	int id = connect(c);
	ASSERT_TRUE(c.send(REQ_NEW));
	ASSERT_EQ(s_protocol_write_int(c.soc(), kMainNoform), 0); // 4 of 24 bytes
	// Closing with 20 bytes outstanding means that the rest of the request can no longer arrive.
	c.close();
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(id_mark(id), -1);
	DisplayInfo info;
	ASSERT_TRUE(keep.display(&info)); // the server goes on
}

TEST_F(ServerSocket, AShownWindowThatDisconnectsLeavesTheScreen)
{
	auto c = std::make_unique<RawClient>();
	int id = shown(*c, kMainNoform, {60, 60, 20, 20});
	// Gives the slot a title, so that the null check at the end has something to prove.
	ASSERT_TRUE(c->send_title("gone"));
	ASSERT_EQ(h.matrix_at(70, 70), id);
	// Disconnects without hiding first, so the server itself has to take the window off the
	// screen.
	c.reset();
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(h.matrix_at(70, 70), MATRIX_NONE);
	EXPECT_EQ(pos(id), -1);
	ASSERT_TRUE(h.run([&] {
		// The slot must be back in its free state, or the next client to get this id would inherit
		// the old type or title.
		const s_server_client_t &s = server->client[id];
		EXPECT_EQ(server->id[id], -1);
		EXPECT_EQ(s.soc, -1);
		EXPECT_EQ(s.type, 0);
		EXPECT_EQ(s.title, nullptr);
	}));
}

TEST_F(ServerSocket, ASlotWithoutDescriptorIsFatalOnDisconnect)
{
	// The re-executed child runs the test from its start, including SetUp, so it has its own
	// server and its first client is number 0, as the expected message says.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    dup2(2, 1);
		    RawClient c;
		    int id = connect(c);
		    h.run([&] {
			    // Takes the descriptor's entry off the list while the slot still names the socket,
			    // then closes that socket. The lookup for the slot now finds nothing, and the
			    // process must end with 1 before it reaches exit(0).
			    int soc = server->client[id].soc;
			    s_pollfd_t *pfd = s_pollfd_find(server->window, soc);
			    s_pollfd_del(server->window, pfd);
			    s_pollfd_uninit(pfd);
			    s_server_socket_listen_window_close(soc);
		    });
		    exit(0);
	    },
	    ::testing::ExitedWithCode(1),
	    "Could not find any pollfd entry for Client\\[0\\]\\.soc\\[[0-9]+\\]");
}

TEST_F(ServerSocket, AClientLibraryWindowComesAndGoes)
{
	s_window_t *w = nullptr;
	ASSERT_EQ(s_client_init(&w), 0);
	// Noted now, because w is not touched again once the client loop has ended.
	int id = w->client->id;
	ASSERT_EQ(s_window_new(w, kMainNoform, nullptr), 0);
	ASSERT_EQ(s_window_set_geometry(w, WINDOW_NOFORM, 100, 100, 30, 20), 0);
	ASSERT_EQ(s_window_show(w), 0);
	// s_client_main keeps its thread until the client quits, so it gets one of its own while the
	// test looks at the server.
	std::thread loop([w] { s_client_main(w); });
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(h.matrix_at(110, 110), id);
	EXPECT_EQ(pos(id), 0);

	s_client_quit(w);
	// The client must be finished before the sync, so that the server has a disconnect to handle.
	loop.join();
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(id_mark(id), -1);
	EXPECT_EQ(h.matrix_at(110, 110), MATRIX_NONE);
}

// Random but well-formed request streams (and some cut short) from many
// clients: the server stays up, its other clients keep their ids, and no
// matrix byte is left unassigned.
TEST_F(ServerSocket, RandomRequestStreamsLeaveTheServerSound)
{
	// A fixed seed, and a generator whose sequence the standard defines, so a failing round can be
	// repeated.
	std::mt19937 rng(20261222);
	// Both ends are included: pick(-5, 260) yields one of 266 values.
	auto pick = [&](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
	auto rect = [&] {
		// Reaches well beyond the 320 by 240 screen on every side and includes negative sizes.
		// Values in braces are evaluated from left to right, which keeps the sequence
		// reproducible.
		return s_rect_t{pick(-400, 400), pick(-300, 300), pick(-20, 330), pick(-20, 250)};
	};
	RawClient watcher;
	// Connected before the first round and left idle, so it can show at the end that other
	// clients' streams did not disturb it.
	int watcher_id = connect(watcher);

	for (int round = 0; round < 80; round++) {
		RawClient c;
		connect(c);
		int soc = c.soc();
		int n = pick(1, 20);
		// Requests out of their order end the connection (tested on their
		// own): one REQ_NEW at most, and REQ_SHOW only after one with a type.
		bool created = false, made = false;
		for (int i = 0; i < n; i++) {
			int code = pick(1, 15);
			if ((code == REQ_NEW && made) || (code == REQ_SHOW && !created)) {
				continue;
			}
			// Only the code is sent here; the switch adds the data belonging to it, and codes
			// under default have none.
			ASSERT_TRUE(c.send(code));
			switch (code) {
			case REQ_NEW: {
				// Never a desktop: its REQ_CLOSE would stop the server.
				s_protocol_new_t m = {pick(0, 0x7FF) & ~WINDOW_DESKTOP,
						      pick(-3, 260), rect()};
				// Set even when the type is 0, so no second REQ_NEW follows, whereas REQ_SHOW
				// additionally requires a type other than 0.
				made = true;
				created = m.type != 0;
				// Replies and messages are left unread: they could come in
				// any order once the window shows.
				ASSERT_EQ(s_protocol_write_new(soc, &m), 0);
				break;
			}
			case REQ_TITLE: {
				std::string t(pick(0, 40), 'a');
				for (char &ch : t) {
					// Zero is left out, as it would end the string early; otherwise any byte may
					// occur in a title.
					ch = (char)pick(1, 255);
				}
				ASSERT_EQ(s_protocol_write_title(soc, t.c_str()), 0);
				break;
			}
			case REQ_EXPOSE: {
				s_rect_t r = rect();
				ASSERT_EQ(s_protocol_write_rect(soc, &r), 0);
				break;
			}
			case REQ_PIXELS: {
				int w = pick(-2, 40), h = pick(-2, 40);
				// The exact size plus one spare byte, so a box of 10 by 5 gives 101. About half of
				// the boxes use it; the others take a random length from nothing to three bytes
				// more, which includes boxes with too little data.
				int full = w > 0 && h > 0 ? w * h * 2 + 1 : 0;
				std::vector<uint8_t> px(pick(0, 1) ? full : pick(0, full + 3));
				for (uint8_t &b : px) {
					b = (uint8_t)rng();
				}
				s_putbox_t box = {16, pick(-50, 330), pick(-50, 250), w,
						  h,  (int)px.size(), px.data()};
				ASSERT_EQ(s_protocol_write_pixels(soc, &box), 0);
				break;
			}
			case REQ_CONFIGURE:
			case REQ_CONFIGURE_NOFORM: {
				// The form is drawn independently of the request code, so the two also occur in
				// combinations that do not match.
				s_protocol_configure_t m = {pick(0, 1) ? S_PROTOCOL_FORM_NOFORM
								       : S_PROTOCOL_FORM_FRAMED,
							    rect(), pick(0, 1), pick(-1, 1)};
				ASSERT_EQ(s_protocol_write_configure(soc, &m), 0);
				break;
			}
			case REQ_DESKTOP:
				// The range runs past both ends of the 250 slots, so ids that cannot exist are
				// tried too.
				ASSERT_EQ(s_protocol_write_int(soc, pick(-5, 260)), 0);
				break;
			default:
				break;
			}
		}
		// About one round in four ends inside a request. Of the rest, half close at once, and the
		// others stay connected until c goes out of scope after the sync.
		if (pick(0, 3) == 0) {
			// A request cut short by the disconnect.
			ASSERT_TRUE(c.send(REQ_CONFIGURE));
			ASSERT_EQ(s_protocol_write_int(soc, 0x40), 0);
			c.close();
		} else if (pick(0, 1)) {
			// Disconnect now, or let the server handle the whole stream first.
			c.close();
		}
		// Each round is worked off before the next begins, so a failure points to the round that
		// caused it.
		ASSERT_TRUE(h.sync()) << "round " << round;
	}

	DisplayInfo info;
	ASSERT_TRUE(watcher.display(&info));
	EXPECT_EQ(info.id, watcher_id);
	ASSERT_TRUE(h.run([] {
		EXPECT_EQ(server->window->running, 1);
		// Counts matrix bytes left without an owner, which must be none after all the moving,
		// hiding and disconnecting.
		EXPECT_EQ(s_server_matrix_dirty(), 0);
	}));
}

TEST_F(ServerSocket, TwoHundredFiftyClientsAndNoMore)
{
	// Every emulated connection holds four pipe ends.
	struct rlimit lim;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
	// Raises the soft limit as far as the process may. The result is not looked at here, since the
	// limit is read again below.
	if (lim.rlim_cur < lim.rlim_max) {
		lim.rlim_cur = lim.rlim_max;
		setrlimit(RLIMIT_NOFILE, &lim);
	}
	// 251 connections with four descriptors each need 1004, and the bound of 1100 leaves some room
	// for the test's other files.
	ASSERT_TRUE(getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur > 1100)
	    << "too few file descriptors for 251 connections";

	std::vector<std::unique_ptr<RawClient>> clients;
	// Tracks ids already handed out. Distinct ids within the range, one per slot, mean that the
	// table is completely full afterwards.
	std::vector<bool> seen(S_SERVER_CLIENTS_MAX, false);
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		clients.push_back(std::make_unique<RawClient>());
		int id = connect(*clients.back());
		ASSERT_TRUE(id >= 0 && id < S_SERVER_CLIENTS_MAX) << id;
		EXPECT_FALSE(seen[id]) << id;
		seen[id] = true;
	}

	// Started only after the table is full, so the text holds the refusal and not the many
	// accepted connections.
	StdoutCapture log;
	RawClient extra;
	ASSERT_TRUE(extra.connected());	  // the socket layer accepts it...
	EXPECT_TRUE(extra.wait_hangup()); // ...and the server closes it at once
	ASSERT_TRUE(h.sync());
	std::string text = log.finish();
	EXPECT_NE(text.find("MAX amounts of clients reached, closing requesting socket"),
		  std::string::npos)
	    << text;

	// The 250 are unaffected, and a freed id is handed out again.
	for (int i : {0, 17, 249}) {
		DisplayInfo info;
		ASSERT_TRUE(clients[i]->display(&info));
		EXPECT_EQ(info.id, i);
	}
	// Frees exactly one slot in the full table, so the next client can only be given 17.
	clients[17].reset();
	ASSERT_TRUE(h.sync());
	RawClient again;
	EXPECT_EQ(connect(again), 17);
}

} // namespace

// Malformed and hostile requests, end to end against the real server: every
// one is answered, ignored or ends that client's connection with a log
// line, and the server goes on serving its other clients.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/pixel.h"
#include "lib/protocol.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "lib/socket_api.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/window.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wire_bytes.h"

namespace
{

const int kMainNoform = WINDOW_MAIN | WINDOW_NOFORM;
const uint16_t kRed = 0xF800;

class BadInput : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(h.started());
		// The pointer sits in a corner, away from every window below.
		ASSERT_TRUE(h.mouse(0, 239, 0));
		bystander_id = shown(bystander, kMainNoform, {200, 20, 60, 40});
	}

	void TearDown() override
	{
		// The bystander was served throughout and still is.
		ASSERT_TRUE(h.mouse(0, 239, 0));
		bystander.drain();
		DisplayInfo info;
		EXPECT_TRUE(bystander.display(&info));
		EXPECT_EQ(info.id, bystander_id);
		EXPECT_EQ(h.matrix_at(230, 40), bystander_id);
		ASSERT_TRUE(h.run([] {
			EXPECT_EQ(server->window->running, 1);
			EXPECT_EQ(s_server_matrix_dirty(), 0);
		}));
	}

	int connect(RawClient &c)
	{
		int id = raw_connect(c);
		EXPECT_GE(id, 0);
		return id;
	}

	int shown(RawClient &c, int type, const s_rect_t &buf, int parent = -1)
	{
		int id = raw_shown(h, c, type, buf, parent);
		EXPECT_GE(id, 0);
		return id;
	}

	static bool send_raw(RawClient &c, const std::vector<uint8_t> &bytes)
	{
		return s_socket_api_write(c.soc(), bytes.data(), (int)bytes.size()) ==
		       (int)bytes.size();
	}

	// True when the server ends the connection (messages before that are
	// read and dropped); false when it stays open for 10 s.
	static bool dropped(RawClient &c)
	{
		ServerMessage msg;
		while (c.next(&msg, 10000)) {
		}
		return c.wait_hangup(0);
	}

	int id_mark(int id)
	{
		int v = 0;
		EXPECT_TRUE(h.run([&] { v = server->id[id]; }));
		return v;
	}

	int in_use()
	{
		int n = 0;
		EXPECT_TRUE(h.run([&] {
			for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
				n += server->id[i] == 1;
			}
		}));
		return n;
	}

	ServerHarness h;
	RawClient bystander;
	int bystander_id = -1;
};

std::vector<uint8_t> pixel_bytes(int n, uint16_t colour)
{
	std::vector<uint8_t> px(2 * (size_t)n);
	for (int i = 0; i < n; i++) {
		px[2 * i] = colour & 0xFF;
		px[2 * i + 1] = colour >> 8;
	}
	return px;
}

WireBytes pixels_header(int x, int y, int w, int h, int len)
{
	return WireBytes()
	    .i32(REQ_PIXELS)
	    .i32(16)
	    .i32(x)
	    .i32(y)
	    .i32(w)
	    .i32(h)
	    .i32(len)
	    .addr(nullptr);
}

// Lengths that no title and no screen needs: the server must end the
// connection as soon as it has read them, without waiting for (or
// allocating) the bytes they announce, while the client keeps its end open.
struct AbsurdLength {
	const char *name;
	std::vector<uint8_t> bytes;
	int code;
};

TEST_F(BadInput, AbsurdLengthsEndTheConnectionAtOnce)
{
	const int screen_bytes = 320 * 240 * 2;
	const std::vector<AbsurdLength> cases = {
	    {"title -1", WireBytes().i32(REQ_TITLE).i32(-1).str("abc", true).v, REQ_TITLE},
	    {"title INT_MIN", WireBytes().i32(REQ_TITLE).i32(INT_MIN).v, REQ_TITLE},
	    {"title INT_MAX", WireBytes().i32(REQ_TITLE).i32(INT_MAX).v, REQ_TITLE},
	    {"title 1 GiB", WireBytes().i32(REQ_TITLE).i32(1 << 30).str("abc", false).v, REQ_TITLE},
	    {"title just too long",
	     WireBytes().i32(REQ_TITLE).i32(S_PROTOCOL_STRING_DISCARD_MAX + 1).v, REQ_TITLE},
	    {"pixels -1", pixels_header(0, 0, 1, 1, -1).v, REQ_PIXELS},
	    {"pixels INT_MAX", pixels_header(0, 0, 1, 1, INT_MAX).v, REQ_PIXELS},
	    {"pixels of a huge box", pixels_header(0, 0, 1 << 20, 1 << 20, 1 << 30).v, REQ_PIXELS},
	    {"pixels just over a screen", pixels_header(0, 0, 320, 240, screen_bytes + 2).v,
	     REQ_PIXELS},
	};
	for (const AbsurdLength &bad : cases) {
		SCOPED_TRACE(bad.name);
		RawClient c;
		int id = shown(c, kMainNoform, {20, 20, 40, 40});
		StdoutCapture log;
		ASSERT_TRUE(send_raw(c, bad.bytes));
		EXPECT_TRUE(dropped(c));
		ASSERT_TRUE(h.sync());
		std::string text = log.finish();
		EXPECT_NE(text.find("Client[" + std::to_string(id) + "] request (" +
				    std::to_string(bad.code) + ") failed, closing it"),
			  std::string::npos)
		    << text;
		EXPECT_EQ(id_mark(id), -1);
		EXPECT_EQ(h.matrix_at(40, 40), MATRIX_NONE);
	}
	EXPECT_EQ(in_use(), 1);
}

TEST_F(BadInput, TheLongestTitleIsKept)
{
	RawClient c;
	int id = shown(c, kMainNoform, {20, 20, 40, 40});
	std::string title(S_PROTOCOL_STRING_MAX, 'q');
	ASSERT_TRUE(c.send_title(title.c_str()));
	ASSERT_TRUE(h.sync());
	size_t len = 0;
	ASSERT_TRUE(
	    h.run([&] { len = server->client[id].title ? strlen(server->client[id].title) : 0; }));
	EXPECT_EQ(len, title.size());
	EXPECT_EQ(id_mark(id), 1);
	// And the window list that reaches a desktop carries it whole.
	RawClient desk;
	shown(desk, WINDOW_DESKTOP | kMainNoform, {0, 100, 10, 10});
	ASSERT_TRUE(c.send_title(title.c_str()));
	ASSERT_TRUE(h.sync());
	bool found = false;
	for (const ServerMessage &m : desk.drain()) {
		for (const ServerMessage::Entry &e : m.desktop) {
			found = found || (e.id == id && e.title == title);
		}
	}
	EXPECT_TRUE(found);
}

// Requests out of their order: a second REQ_NEW would leave the window's
// old pixels its own in the matrix, a REQ_SHOW before any REQ_NEW would put
// a window of no type on top to receive input. Both end the connection.
struct OutOfOrder {
	const char *name;
	bool created;
	int code;
};

TEST_F(BadInput, RequestsOutOfTheirOrderEndTheConnection)
{
	const std::vector<OutOfOrder> cases = {
	    {"second REQ_NEW", true, REQ_NEW},
	    {"REQ_SHOW before REQ_NEW", false, REQ_SHOW},
	};
	for (const OutOfOrder &bad : cases) {
		SCOPED_TRACE(bad.name);
		RawClient c;
		int id = bad.created ? shown(c, kMainNoform, {20, 20, 40, 40}) : connect(c);
		StdoutCapture log;
		if (bad.code == REQ_NEW) {
			ASSERT_TRUE(c.send(REQ_NEW));
			s_protocol_new_t msg = {kMainNoform, -1, {100, 150, 30, 30}};
			ASSERT_EQ(s_protocol_write_new(c.soc(), &msg), 0);
		} else {
			ASSERT_TRUE(c.send(bad.code));
		}
		EXPECT_TRUE(dropped(c));
		ASSERT_TRUE(h.sync());
		std::string text = log.finish();
		EXPECT_NE(text.find("Client[" + std::to_string(id) + "] request (" +
				    std::to_string(bad.code) + ") failed, closing it"),
			  std::string::npos)
		    << text;
		EXPECT_EQ(id_mark(id), -1);
		EXPECT_EQ(h.matrix_at(40, 40), MATRIX_NONE);
		EXPECT_EQ(h.matrix_at(110, 160), MATRIX_NONE);
		int top = -2;
		ASSERT_TRUE(h.run([&] { top = s_server_pos_id(0); }));
		EXPECT_EQ(top, bystander_id);
	}
	EXPECT_EQ(in_use(), 1);
}

// Stacking levels are -1, 0 and 1: others are clamped, so none puts a
// window ahead of the always-on-top ones.
TEST_F(BadInput, StackingLevelsOutsideTheirRangeAreClamped)
{
	const struct {
		int sent, kept;
	} cases[] = {{7, 1}, {INT_MAX, 1}, {-2, -1}, {INT_MIN, -1}, {1, 1}, {0, 0}, {-1, -1}};
	RawClient c;
	int id = shown(c, kMainNoform, {20, 20, 40, 40});
	for (const auto &k : cases) {
		SCOPED_TRACE(k.sent);
		ASSERT_TRUE(c.send_configure(REQ_CONFIGURE_NOFORM, WINDOW_NOFORM, {20, 20, 40, 40},
					     1, k.sent));
		ASSERT_TRUE(h.sync());
		int kept = 99;
		ASSERT_TRUE(h.run([&] { kept = server->client[id].always_on_top; }));
		EXPECT_EQ(kept, k.kept);
	}
}

// Titles past the cap cost no connection: the server keeps the cap's worth,
// reads the rest away and answers the next request on the same connection.
TEST_F(BadInput, TitlesPastTheCapAreCutAndTheClientStays)
{
	RawClient c;
	int id = shown(c, kMainNoform, {20, 20, 40, 40});
	for (int len : {S_PROTOCOL_STRING_MAX + 1, 5000, 100000}) {
		SCOPED_TRACE(len);
		std::string title((size_t)len, 'q');
		title[0] = (char)('a' + len % 26);
		ASSERT_TRUE(send_raw(
		    c, WireBytes().i32(REQ_TITLE).i32(len).raw(title.data(), title.size() + 1).v));
		// The reply proves the title was read in step and the client kept.
		DisplayInfo info;
		ASSERT_TRUE(c.display(&info));
		EXPECT_EQ(info.id, id);
		std::string kept;
		ASSERT_TRUE(h.run([&] {
			if (server->client[id].title != nullptr)
				kept = server->client[id].title;
		}));
		EXPECT_EQ(kept, title.substr(0, S_PROTOCOL_STRING_MAX));
		EXPECT_EQ(id_mark(id), 1);
	}
}

// Pixel boxes that are legal to send but meet the screen only partly, not at
// all, or with too little data: the client stays, only on-screen pixels of
// complete boxes are drawn, and coordinates near the int range cannot wrap.
struct OddBox {
	const char *name;
	int x, y, w, h;
	int len; // -2: w * h * 2 + 1 bytes, as clients send
	bool drawn;
};

TEST_F(BadInput, PixelBoxesOffTheScreenOrShortAreClipped)
{
	RawClient c;
	int id = shown(c, kMainNoform, {0, 0, 320, 240});
	// The bystander's window lies above ours from here on; keep it up.
	bystander.send(REQ_SHOW);
	ASSERT_TRUE(h.sync());
	const std::vector<OddBox> cases = {
	    {"short by one byte", 10, 10, 8, 8, 8 * 8 * 2 - 1, false},
	    {"without the spare byte", -4, 60, 8, 4, 8 * 4 * 2, true},
	    {"w * h overflows int", 10, 10, 65536, 65536, 64, false},
	    {"negative width", 10, 10, -8, 8, 64, false},
	    {"zero height", 10, 10, 8, 0, 64, false},
	    {"far right", INT_MAX - 4, 10, 8, 8, -2, false},
	    {"far left", INT_MIN, 10, 8, 8, -2, false},
	    {"far below", 10, INT_MAX, 8, 8, -2, false},
	    {"wraps if added", INT_MAX - 2, INT_MAX - 2, 8, 8, -2, false},
	    {"over the left edge", -4, 100, 8, 4, -2, true},
	    {"over the bottom corner", 316, 236, 8, 8, -2, true},
	};
	for (const OddBox &b : cases) {
		SCOPED_TRACE(b.name);
		// Each case paints its own colour onto a black screen area.
		uint16_t colour = (uint16_t)(0x0841 * (1 + (&b - cases.data())));
		int64_t n = (int64_t)b.w * b.h;
		int len = b.len == -2 ? (int)(n * 2 + 1) : b.len;
		std::vector<uint8_t> px = pixel_bytes(
		    b.len == -2 ? (int)n : std::max(0, std::min(len, 4096) / 2), colour);
		px.resize(std::max(0, std::min(len, 4096)), 0);
		ASSERT_TRUE(send_raw(c, pixels_header(b.x, b.y, b.w, b.h, len).v));
		ASSERT_TRUE(send_raw(c, px));
		ASSERT_TRUE(h.sync());
		EXPECT_EQ(id_mark(id), 1);
		std::vector<uint16_t> fb = h.capture();
		ASSERT_EQ(fb.size(), 320u * 240u);
		int painted = 0;
		for (uint16_t p : fb) {
			painted += p == colour;
		}
		if (b.drawn) {
			EXPECT_EQ(painted, 16); // the 4 x 4 on-screen quarter
		} else {
			EXPECT_EQ(painted, 0);
		}
	}
}

// Parent ids that name nothing, the window itself, or a loop of popups:
// every walk along the parents ends, and raising windows still works.
TEST_F(BadInput, ParentIdsOutOfRangeOrInALoop)
{
	for (int parent : {-2, 250, 1000, INT_MIN, INT_MAX}) {
		SCOPED_TRACE(parent);
		RawClient c;
		int id = connect(c);
		s_protocol_new_reply_t reply;
		ASSERT_TRUE(
		    c.create(WINDOW_TEMP | WINDOW_NOFORM, parent, {20, 20, 30, 30}, &reply));
		ASSERT_TRUE(c.send(REQ_SHOW));
		ASSERT_TRUE(bystander.send(REQ_SHOW));
		ASSERT_TRUE(h.sync());
		EXPECT_EQ(id_mark(id), 1);
	}

	// Two popups that name each other, and one that names itself.
	RawClient a, b, self;
	int ida = connect(a);
	int idb = connect(b);
	int ids = connect(self);
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(a.create(WINDOW_TEMP | WINDOW_NOFORM, idb, {10, 10, 20, 20}, &reply));
	ASSERT_TRUE(b.create(WINDOW_TEMP | WINDOW_NOFORM, ida, {30, 10, 20, 20}, &reply));
	ASSERT_TRUE(self.create(WINDOW_TEMP | WINDOW_NOFORM, ids, {50, 10, 20, 20}, &reply));
	for (RawClient *c : {&a, &b, &self, &a}) {
		ASSERT_TRUE(c->send(REQ_SHOW));
		ASSERT_TRUE(h.sync());
		// Raising another window walks the top popup's parents.
		ASSERT_TRUE(bystander.send(REQ_SHOW));
		ASSERT_TRUE(h.sync());
		ASSERT_TRUE(h.click(230, 40));
	}
	int top = -1;
	ASSERT_TRUE(h.run([&] { top = s_server_pos_id(0); }));
	EXPECT_EQ(top, bystander_id);
	for (int id : {ida, idb, ids}) {
		EXPECT_EQ(id_mark(id), 1);
	}
}

TEST_F(BadInput, UnknownCodesAreIgnored)
{
	RawClient c;
	int id = connect(c);
	for (int code : {0, 4, REQ_EVENT, 15, 99, -1, INT_MAX, INT_MIN}) {
		SCOPED_TRACE(code);
		ASSERT_TRUE(c.send(code));
		// Nothing was taken as payload: the next request is read whole.
		DisplayInfo info;
		ASSERT_TRUE(c.display(&info));
		EXPECT_EQ(info.id, id);
	}
}

// Values that are well formed but absurd: ids that name nothing, and
// rectangles at the ends of the int range. Nothing wraps, every window keeps
// at least a corner on the screen, and the client stays.
TEST_F(BadInput, AbsurdValuesAreTakenWithinBounds)
{
	RawClient c;
	int id = shown(c, WINDOW_MAIN, {INT_MAX, INT_MIN, INT_MAX, INT_MIN});
	const s_rect_t rects[] = {
	    {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
	    {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
	    {INT_MIN, INT_MAX, INT_MAX, INT_MIN},
	    {-1, -1, INT_MAX, 1},
	};
	for (const s_rect_t &r : rects) {
		SCOPED_TRACE(rect_str(r));
		for (int code : {REQ_CONFIGURE, REQ_CONFIGURE_NOFORM}) {
			int form =
			    code == REQ_CONFIGURE ? S_PROTOCOL_FORM_FRAMED : S_PROTOCOL_FORM_NOFORM;
			ASSERT_TRUE(c.send_configure(code, form, r, INT_MIN, INT_MAX));
		}
		ASSERT_TRUE(c.send_rect(REQ_EXPOSE, r));
		ASSERT_TRUE(c.send_int(REQ_DESKTOP, r.x));
		ASSERT_TRUE(h.sync());
		s_rect_t win{};
		ASSERT_TRUE(h.run([&] { win = server->client[id].win; }));
		EXPECT_LT(win.x, 320);
		EXPECT_LT(win.y, 240);
		EXPECT_GT((int64_t)win.x + win.w, 0);
		EXPECT_GT((int64_t)win.y + win.h, 0);
		c.drain();
	}
	for (int target : {-1, 250, INT_MAX, INT_MIN}) {
		ASSERT_TRUE(c.send_int(REQ_DESKTOP, target));
	}
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(id_mark(id), 1);
}

// A framed window far larger than the screen asks for its frame: only the
// part on the screen is drawn, and the server answers at once.
TEST_F(BadInput, AHugeFrameIsDrawnOnlyOnTheScreen)
{
	RawClient c;
	int id = shown(c, WINDOW_MAIN, {10, 10, 50, 50});
	ASSERT_TRUE(c.send_configure(REQ_CONFIGURE, S_PROTOCOL_FORM_FRAMED,
				     {-100, -100, INT_MAX, INT_MAX}, 1, 0));
	ASSERT_TRUE(c.send(REQ_FORMDRAW));
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(id_mark(id), 1);
	DisplayInfo info;
	c.drain();
	EXPECT_TRUE(c.display(&info));
}

// A connection that closes part-way through a request, at every byte of
// every request that has a payload: the server drops the client, repaints
// where its window was, and serves the rest.
TEST_F(BadInput, ConnectionsClosingMidMessage)
{
	const std::vector<std::vector<uint8_t>> requests = {
	    WireBytes().i32(REQ_NEW).i32(kMainNoform).i32(-1).rect(1, 2, 3, 4).v,
	    WireBytes().i32(REQ_TITLE).i32(5).str("hello", true).v,
	    WireBytes().i32(REQ_EXPOSE).rect(0, 0, 10, 10).v,
	    pixels_header(20, 20, 2, 2, 9).raw("012345678", 9).v,
	    WireBytes()
		.i32(REQ_CONFIGURE)
		.i32(S_PROTOCOL_FORM_FRAMED)
		.rect(5, 5, 90, 90)
		.i32(1)
		.i32(0)
		.v,
	    WireBytes()
		.i32(REQ_CONFIGURE_NOFORM)
		.i32(S_PROTOCOL_FORM_NOFORM)
		.rect(5, 5, 9, 9)
		.i32(1)
		.i32(0)
		.v,
	    WireBytes().i32(REQ_DESKTOP).i32(0).v,
	};
	int cases = 0;
	for (const std::vector<uint8_t> &req : requests) {
		for (size_t cut = 1; cut < req.size(); cut++) {
			SCOPED_TRACE("code " + std::to_string(req[0]) + " cut at " +
				     std::to_string(cut));
			RawClient c;
			int id = shown(c, kMainNoform, {20, 20, 40, 40});
			// Something of its own on the screen first.
			ASSERT_TRUE(c.send_pixels(20, 20, 40, 40, pixel_bytes(40 * 40, kRed)));
			ASSERT_TRUE(h.sync());
			ASSERT_EQ(h.capture()[40 * 320 + 40], kRed);
			StdoutCapture log;
			ASSERT_TRUE(send_raw(
			    c, std::vector<uint8_t>(req.begin(), req.begin() + (long)cut)));
			c.close();
			ASSERT_TRUE(h.sync());
			std::string text = log.finish();
			EXPECT_NE(
			    text.find("Client[" + std::to_string(id) + "] closed the connection"),
			    std::string::npos)
			    << text;
			EXPECT_EQ(id_mark(id), -1);
			EXPECT_EQ(h.matrix_at(40, 40), MATRIX_NONE);
			EXPECT_EQ(h.capture()[40 * 320 + 40], 0);
			cases++;
		}
	}
	EXPECT_GT(cases, 100);
	EXPECT_EQ(in_use(), 1);
}

// The other direction: a server message with absurd geometry reaches a
// client-library window. The window keeps the screen of its display reply
// and draws only inside it (under the sanitizers, any stray access fails).
struct Seen {
	std::mutex lock;
	std::condition_variable cond;
	int configures = 0;
	int screen_width = 0, screen_pitch = 0, screen_height = 0;
};

void seen_event(s_window_t *w, s_event_t *e)
{
	if ((e->type & EVENT_GROUP_MASK) != EVENT_CONFIGURE) {
		return;
	}
	Seen *seen = (Seen *)w->client->data;
	std::lock_guard<std::mutex> guard(seen->lock);
	seen->configures++;
	seen->screen_width = w->surface->screen_width;
	seen->screen_pitch = w->surface->screen_pitch;
	seen->screen_height = w->surface->screen_height;
	seen->cond.notify_all();
}

TEST_F(BadInput, AClientKeepsItsScreenAgainstAbsurdExposes)
{
	Seen seen;
	s_window_t *w = nullptr;
	ASSERT_EQ(s_client_init(&w), 0);
	w->client->data = &seen;
	s_client_atevent(w, seen_event);
	ASSERT_EQ(s_window_new(w, kMainNoform, nullptr), 0);
	ASSERT_EQ(s_window_set_geometry(w, WINDOW_NOFORM, 20, 120, 60, 40), 0);
	ASSERT_EQ(s_window_show(w), 0);
	int id = w->client->id;
	std::thread loop([w] { s_client_main(w); });
	ASSERT_TRUE(h.sync());

	const s_protocol_expose_t bad[] = {
	    // The screen grown far beyond the framebuffer.
	    {{20, 120, 60, 40},
	     {20, 120, 60, 40},
	     0,
	     {0, 0, 100000, 100000},
	     100000,
	     100000,
	     100000},
	    // Geometry at the ends of the int range.
	    {{INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX},
	     {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
	     0,
	     {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
	     320,
	     320,
	     240},
	    {{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
	     {0, 0, 1, 1},
	     0,
	     {INT_MAX, INT_MAX, 9, 9},
	     -1,
	     -1,
	     -1},
	};
	for (const s_protocol_expose_t &msg : bad) {
		int before;
		{
			std::lock_guard<std::mutex> guard(seen.lock);
			before = seen.configures;
		}
		bool written = false;
		ASSERT_TRUE(h.run([&] {
			int soc = server->client[id].soc;
			written = s_protocol_write_code(soc, REQ_EXPOSE) == 0 &&
				  s_protocol_write_expose(soc, &msg) == 0;
		}));
		EXPECT_TRUE(written);
		std::unique_lock<std::mutex> guard(seen.lock);
		EXPECT_TRUE(seen.cond.wait_for(guard, std::chrono::seconds(10),
					       [&] { return seen.configures > before; }));
		EXPECT_EQ(seen.screen_width, 320);
		EXPECT_EQ(seen.screen_pitch, 320);
		EXPECT_EQ(seen.screen_height, 240);
	}
	s_client_quit(w);
	loop.join();
}

// What makes a window that the server moves while the client draws safe:
// every screen primitive reads the window's place once and clips against
// the screen itself, whatever the caller clipped against before.
TEST(ScreenPrimitives, ClipThemselvesAgainstTheScreen)
{
	const int W = 320, H = 240, id = 7;
	std::vector<uint16_t> fb(W * H, 0);
	std::vector<uint8_t> matrix(W * H, id);
	s_surface_t s{};
	s.bytesperpixel = 2;
	s.bitsperpixel = 16;
	s.screen_buf = (uint8_t *)fb.data();
	s.matrix = matrix.data();
	s.screen_width = W;
	s.screen_pitch = W;
	s.screen_height = H;
	s.buf = {300, 230, 50, 50}; // 20 x 10 pixels of it on the screen
	s.width = 50;
	s.height = 50;
	auto painted = [&](uint16_t c) { return (int)std::count(fb.begin(), fb.end(), c); };

	s_screen_box_fill(&s, id, 0, 0, 50, 50, 0x1111);
	EXPECT_EQ(painted(0x1111), 20 * 10);
	std::vector<uint16_t> src(50 * 50, 0x2222);
	std::vector<uint8_t> mask(50 * 50, 1);
	s_screen_box_put(&s, id, -10, -10, 50, 50, src.data(), 50);
	EXPECT_EQ(painted(0x2222), 30 * 20); // from (290, 220) to the corner
	s_screen_box_put_masked(&s, id, 5, 5, 50, 50, src.data(), mask.data(), 50);
	s_screen_pixel_set(&s, id, 49, 49, 0x3333); // off the screen: nothing
	EXPECT_EQ(painted(0x3333), 0);
	EXPECT_EQ(s_screen_pixel_get(&s, id, 49, 49), -1);
	std::vector<uint16_t> back(50 * 50, 0);
	s_screen_box_get(&s, id, 0, 0, 50, 50, back.data());
	EXPECT_EQ((int)std::count(back.begin(), back.end(), 0x2222), 20 * 10);
	// Places at the ends of the int range cannot wrap onto the screen.
	s.buf = {INT_MAX - 10, INT_MIN + 10, 50, 50};
	s_screen_box_fill(&s, id, 0, 0, INT_MAX, INT_MAX, 0x4444);
	EXPECT_EQ(painted(0x4444), 0);
}

} // namespace

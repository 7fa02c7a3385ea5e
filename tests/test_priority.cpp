// Composition of the screen: the matrix operations, the update over the
// changed rectangles, painting layers, and the exposes that real clients get
// from the running server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/socket_pipe.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/window.h"
#include "tests/support/server_harness.h"
#include "tests/support/server_record.h"

namespace
{

const int N = WINDOW_MAIN | WINDOW_NOFORM;

bool same(const s_rect_t &a, const s_rect_t &b)
{
	return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

bool inside(const s_rect_t &r, int x, int y)
{
	return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// Counts matrix bytes of value inside r.
int count(const ServerRecord &rec, const s_rect_t &r, int value)
{
	int n = 0;
	for (int y = 0; y < rec.height(); y++) {
		for (int x = 0; x < rec.width(); x++) {
			n += inside(r, x, y) && rec.matrix(x, y) == value;
		}
	}
	return n;
}

void to_stderr()
{
	fflush(stdout);
	dup2(2, 1);
}

} // namespace

TEST(Matrix, ClearAndWindowClipToTheScreen)
{
	ServerRecord rec(40, 30);
	s_rect_t off = {-10, -10, 20, 15};
	s_server_matrix_clear(&off);
	EXPECT_EQ(count(rec, {0, 0, 40, 30}, MATRIX_DIRTY), 10 * 5);
	s_rect_t far = {100, 100, 5, 5};
	s_server_matrix_clear(&far);
	EXPECT_EQ(s_server_matrix_dirty(), 50);

	rec.slot(3, N, {5, 2, 10, 10});
	s_rect_t r = {-5, -5, 15, 15}; // reaches (9, 9)
	s_server_matrix_add_window(3, &r);
	// Only rect ∩ buf: columns 5..9, rows 2..9.
	EXPECT_EQ(count(rec, {0, 0, 40, 30}, 3), 5 * 8);
	EXPECT_EQ(rec.matrix(5, 2), 3);
	EXPECT_EQ(rec.matrix(9, 9), 3);
	EXPECT_NE(rec.matrix(10, 9), 3);

	s_server_matrix_clear_all();
	EXPECT_EQ(s_server_matrix_dirty(), 40 * 30);
	rec.refresh();
	EXPECT_EQ(s_server_matrix_dirty(), 0);
}

TEST(Matrix, MaskWritesOnlyOpaqueBytesInsideTheClip)
{
	ServerRecord rec(20, 20);
	// A 4 x 3 mask at (-1, 2): an X of opaque bytes.
	const uint8_t alpha[12] = {1, 0, 0, 1, 0, 7, 255, 0, 1, 0, 0, 1};
	s_rect_t rect = {-1, 2, 4, 3};
	s_rect_t clip = {0, 0, 2, 20};
	s_server_matrix_add_mask(200, &clip, &rect, alpha);
	// Screen columns 0 and 1 are mask columns 1 and 2.
	const int want[3][2] = {{0, 0}, {1, 1}, {0, 0}};
	for (int row = 0; row < 3; row++) {
		for (int col = 0; col < 2; col++) {
			EXPECT_EQ(rec.matrix(col, 2 + row) == 200, want[row][col] == 1)
			    << col << "," << row;
		}
	}
	EXPECT_EQ(count(rec, {0, 0, 20, 20}, 200), 2);
}

TEST(Matrix, IdsFlagsOnlyClientBytes)
{
	ServerRecord rec(20, 20);
	rec.slot(0, N, {0, 0, 5, 5});
	rec.slot(249, N, {3, 3, 5, 5});
	s_server_pri_set(SURFACE_FOCUS, 0);
	s_server_pri_set(SURFACE_FOCUS, 249);
	s_rect_t outline = {10, 10, 2, 2};
	s_server_matrix_add_mask(MATRIX_OUTLINE, &outline, &outline, (const uint8_t *)"\1\1\1\1");
	std::vector<int> flags(S_SERVER_CLIENTS_MAX, 0);
	s_rect_t r = {0, 0, 20, 20};
	s_server_matrix_ids(&r, flags.data());
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		EXPECT_EQ(flags[i], i == 0 || i == 249) << i;
	}
	std::fill(flags.begin(), flags.end(), 0);
	s_rect_t corner = {0, 0, 3, 3};
	s_server_matrix_ids(&corner, flags.data());
	EXPECT_EQ(flags[0], 1);
	EXPECT_EQ(flags[249], 0);
}

TEST(Matrix, BackgroundPaintsOnlyWhatNoWindowCovers)
{
	ServerRecord rec(20, 20);
	for (uint16_t &p : rec.framebuffer) {
		p = 0xFFFF;
	}
	rec.slot(1, N, {0, 0, 10, 20});
	server->pri[0] = 1;
	s_server_window_order_index();
	s_rect_t all = {0, 0, 20, 20};
	s_server_matrix_clear(&all);
	s_server_matrix_add_window(1, &all);
	s_server_matrix_background(&all);
	for (int y = 0; y < 20; y++) {
		for (int x = 0; x < 20; x++) {
			ASSERT_EQ(rec.matrix(x, y), x < 10 ? 1 : MATRIX_NONE);
			ASSERT_EQ(rec.pixel(x, y), x < 10 ? 0xFFFF : 0);
		}
	}
	// Background pixels drawn over again are repaired only by the refresh
	// variant.
	rec.set_pixel(15, 5, 0x1234);
	s_server_matrix_background(&all);
	EXPECT_EQ(rec.pixel(15, 5), 0x1234);
	s_server_matrix_background_all(&all);
	EXPECT_EQ(rec.pixel(15, 5), 0);
	EXPECT_EQ(rec.pixel(5, 5), 0xFFFF);
}

TEST(Priority, LayersPaintBelowNormalAbove)
{
	ServerRecord rec;
	rec.slot(0, N, {0, 0, 320, 240}); // desktop
	rec.slot(1, N, {10, 10, 100, 100});
	rec.slot(2, N, {50, 50, 100, 100}); // always on top
	rec.slot(3, N, {60, 60, 100, 100});
	server->client[0].always_on_top = -1;
	server->client[2].always_on_top = 1;
	for (int id : {2, 1, 3, 0}) {
		s_server_pri_set(SURFACE_FOCUS, id);
	}
	ASSERT_EQ(rec.order(4), std::vector<int>({0, 3, 1, 2}));
	// The desktop on top owns only what nothing else covers; the window at
	// position 3 is above the normal windows.
	EXPECT_EQ(rec.matrix(5, 5), 0);
	EXPECT_EQ(rec.matrix(20, 20), 1);
	EXPECT_EQ(rec.matrix(55, 55), 2);
	EXPECT_EQ(rec.matrix(149, 149), 2);
	EXPECT_EQ(rec.matrix(155, 155), 3);
	EXPECT_EQ(rec.matrix(300, 200), 0);
	s_server_pri_set(SURFACE_FOCUS, 1);
	EXPECT_EQ(rec.matrix(70, 70), 2);
	EXPECT_EQ(rec.matrix(105, 105), 2);
	EXPECT_EQ(rec.matrix(155, 155), 3);
	EXPECT_EQ(rec.matrix(65, 45), 1);
}

TEST(Priority, MovingPushesTheLeftStripAndTheNewWindow)
{
	ServerRecord rec;
	rec.slot(1, N, {0, 0, 100, 100});
	rec.slot(2, N, {50, 50, 100, 100});
	s_server_pri_set(SURFACE_FOCUS, 1);
	s_server_pri_set(SURFACE_FOCUS, 2);
	rec.updates();
	s_rect_t r = {60, 50, 100, 100};
	s_server_window_set_geometry(2, &r);
	std::vector<s_rect_t> pushed = rec.updates();
	ASSERT_EQ(pushed.size(), 2u);
	EXPECT_TRUE(same(pushed[0], {50, 50, 10, 100}));
	EXPECT_TRUE(same(pushed[1], {60, 50, 100, 100}));
	EXPECT_EQ(rec.matrix(55, 60), 1);
	EXPECT_EQ(rec.matrix(55, 120), MATRIX_NONE);
	EXPECT_EQ(rec.matrix(60, 60), 2);
}

TEST(Priority, RectanglesOffTheScreenAreDropped)
{
	ServerRecord rec;
	rec.slot(1, N, {0, 0, 100, 100});
	s_server_pri_set(SURFACE_FOCUS, 1);
	rec.updates();
	s_rect_t off = {400, 0, 50, 50};
	s_server_pri_set(SURFACE_REDRAW, &off);
	EXPECT_TRUE(rec.updates().empty());
	s_rect_t edge = {300, 220, 50, 50};
	s_server_pri_set(SURFACE_REDRAW, &edge);
	std::vector<s_rect_t> pushed = rec.updates();
	ASSERT_EQ(pushed.size(), 1u);
	EXPECT_TRUE(same(pushed[0], {300, 220, 20, 20}));
}

TEST(Priority, UpdatesTouchOnlyTheChangedRectangles)
{
	ServerRecord rec;
	rec.slot(1, N, {0, 0, 100, 100});
	s_server_pri_set(SURFACE_FOCUS, 1);
	for (uint16_t &p : rec.framebuffer) {
		p = 0x1234;
	}
	// A byte outside the redrawn area that no update would write.
	server->window->surface->matrix[150 * 320 + 150] = 7;
	s_rect_t r = {200, 200, 10, 10};
	s_server_pri_set(SURFACE_REDRAW, &r);
	EXPECT_EQ(rec.pixel(205, 205), 0);
	EXPECT_EQ(rec.pixel(199, 205), 0x1234);
	EXPECT_EQ(rec.pixel(150, 151), 0x1234);
	EXPECT_EQ(rec.matrix(150, 150), 7);
	EXPECT_EQ(rec.pixel(50, 50), 0x1234);

	// A refresh repaints every background pixel, drawn over or not.
	server->window->surface->matrix[150 * 320 + 150] = MATRIX_NONE;
	rec.set_pixel(205, 205, 0x4321);
	s_rect_t all = {0, 0, 320, 240};
	s_server_pri_set(SURFACE_REFRESH, &all);
	EXPECT_EQ(rec.pixel(150, 151), 0);
	EXPECT_EQ(rec.pixel(205, 205), 0);
	EXPECT_EQ(rec.pixel(50, 50), 0x1234);
}

// Random compositions against a reference painter: after every update the
// top-most window (by layer, then stacking order) whose drawable area covers
// a pixel owns it, nothing is left dirty, and uncovered pixels are black.
TEST(Priority, RandomCompositionsMatchAReferencePainter)
{
	ServerRecord rec(64, 48);
	const int windows = 8;
	std::mt19937 rng(12345);
	auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
	auto random_rect = [&]() {
		return s_rect_t{pick(-20, 70), pick(-20, 50), pick(0, 40), pick(0, 30)};
	};
	for (int id = 0; id < windows; id++) {
		rec.slot(id, N, random_rect());
	}
	for (int step = 0; step < 600; step++) {
		int id = pick(0, windows - 1);
		switch (pick(0, 5)) {
		case 0:
		case 1:
			s_server_pri_set(SURFACE_FOCUS, id);
			break;
		case 2:
			s_server_window_hide(id);
			break;
		case 3: {
			s_rect_t r = random_rect();
			server->client[id].always_on_top = pick(-1, 1);
			s_server_window_set_geometry(id, &r);
			break;
		}
		case 4:
			if (s_server_id_pos(id) >= 0) {
				s_server_window_close(id);
				rec.slot(id, N, random_rect());
			}
			break;
		default: {
			s_rect_t r = random_rect();
			s_server_pri_set(SURFACE_REDRAW, &r);
			break;
		}
		}
		ASSERT_EQ(s_server_matrix_dirty(), 0) << "step " << step;
		for (int y = 0; y < rec.height(); y++) {
			for (int x = 0; x < rec.width(); x++) {
				int owner = MATRIX_NONE;
				for (int layer = -1; layer <= 1; layer++) {
					for (int pos = S_SERVER_CLIENTS_MAX - 1; pos >= 0; pos--) {
						int w = server->pri[pos];
						if (w >= 0 &&
						    server->client[w].always_on_top == layer &&
						    inside(server->client[w].buf, x, y)) {
							owner = w;
						}
					}
				}
				ASSERT_EQ(rec.matrix(x, y), owner)
				    << "step " << step << " at " << x << "," << y;
				if (owner == MATRIX_NONE) {
					ASSERT_EQ(rec.pixel(x, y), 0) << "step " << step;
				} else {
					// What the client would draw there.
					rec.set_pixel(x, y, 0xF000 | owner);
				}
			}
		}
	}
}

TEST(PriorityDeath, NegativeIdsAreFatal)
{
	ServerRecord rec;
	EXPECT_EXIT(
	    {
		    to_stderr();
		    s_server_pri_set(SURFACE_FOCUS, -1);
	    },
	    ::testing::ExitedWithCode(1), "What an id \\[-1\\] \\?!!");
	s_rect_t r = {0, 0, 1, 1};
	EXPECT_EXIT(
	    {
		    to_stderr();
		    s_server_pri_set(SURFACE_CHANGED, -4, &r, &r);
	    },
	    ::testing::ExitedWithCode(1), "What an id \\[-4\\] \\?!!");
}

TEST(PriorityDeath, UnknownFlagsAreFatal)
{
	ServerRecord rec;
	EXPECT_EXIT(
	    {
		    to_stderr();
		    s_server_pri_set(9);
	    },
	    ::testing::ExitedWithCode(1), "Unknown surface changed flag");
}

TEST(PriorityDeath, TheDebugCheckCatchesADirtyByteLeftBehind)
{
	ServerRecord rec;
	s_rect_t stray = {100, 100, 2, 2};
	s_rect_t other = {0, 0, 10, 10};
	s_server_matrix_clear(&stray);
	EXPECT_EQ(s_server_matrix_dirty(), 4);
	EXPECT_EXIT(
	    {
		    to_stderr();
		    s_server_matrix_debug = 1;
		    s_server_pri_set(SURFACE_REDRAW, &other);
	    },
	    ::testing::ExitedWithCode(1), "4 matrix bytes left MATRIX_DIRTY");
	// Recomposing the stray area settles it.
	s_server_matrix_debug = 1;
	s_server_pri_set(SURFACE_REDRAW, &stray);
	s_server_matrix_debug = 0;
	EXPECT_EQ(s_server_matrix_dirty(), 0);
}

// End to end: raw clients of the running server (headless driver).
class Composition : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(h.started());
		// Every update from here on ends with the matrix check.
		ASSERT_TRUE(h.run([] {
			s_surface_t *s = server->window->surface;
			s_rect_t all = {0, 0, s->width, s->height};
			s_server_matrix_clear_all();
			s_server_pri_set(SURFACE_REFRESH, &all);
			s_server_matrix_debug = 1;
		}));
		// The cursor goes to the corner, out of the windows' way.
		ASSERT_TRUE(h.mouse(319, 239, 0));
	}
	void TearDown() override
	{
		h.run([] { s_server_matrix_debug = 0; });
	}

	// A connected client with a created window, shown unless told; its id.
	int window(RawClient &c, int type, const s_rect_t &buf, int parent = -1, bool show = true)
	{
		DisplayInfo info;
		EXPECT_TRUE(c.display(&info));
		s_protocol_new_reply_t reply;
		EXPECT_TRUE(c.create(type, parent, buf, &reply));
		if (show) {
			EXPECT_TRUE(c.send(REQ_SHOW));
		}
		EXPECT_TRUE(h.sync());
		return info.id;
	}

	// The messages of one code the client has been sent so far.
	std::vector<ServerMessage> got(RawClient &c, int code)
	{
		EXPECT_TRUE(h.sync());
		std::vector<ServerMessage> out;
		for (const ServerMessage &m : c.drain()) {
			if (m.code == code) {
				out.push_back(m);
			}
		}
		return out;
	}

	int pos(int id)
	{
		int p = -2;
		EXPECT_TRUE(h.run([&] { p = s_server_id_pos(id); }));
		return p;
	}

	uint16_t pixel(int x, int y)
	{
		std::vector<uint16_t> fb = h.capture();
		return fb.at((size_t)y * 320 + x);
	}

	void set_pixel(int x, int y, uint16_t value)
	{
		h.run([&] {
			((uint16_t *)server->window->surface->screen_buf)[y * 320 + x] = value;
		});
	}

	ServerHarness h;
};

TEST_F(Composition, ShowingExposesTheWholeWindow)
{
	RawClient a;
	window(a, N, {10, 20, 100, 50});
	std::vector<ServerMessage> m = got(a, REQ_EXPOSE);
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].expose.rect, (s_rect_t{10, 20, 100, 50}));
	EXPECT_EQ(m[0].expose.win, (s_rect_t{10, 20, 100, 50}));
	EXPECT_EQ(m[0].expose.pri, 0);
	EXPECT_EQ(h.matrix_at(10, 20), 0);
	EXPECT_EQ(h.matrix_at(109, 69), 0);
	EXPECT_EQ(h.matrix_at(110, 69), MATRIX_NONE);
}

TEST_F(Composition, RaisingAPartlyCoveredWindow)
{
	RawClient a, b;
	int ia = window(a, N, {0, 0, 100, 100});
	int ib = window(b, N, {50, 50, 100, 100});
	a.drain();
	b.drain();
	ASSERT_EQ(h.matrix_at(75, 75), ib);

	ASSERT_TRUE(a.send(REQ_SHOW));
	std::vector<ServerMessage> ma = got(a, REQ_EXPOSE);
	std::vector<ServerMessage> mb = got(b, REQ_EXPOSE);
	// The raised window is exposed over its whole rectangle; the previous top
	// owns nothing there any more and only learns its new position.
	ASSERT_EQ(ma.size(), 1u);
	EXPECT_EQ(ma[0].expose.rect, (s_rect_t{0, 0, 100, 100}));
	EXPECT_EQ(ma[0].expose.pri, 0);
	ASSERT_EQ(mb.size(), 1u);
	EXPECT_EQ(mb[0].expose.rect, (s_rect_t{0, 0, 0, 0}));
	EXPECT_EQ(mb[0].expose.pri, 1);
	EXPECT_EQ(h.matrix_at(75, 75), ia);
	EXPECT_EQ(h.matrix_at(120, 120), ib);
	EXPECT_EQ(h.matrix_at(99, 99), ia);
	EXPECT_EQ(h.matrix_at(100, 99), ib);
}

TEST_F(Composition, MovingTenPixelsExposesTheStripBelow)
{
	RawClient a, b;
	int ia = window(a, N, {0, 0, 100, 100});
	int ib = window(b, N, {50, 50, 100, 100});
	set_pixel(55, 120, 0xFFFF); // b's pixel outside a
	a.drain();
	b.drain();

	ASSERT_TRUE(
	    b.send_configure(REQ_CONFIGURE_NOFORM, WINDOW_NOFORM, {60, 50, 100, 100}, 1, 0));
	std::vector<ServerMessage> ma = got(a, REQ_EXPOSE);
	std::vector<ServerMessage> mb = got(b, REQ_EXPOSE);
	ASSERT_EQ(ma.size(), 1u);
	EXPECT_EQ(ma[0].expose.rect, (s_rect_t{50, 50, 10, 100}));
	EXPECT_EQ(ma[0].expose.pri, 1);
	ASSERT_EQ(mb.size(), 1u);
	EXPECT_EQ(mb[0].expose.rect, (s_rect_t{60, 50, 100, 100}));
	EXPECT_EQ(mb[0].expose.win, (s_rect_t{60, 50, 100, 100}));
	EXPECT_EQ(mb[0].expose.buf, (s_rect_t{60, 50, 100, 100}));
	EXPECT_EQ(h.matrix_at(55, 60), ia);
	EXPECT_EQ(h.matrix_at(55, 120), MATRIX_NONE);
	EXPECT_EQ(h.matrix_at(60, 120), ib);
	EXPECT_EQ(pixel(55, 120), 0);
}

TEST_F(Composition, HidingAndClosingRepaintWhatIsLeft)
{
	RawClient a, b, c;
	int ia = window(a, N, {0, 0, 100, 100});
	int ib = window(b, N, {50, 50, 100, 100});
	int ic = window(c, N, {200, 0, 50, 50});
	a.drain();
	b.drain();
	c.drain();

	ASSERT_TRUE(b.send(REQ_HIDE));
	std::vector<ServerMessage> ma = got(a, REQ_EXPOSE);
	std::vector<ServerMessage> mb = got(b, REQ_EXPOSE);
	ASSERT_EQ(ma.size(), 1u);
	EXPECT_EQ(ma[0].expose.rect, (s_rect_t{50, 50, 100, 100}));
	ASSERT_EQ(mb.size(), 1u);
	EXPECT_EQ(mb[0].expose.rect, (s_rect_t{0, 0, 0, 0}));
	EXPECT_EQ(mb[0].expose.pri, -1);
	EXPECT_TRUE(got(c, REQ_EXPOSE).empty());
	EXPECT_EQ(pos(ib), -1);
	EXPECT_EQ(h.matrix_at(75, 75), ia);
	EXPECT_EQ(h.matrix_at(120, 120), MATRIX_NONE);

	set_pixel(20, 20, 0xFFFF);
	a.close();
	EXPECT_TRUE(h.sync());
	EXPECT_EQ(pos(ia), -1);
	EXPECT_EQ(h.matrix_at(20, 20), MATRIX_NONE);
	EXPECT_EQ(pixel(20, 20), 0);
	EXPECT_EQ(h.matrix_at(210, 10), ic);
	EXPECT_TRUE(got(c, REQ_EXPOSE).empty());
}

TEST_F(Composition, AlwaysOnTopStaysAboveTheFocusedWindow)
{
	RawClient a, b;
	int ia = window(a, N, {0, 0, 100, 100});
	int ib = window(b, N, {50, 50, 100, 100});
	ASSERT_TRUE(a.send_configure(REQ_CONFIGURE_NOFORM, WINDOW_NOFORM, {0, 0, 100, 100}, 1, 1));
	ASSERT_TRUE(b.send(REQ_SHOW));
	EXPECT_TRUE(h.sync());
	EXPECT_EQ(pos(ib), 0);
	EXPECT_EQ(h.matrix_at(75, 75), ia);
	EXPECT_EQ(h.matrix_at(120, 120), ib);
}

TEST_F(Composition, TheWindowUnderThePointerIsSampled)
{
	RawClient a, b;
	int ia = window(a, N, {0, 0, 100, 100});
	int ib = window(b, N, {50, 50, 100, 100});
	int under = -1;
	ASSERT_TRUE(h.mouse(75, 75, 0));
	h.run([&] { under = server->cursor.under; });
	EXPECT_EQ(under, ib);
	ASSERT_TRUE(a.send(REQ_SHOW));
	EXPECT_TRUE(h.sync());
	h.run([&] { under = server->cursor.under; });
	EXPECT_EQ(under, ia);
	ASSERT_TRUE(a.send(REQ_HIDE));
	EXPECT_TRUE(h.sync());
	h.run([&] { under = server->cursor.under; });
	EXPECT_EQ(under, ib);
	// The cursor itself owns its pixels.
	EXPECT_EQ(h.matrix_at(76, 77), MATRIX_CURSOR);
}

TEST_F(Composition, DesktopsGetTheWindowList)
{
	RawClient desk, a, p;
	const int D = WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM;
	int id = window(desk, D, {0, 0, 320, 240});
	int ia = window(a, N, {10, 10, 50, 50});
	std::vector<ServerMessage> lists = got(desk, REQ_DESKTOP);
	ASSERT_FALSE(lists.empty());
	const auto &last = lists.back().desktop;
	ASSERT_EQ(last.size(), 2u);
	EXPECT_EQ(last[0].id, id);
	EXPECT_EQ(last[0].pri, 1);
	EXPECT_EQ(last[1].id, ia);
	EXPECT_EQ(last[1].pri, 0);

	// Temporary windows are neither listed nor announced.
	window(p, WINDOW_TEMP | WINDOW_NOFORM, {20, 20, 10, 10}, ia);
	EXPECT_TRUE(got(desk, REQ_DESKTOP).empty());
	ASSERT_TRUE(p.send(REQ_HIDE));
	EXPECT_TRUE(got(desk, REQ_DESKTOP).empty());

	// A window that leaves the stacking order is announced.
	ASSERT_TRUE(a.send(REQ_HIDE));
	lists = got(desk, REQ_DESKTOP);
	ASSERT_EQ(lists.size(), 1u);
	ASSERT_EQ(lists[0].desktop.size(), 1u);
	EXPECT_EQ(lists[0].desktop[0].id, id);
	ASSERT_TRUE(a.send(REQ_SHOW));
	got(desk, REQ_DESKTOP);
	a.close();
	lists = got(desk, REQ_DESKTOP);
	ASSERT_EQ(lists.size(), 1u);
	EXPECT_EQ(lists[0].desktop.size(), 1u);
}

TEST_F(Composition, PopupsCloseWhenAnUnrelatedWindowIsRaised)
{
	RawClient w, m, popup, sub;
	int iw = window(w, N, {200, 0, 100, 100});
	int im = window(m, N, {0, 0, 100, 100});
	int ip = window(popup, WINDOW_TEMP | WINDOW_NOFORM, {10, 10, 40, 40}, im);
	// A submenu of the popup closes nothing.
	int is = window(sub, WINDOW_TEMP | WINDOW_NOFORM, {50, 10, 40, 40}, ip);
	EXPECT_TRUE(got(popup, REQ_CLOSE).empty());
	EXPECT_TRUE(got(sub, REQ_CLOSE).empty());
	EXPECT_EQ(pos(is), 0);

	// The submenu on top belongs to the main window through the popup:
	// raising an unrelated window raises the main window first, which tells
	// its popup to close.
	ASSERT_TRUE(w.send(REQ_SHOW));
	EXPECT_EQ(got(popup, REQ_CLOSE).size(), 1u);
	EXPECT_TRUE(got(sub, REQ_CLOSE).empty());
	EXPECT_TRUE(got(w, REQ_CLOSE).empty());
	EXPECT_EQ(pos(iw), 0);
	EXPECT_EQ(pos(im), 1);
}

TEST_F(Composition, RaisingThePopupOnTopClosesIt)
{
	RawClient m, popup;
	int im = window(m, N, {0, 0, 100, 100});
	int ip = window(popup, WINDOW_TEMP | WINDOW_NOFORM, {10, 10, 40, 40}, im);
	ASSERT_EQ(pos(ip), 0);
	ASSERT_TRUE(popup.send(REQ_SHOW));
	EXPECT_EQ(got(popup, REQ_CLOSE).size(), 1u);
	EXPECT_EQ(pos(ip), 0);
	EXPECT_EQ(pos(im), 1);
	// Its owner raised closes it again.
	ASSERT_TRUE(m.send(REQ_SHOW));
	EXPECT_EQ(got(popup, REQ_CLOSE).size(), 1u);
}

// Real client-library windows: each fills its back buffer with one colour
// and repaints from it whatever the server exposes.
namespace
{

struct Seen {
	std::mutex lock;
	std::vector<s_rect_t> rects;
	std::vector<int> pris;
};

void record(s_window_t *window, s_event_t *event)
{
	if (!(event->type & EVENT_CONFIGURE)) {
		return;
	}
	Seen *seen = (Seen *)window->client->data;
	std::lock_guard<std::mutex> guard(seen->lock);
	seen->rects.push_back(event->expose->rect);
	seen->pris.push_back(window->client->pri);
}

// Bounded wait for something another thread does.
bool eventually(const std::function<bool()> &done)
{
	for (int i = 0; i < 2000; i++) {
		if (done()) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return done();
}

class ClientWindow
{
      public:
	ClientWindow(const s_rect_t &buf, int r, int g, int b)
	{
		EXPECT_EQ(s_client_init(&w), 0);
		w->client->data = &seen;
		s_client_atevent(w, record);
		EXPECT_EQ(s_window_new(w, WINDOW_MAIN | WINDOW_NOFORM, nullptr), 0);
		EXPECT_EQ(s_window_set_geometry(w, WINDOW_NOFORM, buf.x, buf.y, buf.w, buf.h), 0);
		colour = s_color_pack(w->surface, r, g, b);
		s_box_fill(w->surface, 0, 0, w->surface->width, w->surface->height, colour);
		id = w->client->id;
		loop = std::thread([this] { s_client_main(w); });
	}
	~ClientWindow()
	{
		s_client_quit(w);
		loop.join();
	}
	// The exposes seen so far, and forgetting them.
	std::vector<s_rect_t> rects()
	{
		std::lock_guard<std::mutex> guard(seen.lock);
		return seen.rects;
	}
	void forget()
	{
		std::lock_guard<std::mutex> guard(seen.lock);
		seen.rects.clear();
		seen.pris.clear();
	}
	int last_pri()
	{
		std::lock_guard<std::mutex> guard(seen.lock);
		return seen.pris.empty() ? -2 : seen.pris.back();
	}

	s_window_t *w = nullptr;
	int id = -1;
	int colour = 0;
	Seen seen;
	std::thread loop;
};

bool has(const std::vector<s_rect_t> &rects, const s_rect_t &r)
{
	for (const s_rect_t &x : rects) {
		if (same(x, r)) {
			return true;
		}
	}
	return false;
}

std::string rects_str(const std::vector<s_rect_t> &rects)
{
	std::string out;
	for (const s_rect_t &r : rects) {
		out += rect_str(r) + " ";
	}
	return out;
}

} // namespace

namespace
{

// The bytes of the matrix a client was given, as the server sends each
// message: the middle of an update, when exposes go out.
const uint8_t *looked_at = nullptr;
int sends_seen = 0;
int dirty_seen = 0;
const s_socket_api_t *real_api = nullptr;

int send_looking(int soc, const void *buf, int n)
{
	sends_seen++;
	for (size_t i = 0; i < 320 * 240; i++) {
		dirty_seen += looked_at[i] == MATRIX_DIRTY;
	}
	return real_api->send(soc, buf, n);
}

} // namespace

// Clients draw through a matrix that an update changes only once it has
// settled its bytes: while its exposes go out (the area the window left
// not yet made background) a client reads no byte the update passes
// through on its way, which a draw would take for its own or skip.
TEST_F(Composition, ClientsNeverSeeTheBytesAnUpdatePassesThrough)
{
	RawClient a;
	DisplayInfo info;
	ASSERT_TRUE(a.display(&info));
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(a.create(N, -1, {0, 0, 100, 100}, &reply));
	ASSERT_TRUE(a.send(REQ_SHOW));
	ASSERT_TRUE(h.sync());
	a.drain();

	// Only this thread and the server's use the socket table meanwhile.
	s_socket_api_t looking = {};
	ASSERT_TRUE(h.run([&] {
		real_api = s_socket_api;
		looking = *s_socket_api;
		looking.send = send_looking;
		looked_at = info.surface.matrix;
		sends_seen = dirty_seen = 0;
		s_socket_api = &looking;
	}));
	ASSERT_TRUE(
	    a.send_configure(REQ_CONFIGURE_NOFORM, WINDOW_NOFORM, {150, 100, 100, 100}, 1, 0));
	ASSERT_TRUE(h.sync());
	int sends = 0, dirty = 0;
	ASSERT_TRUE(h.run([&] {
		s_socket_api = real_api;
		sends = sends_seen;
		dirty = dirty_seen;
	}));
	EXPECT_GT(sends, 0);
	EXPECT_EQ(dirty, 0);
	EXPECT_EQ(got(a, REQ_EXPOSE).size(), 1u);
}

TEST_F(Composition, RealClientsRepaintWhatTheyAreExposed)
{
	ClientWindow a({0, 0, 100, 100}, 255, 0, 0);
	ClientWindow b({50, 50, 100, 100}, 0, 255, 0);
	auto at = [&](int x, int y) { return pixel(x, y); };
	// The server takes turns among clients, so two clients' requests sent
	// at once may be served in either order: b goes up once a is.
	ASSERT_EQ(s_window_show(a.w), 0);
	ASSERT_TRUE(h.sync());
	ASSERT_EQ(s_window_show(b.w), 0);
	ASSERT_TRUE(h.sync());
	// The last pixels each client repaints.
	ASSERT_TRUE(eventually([&] { return at(49, 99) == a.colour; }));
	ASSERT_TRUE(eventually([&] { return at(149, 149) == b.colour; }));
	EXPECT_EQ(at(25, 25), a.colour);
	EXPECT_EQ(at(75, 75), b.colour);
	EXPECT_EQ(at(25, 120), 0);
	// Every expose of the showing has reached the clients before they are
	// forgotten: the last tells the lower window that it lost the top.
	ASSERT_TRUE(eventually([&] { return a.last_pri() == 1 && b.last_pri() == 0; }));

	// Moving the top window 10 pixels right: the window below repaints the
	// part of the strip it owns, the rest of the strip turns black.
	a.forget();
	b.forget();
	ASSERT_EQ(s_window_set_geometry(b.w, WINDOW_NOFORM, 60, 50, 100, 100), 0);
	ASSERT_TRUE(h.sync());
	ASSERT_TRUE(eventually([&] { return at(159, 149) == b.colour; }));
	ASSERT_TRUE(eventually([&] { return at(59, 99) == a.colour; }));
	EXPECT_EQ(at(55, 60), a.colour);
	EXPECT_EQ(at(55, 120), 0);
	EXPECT_EQ(at(60, 60), b.colour);
	EXPECT_EQ(h.matrix_at(55, 120), MATRIX_NONE);
	EXPECT_EQ(h.matrix_at(60, 120), b.id);
	ASSERT_TRUE(eventually([&] { return has(a.rects(), {50, 50, 10, 100}); }));
	ASSERT_TRUE(eventually([&] { return has(b.rects(), {60, 50, 100, 100}); }));
	EXPECT_EQ(a.rects().size(), 1u) << rects_str(a.rects());

	// Raising the covered window: it repaints the overlap, the other one only
	// learns that it is no longer on top.
	a.forget();
	b.forget();
	ASSERT_EQ(s_window_show(a.w), 0);
	ASSERT_TRUE(h.sync());
	ASSERT_TRUE(eventually([&] { return at(99, 99) == a.colour; }));
	ASSERT_TRUE(eventually([&] { return b.last_pri() == 1; }));
	EXPECT_EQ(at(70, 70), a.colour);
	EXPECT_EQ(at(120, 120), b.colour);
	EXPECT_EQ(h.matrix_at(75, 75), a.id);
	EXPECT_TRUE(has(a.rects(), {0, 0, 100, 100}));
	EXPECT_TRUE(has(b.rects(), {0, 0, 0, 0}));
	EXPECT_EQ(b.rects().size(), 1u) << rects_str(b.rects());
}

TEST_F(Composition, RaisingRepaintsThePreviousTopsFrameOutsideTheRaisedWindow)
{
	RawClient a, b;
	int ia = window(a, WINDOW_MAIN, {0, 0, 100, 60});
	int ib = window(b, WINDOW_MAIN, {50, 40, 100, 60});
	std::vector<ServerMessage> shown = got(b, REQ_EXPOSE);
	ASSERT_FALSE(shown.empty());
	const s_rect_t bwin = shown.back().expose.win;
	const s_rect_t bbuf = shown.back().expose.buf;
	ASSERT_EQ(bwin, (s_rect_t{50, 40, 106, 84})) << rect_str(bwin);
	ASSERT_EQ(bbuf, (s_rect_t{53, 61, 100, 60})) << rect_str(bbuf);
	a.drain();
	uint16_t outline_active = pixel(120, 40);

	ASSERT_TRUE(a.send(REQ_SHOW));
	std::vector<ServerMessage> ma = got(a, REQ_EXPOSE);
	std::vector<ServerMessage> mb = got(b, REQ_EXPOSE);
	// b's frame pieces outside a's window, then a's whole window.
	const s_rect_t pieces[] = {
	    {50, 84, 3, 40}, {106, 40, 47, 21}, {153, 40, 3, 84}, {53, 121, 100, 3}};
	const s_rect_t awin = {0, 0, 106, 84};
	ASSERT_EQ(ma.size(), 1u);
	EXPECT_EQ(ma[0].expose.rect, awin) << rect_str(ma[0].expose.rect);
	EXPECT_EQ(ma[0].expose.pri, 0);
	// b shows through a's window only where a's form is transparent.
	int below = 0;
	h.run([&] {
		for (int y = awin.y; y < awin.y + awin.h; y++) {
			for (int x = awin.x; x < awin.x + awin.w; x++) {
				below += server->window->surface->matrix[y * 320 + x] == ib;
			}
		}
	});
	ASSERT_EQ(mb.size(), 4u + (below > 0));
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(mb[i].expose.rect, pieces[i]) << i << " " << rect_str(mb[i].expose.rect);
		EXPECT_EQ(mb[i].expose.pri, 1);
	}
	EXPECT_LT(below, 10);
	EXPECT_EQ(h.matrix_at(50, 10), ia);
	EXPECT_EQ(h.matrix_at(120, 50), ib);
	EXPECT_EQ(h.matrix_at(80, 70), ia);
	// The title bar's outline is drawn in the inactive tone now.
	EXPECT_NE(pixel(120, 40), outline_active);
}

TEST_F(Composition, HidingTheTopRepaintsTheNewTopsFrame)
{
	RawClient a, b;
	int ia = window(a, WINDOW_MAIN, {0, 0, 100, 60});
	window(b, WINDOW_MAIN, {50, 40, 100, 60});
	a.drain();
	b.drain();
	uint16_t outline_inactive = pixel(40, 0);

	ASSERT_TRUE(b.send(REQ_HIDE));
	std::vector<ServerMessage> ma = got(a, REQ_EXPOSE);
	std::vector<ServerMessage> mb = got(b, REQ_EXPOSE);
	// a's frame pieces outside b's window (a turns active), then b's window.
	const s_rect_t want[] = {
	    {0, 0, 3, 84}, {3, 0, 100, 21}, {103, 0, 3, 40}, {3, 81, 47, 3}, {50, 40, 106, 84}};
	ASSERT_EQ(ma.size(), 5u);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(ma[i].expose.rect, want[i]) << i << " " << rect_str(ma[i].expose.rect);
		EXPECT_EQ(ma[i].expose.pri, 0);
	}
	ASSERT_EQ(mb.size(), 1u);
	EXPECT_EQ(mb[0].expose.rect, (s_rect_t{0, 0, 0, 0}));
	EXPECT_EQ(mb[0].expose.pri, -1);
	EXPECT_EQ(h.matrix_at(80, 70), ia);
	EXPECT_EQ(h.matrix_at(140, 100), MATRIX_NONE);
	EXPECT_EQ(pixel(140, 100), 0);
	EXPECT_NE(pixel(40, 0), outline_inactive);
}

namespace
{

// Server-side writes of a REQ_EXPOSE code, in the order they happen: the
// socket numbers they went to.
std::vector<int> *g_expose_writes = nullptr;

// Each message goes out as soon as it is queued: a send to a reading client
// starts with the message's code.
int recording_send(int soc, const void *buf, int n)
{
	int32_t code;
	if (n >= 4 && g_expose_writes != nullptr) {
		memcpy(&code, buf, 4);
		if (code == REQ_EXPOSE) {
			g_expose_writes->push_back(soc);
		}
	}
	return s_socket_api_pipe.send(soc, buf, n);
}

} // namespace

TEST_F(Composition, ExposesGoFromTheHighestIdDownToOwnersOnly)
{
	RawClient a, b, c, d;
	int ia = window(a, N, {0, 0, 50, 50}, -1, false);
	int ib = window(b, N, {60, 0, 50, 50}, -1, false);
	int ic = window(c, N, {120, 0, 50, 50}, -1, false);
	window(d, N, {200, 100, 20, 20}, -1, false);
	ASSERT_TRUE(ia < ib && ib < ic);
	// A stacking order unlike the id order: b, a, d, c from the top.
	for (RawClient *w : {&c, &d, &a, &b}) {
		ASSERT_TRUE(w->send(REQ_SHOW));
		ASSERT_TRUE(h.sync());
	}

	std::vector<int> socs;
	std::vector<int> order;
	ASSERT_TRUE(h.run([&] {
		s_socket_api_t recording = s_socket_api_pipe;
		recording.send = recording_send;
		const s_socket_api_t *saved = s_socket_api;
		s_socket_api = &recording;
		g_expose_writes = &socs;
		s_rect_t r = {0, 0, 180, 60};
		s_server_pri_set(SURFACE_REDRAW, &r);
		g_expose_writes = nullptr;
		s_socket_api = saved;
		for (int soc : socs) {
			order.push_back(s_server_socket_client_id(soc));
		}
	}));
	// d, outside the rectangle, is not among them.
	EXPECT_EQ(order, (std::vector<int>{ic, ib, ia}));
}

// The cursor shapes, their images, and the drawn cursor in the real server:
// its pixels in the matrix and on the screen, and what a move leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include "lib/alloc.h"
#include "lib/surface.h"
#include "server/cursor.h"
#include "server/server.h"
#include "lib/client.h"
#include "lib/protocol.h"
#include "server/video/headless/headless.h"
#include "tests/support/server_harness.h"

namespace
{

// Each row is one 32-bit word with the leftmost pixel in the top bit: x = 0 reads bit 31 and x =
// 31 reads bit 0. Values of x outside 0 to 31 would make the shift invalid.
bool body_at(const uint32_t *b, int x, int y)
{
	return (b[y] >> (31 - x)) & 1;
}

// The mask rows follow the CURSOR_SIZE body rows in the same array, so mask row y is word
// CURSOR_SIZE + y.
bool mask_at(const uint32_t *b, int x, int y)
{
	return (b[CURSOR_SIZE + y] >> (31 - x)) & 1;
}

// Measures the box around each shape's mask and compares it with the table. The box has to start
// at (0, 0), so a shape shifted inside its bitmap fails even if its size is right.
TEST(CursorShapes, MaskCoversBodyAndFillsTheExtent)
{
	struct {
		int code, w, h;
	} extents[] = {
	    {CURSOR_WAIT, 15, 24},	{CURSOR_CROSS, 19, 19},	  {CURSOR_IBEAM, 9, 18},
	    {CURSOR_SIZEV, 11, 21},	{CURSOR_SIZEH, 21, 11},	  {CURSOR_SIZEB, 15, 15},
	    {CURSOR_SIZEF, 15, 15},	{CURSOR_SIZEALL, 21, 21}, {CURSOR_ARROW, 12, 21},
	    {CURSOR_HAND, 19, 24},	{CURSOR_SPLITH, 22, 18},  {CURSOR_SPLITV, 17, 23},
	    {CURSOR_FORBIDDEN, 20, 20}, {CURSOR_UPARROW, 11, 19},
	};
	for (const auto &e : extents) {
		const uint32_t *b = s_server_cursor_bitmap(e.code);
		ASSERT_NE(b, nullptr) << e.code;
		// The minimums start past the last pixel and the maximums before the first, so the first
		// mask pixel sets all four. An empty mask leaves minx at CURSOR_SIZE and fails below.
		int maxx = -1, maxy = -1, minx = CURSOR_SIZE, miny = CURSOR_SIZE, body = 0;
		for (int y = 0; y < CURSOR_SIZE; y++) {
			// A body bit without its mask bit would be a coloured pixel that the mask marks as
			// transparent, so the body must be a subset of the mask.
			EXPECT_EQ(b[y] & ~b[CURSOR_SIZE + y], 0u)
			    << "code " << e.code << " row " << y;
			for (int x = 0; x < CURSOR_SIZE; x++) {
				body += body_at(b, x, y);
				if (mask_at(b, x, y)) {
					minx = std::min(minx, x);
					miny = std::min(miny, y);
					maxx = std::max(maxx, x);
					maxy = std::max(maxy, y);
				}
			}
		}
		EXPECT_EQ(minx, 0) << e.code;
		EXPECT_EQ(miny, 0) << e.code;
		// maxx is an index, so the width is one more: the arrow's mask ends in column 11 and is 12
		// wide.
		EXPECT_EQ(maxx + 1, e.w) << e.code;
		EXPECT_EQ(maxy + 1, e.h) << e.code;
		EXPECT_GT(body, 0) << e.code;

		// The hot spot lies on the shape.
		int dx, dy;
		s_server_cursor_hotspot(e.code, &dx, &dy);
		EXPECT_LT(dx, e.w) << e.code;
		EXPECT_LT(dy, e.h) << e.code;
		EXPECT_TRUE(mask_at(b, dx, dy)) << e.code;
	}
	// Codes just past either end of the table answer null instead of reading beyond it.
	EXPECT_EQ(s_server_cursor_bitmap(CURSOR_COUNT), nullptr);
	EXPECT_EQ(s_server_cursor_bitmap(-1), nullptr);
}

TEST(CursorShapes, ArrowIsTheDefaultShape)
{
	// X is body, o is mask without body, and a dot is neither.
	static const char *const arrow[] = {
	    "o...........", "oo..........", "oXo.........", "oXXo........", "oXXXo.......",
	    "oXXXXo......", "oXXXXXo.....", "oXXXXXXo....", "oXXXXXXXo...", "oXXXXXXXXo..",
	    "oXXXXXXXXXo.", "oXXXXXXooooo", "oXXXoXXo....", "oXXooXXo....", "oXo..oXXo...",
	    "oo...oXXo...", "o.....oXXo..", "......oXXo..", ".......oXXo.", ".......oXXo.",
	    "........oo..",
	};
	const uint32_t *b = s_server_cursor_bitmap(CURSOR_ARROW);
	for (int y = 0; y < CURSOR_SIZE; y++) {
		for (int x = 0; x < CURSOR_SIZE; x++) {
			char want = '.';
			// Pixels outside the 12 x 21 drawing are still compared, with a dot expected, so stray
			// bits elsewhere in the bitmap are caught.
			if (y < 21 && x < 12) {
				want = arrow[y][x];
			}
			char got = body_at(b, x, y) ? 'X' : (mask_at(b, x, y) ? 'o' : '.');
			EXPECT_EQ(got, want) << "(" << x << ", " << y << ")";
		}
	}
}

TEST(CursorShapes, HotSpots)
{
	struct {
		int code, dx, dy;
	} cases[] = {
	    {CURSOR_WAIT, 7, 12},
	    {CURSOR_SIZEV, 5, 10},
	    {CURSOR_ARROW, 0, 0},
	    {CURSOR_HAND, 6, 0},
	    {CURSOR_SPLITH, 10, 8},
	    {CURSOR_UPARROW, 5, 0},
	    {14, 0, 0},
	    {-1, 0, 0},
	    {1000, 0, 0},
	};
	for (const auto &c : cases) {
		// No row expects -7, so an output the function failed to write would show up, including
		// for codes that have no shape and must give (0, 0).
		int dx = -7, dy = -7;
		s_server_cursor_hotspot(c.code, &dx, &dy);
		EXPECT_EQ(dx, c.dx) << c.code;
		EXPECT_EQ(dy, c.dy) << c.code;
	}
}

// A server record of our own, with a 16-bit screen, for the image builder.
class CursorImage : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// The cursor functions work on the global server pointer, so it is swapped for a zeroed
		// record and put back in TearDown. The record borrows the fixture's window and surface,
		// which therefore have to outlive it.
		saved = server;
		server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
		server->window = &window;
		window.surface = &surface;
		surface.bytesperpixel = 2;
		surface.bitsperpixel = 16;
	}
	void TearDown() override
	{
		// Must come first, because it works through the global server that the next lines free and
		// replace. After a test that already freed the cursor this is a second call, so freeing
		// twice has to work.
		s_server_cursor_free();
		s_free(server);
		server = saved;
	}
	s_server_t *saved = nullptr;
	s_window_t window{};
	s_surface_t surface{};
};

// Every image is built with white and black as its two colours: white must end up on the outline
// (mask only) and black on the body. The hand is then compared pixel by pixel with its bitmap.
TEST_F(CursorImage, BuiltInTheScreenFormat)
{
	s_server_cursor_init();
	ASSERT_EQ(server->cursor.enabled, 1);
	for (int code = 0; code < CURSOR_COUNT; code++) {
		s_server_cursor_set_image(code, 0xFFFFFF, 0, s_server_cursor_bitmap(code));
	}
	const uint32_t *b = s_server_cursor_bitmap(CURSOR_HAND);
	const s_image_t *img = &server->cursor.img[CURSOR_HAND];
	ASSERT_NE(img->pixbuf, nullptr);
	ASSERT_NE(img->alpha, nullptr);
	EXPECT_EQ(img->w, 32);
	EXPECT_EQ(img->h, 32);
	// Reading 16-bit values matches the 2 bytes per pixel set in SetUp; another depth would need
	// another pointer type here.
	const uint16_t *pix = (const uint16_t *)img->pixbuf;
	for (int y = 0; y < CURSOR_SIZE; y++) {
		for (int x = 0; x < CURSOR_SIZE; x++) {
			int i = y * CURSOR_SIZE + x;
			EXPECT_EQ(img->alpha[i], mask_at(b, x, y) ? 1 : 0);
			// Pixels outside the mask get no colour check, since their alpha of 0 already keeps
			// them from being drawn.
			if (body_at(b, x, y)) {
				EXPECT_EQ(pix[i], 0x0000);
			} else if (mask_at(b, x, y)) {
				EXPECT_EQ(pix[i], 0xFFFF);
			}
		}
	}

	s_server_cursor_select(CURSOR_HAND);
	EXPECT_EQ(server->cursor.current, img);
	// An unknown code must leave the current image selected rather than clear it.
	s_server_cursor_select(CURSOR_COUNT);
	EXPECT_EQ(server->cursor.current, img);

	// img points into the server record, not into memory released here, so its cleared fields can
	// still be read.
	s_server_cursor_free();
	EXPECT_EQ(server->cursor.enabled, 0);
	EXPECT_EQ(img->pixbuf, nullptr);
	EXPECT_EQ(img->alpha, nullptr);
}

// The real server with the headless driver.
class CursorServer : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		harness = std::make_unique<ServerHarness>();
		// A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a
		// running server.
		ASSERT_TRUE(harness->started());
	}
	void TearDown() override
	{
		harness.reset();
	}

	// Where the drawn cursor's corner is, read on the server thread.
	void corner(int *x, int *y)
	{
		harness->run([&] {
			*x = server->cursor.x;
			*y = server->cursor.y;
		});
	}

	// Every cursor pixel at corner (cx, cy) is MATRIX_CURSOR and shows the
	// shape's colours; every other pixel of the box is not the cursor's.
	void expect_drawn(int code, int cx, int cy)
	{
		const uint32_t *b = s_server_cursor_bitmap(code);
		std::vector<uint16_t> fb = harness->capture();
		ASSERT_EQ(fb.size(), (size_t)VIDEO_WIDTH * VIDEO_HEIGHT);
		for (int y = 0; y < CURSOR_SIZE; y++) {
			for (int x = 0; x < CURSOR_SIZE; x++) {
				int sx = cx + x, sy = cy + y;
				// Parts of the box beyond the screen have no matrix entry or pixel to read. With
				// the corner at (VIDEO_WIDTH - 1, VIDEO_HEIGHT - 1) only pixel (0, 0) of the shape
				// is left to check.
				if (sx < 0 || sy < 0 || sx >= VIDEO_WIDTH || sy >= VIDEO_HEIGHT) {
					continue;
				}
				int m = harness->matrix_at(sx, sy);
				if (mask_at(b, x, y)) {
					EXPECT_EQ(m, MATRIX_CURSOR) << sx << "," << sy;
					EXPECT_EQ(fb[sy * VIDEO_WIDTH + sx],
						  body_at(b, x, y) ? 0x0000 : 0xFFFF)
					    << sx << "," << sy;
				} else {
					EXPECT_NE(m, MATRIX_CURSOR) << sx << "," << sy;
				}
			}
		}
	}

	std::unique_ptr<ServerHarness> harness;
};

TEST_F(CursorServer, ArrowFollowsThePointer)
{
	ASSERT_TRUE(harness->mouse(100, 50, 0));
	int x = -1, y = -1;
	corner(&x, &y);
	EXPECT_EQ(x, 100);
	EXPECT_EQ(y, 50);
	expect_drawn(CURSOR_ARROW, 100, 50);
	int under = -1;
	// Runs through the harness, as corner() does, so that the field is read on the server thread
	// and not while that thread changes it.
	harness->run([&] { under = server->cursor.under; });
	EXPECT_EQ(under, MATRIX_NONE);

	// Moving away leaves background where the cursor was.
	ASSERT_TRUE(harness->mouse(200, 150, 0));
	// The move of 100 pixels each way is larger than the 32-pixel box, so the old and new boxes do
	// not overlap and the whole old box must be background again.
	expect_drawn(CURSOR_ARROW, 200, 150);
	std::vector<uint16_t> fb = harness->capture();
	for (int yy = 50; yy < 50 + CURSOR_SIZE; yy++) {
		for (int xx = 100; xx < 100 + CURSOR_SIZE; xx++) {
			EXPECT_EQ(harness->matrix_at(xx, yy), MATRIX_NONE);
			EXPECT_EQ(fb[yy * VIDEO_WIDTH + xx], 0x0000);
		}
	}
}

TEST_F(CursorServer, ClippedAtTheBottomRightCorner)
{
	ASSERT_TRUE(harness->mouse(VIDEO_WIDTH - 1, VIDEO_HEIGHT - 1, 0));
	EXPECT_EQ(harness->matrix_at(VIDEO_WIDTH - 1, VIDEO_HEIGHT - 1), MATRIX_CURSOR);
	expect_drawn(CURSOR_ARROW, VIDEO_WIDTH - 1, VIDEO_HEIGHT - 1);
}

TEST_F(CursorServer, SelectingAShapeKeepsItsHotSpotOnThePointer)
{
	ASSERT_TRUE(harness->mouse(120, 80, 0));
	ASSERT_TRUE(harness->run([] { s_server_mouse_set_cursor(CURSOR_SIZEV); }));
	int x = -1, y = -1;
	corner(&x, &y);
	// The corner is the pointer minus the hot spot (5, 10) of CURSOR_SIZEV: (120 - 5, 80 - 10) =
	// (115, 70).
	EXPECT_EQ(x, 120 - 5);
	EXPECT_EQ(y, 80 - 10);
	expect_drawn(CURSOR_SIZEV, 115, 70);
	int cursor = -1;
	harness->run([&] { cursor = server->window->event->mouse->cursor; });
	EXPECT_EQ(cursor, CURSOR_SIZEV);

	// A code outside the table keeps the image and uses hot spot (0, 0).
	ASSERT_TRUE(harness->run([] { s_server_mouse_set_cursor(40); }));
	corner(&x, &y);
	EXPECT_EQ(x, 120);
	EXPECT_EQ(y, 80);
	expect_drawn(CURSOR_SIZEV, 120, 80);
}

TEST_F(CursorServer, OnePixelMoveExposesTheUnionOnly)
{
	RawClient client;
	DisplayInfo info;
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(client.display(&info));
	ASSERT_TRUE(client.create(WINDOW_MAIN | WINDOW_NOFORM, -1, {0, 0, 320, 240}, &reply));
	ASSERT_TRUE(client.send(REQ_SHOW));
	ASSERT_TRUE(harness->mouse(100, 100, 0));
	// Throws away the messages caused by showing the window and by the first move, so that the
	// next drain holds only what the one-pixel move sends.
	client.drain();

	ASSERT_TRUE(harness->mouse(101, 100, 0));
	std::vector<s_rect_t> exposed;
	for (const ServerMessage &m : client.drain()) {
		if (m.code == REQ_EXPOSE) {
			exposed.push_back(m.expose.rect);
		}
	}
	ASSERT_EQ(exposed.size(), 1u);
	// The boxes cover columns 100 to 131 and 101 to 132, so their union is 33 wide and 32 high.
	// Two separate rectangles, or a larger one, would fail.
	EXPECT_TRUE(exposed[0] == s_rect_t({100, 100, 33, 32})) << rect_str(exposed[0]);
	// Column 100 is no longer covered by the arrow, so its matrix entry must go back to the
	// window's id, while the arrow's tip now owns column 101.
	EXPECT_EQ(harness->matrix_at(100, 100), info.id);
	EXPECT_EQ(harness->matrix_at(101, 100), MATRIX_CURSOR);
	int under = -1;
	harness->run([&] { under = server->cursor.under; });
	EXPECT_EQ(under, info.id);
	expect_drawn(CURSOR_ARROW, 101, 100);
}

} // namespace

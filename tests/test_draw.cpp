/*
 * Runs the drawing calls on surfaces built in memory and compares the back buffer and the screen
 * with results worked out separately. The fixed cases draw on a small 16-bit window whose two
 * buffers start with known colours, so a stray write or a pixel taken from the wrong place shows
 * up as a wrong value. Cases that talk to the server swap the global socket table for a fake one
 * and read back the recorded bytes. The later tests build random scenes from fixed seeds, run a
 * plain per-pixel reference on copies taken before the drawing, then call the library and compare
 * whole buffers. The row tests repeat this for several row routes; the route is global state, set
 * before a test and put back after it.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <poll.h>
#include <gtest/gtest.h>

#include <climits>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/matrix_chunks.h"
#include "lib/pixel.h"
#include "lib/pixel_row.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/thread.h"

namespace
{

constexpr int kW = 20, kH = 10;		       // back buffer
// The pitch counts pixels, not bytes. Screen pixels are found at y * kPitch + x but matrix entries
// at y * kSW + x, so code that mixes up the two strides goes wrong from row 1 on.
constexpr int kSW = 40, kSH = 30, kPitch = 48; // screen; pitch != width on purpose
constexpr int kId = 7, kOther = 3;

// A 16-bit window surface over a private screen and ownership matrix. The
// window's drawable area sits at (buf.x, buf.y) of the screen; the matrix
// marks a few pixels of it as another window's.
struct Target {
	std::vector<uint16_t> back = std::vector<uint16_t>(kW * kH);
	std::vector<uint16_t> screen = std::vector<uint16_t>(kPitch * kSH);
	// 255 is neither kId nor kOther, so screen pixels outside the window start as nobody's and
	// must stay untouched.
	std::vector<uint8_t> matrix = std::vector<uint8_t>(kSW * kSH, 255);
	int id = kId;
	s_surface_t s = {};

	// The surface keeps raw pointers to this object's vectors and to its id member. Use a Target
	// where it was built: a copy would have its own vectors while its surface still drew into the
	// original's.
	explicit Target(s_rect_t buf = {5, 3, kW, kH}, int mode = DRAW_TO_BUFFER | DRAW_TO_SCREEN)
	{
		s_surface_init(&s, kW, kH, 16, back.data());
		s.mode = mode;
		s.buf = buf;
		s.win = buf;
		s.screen_buf = (uint8_t *)screen.data();
		s.screen_width = kSW;
		s.screen_pitch = kPitch;
		s.screen_height = kSH;
		s.matrix = matrix.data();
		s.id = &id;
		for (int i = 0; i < kW * kH; i++) {
			// The start colours run from 0xA000 to 0xA0C7 here and from 0x5000 to 0x559F on the
			// screen. The ranges do not meet, so a failed comparison tells which buffer and which
			// pixel a value came from.
			back[i] = (uint16_t)(0xA000 + i);
		}
		for (int i = 0; i < kPitch * kSH; i++) {
			screen[i] = (uint16_t)(0x5000 + i);
		}
		// the window owns its visible area except column 2 and row 4
		for (int y = 0; y < kH; y++) {
			for (int x = 0; x < kW; x++) {
				int sx = buf.x + x, sy = buf.y + y;
				// Some cases hang the window off the screen, for example at (-4, -2) or (30, 25).
				// Without this test the matrix would be written outside its bounds, or in a
				// neighbouring row.
				if (sx >= 0 && sy >= 0 && sx < kSW && sy < kSH) {
					matrix[sy * kSW + sx] = (x == 2 || y == 4) ? kOther : kId;
				}
			}
		}
	}

	// expected(x, y): the colour the operation puts at window pixel (x, y),
	// or -1 where it draws nothing. Checks both targets completely.
	void check(const std::function<int(int, int)> &expected, bool buffer = true,
		   bool on_screen = true) const
	{
		for (int y = 0; y < kH; y++) {
			for (int x = 0; x < kW; x++) {
				// With buffer false the back buffer must still hold its start colours, so a call
				// that wrongly draws there fails too. The ASSERT macros leave this method at the
				// first mismatch, but the calling test goes on.
				int e = buffer ? expected(x, y) : -1;
				int want = e >= 0 ? e : 0xA000 + y * kW + x;
				ASSERT_EQ(back[y * kW + x], want) << "back " << x << "," << y;
			}
		}
		for (int sy = 0; sy < kSH; sy++) {
			for (int sx = 0; sx < kSW; sx++) {
				int x = sx - s.buf.x, y = sy - s.buf.y;
				int want = 0x5000 + sy * kPitch + sx;
				// The drawable area is the smaller of the back buffer and buf in each direction.
				// With buf.w = 8 and kW = 20, window columns 8 to 19 must keep the screen's start
				// colours even where the matrix names this window.
				bool inside = x >= 0 && y >= 0 && x < std::min(kW, s.buf.w) &&
					      y < std::min(kH, s.buf.h);
				if (on_screen && inside && matrix[sy * kSW + sx] == kId) {
					int e = expected(x, y);
					if (e >= 0) {
						want = e;
					}
				}
				ASSERT_EQ(screen[sy * kPitch + sx], want)
				    << "screen " << sx << "," << sy;
			}
		}
	}
};

// The right and bottom edges are exclusive: in(x, y, 0, 0, 5, 2) holds for columns 0 to 4 and rows
// 0 and 1.
bool in(int x, int y, int rx, int ry, int rw, int rh)
{
	return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
}

// buffer_out is compared even when the call returns -1, where it must be all zeros. screen_out
// counts just when screen_ret is 0.
struct ClipCase {
	s_rect_t buf;
	s_rect_t in;
	int buffer_ret;
	s_rect_t buffer_out;
	int screen_ret;
	s_rect_t screen_out;
};

TEST(Draw, ClipAgainstBufferAndScreen)
{
	// The buffer clip looks at the back buffer's size alone, while the screen clip also applies
	// buf and the screen's edges. For the window at (-4, -2), the box (0, 0, 6, 6) covers screen
	// columns -4 to 1 and rows -2 to 3. What remains on the screen is window area (4, 2, 2, 4).
	const ClipCase cases[] = {
	    {{5, 3, kW, kH}, {-5, 2, 10, 3}, 0, {0, 2, 5, 3}, 0, {0, 2, 5, 3}},
	    {{5, 3, kW, kH}, {18, 8, 10, 10}, 0, {18, 8, 2, 2}, 0, {18, 8, 2, 2}},
	    {{5, 3, kW, kH}, {20, 0, 5, 5}, -1, {0, 0, 0, 0}, -1, {0, 0, 0, 0}},
	    // drawable area smaller than the buffer
	    {{5, 3, 8, 6}, {0, 0, 20, 10}, 0, {0, 0, 20, 10}, 0, {0, 0, 8, 6}},
	    // window hanging off the screen's right and bottom edges
	    {{30, 25, kW, kH}, {0, 0, 20, 10}, 0, {0, 0, 20, 10}, 0, {0, 0, 10, 5}},
	    // and off its left and top edges
	    {{-4, -2, kW, kH}, {0, 0, 6, 6}, 0, {0, 0, 6, 6}, 0, {4, 2, 2, 4}},
	    {{45, 3, kW, kH}, {0, 0, 20, 10}, 0, {0, 0, 20, 10}, -1, {0, 0, 0, 0}},
	};
	for (const ClipCase &c : cases) {
		Target t(c.buf);
		// No case expects nines, so a call that returns without setting the rectangle is caught.
		s_rect_t out = {9, 9, 9, 9};
		EXPECT_EQ(s_rect_clip_buffer(&t.s, c.in.x, c.in.y, c.in.w, c.in.h, &out),
			  c.buffer_ret);
		EXPECT_TRUE(!memcmp(&out, &c.buffer_out, sizeof(out)))
		    << out.x << "," << out.y << "," << out.w << "," << out.h;
		out = {9, 9, 9, 9};
		int ret = s_rect_clip_screen(&t.s, c.in.x, c.in.y, c.in.w, c.in.h, &out);
		EXPECT_EQ(ret, c.screen_ret);
		if (ret == 0) {
			EXPECT_TRUE(!memcmp(&out, &c.screen_out, sizeof(out)))
			    << out.x << "," << out.y << "," << out.w << "," << out.h;
		}
	}
}

// A block whose pixels tell where they came from.
std::vector<uint16_t> block(int bw, int bh)
{
	// In an 8 pixel wide block, column 3 of row 2 is 0x1000 + 2 * 8 + 3 = 0x1013, so a wrong
	// stride or offset gives a different colour.
	std::vector<uint16_t> b(bw * bh);
	for (int i = 0; i < bw * bh; i++) {
		b[i] = (uint16_t)(0x1000 + i);
	}
	return b;
}

std::vector<uint8_t> checker(int bw, int bh)
{
	std::vector<uint8_t> m(bw * bh);
	for (int i = 0; i < bw * bh; i++) {
		// A pixel is set where column plus row is even. The set value is 0x80 and not 1, so code
		// that looks at the lowest bit alone fails.
		m[i] = ((i % bw) + (i / bw)) % 2 ? 0 : 0x80;
	}
	return m;
}

// draw runs on a fresh Target placed at buf. expected answers for window coordinates and serves
// both the buffer and the screen; Target::check applies ownership and screen clipping on top, so
// the expectation leaves them out.
struct OpCase {
	const char *name;
	s_rect_t buf;
	std::function<void(s_surface_t *)> draw;
	std::function<int(int, int)> expected;
};

TEST(Draw, OperationsOnBothTargets)
{
	const std::vector<uint16_t> b8 = block(8, 6);
	const std::vector<uint16_t> b10 = block(10, 3);
	const std::vector<uint8_t> m8 = checker(8, 6);
	const s_rect_t home = {5, 3, kW, kH};
	const s_rect_t corner = {30, 25, kW, kH};
	const OpCase cases[] = {
	    {"pixel", home, [](s_surface_t *s) { s_pixel_set(s, 3, 2, 0x1234); },
	     [](int x, int y) { return x == 3 && y == 2 ? 0x1234 : -1; }},
	    {"pixel rgb", home, [](s_surface_t *s) { s_pixel_set_rgb(s, 0, 0, 255, 0, 0); },
	     [](int x, int y) { return x == 0 && y == 0 ? 0xF800 : -1; }},
	    {"pixel outside", home, [](s_surface_t *s) { s_pixel_set(s, kW, 0, 1); },
	     [](int, int) { return -1; }},
	    {"horizontal line reversed", home,
	     [](s_surface_t *s) { s_line_horizontal(s, 10, 5, 3, 0x2222); },
	     [](int x, int y) { return y == 5 && x >= 3 && x <= 10 ? 0x2222 : -1; }},
	    {"vertical line reversed", home,
	     [](s_surface_t *s) { s_line_vertical(s, 4, 9, 2, 0x3333); },
	     [](int x, int y) { return x == 4 && y >= 2 && y <= 9 ? 0x3333 : -1; }},
	    {"lines clipped", home,
	     [](s_surface_t *s) {
		     // The ends are inclusive and clipped to columns 0 to 19 and rows 0 to 3. Both lines
		     // cross at (19, 1), where the vertical one, drawn later, must win; the expectation
		     // therefore tests x == 19 first.
		     s_line_horizontal(s, -3, 1, 40, 0x4444);
		     s_line_vertical(s, 19, -8, 3, 0x5555);
	     },
	     [](int x, int y) { return x == 19 && y <= 3 ? 0x5555
				       : y == 1		 ? 0x4444
							 : -1; }},
	    // lengths of lines between extreme ends do not fit an int
	    {"lines across the whole int range", home,
	     [](s_surface_t *s) {
		     s_line_horizontal(s, INT_MIN, 1, INT_MAX, 0x4444);
		     s_line_vertical(s, 6, INT_MAX, INT_MIN, 0x5555);
	     },
	     [](int x, int y) { return x == 6	? 0x5555
				       : y == 1 ? 0x4444
						: -1; }},
	    {"lines from an extreme end", home,
	     [](s_surface_t *s) {
		     // From INT_MAX down to -1 the line covers the whole of row 2, though neither end is
		     // visible. The vertical line ends at 0 inclusive, so exactly one pixel, (7, 0),
		     // remains of it.
		     s_line_horizontal(s, INT_MAX, 2, -1, 0x4444);
		     s_line_vertical(s, 7, INT_MIN, 0, 0x5555);
	     },
	     [](int x, int y) { return x == 7 && y == 0 ? 0x5555
				       : y == 2		? 0x4444
							: -1; }},
	    {"lines wholly beyond an extreme", home,
	     [](s_surface_t *s) {
		     s_line_horizontal(s, INT_MIN, 3, INT_MIN + 1, 0x4444);
		     s_line_vertical(s, 8, INT_MAX - 1, INT_MAX, 0x5555);
	     },
	     [](int, int) { return -1; }},
	    {"fill", home, [](s_surface_t *s) { s_box_fill(s, 2, 1, 5, 3, 0x0F0F); },
	     [](int x, int y) { return in(x, y, 2, 1, 5, 3) ? 0x0F0F : -1; }},
	    {"fill left of window", home,
	     [](s_surface_t *s) { s_box_fill(s, -5, 0, 10, 2, 0x7777); },
	     [](int x, int y) { return in(x, y, 0, 0, 5, 2) ? 0x7777 : -1; }},
	    {"fill outside buffer", home,
	     [](s_surface_t *s) { s_box_fill(s, 20, 0, 5, 5, 0x7777); },
	     [](int, int) { return -1; }},
	    {"fill off screen edge", corner,
	     [](s_surface_t *s) { s_box_fill(s, 0, 0, kW, kH, 0x6666); },
	     [](int, int) { return 0x6666; }},
	    {"put left of window", home,
	     [&](s_surface_t *s) { s_box_put(s, -5, 1, 10, 3, b10.data()); },
	     [](int x, int y) {
		     // The five clipped columns must also be skipped in the source: window pixel (0, 1)
		     // shows column 5 of the block's first row, 0x1005. The row step stays 10, the block's
		     // full width.
		     return in(x, y, 0, 1, 5, 3) ? 0x1000 + (y - 1) * 10 + x + 5 : -1;
	     }},
	    {"put bottom right", home,
	     [&](s_surface_t *s) { s_box_put(s, 15, 7, 8, 6, b8.data()); },
	     [](int x, int y) {
		     return in(x, y, 15, 7, 5, 3) ? 0x1000 + (y - 7) * 8 + x - 15 : -1;
	     }},
	    {"put masked", home,
	     [&](s_surface_t *s) { s_box_put_masked(s, -2, 3, 8, 6, b8.data(), m8.data()); },
	     [](int x, int y) {
		     // The mask is clipped in step with the pixels. Window column 0 is block column 2, and
		     // the parity is taken from the block's coordinates, not the window's.
		     int bx = x + 2, by = y - 3;
		     if (!in(bx, by, 0, 0, 8, 6) || (bx + by) % 2) {
			     return -1;
		     }
		     return 0x1000 + by * 8 + bx;
	     }},
	    {"put part", home,
	     [&](s_surface_t *s) { s_box_put_part(s, -1, 2, 4, 3, 8, 6, b8.data(), 3, 2); },
	     [](int x, int y) {
		     // block pixel (3 + x + 1, 2 + y - 2)
		     return in(x, y, 0, 2, 3, 3) ? 0x1000 + (y - 2 + 2) * 8 + (x + 1 + 3) : -1;
	     }},
	    {"put part masked", home,
	     [&](s_surface_t *s) {
		     s_box_put_part_masked(s, 1, 1, 5, 4, 8, 6, b8.data(), m8.data(), 2, 1);
	     },
	     [](int x, int y) {
		     // The part starts at block pixel (2, 1), and the mask is read at the same offset.
		     // Window pixel (1, 1) maps to (2, 1), whose sum 3 is odd, so nothing is drawn; (2, 1)
		     // maps to (3, 1) and gets 0x1000 + 8 + 3 = 0x100B.
		     int bx = x - 1 + 2, by = y - 1 + 1;
		     if (!in(x, y, 1, 1, 5, 4) || (bx + by) % 2) {
			     return -1;
		     }
		     return 0x1000 + by * 8 + bx;
	     }},
	    {"copy", home, [](s_surface_t *s) { s_box_copy(s, 0, 0, 3, 2, 10, 6); },
	     [](int x, int y) {
		     // The source is the back buffer even for the screen. Column 2 of the source belongs
		     // to another window on the screen, yet window pixel (12, 6) must show 0xA002 there
		     // too.
		     return in(x, y, 10, 6, 3, 2) ? 0xA000 + (y - 6) * kW + (x - 10) : -1;
	     }},
	};
	for (const OpCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case gets its own Target, since check expects start colours wherever the case draws
		// nothing.
		Target t(c.buf);
		c.draw(&t.s);
		t.check(c.expected);
	}
}

TEST(Draw, ModesSelectTheTargets)
{
	auto fill = [](int x, int y) { return in(x, y, 1, 1, 4, 4) ? 0x0BAD : -1; };
	{
		Target t({5, 3, kW, kH}, DRAW_TO_BUFFER);
		s_box_fill(&t.s, 1, 1, 4, 4, 0x0BAD);
		t.check(fill, true, false);
	}
	{
		Target t({5, 3, kW, kH}, DRAW_TO_SCREEN);
		s_box_fill(&t.s, 1, 1, 4, 4, 0x0BAD);
		t.check(fill, false, true);
		// reads come from the back buffer even so
		EXPECT_EQ(s_pixel_get(&t.s, 1, 1), 0xA000 + kW + 1);
	}
	{
		// screen-only drawing is still clipped to the drawable area
		Target t({5, 3, 6, 6}, DRAW_TO_SCREEN);
		// The fill is as large as the back buffer, but the drawable area is 6 by 6. The last
		// assertion looks at screen column 5 + 6 = 11 of row 3, the first pixel to the right of
		// that area.
		s_box_fill(&t.s, 0, 0, kW, kH, 0x0BAD);
		t.check([](int, int) { return 0x0BAD; }, false, true);
		EXPECT_EQ(t.screen[(3 + 0) * kPitch + 5 + 6], 0x5000 + 3 * kPitch + 11);
	}
}

TEST(Draw, PixelGet)
{
	Target t;
	EXPECT_EQ(s_pixel_get(&t.s, 3, 2), 0xA000 + 2 * kW + 3);
	// Reading outside the back buffer gives 0, which a caller cannot tell from a black pixel. The
	// screen read below returns -1 instead for a pixel the window does not own.
	EXPECT_EQ(s_pixel_get(&t.s, -1, 0), 0);
	EXPECT_EQ(s_pixel_get(&t.s, 0, kH), 0);
	s_pixel_set_rgb(&t.s, 0, 0, 255, 0, 255);
	int r, g, b;
	s_pixel_get_rgb(&t.s, 0, 0, &r, &g, &b);
	// The 16-bit format keeps five bits of red: 255 >> 3 = 31, and 31 << 3 = 248 on the way back.
	// The low bits come back as zeros, not as a full 255.
	EXPECT_EQ(r, 248);
	EXPECT_EQ(g, 0);
	EXPECT_EQ(b, 248);
	EXPECT_EQ(s_screen_pixel_get(&t.s, kId, 0, 0), 0xF81F);
	EXPECT_EQ(s_screen_pixel_get(&t.s, kId, 2, 0), -1); // column 2 is not ours
	// screen reads leave what the window does not own untouched
	std::vector<uint16_t> got(4 * 2, 0xEEEE);
	s_screen_box_get(&t.s, kId, 1, 3, 4, 2, got.data());
	for (int i = 0; i < 8; i++) {
		int x = 1 + i % 4, y = 3 + i / 4;
		// Block row 1 is window row 4, owned by the other window, so all four of its entries keep
		// 0xEEEE. In row 0 just the entry for column 2 does.
		int want = (x == 2 || y == 4) ? 0xEEEE : 0x5000 + (3 + y) * kPitch + 5 + x;
		EXPECT_EQ(got[i], want) << x << "," << y;
	}
	// No pixel type of three bytes is supported, so the read reports failure.
	t.s.bytesperpixel = 3;
	EXPECT_EQ(s_buffer_pixel_get(&t.s, 0, 0), -1);
}

TEST(Draw, BoxGetKeepsTheBlockLayout)
{
	Target t;
	std::vector<uint16_t> dst(20, 0xEEEE);
	// right half outside the buffer
	s_box_get(&t.s, kW - 5, 3, 10, 2, dst.data());
	for (int r = 0; r < 2; r++) {
		for (int c = 0; c < 10; c++) {
			// Columns 15 to 19 exist and 20 to 24 do not. The second row still starts at dst[10],
			// so the caller's block keeps its stride of 10 although five pixels per row are
			// copied.
			int want = c < 5 ? 0xA000 + (3 + r) * kW + kW - 5 + c : 0xEEEE;
			EXPECT_EQ(dst[r * 10 + c], want) << r << "," << c;
		}
	}
	// top-left clipped: the visible part lands at its own place in the block
	std::vector<uint16_t> dst2(12, 0xEEEE);
	s_box_get(&t.s, -1, -2, 4, 3, dst2.data());
	for (int i = 0; i < 12; i++) {
		int r = i / 4, c = i % 4;
		// The box starts at (-1, -2), so just its last row and its columns 1 to 3 lie in the
		// buffer. They receive buffer pixels (0, 0) to (2, 0); the other nine entries stay as they
		// were.
		int want = (r == 2 && c >= 1) ? 0xA000 + (c - 1) : 0xEEEE;
		EXPECT_EQ(dst2[i], want) << i;
	}
	// the screen is never read, and never written
	t.check([](int, int) { return -1; });
}

// 32-bit surface for exact blending arithmetic.
struct Target32 {
	std::vector<uint32_t> back;
	s_surface_t s = {};
	Target32(int w, int h, uint32_t fill) : back(w * h, fill)
	{
		s_surface_init(&s, w, h, 32, back.data());
	}
};

// The fourth component is transparency, not opacity: 0 replaces the pixel and 255 leaves it alone.
struct BlendCase {
	uint32_t existing;
	int r, g, b, a;
	uint32_t result;
};

TEST(Draw, PixelBlend)
{
	// The result is source + ((existing - source) * a >> 8) per channel, and the shift rounds a
	// negative product down. Red 255 over 0 at 128 gives -32640 >> 8 = -128, hence 127 = 0x7F. An
	// amount of 0x180 acts as 0x80, so 200 over 0 becomes 100 = 0x64.
	const BlendCase cases[] = {
	    {0x000000, 255, 10, 20, 0, 0xFF0A14},   // opaque: the source colour
	    {0x123456, 255, 10, 20, 255, 0x123456}, // invisible: nothing
	    {0x000000, 255, 0, 0, 128, 0x7F0000},   // rounds down
	    {0xFFFFFF, 0, 0, 0, 128, 0x7F7F7F},	       {0x204060, 0x60, 0x40, 0x20, 64, 0x504030},
	    {0x000000, 200, 100, 50, 0x180, 0x643219}, // only the low byte counts
	};
	for (const BlendCase &c : cases) {
		Target32 t(2, 2, c.existing);
		s_pixel_set_rgba(&t.s, 1, 1, c.r, c.g, c.b, c.a);
		// Index 3 is pixel (1, 1) of the 2 by 2 surface. Pixel 0 is compared as well, to catch
		// writes beyond the one pixel.
		EXPECT_EQ(t.back[3], c.result) << std::hex << c.existing << " a " << c.a;
		EXPECT_EQ(t.back[0], c.existing);
	}
	// outside the buffer the existing colour counts as black, and nothing
	// is drawn anyway
	Target32 t(2, 2, 0x111111);
	s_pixel_set_rgba(&t.s, 5, 5, 255, 255, 255, 0);
	EXPECT_EQ(t.back, std::vector<uint32_t>(4, 0x111111));
}

TEST(Draw, RgbaBlocks)
{
	// Red sits in the top byte, then green, blue and the transparency in the lowest byte. White at
	// 0x40 over black gives 255 - 64 = 191 = 0xBF in each channel.
	const uint32_t rgba[6] = {
	    0xFF000000, 0x00FF00FF, 0x0000FF80, // opaque red, invisible, half blue
	    0x10203000, 0xFFFFFF40, 0x01020300,
	};
	{
		Target32 t(4, 3, 0x000000);
		s_box_put_rgba(&t.s, 1, 1, 3, 2, rgba);
		const std::vector<uint32_t> want = {
		    0, 0,	 0,	   0,	     //
		    0, 0xFF0000, 0,	   0x00007F, //
		    0, 0x102030, 0xBFBFBF, 0x010203, //
		};
		EXPECT_EQ(t.back, want);
	}
	{
		// part form: bounded by w and h as block coordinates
		Target32 t(4, 3, 0x000000);
		// The width 3 and height 2 are end positions in the block, not the size of the part.
		// Starting from (1, 1) leaves block columns 1 and 2 of row 1, so two pixels are drawn and
		// not six.
		s_box_put_part_rgba(&t.s, 0, 0, 3, 2, 3, 2, rgba, 1, 1);
		const std::vector<uint32_t> want = {
		    0xBFBFBF, 0x010203, 0, 0, //
		    0,	      0,	0, 0, //
		    0,	      0,	0, 0, //
		};
		EXPECT_EQ(t.back, want);
	}
	{
		// an alpha byte per pixel: 0 leaves the pixel, 255 copies it
		Target32 t(3, 1, 0xFFFFFF);
		const uint32_t px[3] = {0x102030, 0x405060, 0x000000};
		const uint8_t alpha[3] = {255, 0, 128};
		// Alpha runs the other way from the transparency byte and is turned into 255 - alpha.
		// Black with alpha 128 over white becomes 255 * 127 >> 8 = 126 = 0x7E.
		s_box_put_alpha(&t.s, 0, 0, 3, 1, px, alpha);
		EXPECT_EQ(t.back, (std::vector<uint32_t>{0x102030, 0xFFFFFF, 0x7E7E7E}));
	}
	{
		Target32 t(2, 1, 0x000000);
		const uint32_t px[4] = {1, 2, 0x0A0B0C, 0x0D0E0F};
		const uint8_t alpha[4] = {255, 255, 255, 255};
		s_box_put_part_alpha(&t.s, 0, 0, 2, 2, 2, 2, px, alpha, 0, 1);
		EXPECT_EQ(t.back, (std::vector<uint32_t>{0x0A0B0C, 0x0D0E0F}));
	}
}

TEST(Draw, Scale)
{
	s_surface_t s8 = {}, s16 = {}, s32 = {};
	// These surfaces have no pixels. s_box_scale gets its source and destination as arguments and
	// needs the surface for the pixel size.
	s_surface_init(&s8, 1, 1, 8, nullptr);
	s_surface_init(&s16, 1, 1, 16, nullptr);
	s_surface_init(&s32, 1, 1, 32, nullptr);
	{
		const uint16_t src[4] = {1, 2, 3, 4};
		uint16_t dst[8] = {};
		s_box_scale(&s16, 4, 1, src, 8, 1, dst);
		EXPECT_EQ(std::vector<uint16_t>(dst, dst + 8),
			  (std::vector<uint16_t>{1, 1, 2, 2, 3, 3, 4, 4}));
	}
	{
		const uint32_t src[16] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
		uint32_t dst[4] = {};
		// Shrinking picks pixels and does not average: the step is 2 in both directions, so
		// columns 0, 2, 4 and 6 of row 0 survive.
		s_box_scale(&s32, 8, 2, src, 4, 1, dst);
		EXPECT_EQ(std::vector<uint32_t>(dst, dst + 4), (std::vector<uint32_t>{0, 2, 4, 6}));
	}
	{
		// byte pixels in every size pair up to 19, against the formula
		uint8_t src[19 * 19];
		for (int i = 0; i < 19 * 19; i++) {
			// Seven is odd, so the values do not repeat within 256 entries. The largest source
			// used is 19 by 5, 95 pixels, so reading a wrong one gives a wrong value.
			src[i] = (uint8_t)(i * 7 + 1);
		}
		for (int w1 = 1; w1 < 20; w1 += 3) {
			for (int w2 = 1; w2 < 20; w2++) {
				const int h1 = 5, h2 = 7;
				uint8_t dst[19 * 7];
				s_box_scale(&s8, w1, h1, src, w2, h2, dst);
				// Steps are 16.16 fixed point and truncated. From 4 to 3 columns the step is
				// 87381, which picks columns 0, 1 and 2. Rounding the step up or sampling at pixel
				// centres would pick others.
				int xstep = (w1 << 16) / w2, ystep = (h1 << 16) / h2;
				for (int r = 0; r < h2; r++) {
					for (int c = 0; c < w2; c++) {
						int sx = (c * xstep) >> 16, sy = (r * ystep) >> 16;
						ASSERT_EQ(dst[r * w2 + c], src[sy * w1 + sx])
						    << w1 << "->" << w2 << " at " << r << "," << c;
					}
				}
			}
		}
	}
	{
		uint16_t src[1] = {9}, dst[1] = {5};
		// A destination width of 0 must return without writing, and without dividing by that
		// width.
		s_box_scale(&s16, 1, 1, src, 0, 1, dst);
		EXPECT_EQ(dst[0], 5);
	}
}

TEST(Draw, ConvertBetweenDepths)
{
	const uint16_t src16[3] = {0xF800, 0x07E0, 0x801F};
	uint8_t *dst = nullptr;
	// The call allocates the result and stores it through the pointer. The caller frees it with
	// s_free, and has to do so before dst is reused for the next conversion, or the earlier block
	// is lost.
	s_box_convert(src16, 16, &dst, 32, 3, 1);
	ASSERT_NE(dst, nullptr);
	uint32_t out32[3];
	memcpy(out32, dst, sizeof(out32));
	// Five and six bit channels are shifted up with zeros below: 31 becomes 0xF8 and the green 63
	// becomes 0xFC, so full brightness does not become 0xFF.
	EXPECT_EQ(out32[0], 0xF80000u);
	EXPECT_EQ(out32[1], 0x00FC00u);
	EXPECT_EQ(out32[2], 0x8000F8u);
	s_free(dst);

	const uint32_t src32[4] = {0xFFFFFF, 0x123456, 0x0000FF, 0x808080};
	// A depth of 24 still means four bytes per source pixel here, as the source is an array of
	// uint32_t.
	s_box_convert(src32, 24, &dst, 16, 2, 2);
	uint16_t out16[4];
	memcpy(out16, dst, sizeof(out16));
	EXPECT_EQ(out16[0], 0xFFFF);
	EXPECT_EQ(out16[1], (0x12 >> 3) << 11 | (0x34 >> 2) << 5 | (0x56 >> 3));
	EXPECT_EQ(out16[2], 0x001F);
	EXPECT_EQ(out16[3], 0x8410);
	s_free(dst);

	s_box_convert(src32, 32, &dst, 8, 4, 1);
	// The byte format holds two bits of red, then three of green and three of blue. 0x123456 gives
	// 0, 1 and 2, which is 1 << 3 | 2 = 0x0A; 0x808080 gives 2, 4 and 4, which is 0xA4.
	EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4),
		  (std::vector<uint8_t>{0xFF, 0x0A, 0x07, 0xA4}));
	s_free(dst);
}

// A socket table that records what a request writes.
std::string sent;

// Reports every descriptor as writable at once, so a sender that polls before writing never waits.
int fake_poll(struct pollfd *fds, int n, int)
{
	for (int i = 0; i < n; i++) {
		fds[i].revents = POLLOUT;
	}
	return n;
}

// Takes the whole buffer in one call and reports it as written, so partial writes are not
// exercised. The descriptor is ignored, and successive requests simply follow one another in the
// record.
int fake_write(int, const void *buf, int n)
{
	sent.append((const char *)buf, (size_t)n);
	return n;
}

// The entries are positional and must follow the member order of s_socket_api_t. Just poll and
// write are filled in; drawing that called another entry would jump through a null pointer.
const s_socket_api_t fake_api = {nullptr, nullptr, fake_poll, nullptr, fake_write, nullptr, nullptr,
				 nullptr, nullptr, nullptr,   nullptr, nullptr,	   nullptr};

// A Target whose surface is tied to a window and a client, with the fake socket table installed
// for the object's lifetime. The table and the record are global, so two of these alive at once
// would share one record.
struct Connected : Target {
	s_window_t window;
	s_client_t client = {};
	// Read before the constructor body installs the fake table, so the destructor can put the
	// earlier one back for the tests that follow.
	const s_socket_api_t *saved = s_socket_api;

	explicit Connected(int need_expose, s_rect_t buf = {5, 3, kW, kH}) : Target(buf)
	{
		window.running = 1;
		window.soc = 42;
		window.client = &client;
		window.surface = &s;
		s.window = &window;
		s.need_expose = need_expose;
		s_thread_mutex_init(&window.socket_mutex);
		s_socket_api = &fake_api;
		sent.clear();
	}
	~Connected()
	{
		s_socket_api = saved;
		s_thread_mutex_destroy(window.socket_mutex);
	}
};

// Copies the bytes as they lie in memory, in the host's byte order. It checks no bounds: from +
// count * 4 must not exceed the record's size.
std::vector<int32_t> ints(const std::string &bytes, size_t from, size_t count)
{
	std::vector<int32_t> v(count);
	memcpy(v.data(), bytes.data() + from, count * 4);
	return v;
}

TEST(Draw, SendRectExposesTheDrawnArea)
{
	Connected t(NEED_EXPOSE_SEND_RECT);
	// The box (-2, 1, 6, 2) is clipped to (0, 1, 4, 2), and adding the window's origin (5, 3)
	// gives (5, 4, 4, 2). The announced rectangle includes column 2, although that column belongs
	// to another window.
	s_box_fill(&t.s, -2, 1, 6, 2, 0x0ACE);
	t.check([](int x, int y) { return in(x, y, 0, 1, 4, 2) ? 0x0ACE : -1; });
	ASSERT_EQ(sent.size(), 20u);
	// code, then the clipped rectangle in screen coordinates
	EXPECT_EQ(ints(sent, 0, 5), (std::vector<int32_t>{REQ_EXPOSE, 5, 4, 4, 2}));
}

TEST(Draw, SendPixelsLeavesTheScreenAlone)
{
	Connected t(NEED_EXPOSE_SEND_PIXELS);
	s_box_fill(&t.s, 18, 8, 5, 5, 0x0ACE);
	t.check([](int x, int y) { return in(x, y, 18, 8, 2, 2) ? 0x0ACE : -1; }, true, false);
	// A pixel request starts with the code, six ints and one pointer-sized field, and the pixels
	// follow. The pointer field is skipped in the comparisons, but its size depends on the
	// platform and must be counted.
	const size_t head = 4 + 24 + sizeof(void *);
	// w x h x bytesperpixel and one spare byte, as the server expects
	ASSERT_EQ(sent.size(), head + 9);
	EXPECT_EQ(ints(sent, 0, 7), (std::vector<int32_t>{REQ_PIXELS, 16, 5 + 18, 3 + 8, 2, 2, 9}));
	EXPECT_EQ(ints(sent, head, 2), (std::vector<int32_t>{0x0ACE0ACE, 0x0ACE0ACE}));
}

TEST(Draw, WindowExpose)
{
	{
		Target t({5, 3, kW, kH}, DRAW_TO_BUFFER);
		s_window_t window;
		window.surface = &t.s;
		// The rectangle covers the whole screen, yet a surface that draws to its buffer alone must
		// leave the screen as it was.
		s_rect_t r = {0, 0, kSW, kSH};
		s_window_expose(&window, &r);
		t.check([](int, int) { return -1; });
	}
	{
		Target t;
		s_window_t window;
		window.surface = &t.s;
		// screen rectangle (3, 5, 6, 3) is window area (-2, 2, 6, 3)
		s_rect_t r = {3, 5, 6, 3};
		s_window_expose(&window, &r);
		t.check(
		    [](int x, int y) { return in(x, y, 0, 2, 4, 3) ? 0xA000 + y * kW + x : -1; });
	}
	{
		Connected t(NEED_EXPOSE_SEND_RECT | 0);
		// Subtracting the origin (5, 3) gives window position (15, 7), of which 5 by 3 pixels
		// remain in the buffer. The request must carry this clipped size, not the 100 by 100 asked
		// for.
		s_rect_t r = {20, 10, 100, 100};
		s_window_expose(&t.window, &r);
		t.check(
		    [](int x, int y) { return in(x, y, 15, 7, 5, 3) ? 0xA000 + y * kW + x : -1; });
		EXPECT_EQ(ints(sent, 0, 5), (std::vector<int32_t>{REQ_EXPOSE, 20, 10, 5, 3}));
	}
	{
		Connected t(NEED_EXPOSE_SEND_PIXELS);
		s_rect_t r = {5, 3, 2, 1};
		s_window_expose(&t.window, &r);
		t.check([](int, int) { return -1; });
		const size_t head = 4 + 24 + sizeof(void *);
		ASSERT_EQ(sent.size(), head + 5);
		EXPECT_EQ(ints(sent, 0, 7), (std::vector<int32_t>{REQ_PIXELS, 16, 5, 3, 2, 1, 5}));
		// Two 16-bit pixels read as one little-endian int: the first, 0xA000, is the low half and
		// 0xA001 the high half. The spare fifth byte is not compared.
		EXPECT_EQ(ints(sent, head, 1), (std::vector<int32_t>{(int32_t)0xA001A000}));
	}
}

// A drawable area larger than the back buffer: its part beyond the buffer
// shows zeroed pixels on every expose, whatever the screen held there.
TEST(Draw, WindowExposeBeyondTheBackBufferIsBlack)
{
	const s_rect_t buf = {5, 3, kW + 6, kH + 4}; // screen columns 25..30, rows 13..16 beyond
	{
		Connected t(NEED_EXPOSE_SEND_RECT, buf);
		for (int y = buf.y; y < buf.y + buf.h; y++) {
			for (int x = buf.x; x < buf.x + buf.w; x++) {
				// The Target constructor marks ownership for kW by kH pixels at most. The area
				// here is larger, so the whole of it is marked again, which also replaces the
				// foreign column 2 and row 4 by a single foreign column.
				t.matrix[y * kSW + x] = (x == 27) ? kOther : kId;
			}
		}
		s_rect_t r = {0, 0, kSW, kSH};
		s_window_expose(&t.window, &r);
		for (int y = 0; y < kSH; y++) {
			for (int x = 0; x < kSW; x++) {
				int wx = x - buf.x, wy = y - buf.y;
				bool area = wx >= 0 && wy >= 0 && wx < buf.w && wy < buf.h;
				// Columns from kW or rows from kH on have no pixel in the back buffer. The test on
				// the matrix comes with it below, because a pixel of another window keeps its
				// colour even in the zeroed part.
				bool beyond = area && (wx >= kW || wy >= kH);
				int got = t.screen[y * kPitch + x];
				if (beyond && t.matrix[y * kSW + x] == kId) {
					EXPECT_EQ(got, 0) << x << "," << y;
				} else if (!area || t.matrix[y * kSW + x] != kId) {
					EXPECT_EQ(got, 0x5000 + y * kPitch + x) << x << "," << y;
				} else {
					EXPECT_EQ(got, 0xA000 + wy * kW + wx) << x << "," << y;
				}
			}
		}
		// The pieces beyond, then the buffer's own part, each announced.
		ASSERT_EQ(sent.size() % 20, 0u);
		int area = 0;
		for (size_t at = 0; at < sent.size(); at += 20) {
			std::vector<int32_t> m = ints(sent, at, 5);
			EXPECT_EQ(m[0], REQ_EXPOSE);
			// The area lies wholly on the screen, so the announced sizes must add up to 26 * 14 =
			// 364. A piece left out or sent twice changes the sum; the number and order of the
			// pieces are left open.
			area += m[3] * m[4];
		}
		EXPECT_EQ(area, buf.w * buf.h);
	}
	{
		Connected t(NEED_EXPOSE_SEND_PIXELS, buf);
		// Window area (kW, 0, 2, 1): two pixels right of the buffer.
		s_rect_t r = {buf.x + kW, buf.y, 2, 1};
		s_window_expose(&t.window, &r);
		const size_t head = 4 + 24 + sizeof(void *);
		ASSERT_EQ(sent.size(), head + 5);
		EXPECT_EQ(ints(sent, 0, 7),
			  (std::vector<int32_t>{REQ_PIXELS, 16, buf.x + kW, buf.y, 2, 1, 5}));
		EXPECT_EQ(ints(sent, head, 1), (std::vector<int32_t>{0}));
	}
}

// The row and SIMD routes against plain per-pixel readings of the
// definitions, on random inputs (fixed seeds, bounded counts), for every
// pixel size.

struct Rng {
	// The state wraps modulo 2^32, so a seed gives the same inputs on every platform. next() drops
	// the lowest eight bits, which repeat quickly in such a generator, and therefore returns 24
	// bits.
	uint32_t seed;
	uint32_t next()
	{
		seed = seed * 1664525u + 1013904223u;
		return seed >> 8;
	}
	int range(int lo, int hi) // inclusive
	{
		// hi must not be below lo: with hi == lo - 1 the modulus would be zero.
		return lo + (int)(next() % (uint32_t)(hi - lo + 1));
	}
};

// Matrix rows in one of several ownership patterns: every pixel, none, runs
// of random length, blocks of eight, a random mix, or long runs broken by
// single pixels.
void fill_matrix(Rng &rng, std::vector<uint8_t> &matrix, int width)
{
	int pattern = rng.range(0, 5);
	int phase = rng.range(0, 7);
	int left = 0;
	uint8_t owner = kId;
	for (size_t i = 0; i < matrix.size(); i++) {
		int x = (int)(i % width);
		switch (pattern) {
		case 0:
			matrix[i] = kId;
			break;
		case 1:
			matrix[i] = kOther;
			break;
		case 2:
			// left starts at 0, so the first pixel already switches to kOther. That pixel and the
			// following left pixels share an owner, giving runs of 2 to 131. The count is not
			// reset at a row's end, so runs continue into the next row.
			if (left-- <= 0) {
				owner = owner == kId ? kOther : kId;
				left = rng.range(1, 130);
			}
			matrix[i] = owner;
			break;
		case 3:
			// Adding the row number swaps the owners on each row, and phase moves the borders away
			// from multiples of eight.
			matrix[i] = ((x + phase) / 8 + (int)(i / width)) % 2 ? kOther : kId;
			break;
		case 4:
			matrix[i] = rng.range(0, 1) ? kId : kOther;
			break;
		default:
			matrix[i] = rng.range(0, 70) ? kId : kOther;
			break;
		}
	}
}

// The chunks the server keeps beside a matrix it shares.
std::vector<uint8_t> matrix_chunks(const std::vector<uint8_t> &matrix)
{
	// The chunks are derived from the matrix as it is now, over its whole length. Call this after
	// the last change to the matrix, or the two no longer agree.
	std::vector<uint8_t> chunks(s_matrix_chunks_size(matrix.size()), 0);
	s_matrix_chunks_update(chunks.data(), matrix.data(), matrix.size(), 0, matrix.size());
	return chunks;
}

// A surface of any depth over its own back buffer, screen and matrix (and,
// half the time, its chunks), with
// a copy of every byte so that a reference can run on the same start.
struct Scene {
	int bpp, bytes, w, h, sw, sh, pitch;
	std::vector<uint8_t> back, screen, matrix, chunks;
	int id = kId;
	s_surface_t s = {};

	Scene(Rng &rng, int bpp_) : bpp(bpp_)
	{
		// The first call, without pixels, is there to learn the bytes per pixel of this depth,
		// which the vectors below need for their sizes. The real initialisation follows once the
		// back buffer exists.
		s_surface_init(&s, 1, 1, bpp, nullptr);
		bytes = s.bytesperpixel;
		w = rng.range(1, 160);
		h = rng.range(1, 12);
		sw = rng.range(40, 300);
		sh = rng.range(8, 20);
		pitch = sw + rng.range(0, 5);
		back.resize((size_t)w * h * bytes);
		screen.resize((size_t)pitch * sh * bytes);
		matrix.resize((size_t)sw * sh);
		for (uint8_t &b : back) {
			b = (uint8_t)rng.next();
		}
		for (uint8_t &b : screen) {
			b = (uint8_t)rng.next();
		}
		fill_matrix(rng, matrix, sw);
		if (rng.range(0, 1)) {
			chunks = matrix_chunks(matrix);
		}
		s_surface_init(&s, w, h, bpp, back.data());
		const int modes[] = {DRAW_TO_BUFFER, DRAW_TO_SCREEN,
				     DRAW_TO_BUFFER | DRAW_TO_SCREEN};
		s.mode = modes[rng.range(0, 2)];
		// The window may hang off any side of the screen and be up to four columns and two rows
		// larger than the back buffer. Braced initialisers are evaluated from left to right, so
		// the random draws come in a fixed order.
		s.buf = {rng.range(-20, sw - 5), rng.range(-4, sh - 2), rng.range(1, w + 4),
			 rng.range(1, h + 2)};
		s.win = s.buf;
		s.screen_buf = screen.data();
		s.screen_width = sw;
		s.screen_pitch = pitch;
		s.screen_height = sh;
		s.matrix = matrix.data();
		// A null pointer selects drawing without chunks, so both ways run against the same
		// reference.
		s.matrix_chunks = chunks.empty() ? nullptr : chunks.data();
		s.id = &id;
	}

	uint32_t get(const std::vector<uint8_t> &v, size_t i) const
	{
		// The index counts pixels. The bytes go into the low end of a zeroed word, which gives the
		// pixel's value on a little-endian machine; set() is the reverse.
		uint32_t p = 0;
		memcpy(&p, v.data() + i * bytes, (size_t)bytes);
		return p;
	}
	void set(std::vector<uint8_t> &v, size_t i, uint32_t p) const
	{
		memcpy(v.data() + i * bytes, &p, (size_t)bytes);
	}
};

// Channel arithmetic written out from the format fields.
uint32_t ref_pack(const s_surface_t &f, int r, int g, int b)
{
	// Keeps the top bits of each channel. With five bits of red at offset 11, 255 becomes 31 << 11
	// = 0xF800.
	return ((uint32_t)(r & 0xff) >> (8 - f.red_length) << f.red_offset) |
	       ((uint32_t)(g & 0xff) >> (8 - f.green_length) << f.green_offset) |
	       ((uint32_t)(b & 0xff) >> (8 - f.blue_length) << f.blue_offset);
}

void ref_unpack(const s_surface_t &f, uint32_t c, int &r, int &g, int &b)
{
	// The mask cuts off the channels that lie above the wanted one, and the shift to the left
	// pushes out those below with zeros.
	r = (int)((c >> f.red_offset << (8 - f.red_length)) & 0xff);
	g = (int)((c >> f.green_offset << (8 - f.green_length)) & 0xff);
	b = (int)((c >> f.blue_offset << (8 - f.blue_length)) & 0xff);
}

// One blended pixel, as s_pixel_set_rgba defines it, on a copy of the scene.
void ref_pixel_rgba(const Scene &sc, std::vector<uint8_t> &back, std::vector<uint8_t> &screen,
		    int x, int y, int r, int g, int b, int a)
{
	if (a == 255) {
		return;
	}
	int t = a & 0xff;
	bool inside = x >= 0 && y >= 0 && x < sc.w && y < sc.h;
	int er = 0, eg = 0, eb = 0;
	if (inside) {
		ref_unpack(sc.s, sc.get(back, (size_t)y * sc.w + x), er, eg, eb);
	}
	// Outside the back buffer the existing colour stays black. The channel differences are signed,
	// and >> rounds them down, the rounding the library's blend has to match exactly.
	uint32_t c = ref_pack(sc.s, r + (((er - r) * t) >> 8), g + (((eg - g) * t) >> 8),
			      b + (((eb - b) * t) >> 8));
	if (sc.s.mode & DRAW_TO_BUFFER) {
		// When the buffer is a target, a pixel outside it ends the whole operation, so the screen
		// is not reached either.
		if (!inside) {
			return;
		}
		sc.set(back, (size_t)y * sc.w + x, c);
	}
	if (sc.s.mode & DRAW_TO_SCREEN) {
		int X = sc.s.buf.x + x, Y = sc.s.buf.y + y;
		if (x < 0 || y < 0 || x >= std::min(sc.w, sc.s.buf.w) ||
		    y >= std::min(sc.h, sc.s.buf.h) || X < 0 || Y < 0 || X >= sc.sw || Y >= sc.sh) {
			return;
		}
		if (sc.matrix[(size_t)Y * sc.sw + X] == kId) {
			sc.set(screen, (size_t)Y * sc.pitch + X, c);
		}
	}
}

int random_transparency(Rng &rng)
{
	// Half of the draws are the two ends, which the blend treats as plain copy and no change. An
	// even draw from 0 to 255 would hit them once in 128 pixels and seldom form runs of them.
	switch (rng.range(0, 3)) {
	case 0:
		return 0;
	case 1:
		return 255;
	default:
		return rng.range(0, 255);
	}
}

TEST(Draw, BlendedBlocksMatchThePixelDefinition)
{
	Rng rng{2024};
	for (int bpp : {8, 15, 16, 32}) {
		for (int n = 0; n < 250; n++) {
			Scene sc(rng, bpp);
			SCOPED_TRACE(testing::Message() << "bpp " << bpp << " case " << n);
			int bw = rng.range(1, 100), bh = rng.range(1, 14);
			int xo = rng.range(0, bw - 1), yo = rng.range(0, bh - 1);
			// The sizes may be 0 or reach three past the block, so both empty draws and the limit
			// at the block's own edge are covered.
			int w = rng.range(0, bw + 3), h = rng.range(0, bh + 3);
			int x = rng.range(-30, sc.w + 5), y = rng.range(-6, sc.h + 3);
			bool part = rng.range(0, 1);
			if (!part) {
				// The whole-block calls take no separate block size: the block is exactly w by h.
				// For size 0 one pixel is still allocated to keep the vectors non-empty, and the
				// loops below, bounded by w and h, draw nothing.
				bw = w ? w : 1;
				bh = h ? h : 1;
				xo = yo = 0;
			}
			std::vector<uint32_t> rgba((size_t)bw * bh);
			std::vector<uint8_t> pixels((size_t)bw * bh * sc.bytes),
			    alpha((size_t)bw * bh);
			for (size_t i = 0; i < rgba.size(); i++) {
				rgba[i] = (rng.next() & 0xffffff) << 8 |
					  (uint32_t)random_transparency(rng);
				// Alpha is the complement of transparency. Storing 255 minus the draw keeps the
				// two extremes frequent, and the reference turns it back.
				alpha[i] = (uint8_t)(255 - random_transparency(rng));
			}
			for (uint8_t &b : pixels) {
				b = (uint8_t)rng.next();
			}
			bool use_alpha = rng.range(0, 1);

			// The copies must be taken before the library call, which draws into the scene's own
			// vectors.
			std::vector<uint8_t> back = sc.back, screen = sc.screen;
			s_surface_t block = {};
			s_surface_init(&block, bw, bh, bpp, pixels.data());
			// Rows and columns run from the offset up to w and h as block coordinates. With xo = 2
			// and w = 5, block columns 2 to 4 land at x to x + 2.
			for (int r = yo; r < bh && r < h; r++) {
				for (int c = xo; c < bw && c < w; c++) {
					size_t i = (size_t)r * bw + c;
					int pr, pg, pb, t;
					if (use_alpha) {
						ref_unpack(block, sc.get(pixels, i), pr, pg, pb);
						t = 255 - alpha[i];
					} else {
						pr = (int)(rgba[i] >> 24);
						pg = (int)(rgba[i] >> 16) & 0xff;
						pb = (int)(rgba[i] >> 8) & 0xff;
						t = (int)(rgba[i] & 0xff);
					}
					ref_pixel_rgba(sc, back, screen, x + c - xo, y + r - yo, pr,
						       pg, pb, t);
				}
			}
			if (use_alpha && part) {
				s_box_put_part_alpha(&sc.s, x, y, w, h, bw, bh, pixels.data(),
						     alpha.data(), xo, yo);
			} else if (use_alpha) {
				s_box_put_alpha(&sc.s, x, y, w, h, pixels.data(), alpha.data());
			} else if (part) {
				s_box_put_part_rgba(&sc.s, x, y, w, h, bw, bh, rgba.data(), xo, yo);
			} else {
				s_box_put_rgba(&sc.s, x, y, w, h, rgba.data());
			}
			// The full vectors are compared, so a write into the padding between rows or into
			// another window's pixels fails as well.
			ASSERT_EQ(sc.back, back);
			ASSERT_EQ(sc.screen, screen);
		}
	}
}

// By every row route: masked stores, 32-byte compares and the portable one
// (a route the processor lacks takes the best below it).
class RowPrimitives : public ::testing::TestWithParam<int>
{
      protected:
	void SetUp() override
	{
		// The route is global to the library. TearDown asks for the highest one again, which falls
		// back to the best the processor has, so later tests do not stay on a slower route.
		s_pixel_row_route(GetParam());
	}
	void TearDown() override
	{
		s_pixel_row_route(PIXEL_ROW_AVX512);
	}
};

TEST_P(RowPrimitives, MatchThePixelDefinition)
{
	Rng rng{77};
	for (int bpp : {8, 16, 32}) {
		for (int n = 0; n < 300; n++) {
			Scene sc(rng, bpp);
			SCOPED_TRACE(testing::Message() << "bpp " << bpp << " case " << n);
			// an unclipped box on the screen, and one in the back buffer
			// long rows as often as short ones
			int X = rng.range(0, 1) ? rng.range(0, 7) : rng.range(0, sc.sw - 1);
			int Y = rng.range(0, sc.sh - 1);
			int w = rng.range(0, 1) ? sc.sw - X : rng.range(1, sc.sw - X);
			int h = rng.range(1, sc.sh - Y);
			// The window's origin lies at or before the box's corner, so the window coordinates
			// passed to the calls are never negative. These calls get boxes that already fit; the
			// reference applies ownership but no clipping, mode or drawable size.
			sc.s.buf.x = X - rng.range(0, X);
			sc.s.buf.y = Y - rng.range(0, Y);
			int x = X - sc.s.buf.x, y = Y - sc.s.buf.y;
			int bx = rng.range(0, sc.w - 1);
			bx = rng.range(0, 1) ? bx % 4 : bx;
			int by = rng.range(0, sc.h - 1);
			int bw = rng.range(0, 1) ? sc.w - bx : rng.range(1, sc.w - bx);
			int bh = rng.range(1, sc.h - by);
			// One source serves both the screen call and the buffer call, so its rows must hold
			// the wider of the two boxes. Up to three extra pixels keep the stride from always
			// equalling the width.
			int stride = std::max(w, bw) + rng.range(0, 3);
			int rows = std::max(h, bh);
			std::vector<uint8_t> src((size_t)stride * rows * sc.bytes),
			    mask(src.size());
			for (uint8_t &b : src) {
				b = (uint8_t)rng.next();
			}
			// masks all set, all clear but one, random, or set but a few
			int density = rng.range(0, 3);
			for (uint8_t &m : mask) {
				int z = rng.range(0, 99);
				// Set entries are 0x40 in one case and 1 in the others, because any non-zero byte
				// counts as set.
				m = density == 0   ? 0x40
				    : density == 1 ? 0
				    : density == 2 ? (z < 50)
						   : (z > 1);
			}
			if (density == 1) {
				mask[rng.range(0, (int)mask.size() - 1)] = 1;
			}
			// next() yields 24 bits; the wrapping multiplication also fills the top byte, so
			// 32-bit fills are tested with all four bytes in use.
			uint32_t c = rng.next() * 2654435761u;
			std::vector<uint8_t> back = sc.back, screen = sc.screen;
			// Values 2 and 3 both mean the masked put, which therefore comes up twice as often as
			// the fill or the plain put.
			int op = rng.range(0, 3);
			for (int r = 0; r < h; r++) {
				for (int k = 0; k < w; k++) {
					size_t si = (size_t)(Y + r) * sc.pitch + X + k;
					size_t s = (size_t)r * stride + k;
					if (sc.matrix[(size_t)(Y + r) * sc.sw + X + k] != kId) {
						continue;
					}
					if (op == 0) {
						sc.set(screen, si, c);
					} else if (op == 1 || mask[s]) {
						sc.set(screen, si, sc.get(src, s));
					}
				}
			}
			// the back buffer gets a masked put, a fill or a put
			int bop = rng.range(0, 2);
			for (int r = 0; r < bh; r++) {
				for (int k = 0; k < bw; k++) {
					size_t s = (size_t)r * stride + k;
					size_t b = (size_t)(by + r) * sc.w + bx + k;
					if (bop == 1) {
						sc.set(back, b, c);
					} else if (bop == 2 || mask[s]) {
						sc.set(back, b, sc.get(src, s));
					}
				}
			}
			switch (op) {
			case 0:
				s_screen_box_fill(&sc.s, kId, x, y, w, h, (int)c);
				break;
			case 1:
				s_screen_box_put(&sc.s, kId, x, y, w, h, src.data(), stride);
				break;
			default:
				s_screen_box_put_masked(&sc.s, kId, x, y, w, h, src.data(),
							mask.data(), stride);
				break;
			}
			if (bop == 0) {
				s_buffer_box_put_masked(&sc.s, bx, by, bw, bh, src.data(),
							mask.data(), stride);
			} else if (bop == 1) {
				s_buffer_box_fill(&sc.s, bx, by, bw, bh, (int)c);
			} else {
				s_buffer_box_put(&sc.s, bx, by, bw, bh, src.data(), stride);
			}
			ASSERT_EQ(sc.screen, screen) << "op " << op;
			ASSERT_EQ(sc.back, back);
		}
	}
}

// Whole screens: boxes as wide as the screen, whose rows lie back to back
// and make runs of many thousand pixels, and boxes at any start. The
// matrix is owned, owned with a few holes (runs of any length), covered by
// rectangles, a checkerboard at any shift, or random runs.
TEST_P(RowPrimitives, WholeScreensMatchThePixelDefinition)
{
	Rng rng{2718};
	for (int bpp : {8, 16, 32}) {
		for (int n = 0; n < 60; n++) {
			s_surface_t s = {};
			s_surface_init(&s, 1, 1, bpp, nullptr);
			const int bytes = s.bytesperpixel;
			const int sw = rng.range(0, 1) ? 320 : rng.range(200, 330);
			const int sh = rng.range(0, 1) ? 240 : rng.range(20, 90);
			// Three times in four there is no padding, so full-width rows follow each other
			// without a gap and owned pixels form runs across row ends.
			const int pitch = sw + (rng.range(0, 3) ? 0 : rng.range(1, 9));
			std::vector<uint8_t> matrix((size_t)sw * sh, kId);
			// Shape, operation and chunks are taken from n in steps of 1, 5 and 15. That makes 5 *
			// 3 * 2 = 30 combinations, and 60 cases run each of them twice per depth.
			const int shape = n % 5;
			if (shape == 1) {
				for (int k = rng.range(1, 4); k > 0; k--) {
					matrix[rng.range(0, sw * sh - 1)] = kOther;
				}
			} else if (shape == 2) {
				for (int k = rng.range(1, 4); k > 0; k--) {
					int x0 = rng.range(0, sw - 1), y0 = rng.range(0, sh - 1);
					int x1 = rng.range(x0, sw - 1), y1 = rng.range(y0, sh - 1);
					for (int y = y0; y <= y1; y++) {
						std::fill(matrix.begin() + y * sw + x0,
							  matrix.begin() + y * sw + x1 + 1, kOther);
					}
				}
			} else if (shape == 3) {
				int shift = rng.range(0, 7);
				for (size_t i = 0; i < matrix.size(); i++) {
					int x = (int)(i % sw) + shift, y = (int)(i / sw);
					matrix[i] = (x / 8 + y / 8) % 2 ? kOther : kId;
				}
			} else if (shape == 4) {
				size_t i = 0;
				uint8_t owner = kId;
				while (i < matrix.size()) {
					size_t run =
					    (size_t)rng.range(1, 0x3fff) >> rng.range(0, 13);
					// The shift can bring the length down to 0, and then the loop would never
					// advance; the lower limit of 1 prevents that. The upper limit stops the last
					// run at the matrix's end.
					run = std::min(std::max<size_t>(run, 1), matrix.size() - i);
					std::fill_n(matrix.begin() + (ptrdiff_t)i, run, owner);
					owner = owner == kId ? kOther : kId;
					i += run;
				}
			}
			// the screen starts anywhere in a 64-byte line
			const size_t lead = (size_t)rng.range(0, 63 / bytes) * bytes;
			std::vector<uint8_t> store(lead + (size_t)pitch * sh * bytes + 64);
			for (uint8_t &b : store) {
				b = (uint8_t)rng.next();
			}
			int x = 0, y = 0, w = sw, h = sh;
			if (rng.range(0, 2) == 0) {
				x = rng.range(0, sw - 1);
				y = rng.range(0, sh - 1);
				w = rng.range(1, sw - x);
				h = rng.range(1, sh - y);
			}
			const int stride = w + (rng.range(0, 3) ? 0 : rng.range(1, 5));
			std::vector<uint8_t> src((size_t)stride * h * bytes),
			    mask((size_t)stride * h);
			for (uint8_t &b : src) {
				b = (uint8_t)rng.next();
			}
			for (uint8_t &m : mask) {
				m = rng.range(0, 9) ? 0x80 : 0;
			}
			const uint32_t c = rng.next() * 2654435761u;
			const int op = n / 5 % 3;
			const std::vector<uint8_t> chunks =
			    n / 15 % 2 ? matrix_chunks(matrix) : std::vector<uint8_t>();
			SCOPED_TRACE(testing::Message()
				     << "bpp " << bpp << " case " << n << " shape " << shape
				     << " op " << op << " screen " << sw << "x" << sh << "/"
				     << pitch << " box " << x << "," << y << " " << w << "x" << h
				     << " lead " << lead << " chunks " << !chunks.empty());

			std::vector<uint8_t> want = store;
			for (int r = 0; r < h; r++) {
				for (int k = 0; k < w; k++) {
					size_t si = (size_t)(y + r) * pitch + x + k;
					size_t i = (size_t)r * stride + k;
					if (matrix[(size_t)(y + r) * sw + x + k] != kId ||
					    (op == 2 && !mask[i])) {
						continue;
					}
					// The fill colour is copied from its first bytes, which are its low ones on a
					// little-endian machine, so smaller pixels get the truncated colour.
					memcpy(&want[lead + si * bytes],
					       op == 0 ? (const uint8_t *)&c : &src[i * bytes],
					       (size_t)bytes);
				}
			}
			std::vector<uint8_t> back((size_t)sw * sh * bytes);
			int id = kId;
			s_surface_init(&s, sw, sh, bpp, back.data());
			s.mode = DRAW_TO_SCREEN;
			// With the window at the origin and as large as the screen, window and screen
			// coordinates are the same.
			s.buf = {0, 0, sw, sh};
			s.screen_buf = store.data() + lead;
			s.screen_width = sw;
			s.screen_pitch = pitch;
			s.screen_height = sh;
			s.matrix = matrix.data();
			s.matrix_chunks = chunks.empty() ? nullptr : (uint8_t *)chunks.data();
			s.id = &id;
			if (op == 0) {
				s_screen_box_fill(&s, kId, x, y, w, h, (int)c);
			} else if (op == 1) {
				s_screen_box_put(&s, kId, x, y, w, h, src.data(), stride);
			} else {
				s_screen_box_put_masked(&s, kId, x, y, w, h, src.data(),
							mask.data(), stride);
			}
			ASSERT_EQ(store, want);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Routes, RowPrimitives,
			 ::testing::Values(PIXEL_ROW_AVX512, PIXEL_ROW_AVX2, PIXEL_ROW_PORTABLE),
			 [](const ::testing::TestParamInfo<int> &i) {
				 // The suffix becomes part of the test's name. GoogleTest requires it to be unique
				 // within the suite and made of letters, digits or underscores.
				 return std::string(i.param == PIXEL_ROW_AVX512 ? "Avx512"
						    : i.param == PIXEL_ROW_AVX2 ? "Avx2"
										: "Portable");
			 });

} // namespace

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <poll.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/pixel.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/thread.h"

namespace
{

constexpr int kW = 20, kH = 10;		       // back buffer
constexpr int kSW = 40, kSH = 30, kPitch = 48; // screen; pitch != width on purpose
constexpr int kId = 7, kOther = 3;

// A 16-bit window surface over a private screen and ownership matrix. The
// window's drawable area sits at (buf.x, buf.y) of the screen; the matrix
// marks a few pixels of it as another window's.
struct Target {
	std::vector<uint16_t> back = std::vector<uint16_t>(kW * kH);
	std::vector<uint16_t> screen = std::vector<uint16_t>(kPitch * kSH);
	std::vector<uint8_t> matrix = std::vector<uint8_t>(kSW * kSH, 255);
	int id = kId;
	s_surface_t s = {};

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
			back[i] = (uint16_t)(0xA000 + i);
		}
		for (int i = 0; i < kPitch * kSH; i++) {
			screen[i] = (uint16_t)(0x5000 + i);
		}
		// the window owns its visible area except column 2 and row 4
		for (int y = 0; y < kH; y++) {
			for (int x = 0; x < kW; x++) {
				int sx = buf.x + x, sy = buf.y + y;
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
				int e = buffer ? expected(x, y) : -1;
				int want = e >= 0 ? e : 0xA000 + y * kW + x;
				ASSERT_EQ(back[y * kW + x], want) << "back " << x << "," << y;
			}
		}
		for (int sy = 0; sy < kSH; sy++) {
			for (int sx = 0; sx < kSW; sx++) {
				int x = sx - s.buf.x, y = sy - s.buf.y;
				int want = 0x5000 + sy * kPitch + sx;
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

bool in(int x, int y, int rx, int ry, int rw, int rh)
{
	return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
}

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
		m[i] = ((i % bw) + (i / bw)) % 2 ? 0 : 0x80;
	}
	return m;
}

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
		     s_line_horizontal(s, -3, 1, 40, 0x4444);
		     s_line_vertical(s, 19, -8, 3, 0x5555);
	     },
	     [](int x, int y) { return x == 19 && y <= 3 ? 0x5555
				       : y == 1		 ? 0x4444
							 : -1; }},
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
		     int bx = x - 1 + 2, by = y - 1 + 1;
		     if (!in(x, y, 1, 1, 5, 4) || (bx + by) % 2) {
			     return -1;
		     }
		     return 0x1000 + by * 8 + bx;
	     }},
	    {"copy", home, [](s_surface_t *s) { s_box_copy(s, 0, 0, 3, 2, 10, 6); },
	     [](int x, int y) {
		     return in(x, y, 10, 6, 3, 2) ? 0xA000 + (y - 6) * kW + (x - 10) : -1;
	     }},
	};
	for (const OpCase &c : cases) {
		SCOPED_TRACE(c.name);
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
		s_box_fill(&t.s, 0, 0, kW, kH, 0x0BAD);
		t.check([](int, int) { return 0x0BAD; }, false, true);
		EXPECT_EQ(t.screen[(3 + 0) * kPitch + 5 + 6], 0x5000 + 3 * kPitch + 11);
	}
}

TEST(Draw, PixelGet)
{
	Target t;
	EXPECT_EQ(s_pixel_get(&t.s, 3, 2), 0xA000 + 2 * kW + 3);
	EXPECT_EQ(s_pixel_get(&t.s, -1, 0), 0);
	EXPECT_EQ(s_pixel_get(&t.s, 0, kH), 0);
	s_pixel_set_rgb(&t.s, 0, 0, 255, 0, 255);
	int r, g, b;
	s_pixel_get_rgb(&t.s, 0, 0, &r, &g, &b);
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
		int want = (x == 2 || y == 4) ? 0xEEEE : 0x5000 + (3 + y) * kPitch + 5 + x;
		EXPECT_EQ(got[i], want) << x << "," << y;
	}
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
			int want = c < 5 ? 0xA000 + (3 + r) * kW + kW - 5 + c : 0xEEEE;
			EXPECT_EQ(dst[r * 10 + c], want) << r << "," << c;
		}
	}
	// top-left clipped: the visible part lands at its own place in the block
	std::vector<uint16_t> dst2(12, 0xEEEE);
	s_box_get(&t.s, -1, -2, 4, 3, dst2.data());
	for (int i = 0; i < 12; i++) {
		int r = i / 4, c = i % 4;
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

struct BlendCase {
	uint32_t existing;
	int r, g, b, a;
	uint32_t result;
};

TEST(Draw, PixelBlend)
{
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
		s_box_scale(&s32, 8, 2, src, 4, 1, dst);
		EXPECT_EQ(std::vector<uint32_t>(dst, dst + 4), (std::vector<uint32_t>{0, 2, 4, 6}));
	}
	{
		// byte pixels in every size pair up to 19, against the formula
		uint8_t src[19 * 19];
		for (int i = 0; i < 19 * 19; i++) {
			src[i] = (uint8_t)(i * 7 + 1);
		}
		for (int w1 = 1; w1 < 20; w1 += 3) {
			for (int w2 = 1; w2 < 20; w2++) {
				const int h1 = 5, h2 = 7;
				uint8_t dst[19 * 7];
				s_box_scale(&s8, w1, h1, src, w2, h2, dst);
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
		s_box_scale(&s16, 1, 1, src, 0, 1, dst);
		EXPECT_EQ(dst[0], 5);
	}
}

TEST(Draw, ConvertBetweenDepths)
{
	const uint16_t src16[3] = {0xF800, 0x07E0, 0x801F};
	uint8_t *dst = nullptr;
	s_box_convert(src16, 16, &dst, 32, 3, 1);
	ASSERT_NE(dst, nullptr);
	uint32_t out32[3];
	memcpy(out32, dst, sizeof(out32));
	EXPECT_EQ(out32[0], 0xF80000u);
	EXPECT_EQ(out32[1], 0x00FC00u);
	EXPECT_EQ(out32[2], 0x8000F8u);
	s_free(dst);

	const uint32_t src32[4] = {0xFFFFFF, 0x123456, 0x0000FF, 0x808080};
	s_box_convert(src32, 24, &dst, 16, 2, 2);
	uint16_t out16[4];
	memcpy(out16, dst, sizeof(out16));
	EXPECT_EQ(out16[0], 0xFFFF);
	EXPECT_EQ(out16[1], (0x12 >> 3) << 11 | (0x34 >> 2) << 5 | (0x56 >> 3));
	EXPECT_EQ(out16[2], 0x001F);
	EXPECT_EQ(out16[3], 0x8410);
	s_free(dst);

	s_box_convert(src32, 32, &dst, 8, 4, 1);
	EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4),
		  (std::vector<uint8_t>{0xFF, 0x0A, 0x07, 0xA4}));
	s_free(dst);
}

// The screen primitives against a per-pixel reading of the matrix, over
// long rows, every pixel size and several ownership patterns.
TEST(Draw, ScreenPrimitivesFollowTheMatrix)
{
	constexpr int W = 70, H = 5, P = 73;
	for (int bytes : {1, 2, 4}) {
		for (int pattern = 0; pattern < 5; pattern++) {
			SCOPED_TRACE(testing::Message() << bytes << " bytes, pattern " << pattern);
			std::vector<uint8_t> matrix(W * H);
			uint32_t seed = 12345;
			for (int i = 0; i < W * H; i++) {
				seed = seed * 1103515245 + 12345;
				int rnd = (seed >> 16) % 100;
				switch (pattern) {
				case 0:
					matrix[i] = kId;
					break;
				case 1:
					matrix[i] = kOther;
					break;
				case 2:
					matrix[i] = rnd < 10 ? kId : kOther;
					break;
				case 3:
					matrix[i] = rnd < 90 ? kId : kOther;
					break;
				default:
					matrix[i] = (i % W) / 9 % 2 ? kOther : kId;
					break;
				}
			}
			std::vector<uint32_t> fb(P * H + 8), src(W * H);
			for (int i = 0; i < W * H; i++) {
				src[i] = 0x01020304u * (uint32_t)(i + 1);
			}
			s_surface_t s = {};
			s_surface_init(&s, W, H, bytes == 1 ? 8 : bytes == 2 ? 16 : 32, nullptr);
			s.screen_buf = (uint8_t *)fb.data();
			s.screen_width = W;
			s.screen_pitch = P;
			s.screen_height = H;
			s.matrix = matrix.data();
			s.buf = {0, 0, W, H};
			auto pixel = [&](int x, int y) {
				uint32_t v = 0;
				memcpy(&v, s.screen_buf + ((size_t)y * P + x) * bytes,
				       (size_t)bytes);
				return v;
			};
			auto src_pixel = [&](int i) {
				uint32_t v = 0;
				memcpy(&v, (const uint8_t *)src.data() + (size_t)i * bytes,
				       (size_t)bytes);
				return v;
			};
			const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
			const uint32_t c = 0xA5C3E1F7u & mask;
			// rows 1..3, columns 3..68 so that rows start unaligned
			s_screen_box_fill(&s, kId, 3, 1, 66, 3, (int)c);
			for (int y = 0; y < H; y++) {
				for (int x = 0; x < W; x++) {
					bool hit = x >= 3 && x < 69 && y >= 1 && y < 4 &&
						   matrix[y * W + x] == kId;
					ASSERT_EQ(pixel(x, y), hit ? c : 0u) << x << "," << y;
				}
			}
			s_screen_box_put(&s, kId, 1, 0, 67, 5, src.data(), W);
			for (int y = 0; y < H; y++) {
				for (int x = 0; x < W; x++) {
					uint32_t want;
					if (x >= 1 && x < 68 && matrix[y * W + x] == kId) {
						want = src_pixel(y * W + x - 1);
					} else if (x >= 3 && x < 69 && y >= 1 && y < 4 &&
						   matrix[y * W + x] == kId) {
						want = c;
					} else {
						want = 0;
					}
					ASSERT_EQ(pixel(x, y), want) << x << "," << y;
				}
			}
		}
	}
}

// A socket table that records what a request writes.
std::string sent;

int fake_poll(struct pollfd *fds, int n, int)
{
	for (int i = 0; i < n; i++) {
		fds[i].revents = POLLOUT;
	}
	return n;
}

int fake_write(int, const void *buf, int n)
{
	sent.append((const char *)buf, (size_t)n);
	return n;
}

const s_socket_api_t fake_api = {nullptr, nullptr, fake_poll, nullptr, fake_write, nullptr,
				 nullptr, nullptr, nullptr,   nullptr, nullptr};

struct Connected : Target {
	s_window_t window;
	s_client_t client = {};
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

std::vector<int32_t> ints(const std::string &bytes, size_t from, size_t count)
{
	std::vector<int32_t> v(count);
	memcpy(v.data(), bytes.data() + from, count * 4);
	return v;
}

TEST(Draw, SendRectExposesTheDrawnArea)
{
	Connected t(NEED_EXPOSE_SEND_RECT);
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
	const size_t head = 4 + 24 + sizeof(void *);
	ASSERT_EQ(sent.size(), head + 8);
	EXPECT_EQ(ints(sent, 0, 7), (std::vector<int32_t>{REQ_PIXELS, 16, 5 + 18, 3 + 8, 2, 2, 8}));
	EXPECT_EQ(ints(sent, head, 2), (std::vector<int32_t>{0x0ACE0ACE, 0x0ACE0ACE}));
}

TEST(Draw, WindowExpose)
{
	{
		Target t({5, 3, kW, kH}, DRAW_TO_BUFFER);
		s_window_t window;
		window.surface = &t.s;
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
		ASSERT_EQ(sent.size(), head + 4);
		EXPECT_EQ(ints(sent, 0, 7), (std::vector<int32_t>{REQ_PIXELS, 16, 5, 3, 2, 1, 4}));
		EXPECT_EQ(ints(sent, head, 1), (std::vector<int32_t>{(int32_t)0xA001A000}));
	}
}

} // namespace

// Presenting the 5-6-5 screen on other framebuffers: pixel formats checked
// pixel by pixel against a reference written out here, and where a pixel of
// the screen lands under each rotation and zoom.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include "server/video/fbdev/fbdev_convert.h"
#include "support/fbdev_reference.h"

namespace
{

// The source screen is 320 x 240 in every test here, so the device sizes below fix the zoom: 640 x
// 480 gives exactly 2 with no border.
constexpr int W = 320;
constexpr int H = 240;

std::vector<uint16_t> pattern()
{
	return fbdev_ref_pattern();
}

TEST(FbdevConvert, FormatsMatchTheirMemoryLayoutPixelForPixel)
{
	// A format is bytes per pixel, then bit offset and width of red, green and blue, then the
	// big-endian flag. {4, {16, 8}, {8, 8}, {0, 8}, 0} has red in bits 16 to 23 of a little-endian
	// 32-bit pixel.
	const struct {
		const char *what;
		s_video_fbdev_format_t format;
		std::vector<uint8_t> (*ref)(uint16_t);
	} cases[] = {
	    {"32-bit XRGB", {4, {16, 8}, {8, 8}, {0, 8}, 0}, fbdev_ref_xrgb32},
	    {"24-bit RGB", {3, {16, 8}, {8, 8}, {0, 8}, 0}, fbdev_ref_rgb24},
	    {"16-bit BGR 5-6-5", {2, {0, 5}, {5, 6}, {11, 5}, 0}, fbdev_ref_bgr565},
	    {"16-bit RGB 5-6-5 big-endian", {2, {11, 5}, {5, 6}, {0, 5}, 1}, fbdev_ref_rgb565_big},
	    {"32-bit XBGR big-endian", {4, {8, 8}, {16, 8}, {24, 8}, 1}, fbdev_ref_xbgr32_big},
	};
	std::vector<uint16_t> src = pattern();
	for (const auto &c : cases) {
		s_video_fbdev_converter_t conv = {};
		s_video_fbdev_converter_init(&conv, &c.format);
		s_video_fbdev_layout_t layout;
		// Equal screen and device sizes give zoom 1 and no offset, so source pixel i is also
		// device pixel i. The comparison loop below depends on that.
		ASSERT_EQ(s_video_fbdev_layout(&layout, W, H, W, H, 0, 0), 0);
		const int bpp = c.format.bytes;
		// The 0xEE fill makes a pixel the converter skipped differ from its reference, where a
		// zero fill could pass for black.
		std::vector<uint8_t> dst((size_t)W * H * bpp, 0xEE);
		s_rect_t all = {0, 0, W, H};
		// The source pitch is given in pixels, the destination pitch in bytes.
		s_video_fbdev_convert(&conv, &layout, src.data(), W, dst.data(), W * bpp, &all);
		int bad = 0;
		// Stopping at five reports per format keeps a wholly wrong format from logging 76800
		// failures.
		for (int i = 0; i < W * H && bad < 5; i++) {
			std::vector<uint8_t> want = c.ref(src[i]);
			if (memcmp(want.data(), &dst[(size_t)i * bpp], bpp) != 0) {
				ADD_FAILURE() << c.what << ": pixel " << i << " from 0x" << std::hex
					      << src[i];
				bad++;
			}
		}
	}
}

TEST(FbdevConvert, NativeFormatIsOnlyHostOrderRgb565)
{
	const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
	// The flag follows the host, so the test means the same on little-endian and big-endian
	// machines.
	s_video_fbdev_format_t f = {2, {11, 5}, {5, 6}, {0, 5}, big};
	EXPECT_EQ(s_video_fbdev_format_native(&f), 1);
	f.big_endian = !big;
	EXPECT_EQ(s_video_fbdev_format_native(&f), 0);
	// Host byte order, but red and blue have changed places: the order alone does not make a
	// format native.
	s_video_fbdev_format_t bgr = {2, {0, 5}, {5, 6}, {11, 5}, big};
	EXPECT_EQ(s_video_fbdev_format_native(&bgr), 0);
	// The 3-3-2 fields fill the single byte exactly, so the fields themselves give no ground for
	// refusal.
	s_video_fbdev_format_t bad = {1, {5, 3}, {2, 3}, {0, 2}, 0};
	EXPECT_EQ(s_video_fbdev_format_check(&bad), -1);
	// Five bits from bit 12 reach bit 16, one past the end of a 16-bit pixel.
	s_video_fbdev_format_t outside = {2, {12, 5}, {5, 6}, {0, 5}, 0};
	EXPECT_EQ(s_video_fbdev_format_check(&outside), -1);
}

TEST(FbdevConvert, LayoutPicksTheLargestWholeZoomAndCentres)
{
	// Asked 0 means the largest zoom that fits, and a request that is too large is cut down to it
	// (5 becomes 2 on 640 x 480). On 1280 x 720 the width allows 4 and the height 3, so zoom is 3
	// and the spare 1280 - 960 = 320 columns are split into x0 = 160. With 90 or 270 degrees the
	// picture counts as 240 x 320.
	const struct {
		int dev_w, dev_h, rotate, asked;
		int zoom, x0, y0; // zoom 0: refused
	} cases[] = {
	    {320, 240, 0, 0, 1, 0, 0},	  {640, 480, 0, 0, 2, 0, 0},	 {800, 480, 0, 0, 2, 80, 0},
	    {1280, 720, 0, 0, 3, 160, 0}, {640, 480, 0, 1, 1, 160, 120}, {640, 480, 0, 5, 2, 0, 0},
	    {240, 320, 90, 0, 1, 0, 0},	  {480, 800, 270, 0, 2, 0, 80},	 {240, 320, 0, 0, 0, 0, 0},
	    {319, 240, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		s_video_fbdev_layout_t l;
		int rc = s_video_fbdev_layout(&l, W, H, c.dev_w, c.dev_h, c.rotate, c.asked);
		if (c.zoom == 0) {
			EXPECT_EQ(rc, -1) << c.dev_w << "x" << c.dev_h << " rot " << c.rotate;
			continue;
		}
		ASSERT_EQ(rc, 0) << c.dev_w << "x" << c.dev_h;
		EXPECT_EQ(l.zoom, c.zoom) << c.dev_w << "x" << c.dev_h << " asked " << c.asked;
		EXPECT_EQ(l.x0, c.x0) << c.dev_w << "x" << c.dev_h;
		EXPECT_EQ(l.y0, c.y0) << c.dev_w << "x" << c.dev_h;
	}
	s_video_fbdev_layout_t l;
	EXPECT_EQ(s_video_fbdev_layout(&l, W, H, 640, 480, 45, 0), -1);
}

// One marked pixel of the screen, presented; the device rectangle it covers.
s_rect_t landing(int dev_w, int dev_h, int rotate, int zoom, int x, int y, int *zoom_out)
{
	s_video_fbdev_format_t f = {4, {16, 8}, {8, 8}, {0, 8}, 0};
	s_video_fbdev_converter_t conv = {};
	s_video_fbdev_converter_init(&conv, &f);
	s_video_fbdev_layout_t l;
	// EXPECT is used because the ASSERT macros need a function returning void.
	EXPECT_EQ(s_video_fbdev_layout(&l, W, H, dev_w, dev_h, rotate, zoom), 0);
	*zoom_out = l.zoom;
	std::vector<uint16_t> src(W * H, 0);
	// White expands to full red, green and blue, so the search below can look for exactly 0xFFFFFF
	// among zeros.
	src[y * W + x] = 0xFFFF;
	std::vector<uint32_t> dst((size_t)dev_w * dev_h, 0);
	s_rect_t all = {0, 0, W, H};
	s_video_fbdev_convert(&conv, &l, src.data(), W, (uint8_t *)dst.data(), dev_w * 4, &all);
	// The box starts inside out, so the first marked pixel found sets all four edges.
	int x0 = dev_w, y0 = dev_h, x1 = -1, y1 = -1, n = 0;
	for (int v = 0; v < dev_h; v++) {
		for (int u = 0; u < dev_w; u++) {
			if (dst[(size_t)v * dev_w + u] == 0xFFFFFFu) {
				n++;
				x0 = u < x0 ? u : x0;
				y0 = v < y0 ? v : y0;
				x1 = u > x1 ? u : x1;
				y1 = v > y1 ? v : y1;
			}
		}
	}
	// Without this the untouched box would yield a negative width and height.
	if (n == 0) {
		return {0, 0, 0, 0};
	}
	s_rect_t r = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
	// A box with gaps would hold fewer marked pixels than its area.
	EXPECT_EQ(n, r.w * r.h) << "the marked pixels form one block";
	return r;
}

TEST(FbdevConvert, APixelLandsWhereEachRotationAndZoomPutIt)
{
	// The screen pixel (10, 20); devices sized so each case fills them.
	const struct {
		// In unzoomed pixels, (x, y) goes to (239 - y, x) at 90 degrees, (319 - x, 239 - y) at 180
		// and (y, 319 - x) at 270. The zoom then multiplies both: at 90 degrees and zoom 2, (10,
		// 20) lands at (438, 20).
		int dev_w, dev_h, rotate, zoom;
		s_rect_t at;
	} cases[] = {
	    {320, 240, 0, 1, {10, 20, 1, 1}},
	    {640, 480, 0, 2, {20, 40, 2, 2}},
	    {640, 480, 180, 2, {(319 - 10) * 2, (239 - 20) * 2, 2, 2}},
	    {240, 320, 90, 1, {239 - 20, 10, 1, 1}},
	    {480, 640, 90, 2, {(239 - 20) * 2, 20, 2, 2}},
	    {480, 640, 270, 2, {40, (319 - 10) * 2, 2, 2}},
	    {240, 320, 270, 1, {20, 319 - 10, 1, 1}},
	    // centred: 800 x 480 at zoom 2 leaves 80 columns each side
	    {800, 480, 0, 2, {80 + 20, 40, 2, 2}},
	};
	for (const auto &c : cases) {
		int zoom = 0;
		// Zoom 0 is passed, so the table's zoom is the expected result and not a request.
		s_rect_t r = landing(c.dev_w, c.dev_h, c.rotate, 0, 10, 20, &zoom);
		EXPECT_EQ(zoom, c.zoom) << c.rotate;
		EXPECT_EQ(r.x, c.at.x) << c.dev_w << "x" << c.dev_h << " rot " << c.rotate;
		EXPECT_EQ(r.y, c.at.y) << c.dev_w << "x" << c.dev_h << " rot " << c.rotate;
		EXPECT_EQ(r.w, c.at.w) << c.dev_w << "x" << c.dev_h << " rot " << c.rotate;
		EXPECT_EQ(r.h, c.at.h) << c.dev_w << "x" << c.dev_h << " rot " << c.rotate;
	}
}

TEST(FbdevConvert, DevicePointsMapBackToTheScreenPixelTheyShow)
{
	const struct {
		int dev_w, dev_h, rotate;
	} cases[] = {
	    {640, 480, 0}, {480, 640, 90}, {640, 480, 180}, {480, 640, 270}, {800, 600, 90}};
	for (const auto &c : cases) {
		s_video_fbdev_layout_t l;
		ASSERT_EQ(s_video_fbdev_layout(&l, W, H, c.dev_w, c.dev_h, c.rotate, 0), 0);
		for (int y = 0; y < H; y += 7) {
			for (int x = 0; x < W; x += 5) {
				int u, v, bx, by;
				s_video_fbdev_layout_to_device(&l, x, y, &u, &v);
				// every pixel of the block shows (x, y)
				for (int k = 0; k < l.zoom; k++) {
					// The probes run along the block's diagonal; at zoom 2 they are (u, v + 1) and
					// (u + 1, v), meeting each row and column of the block once.
					ASSERT_EQ(s_video_fbdev_layout_from_device(
						      &l, u + k, v + l.zoom - 1 - k, &bx, &by),
						  0);
					ASSERT_EQ(bx, x) << c.rotate;
					ASSERT_EQ(by, y) << c.rotate;
				}
			}
		}
		// outside the picture: clamped to the nearest edge, and said so
		int bx, by;
		// Of these cases only 800 x 600 has a left border: turned by 90 degrees the picture fits
		// once, leaving x0 = (800 - 240) / 2 = 280.
		if (l.x0 > 0) {
			EXPECT_EQ(s_video_fbdev_layout_from_device(&l, 0, l.y0, &bx, &by), -1);
		}
		EXPECT_EQ(s_video_fbdev_layout_from_device(&l, c.dev_w + 5, c.dev_h + 5, &bx, &by),
			  -1);
		// The coordinates must be usable even when the call returns -1.
		EXPECT_TRUE(bx >= 0 && bx < W && by >= 0 && by < H);
	}
}

TEST(FbdevConvert, APartialUpdateTouchesOnlyItsBlocks)
{
	s_video_fbdev_format_t f = {4, {16, 8}, {8, 8}, {0, 8}, 0};
	s_video_fbdev_converter_t conv = {};
	s_video_fbdev_converter_init(&conv, &f);
	std::vector<uint16_t> src = pattern();
	for (int rotate : {0, 90, 180, 270}) {
		s_video_fbdev_layout_t l;
		// A quarter turn swaps the device sides, so each rotation gets zoom 2 without borders.
		int dw = rotate % 180 ? 480 : 640, dh = rotate % 180 ? 640 : 480;
		ASSERT_EQ(s_video_fbdev_layout(&l, W, H, dw, dh, rotate, 0), 0);
		std::vector<uint32_t> full((size_t)dw * dh, 0), part((size_t)dw * dh, 0);
		s_rect_t all = {0, 0, W, H};
		s_rect_t r = {33, 17, 50, 21};
		s_video_fbdev_convert(&conv, &l, src.data(), W, (uint8_t *)full.data(), dw * 4,
				      &all);
		s_video_fbdev_convert(&conv, &l, src.data(), W, (uint8_t *)part.data(), dw * 4, &r);
		s_rect_t d = s_video_fbdev_layout_rect(&l, &r);
		// The rectangle is in screen pixels, so at zoom 2 its 50 x 21 pixels must cover 4200
		// device pixels.
		EXPECT_EQ(d.w * d.h, r.w * r.h * l.zoom * l.zoom) << rotate;
		int bad = 0;
		for (int v = 0; v < dh; v++) {
			for (int u = 0; u < dw; u++) {
				bool in = u >= d.x && u < d.x + d.w && v >= d.y && v < d.y + d.h;
				// Inside the mapped rectangle the partial result must equal the full one; outside,
				// the initial zero must survive.
				uint32_t want = in ? full[(size_t)v * dw + u] : 0;
				bad += part[(size_t)v * dw + u] != want;
			}
		}
		EXPECT_EQ(bad, 0) << "rotation " << rotate;
	}
}

} // namespace

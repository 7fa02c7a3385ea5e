// The screen description the framebuffer drivers share: a 5-6-5 surface
// whose colours pack as the display shows them, over the driver's buffer.
#include <gtest/gtest.h>

#include <vector>
#include "lib/surface.h"
#include "server/video/common.h"

namespace
{

TEST(VideoCommon, DescribesAFiveSixFiveScreenOverTheBuffer)
{
	std::vector<uint16_t> fb(320 * 240);
	s_surface_t s = {};
	s_video_common_rgb565(&s, fb.data(), 320, 240);
	EXPECT_EQ(s.width, 320);
	EXPECT_EQ(s.height, 240);
	EXPECT_EQ(s.bytesperpixel, 2);
	EXPECT_EQ(s.bitsperpixel, 16);
	EXPECT_EQ(s.screen_pitch, 320);
	EXPECT_EQ(s.screen_mem_size, (int)(fb.size() * sizeof(uint16_t)));
	EXPECT_EQ((void *)s.screen_buf, (void *)fb.data());
	EXPECT_EQ((void *)s.backbuf, (void *)fb.data());
	EXPECT_EQ(s.screen_mem_base, (uintptr_t)fb.data());
	EXPECT_EQ(s.buf.x, 0);
	EXPECT_EQ(s.buf.y, 0);

	const struct {
		int r, g, b;
		int packed;
	} colours[] = {
	    {0xFF, 0x00, 0x00, 0xF800}, {0x00, 0xFF, 0x00, 0x07E0}, {0x00, 0x00, 0xFF, 0x001F},
	    {0xFF, 0xFF, 0xFF, 0xFFFF}, {0x00, 0x00, 0x00, 0x0000}, {0x84, 0x82, 0x08, 0x8401},
	};
	for (const auto &c : colours) {
		EXPECT_EQ(s_color_pack(&s, c.r, c.g, c.b), c.packed)
		    << c.r << "," << c.g << "," << c.b;
	}
}

} // namespace

// Host mouse buttons as X and SDL number them, and as VNC viewers' masks
// name them, give the console's masks.
TEST(VideoCommon, HostButtonsMapToTheConsoleButtons)
{
	const struct {
		int host;
		int mask;
	} cases[] = {{1, 4}, {2, 2}, {3, 1}, {4, 0}, {5, 0}, {0, 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(s_video_common_host_button(c.host), c.mask) << c.host;
	}
}

struct TileRun {
	std::vector<s_rect_t> rects;
	static void add(const s_rect_t *r, void *arg)
	{
		((TileRun *)arg)->rects.push_back(*r);
	}
};

// Changed tiles are reported as runs along each row of tiles, and what was
// compared is copied, so the next look reports nothing.
TEST(VideoCommon, TileDiffReportsRunsOfChangedTilesAndCatchesUp)
{
	const int w = 40, h = 36, tile = 16; // the last column and row are partial
	std::vector<uint16_t> shown(w * h), fb(w * h);
	const struct {
		const char *what;
		std::vector<std::pair<int, int>> pixels;
		std::vector<s_rect_t> runs;
	} cases[] = {
	    {"nothing", {}, {}},
	    {"one pixel", {{17, 3}}, {{16, 0, 16, 16}}},
	    {"two neighbours merge", {{0, 0}, {31, 15}}, {{0, 0, 32, 16}}},
	    {"a gap splits", {{0, 20}, {39, 20}}, {{0, 16, 16, 16}, {32, 16, 8, 16}}},
	    {"partial corner", {{39, 35}}, {{32, 32, 8, 4}}},
	    {"two rows", {{5, 5}, {5, 33}}, {{0, 0, 16, 16}, {0, 32, 16, 4}}},
	};
	for (const auto &c : cases) {
		for (auto [x, y] : c.pixels) {
			fb[y * w + x] ^= 0x1234;
		}
		TileRun got;
		int n = s_video_common_diff_tiles(shown.data(), fb.data(), w, h, w, tile,
						  TileRun::add, &got);
		EXPECT_EQ(n, (int)c.runs.size()) << c.what;
		ASSERT_EQ(got.rects.size(), c.runs.size()) << c.what;
		for (size_t i = 0; i < c.runs.size(); i++) {
			const s_rect_t &a = got.rects[i], &b = c.runs[i];
			EXPECT_TRUE(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h)
			    << c.what << ": run " << i << " is " << a.x << "," << a.y << " " << a.w
			    << "x" << a.h;
		}
		EXPECT_EQ(shown, fb) << c.what;
		EXPECT_EQ(s_video_common_diff_tiles(shown.data(), fb.data(), w, h, w, tile, nullptr,
						    nullptr),
			  0)
		    << c.what;
	}
}

// A framebuffer whose rows are longer than the screen: only the screen's
// part of each row counts.
TEST(VideoCommon, TileDiffFollowsTheFramebufferPitch)
{
	const int w = 20, h = 10, pitch = 32;
	std::vector<uint16_t> shown(w * h), fb(pitch * h);
	fb[3 * pitch + 25] = 0xFFFF; // beyond the screen's width
	EXPECT_EQ(
	    s_video_common_diff_tiles(shown.data(), fb.data(), w, h, pitch, 16, nullptr, nullptr),
	    0);
	fb[9 * pitch + 19] = 0x1234;
	TileRun got;
	EXPECT_EQ(
	    s_video_common_diff_tiles(shown.data(), fb.data(), w, h, pitch, 16, TileRun::add, &got),
	    1);
	ASSERT_EQ(got.rects.size(), 1u);
	EXPECT_EQ(got.rects[0].x, 16);
	EXPECT_EQ(got.rects[0].w, 4);
	EXPECT_EQ(got.rects[0].h, 10);
	EXPECT_EQ(shown[9 * w + 19], 0x1234);
}

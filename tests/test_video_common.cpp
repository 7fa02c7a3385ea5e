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

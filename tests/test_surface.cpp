/*
 * Checks how s_surface_init turns a requested colour depth into a pixel layout, and how colours
 * survive being packed into that layout and unpacked again. Each test sets up a zeroed surface
 * through s_surface_init before using it. The cases sit in tables, and the non-fatal EXPECT checks
 * let the remaining rows run after a mismatch.
 */
#include <gtest/gtest.h>
#include "lib/surface.h"

namespace
{

struct FormatCase {
	int request;
	int bytes, bits;
	// Offset is a channel's lowest bit and length its width: red 11, 5 fills bits 11 to 15.
	int ro, rl, go, gl, bo, bl;
};

TEST(Surface, InitSetsTheFormatTable)
{
	const FormatCase cases[] = {
	    {8, 1, 8, 6, 2, 3, 3, 0, 3},    {15, 2, 15, 10, 5, 5, 5, 0, 5},
	    {16, 2, 16, 11, 5, 5, 6, 0, 5}, {24, 4, 32, 16, 8, 8, 8, 0, 8},
	    {32, 4, 32, 16, 8, 8, 8, 0, 8},
	};
	for (const FormatCase &c : cases) {
		s_surface_t s = {};
		// Nonzero, so that a stray clearing would show.
		s.need_expose = 0x55;
		unsigned char buf[4];
		EXPECT_EQ(s_surface_init(&s, 7, 3, c.request, buf), 0);
		EXPECT_EQ(s.bytesperpixel, c.bytes) << c.request;
		EXPECT_EQ(s.bitsperpixel, c.bits) << c.request;
		EXPECT_EQ(s.red_offset, c.ro);
		EXPECT_EQ(s.red_length, c.rl);
		EXPECT_EQ(s.green_offset, c.go);
		EXPECT_EQ(s.green_length, c.gl);
		EXPECT_EQ(s.blue_offset, c.bo);
		EXPECT_EQ(s.blue_length, c.bl);
		EXPECT_EQ(s.width, 7);
		EXPECT_EQ(s.height, 3);
		EXPECT_EQ(s.backbuf, buf);
		EXPECT_EQ(s.mode, DRAW_TO_BUFFER);
		EXPECT_EQ(s.need_expose, 0x55); // untouched
	}
}

TEST(Surface, UnknownDepthKeepsTheFormat)
{
	s_surface_t s = {};
	s_surface_init(&s, 1, 1, 16, nullptr);
	// Moved off the value init sets, so the last check proves that even an unknown depth resets
	// the mode.
	s.mode = DRAW_TO_SCREEN;
	s_surface_init(&s, 9, 4, 12, nullptr);
	EXPECT_EQ(s.bitsperpixel, 16);
	EXPECT_EQ(s.green_length, 6);
	EXPECT_EQ(s.width, 9);
	EXPECT_EQ(s.height, 4);
	EXPECT_EQ(s.mode, DRAW_TO_BUFFER);
}

struct PackCase {
	int bpp;
	int r, g, b;
	int packed;
	// Dropped low bits come back as zero: 255 in five bits is 31, then 31 * 8 = 248.
	int ur, ug, ub; // unpacked back
};

TEST(Surface, PackAndUnpack)
{
	const PackCase cases[] = {
	    {16, 255, 255, 255, 0xFFFF, 248, 252, 248},
	    {16, 255, 0, 0, 0xF800, 248, 0, 0},
	    {16, 0, 255, 0, 0x07E0, 0, 252, 0},
	    {16, 0, 0, 255, 0x001F, 0, 0, 248},
	    {16, 0x1FF, 0x100, 0x17F, 0xF80F, 248, 0, 120}, // only the low 8 bits count
	    {15, 255, 128, 8, 0x7E01, 248, 128, 8},
	    {8, 255, 255, 255, 0xFF, 192, 224, 224},
	    {8, 0, 0, 255, 0x07, 0, 0, 224},
	    {8, 64, 32, 0, 0x48, 64, 32, 0},
	    {32, 0x12, 0x34, 0x56, 0x123456, 0x12, 0x34, 0x56},
	    {24, 255, 0, 1, 0xFF0001, 255, 0, 1},
	};
	for (const PackCase &c : cases) {
		s_surface_t s = {};
		s_surface_init(&s, 1, 1, c.bpp, nullptr);
		EXPECT_EQ(s_color_pack(&s, c.r, c.g, c.b), c.packed) << c.bpp << " " << c.r;
		int r = -1, g = -1, b = -1;
		s_color_unpack(&s, c.packed, &r, &g, &b);
		EXPECT_EQ(r, c.ur) << c.bpp;
		EXPECT_EQ(g, c.ug) << c.bpp;
		EXPECT_EQ(b, c.ub) << c.bpp;
	}
}

} // namespace

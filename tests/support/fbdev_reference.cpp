// Reference pixels for the fbdev tests.
#include "tests/support/fbdev_reference.h"

int fbdev_ref_r8(uint16_t p)
{
	int v = p >> 11;
	return (v << 3) | (v >> 2);
}

int fbdev_ref_g8(uint16_t p)
{
	int v = (p >> 5) & 0x3F;
	return (v << 2) | (v >> 4);
}

int fbdev_ref_b8(uint16_t p)
{
	int v = p & 0x1F;
	return (v << 3) | (v >> 2);
}

// XRGB8888: blue, green, red, unused, lowest byte first.
std::vector<uint8_t> fbdev_ref_xrgb32(uint16_t p)
{
	return {(uint8_t)fbdev_ref_b8(p), (uint8_t)fbdev_ref_g8(p), (uint8_t)fbdev_ref_r8(p), 0};
}

std::vector<uint8_t> fbdev_ref_rgb24(uint16_t p)
{
	return {(uint8_t)fbdev_ref_b8(p), (uint8_t)fbdev_ref_g8(p), (uint8_t)fbdev_ref_r8(p)};
}

// BGR 5-6-5: blue in the top five bits, red in the low five.
std::vector<uint8_t> fbdev_ref_bgr565(uint16_t p)
{
	uint16_t v = (uint16_t)(((p & 0x1F) << 11) | (p & 0x07E0) | (p >> 11));
	return {(uint8_t)(v & 0xFF), (uint8_t)(v >> 8)};
}

std::vector<uint8_t> fbdev_ref_rgb565_little(uint16_t p)
{
	return {(uint8_t)(p & 0xFF), (uint8_t)(p >> 8)};
}

std::vector<uint8_t> fbdev_ref_rgb565_big(uint16_t p)
{
	return {(uint8_t)(p >> 8), (uint8_t)(p & 0xFF)};
}

// blue in the top byte, stored most significant first
std::vector<uint8_t> fbdev_ref_xbgr32_big(uint16_t p)
{
	return {(uint8_t)fbdev_ref_b8(p), (uint8_t)fbdev_ref_g8(p), (uint8_t)fbdev_ref_r8(p), 0};
}

std::vector<uint16_t> fbdev_ref_pattern(unsigned seed)
{
	std::vector<uint16_t> src(320 * 240);
	for (unsigned i = 0; i < src.size(); i++) {
		src[i] = (uint16_t)(i * 40503u + (i >> 8) + seed * 7919u);
	}
	return src;
}

// Reference pixels for the fbdev driver's tests: the bytes a device of each
// format holds for a 5-6-5 pixel, written out from the formats' layouts, and
// a screen pattern that uses every 16-bit value.
#pragma once

#include <cstdint>
#include <vector>

// 8-bit channels of a 5-6-5 pixel, the low bits repeated from the high ones.
int fbdev_ref_r8(uint16_t p);
int fbdev_ref_g8(uint16_t p);
int fbdev_ref_b8(uint16_t p);

// Device bytes in memory order.
std::vector<uint8_t> fbdev_ref_xrgb32(uint16_t p);
std::vector<uint8_t> fbdev_ref_rgb24(uint16_t p);
std::vector<uint8_t> fbdev_ref_bgr565(uint16_t p);
std::vector<uint8_t> fbdev_ref_rgb565_little(uint16_t p);
std::vector<uint8_t> fbdev_ref_rgb565_big(uint16_t p);
std::vector<uint8_t> fbdev_ref_xbgr32_big(uint16_t p);

// 320 x 240 pixels; seed changes the pattern.
std::vector<uint16_t> fbdev_ref_pattern(unsigned seed = 0);

// Screen pictures for reference-image tests: RGB 5-6-5 captures written to
// and read from PNG files, and a comparison that can forgive chosen areas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "lib/rect.h"

struct ScreenImage {
	int w = 0;
	int h = 0;
	std::vector<uint16_t> pixels; // RGB 5-6-5, row by row
};

// 8-bit channels of a 5-6-5 pixel, low bits filled from the high ones so
// that the round trip through a PNG is exact.
void rgb565_unpack(uint16_t p, uint8_t *r, uint8_t *g, uint8_t *b);
uint16_t rgb565_pack(uint8_t r, uint8_t g, uint8_t b);

bool screen_png_write(const std::string &path, const ScreenImage &img, int scale = 1);
bool screen_png_read(const std::string &path, ScreenImage *img);

// Areas where a rendering may differ (text drawn by FreeType): within each,
// at most max_share of the pixels may differ from the reference.
struct LooseArea {
	s_rect_t rect;
	double max_share;
};

// Compares actual with the reference PNG at path. On a mismatch (or a
// missing reference) writes <path without .png>.actual.png and .diff.png
// beside it and returns a message; an empty string means equal. With the
// environment variable QUILM_UPDATE_REFS set, writes the reference instead.
std::string screen_compare(const std::string &path, const ScreenImage &actual,
			   const std::vector<LooseArea> &loose);
// The same comparison without writing anything: for polling a screen until
// it matches.
std::string screen_compare_quiet(const std::string &path, const ScreenImage &actual,
				 const std::vector<LooseArea> &loose);

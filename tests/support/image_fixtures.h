// Small image files made by the tests themselves: a GIF writer with its own
// LZW encoder, PNG files through libpng, and file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures
{

struct Rgb {
	uint8_t r, g, b;
};

// One LZW code and the width it is written with.
struct GifCode {
	int code;
	int width;
};

struct GifEncodeStats {
	int kwkwk = 0;		 // codes that named the entry being defined
	bool table_full = false; // the table reached 4096 entries
	int clears = 0;		 // clear codes after the first
};

// LZW-encodes pixel values into GIF codes (clear first, end last). When the
// table is full the encoder either keeps going at 12 bits or clears.
std::vector<GifCode> gif_lzw_encode(const std::vector<uint8_t> &pixels, int min_code_size,
				    bool clear_when_full, GifEncodeStats *stats = nullptr);
// Packs codes least significant bit first.
std::vector<uint8_t> gif_pack_codes(const std::vector<GifCode> &codes);

struct GifFrame {
	int left = 0, top = 0, w = 0, h = 0;
	bool interlaced = false;
	std::vector<uint8_t> pixels; // row-major, top to bottom
	std::vector<Rgb> local_map;  // empty: use the global map (2 to 256 entries)
	int min_code_size = 8;
	bool clear_when_full = false;
	bool gce = false; // write a Graphic Control Extension before the image
	int gce_delay = 0;
	int gce_transparent = -1; // -1: the transparency bit is not set
	// Replaces the encoded data (codes packed, without the size byte).
	std::vector<uint8_t> raw_data;
	bool use_raw = false;
	GifEncodeStats stats; // filled by gif_build
};

struct GifFile {
	std::string version = "89a";
	int screen_w = 0, screen_h = 0;
	std::vector<Rgb> global_map; // 2, 4, ... 256 entries; empty: none
	std::vector<GifFrame> frames;
	bool trailer = true;
	int block_size = 255;
	bool comment = false; // a comment extension before the first frame
};

std::vector<uint8_t> gif_build(GifFile &file);

// Writes a PNG with libpng; rows are packed as libpng expects for the depth.
struct PngFile {
	int w = 0, h = 0;
	int color_type = 2;
	int bit_depth = 8;
	bool interlaced = false;
	std::vector<Rgb> palette;
	std::vector<uint8_t> trns; // palette transparency
	std::vector<std::vector<uint8_t>> rows;
};
std::vector<uint8_t> png_build(const PngFile &file);

// A scratch directory of the running test, made on first use.
std::string temp_dir();
// Writes bytes to temp_dir()/name; returns the path.
std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes);
std::string write_file(const std::string &name, const std::string &text);

} // namespace fixtures

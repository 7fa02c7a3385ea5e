// Image record operations, format dispatch and the three loaders, on files
// the tests write themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include "lib/color_names.h"
#include "lib/image.h"
#include "lib/image_gif.h"
#include "lib/image_png.h"
#include "lib/image_xpm.h"
#include "lib/surface.h"
#include "tests/support/image_fixtures.h"

using namespace fixtures;

namespace
{

// The deleter lets a test leave early on a failed ASSERT without leaking the record. Frames and
// buffers hang off the record and go with it, so a pointer taken from an ImagePtr must not be used
// after that ImagePtr is gone.
struct ImageDeleter {
	void operator()(s_image_t *img) const
	{
		s_image_uninit(img);
	}
};
using ImagePtr = std::unique_ptr<s_image_t, ImageDeleter>;

ImagePtr new_image()
{
	s_image_t *img;
	s_image_init(&img);
	return ImagePtr(img);
}

// EXPECT_EQ is used because gtest's ASSERT macros need a function that returns void. A nonzero
// result is therefore recorded as a failure while the caller carries on with whatever the record
// holds, which is why callers assert the frame count before they touch a frame.
ImagePtr load(const std::string &path)
{
	ImagePtr img = new_image();
	EXPECT_EQ(s_image_img(path.c_str(), img.get()), 0);
	return img;
}

// The returned frame still belongs to the list in img. The list hands out untyped pointers, so the
// cast is right only while frames holds s_image_t records.
s_image_t *frame_of(const ImagePtr &img, int i)
{
	return (s_image_t *)s_list_get(img->frames, i);
}

// A pixel has red in the top byte and transparency in the lowest one, where 0 is opaque and 0xff
// is fully transparent. For example {10, 20, 30} becomes 0x0a141e00, or 0x0a141eff when
// transparent.
uint32_t pixel(Rgb c, bool transparent = false)
{
	return (uint32_t)c.r << 24 | (uint32_t)c.g << 16 | (uint32_t)c.b << 8 |
	       (transparent ? 0xffu : 0u);
}

// Green is 255 - i, so no two entries are alike for n up to 256 and a wrong index shows up as a
// wrong colour. Red and blue may wrap: entry 7 has red 7 * 37 + 1 = 260, stored as 4.
std::vector<Rgb> color_map(int n)
{
	std::vector<Rgb> map;
	for (int i = 0; i < n; i++) {
		map.push_back({(uint8_t)(i * 37 + 1), (uint8_t)(255 - i), (uint8_t)(i * 11 + 3)});
	}
	return map;
}

// The seed fixes the whole sequence, since the standard defines the output of mt19937, so a
// failing case can be repeated. colors must lie between 1 and 256 for the remainder to be defined
// and to fit a byte.
std::vector<uint8_t> random_pixels(size_t n, int colors, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<uint8_t> p(n);
	for (auto &v : p) {
		v = (uint8_t)(rng() % (unsigned)colors);
	}
	return p;
}

// A frame of w x h pixels at the origin, coded from min_code_size bits.
GifFrame gif_frame(int w, int h, int min_code_size, std::vector<uint8_t> pixels = {})
{
	GifFrame f;
	f.w = w;
	f.h = h;
	f.min_code_size = min_code_size;
	f.pixels = std::move(pixels);
	return f;
}

// Long runs of one value: the encoder then names entries it is still defining.
std::vector<uint8_t> run_pixels(size_t n, int colors)
{
	std::vector<uint8_t> p(n);
	for (size_t i = 0; i < n; i++) {
		// The value changes after 23 pixels: 0 to 22 are 0, 23 to 45 are 1, and with 8 colours the
		// values start again at pixel 184.
		p[i] = (uint8_t)((i / 23) % (size_t)colors);
	}
	return p;
}

// The default of -1 matches no index, because a uint8_t promotes to an int from 0 to 255. A
// transparent pixel keeps its map colour and differs in the low byte only. Each value in idx must
// have an entry in map.
std::vector<uint32_t> expected_rgba(const std::vector<uint8_t> &idx, const std::vector<Rgb> &map,
				    int transparent = -1)
{
	std::vector<uint32_t> out;
	for (uint8_t i : idx) {
		out.push_back(pixel(map[i], i == transparent));
	}
	return out;
}

// The pixels are copied, so the result outlives the record. The width is widened before the
// product is taken, and rgba must hold w * h values.
std::vector<uint32_t> rgba_of(const s_image_t *img)
{
	return std::vector<uint32_t>(img->rgba, img->rgba + (size_t)img->w * (size_t)img->h);
}

// gtest's death matchers read stderr; the log writes to stdout.
void log_to_stderr()
{
	// Flushing first sends text already buffered to the old stdout; after dup2 it would turn up in
	// the stderr that gtest matches. Nothing restores descriptor 1, so this belongs in the child
	// process of a death test.
	fflush(stdout);
	dup2(2, 1);
}

// Death test messages are matched as regular expressions, so a path such as a/not.gif has to
// become a/not\.gif before it is built into a pattern.
std::string re_escape(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (std::string(".[]()*+?^$\\|{}").find(c) != std::string::npos) {
			out += '\\';
		}
		out += c;
	}
	return out;
}

// Loads path with loader in a death test's child, the log going to stderr.
void die_loading(const std::string &path, int (*loader)(const char *, s_image_t *) = s_image_img)
{
	log_to_stderr();
	// The record is a bare pointer because the loader is expected to end the process. If the
	// loader returns instead, the death test fails for not having exited.
	s_image_t *img;
	s_image_init(&img);
	loader(path.c_str(), img);
}

// A quiet, unlimited decode of bytes held in memory.
template <typename Fn>
int decode_quietly(const std::vector<uint8_t> &bytes, s_image_t *img, Fn stream)
{
	// fmemopen takes a pointer to non-const memory, hence the cast; the read-only mode leaves the
	// bytes alone. The stream works on bytes itself without a copy, so the vector must stay
	// unchanged until fclose.
	FILE *fp = fmemopen((void *)bytes.data(), bytes.size(), "rb");
	s_image_load_t load = {"memory", 0, 0};
	int r = stream(fp, img, &load);
	fclose(fp);
	return r;
}

} // namespace

// ---- record operations ----

TEST(ImageRecord, BoundingBoxOfVisiblePixels)
{
	struct Case {
		int w, h;
		std::vector<std::pair<int, int>> visible;
		s_rect_t box;
	};
	// The box is x, y, width and height, with both edge pixels counted. Pixels (1,0) and (2,2)
	// span columns 1 to 2 and rows 0 to 2, which gives {1, 0, 2, 3}. With no visible pixel the box
	// is all zeros.
	const Case cases[] = {
	    {4, 3, {{1, 0}, {2, 2}}, {1, 0, 2, 3}},
	    {4, 3, {{3, 1}}, {3, 1, 1, 1}},
	    {5, 4, {{4, 0}, {0, 3}}, {0, 0, 5, 4}},
	    {4, 3, {}, {0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		ImagePtr img = new_image();
		img->w = c.w;
		img->h = c.h;
		img->rgba = (uint32_t *)calloc((size_t)(c.w * c.h), 4);
		for (int i = 0; i < c.w * c.h; i++) {
			// A low byte of 0xff hides a pixel, and 0xfe, one step less, is already enough to
			// count as visible. The colour is the same in both, so only the low byte can decide.
			img->rgba[i] = 0x123456ff;
		}
		for (auto [x, y] : c.visible) {
			img->rgba[y * c.w + x] = 0x123456fe;
		}
		// Filling the box with nines shows that the call writes all four fields, also when no
		// pixel is visible and zeros are expected.
		img->bbox = {9, 9, 9, 9};
		s_image_get_bbox(img.get());
		EXPECT_EQ(img->bbox.x, c.box.x);
		EXPECT_EQ(img->bbox.y, c.box.y);
		EXPECT_EQ(img->bbox.w, c.box.w);
		EXPECT_EQ(img->bbox.h, c.box.h);
	}
}

TEST(ImageRecord, AlphaIsTheInverseOfTransparency)
{
	ImagePtr img = new_image();
	img->w = 4;
	img->h = 1;
	img->rgba = (uint32_t *)calloc(4, 4);
	// Alpha is 255 minus the low byte, whatever the colour: 0x40 gives 0xbf and 0xc0 gives 0x3f.
	const uint32_t src[4] = {0xffffff00, 0x000000ff, 0x12345640, 0xabcdefc0};
	std::copy(src, src + 4, img->rgba);
	s_image_make_alpha(img.get());
	EXPECT_EQ(std::vector<uint8_t>(img->alpha, img->alpha + 4),
		  (std::vector<uint8_t>{255, 0, 0xbf, 0x3f}));
	s_image_free_alpha(img.get());
	EXPECT_EQ(img->alpha, nullptr);
}

TEST(ImageRecord, PixbufInSurfaceFormats)
{
	struct Case {
		int bpp;
		std::vector<uint32_t> expect; // visible pixels only
	};
	// The 16-bit format has 5, 6 and 5 bits for red, green and blue, and the 8-bit one has 2, 3
	// and 3. Grey 0x808080 is thus 16 << 11 | 32 << 5 | 16 = 0x8410 in the first and 2 << 6 | 4 <<
	// 3 | 4 = 0xa4 in the second.
	const Case cases[] = {
	    {16, {0xf800, 0x07e0, 0x001f, 0x8410}},
	    {32, {0xff0000, 0x00ff00, 0x0000ff, 0x808080}},
	    {8, {0xc0, 0x38, 0x07, 0xa4}},
	};
	for (const Case &c : cases) {
		ImagePtr img = new_image();
		img->w = 3;
		img->h = 2;
		img->rgba = (uint32_t *)calloc(6, 4);
		// Pixel 2 is the only fully transparent one. Pixels 1 and 4 are partly transparent, yet
		// their plain colours are expected, so the conversion does no blending.
		const uint32_t src[6] = {0xff000000, 0x00ff0010, 0x1234ffff,
					 0x0000ff00, 0x808080fe, 0x00000000};
		std::copy(src, src + 6, img->rgba);
		s_surface_t screen = {};
		s_surface_init(&screen, 320, 240, c.bpp, nullptr);
		s_image_make_pixbuf(&screen, img.get());
		ASSERT_NE(img->pixbuf, nullptr);
		// The type of the pixbuf elements follows from the surface's bytes per pixel, so the same
		// index names the same pixel in all three formats.
		auto at = [&](int i) -> uint32_t {
			switch (screen.bytesperpixel) {
			case 1:
				return img->pixbuf[i];
			case 2:
				return ((uint16_t *)img->pixbuf)[i];
			default:
				return ((uint32_t *)img->pixbuf)[i];
			}
		};
		// Index 2, the transparent pixel, is left out, so this test does not settle what value
		// stands for transparency.
		const int visible[4] = {0, 1, 3, 4};
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(at(visible[k]), c.expect[k])
			    << c.bpp << " bpp, pixel " << visible[k];
		}
		// Opaque black must stay 0 in each format and not be shifted to a neighbouring colour.
		EXPECT_EQ(at(5), 0u) << c.bpp << " bpp: opaque black";
	}
}

TEST(ImageRecord, Hex2)
{
	// The first digit always weighs 16 and a missing or invalid digit counts as 0: "a" is 10 * 16
	// = 160, "g9" is 9 and "zz" is 0.
	const std::pair<const char *, int> cases[] = {
	    {"7f", 127}, {"0A", 10}, {"zz", 0}, {"FF", 255},
	    {"a", 160},	 {"", 0},    {"g9", 9}, {"10", 16},
	};
	for (auto [digits, value] : cases) {
		EXPECT_EQ(s_image_hex2(digits), value) << digits;
	}
}

TEST(ImageRecord, UninitReleasesFramesAndBuffers)
{
	// Checked by the leak checker of the sanitizer build.
	ImagePtr img = new_image();
	for (int i = 0; i < 3; i++) {
		s_image_t *f;
		s_image_init(&f);
		f->rgba = (uint32_t *)calloc(4, 4);
		f->alpha = (uint8_t *)calloc(4, 1);
		s_list_add(img->frames, f, -1);
	}
	EXPECT_EQ(img->frames->count, 3);
	// This releases the list together with the three frames and their buffers, so the test frees
	// none of them itself. The pointer is null afterwards, and s_image_frames_init has to make a
	// new list before frames can be added again.
	s_image_frames_uninit(img.get());
	EXPECT_EQ(img->frames, nullptr);
	s_image_frames_init(img.get());
	EXPECT_EQ(img->frames->count, 0);
}

// ---- colour names ----

TEST(ColorNames, TableAndLookup)
{
	int count = 0;
	s_color_names(&count);
	EXPECT_EQ(count, 234);
	struct Case {
		const char *name;
		int found, r, g, b;
	};
	// Lookup ignores case and returns 0 or -1; the components are compared only on success.
	// "transparent" is an ordinary entry with the colour 0, 0, 1, while "none" is not in the
	// table, so a caller that wants it to mean no colour must handle it before the lookup.
	const Case cases[] = {
	    {"Gray0", 0, 0, 0, 0},	     {"gray50", 0, 127, 127, 127},
	    {"GRAY90", 0, 229, 229, 229},    {"Gray100", 0, 255, 255, 255},
	    {"gray1", 0, 3, 3, 3},	     {"Gray", 0, 126, 126, 126},
	    {"red", 0, 255, 0, 0},	     {"LightGoldenrodYellow", 0, 250, 250, 210},
	    {"transparent", 0, 0, 0, 1},     {"navyblue", 0, 35, 35, 117},
	    {"YellowGreen", 0, 50, 216, 56}, {"AliceBlue", 0, 240, 248, 255},
	    {"Gray101", -1, 0, 0, 0},	     {"", -1, 0, 0, 0},
	    {"none", -1, 0, 0, 0},
	};
	for (const Case &c : cases) {
		int r = 0, g = 0, b = 0;
		EXPECT_EQ(s_color_name_find(c.name, &r, &g, &b), c.found) << c.name;
		if (c.found == 0) {
			EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}))
			    << c.name;
		}
	}
}

// ---- GIF ----

TEST(Gif, DecodesWhatTheEncoderWrote)
{
	enum Pattern { RANDOM, RUNS };
	// The last two flags state what the encoder must have run into. They guard the test itself:
	// without them a change to the pixels could stop a case from reaching a full table, or a code
	// used while it is being defined, and the test would still pass.
	struct Case {
		int w, h, colors, min_code_size, block_size;
		bool clear_when_full;
		Pattern pattern;
		bool expect_full, expect_kwkwk;
	};
	// With 8-bit pixels the free codes run from 258 to 4095, so 20000 random pixels fill the
	// table, once with clear codes sent and once without. Block sizes of 1, 3 and 7 make codes
	// straddle sub-blocks. Two colours still use a minimum code size of 2, the smallest GIF
	// allows.
	const Case cases[] = {
	    {16, 8, 16, 4, 255, false, RANDOM, false, false},
	    {200, 100, 256, 8, 255, false, RANDOM, true, false},
	    {200, 100, 256, 8, 255, true, RANDOM, true, false},
	    {100, 50, 4, 2, 1, false, RANDOM, false, false},
	    {200, 100, 256, 8, 1, false, RANDOM, true, false},
	    {37, 11, 2, 2, 3, false, RANDOM, false, false},
	    {64, 32, 8, 3, 7, false, RUNS, false, true},
	    {320, 240, 256, 8, 255, false, RUNS, true, true},
	    {1, 1, 2, 2, 255, false, RANDOM, false, false},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "case " << n);
		GifFile file;
		file.screen_w = c.w;
		file.screen_h = c.h;
		file.global_map = color_map(c.colors);
		file.block_size = c.block_size;
		GifFrame f = gif_frame(c.w, c.h, c.min_code_size);
		f.clear_when_full = c.clear_when_full;
		f.pixels = c.pattern == RANDOM
			       ? random_pixels((size_t)(c.w * c.h), c.colors, (unsigned)n)
			       : run_pixels((size_t)(c.w * c.h), c.colors);
		file.frames.push_back(f);
		std::vector<uint8_t> bytes = gif_build(file);
		// The statistics are read from the frame inside file, after gif_build has filled them in.
		// The local f was copied by push_back, so its own statistics stay untouched.
		const GifEncodeStats &st = file.frames[0].stats;
		EXPECT_EQ(st.table_full, c.expect_full);
		if (c.expect_kwkwk) {
			EXPECT_GT(st.kwkwk, 0);
		}
		if (c.clear_when_full) {
			EXPECT_GT(st.clears, 0);
		}

		// n serves as the random seed above and is stepped only here, so the seed, the trace
		// message and the file name of one case all carry the same number.
		ImagePtr img = load(write_file("decode" + std::to_string(n++) + ".gif", bytes));
		// A GIF leaves the outer record without size or pixels and puts its pictures in the frame
		// list, even when there is just one.
		EXPECT_EQ(img->w, 0);
		EXPECT_EQ(img->rgba, nullptr);
		ASSERT_EQ(img->frames->count, 1);
		s_image_t *fr = frame_of(img, 0);
		EXPECT_EQ(fr->w, c.w);
		EXPECT_EQ(fr->h, c.h);
		// A frame with no control extension before it has a delay of -10. Delays from a file come
		// back multiplied by ten, so 0 remains a real value that a file can set.
		EXPECT_EQ(fr->delay, -10);
		EXPECT_EQ(rgba_of(fr), expected_rgba(file.frames[0].pixels, file.global_map));
	}
}

TEST(Gif, InterlacedRowsLandInPlace)
{
	// Interlaced GIF rows come in four passes: every eighth row from 0, every eighth from 4, every
	// fourth from 2, then the odd ones. Height 5 is stored as 0, 4, 2, 1, 3. Small heights leave
	// some passes empty, and 17 puts a third row into the first pass.
	for (int h = 1; h <= 17; h++) {
		GifFile file;
		file.screen_w = 3;
		file.screen_h = h;
		file.global_map = color_map(32);
		GifFrame f = gif_frame(3, h, 5);
		f.interlaced = true;
		for (int y = 0; y < h; y++) {
			for (int x = 0; x < 3; x++) {
				// Each row is filled with its own number plus one, so a misplaced row gives a
				// wrong colour. The highest value is 17, within the 32 colours. The pixels are
				// listed in display order, also for an interlaced frame.
				f.pixels.push_back((uint8_t)(y + 1));
			}
		}
		file.frames.push_back(f);
		ImagePtr img =
		    load(write_file("interlaced" + std::to_string(h) + ".gif", gif_build(file)));
		ASSERT_EQ(img->frames->count, 1);
		EXPECT_EQ(rgba_of(frame_of(img, 0)), expected_rgba(f.pixels, file.global_map))
		    << "height " << h;
	}
}

TEST(Gif, FramesKeepPositionDelayAndTransparency)
{
	GifFile file;
	// The 87a signature is combined with control and comment extensions to show that the decoder
	// handles extensions whatever version the file claims.
	file.version = "87a";
	file.screen_w = 10;
	file.screen_h = 10;
	file.global_map = color_map(4);
	file.comment = true;
	const std::vector<uint8_t> idx = {0, 1, 2, 3};
	// The expected values are separate from the written ones because decoder state carries over
	// between frames. In the third frame the delay is replaced, 7 giving 70, while the transparent
	// index of the second frame remains in force.
	struct FrameCase {
		int left, top;
		bool gce;
		int delay, transparent;
		bool local;
		int expect_delay, expect_transparent;
	};
	const FrameCase cases[] = {
	    {0, 0, false, 0, -1, false, -10, -1}, // before any control extension
	    {3, 1, true, 5, 2, false, 50, 2},
	    {5, 6, true, 7, -1, true, 70, 2}, // no transparency bit: index 2 stays
	    {1, 2, true, 0, 3, false, 0, 3},
	};
	for (const FrameCase &s : cases) {
		GifFrame f = gif_frame(2, 2, 2, idx);
		f.left = s.left;
		f.top = s.top;
		f.gce = s.gce;
		f.gce_delay = s.delay;
		f.gce_transparent = s.transparent;
		if (s.local) {
			f.local_map = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}, {250, 251, 252}};
		}
		file.frames.push_back(f);
	}
	ImagePtr img = load(write_file("frames.gif", gif_build(file)));
	EXPECT_EQ(img->w, 0);
	EXPECT_EQ(img->h, 0);
	EXPECT_EQ(img->rgba, nullptr);
	ASSERT_EQ(img->frames->count, 4);
	for (int i = 0; i < 4; i++) {
		const FrameCase &s = cases[i];
		s_image_t *f = frame_of(img, i);
		SCOPED_TRACE(testing::Message() << "frame " << i);
		EXPECT_EQ(f->x, s.left);
		EXPECT_EQ(f->y, s.top);
		EXPECT_EQ(f->w, 2);
		EXPECT_EQ(f->h, 2);
		EXPECT_EQ(f->delay, s.expect_delay);
		// A local map replaces the global one for its own frame only. The third frame's index 2 is
		// therefore {3, 2, 1} with the transparent byte set, and the fourth frame is back on the
		// global map.
		const auto &map = s.local ? file.frames[i].local_map : file.global_map;
		EXPECT_EQ(rgba_of(f), expected_rgba(idx, map, s.expect_transparent));
	}
}

// Data the decoder cannot use ends its own frame; the file goes on.
TEST(Gif, CorruptDataEndsOnlyThatFrame)
{
	const std::vector<Rgb> map = color_map(256);
	struct Case {
		const char *what;
		int min_code_size;
		std::vector<GifCode> codes;
		int decoded; // leading pixels of map[first] before the frame stops
		int first;
	};
	// In the second case the clear code is 4 and the first free code is 6. Code 0 yields one
	// pixel, the early 7 yields two and defines 6, and 6 yields two more and defines 7 on top of
	// 7, which makes 5. In the third case 5 is a valid index, but 300 lies beyond the 256 map
	// entries.
	const Case cases[] = {
	    {"code size above the tables", 12, {{4096, 13}, {1, 13}}, 0, 0},
	    // 7 names itself as prefix; expanding it again never ends.
	    {"self-referencing chain", 2, {{4, 3}, {0, 3}, {7, 3}, {6, 3}, {7, 4}, {5, 4}}, 5, 0},
	    {"value beyond the colour map", 9, {{512, 10}, {5, 10}, {300, 10}, {513, 10}}, 1, 5},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		GifFile file;
		file.screen_w = 8;
		file.screen_h = 1;
		file.global_map = map;
		GifFrame bad = gif_frame(8, 1, c.min_code_size);
		// With use_raw the hand-packed codes go into the file in place of encoded pixels, which is
		// the way to write sequences no encoder would produce.
		bad.use_raw = true;
		bad.raw_data = gif_pack_codes(c.codes);
		GifFrame good = gif_frame(8, 1, 8, random_pixels(8, 256, 7));
		file.frames = {bad, good};
		ImagePtr img = load(write_file("corrupt.gif", gif_build(file)));
		ASSERT_EQ(img->frames->count, 2);
		// Pixels the decoder never reached stay 0, which is opaque black and not transparent.
		std::vector<uint32_t> expect(8, 0);
		for (int i = 0; i < c.decoded; i++) {
			expect[(size_t)i] = pixel(map[(size_t)c.first]);
		}
		EXPECT_EQ(rgba_of(frame_of(img, 0)), expect);
		// The good frame decodes only if the rest of the broken frame's sub-blocks was read away,
		// so this checks the position in the file as well as the pixels.
		EXPECT_EQ(rgba_of(frame_of(img, 1)), expected_rgba(good.pixels, map));
	}
}

// The end code may sit in a sub-block of its own after the one that holds
// a frame's last pixel; with 32 colours it is 0x21, the extension
// introducer, so that sub-block must be read away with the frame and not be
// taken for the next block.
TEST(Gif, EndCodeInASubBlockOfItsOwnEndsOnlyTheFrame)
{
	const std::vector<Rgb> map = color_map(32);
	const std::vector<std::vector<std::vector<uint8_t>>> cases = {
	    {{1, 2, 3}},
	    {{1, 2, 3}, {30, 0, 31}},
	    {{4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
	};
	for (const auto &frames : cases) {
		SCOPED_TRACE(frames.size());
		GifFile file;
		file.screen_w = 3;
		file.screen_h = 1;
		file.global_map = map;
		// Four 6-bit codes fill the first 3-byte sub-block exactly.
		file.block_size = 3;
		for (const std::vector<uint8_t> &px : frames) {
			std::vector<uint8_t> data = gif_pack_codes(gif_lzw_encode(px, 5, false));
			// The first three bytes are compared with themselves, so what is really checked is a
			// length of four and a last byte of 0x21. The clear code and three pixel codes take 4
			// * 6 = 24 bits, which leaves the end code, 33, at the start of the fourth byte.
			ASSERT_EQ(data, (std::vector<uint8_t>{data[0], data[1], data[2], 0x21}));
			file.frames.push_back(gif_frame(3, 1, 5, px));
		}
		std::vector<uint8_t> bytes = gif_build(file);
		ImagePtr img = new_image();
		// The stream function is called directly so that a misread block shows as a return value
		// instead of ending the test process.
		ASSERT_EQ(decode_quietly(bytes, img.get(), s_image_gif_stream), 0);
		ASSERT_EQ(img->frames->count, (int)frames.size());
		for (size_t i = 0; i < frames.size(); i++) {
			EXPECT_EQ(rgba_of(frame_of(img, (int)i)), expected_rgba(frames[i], map));
		}
	}
}

TEST(Gif, ZeroSizedFrameDecodesNothing)
{
	GifFile file;
	file.global_map = color_map(4);
	// The frame has no area but still carries coded data for three pixels. That data has to be
	// consumed, or the next frame would be looked for in the middle of it.
	GifFrame empty = gif_frame(0, 3, 2, {1, 2, 3});
	GifFrame next = gif_frame(2, 1, 2, {3, 1});
	file.frames = {empty, next};
	ImagePtr img = load(write_file("zero.gif", gif_build(file)));
	ASSERT_EQ(img->frames->count, 2);
	EXPECT_EQ(frame_of(img, 0)->w, 0);
	EXPECT_EQ(rgba_of(frame_of(img, 1)), expected_rgba(next.pixels, file.global_map));
}

TEST(Gif, DetectorReadsTheSignature)
{
	// The detector returns 0 for a match and -1 otherwise. All six characters count, including
	// their case; a file of just those six is enough, and shorter or empty files are a plain
	// mismatch.
	const std::pair<std::string, int> cases[] = {
	    {"GIF87a......", 0}, {"GIF89a", 0},	 {"GIF88a......", -1},
	    {"GIF8", -1},	 {"gif89a", -1}, {"", -1},
	};
	for (const auto &[text, expect] : cases) {
		EXPECT_EQ(s_image_gif_is(write_file("sig.gif", text).c_str()), expect) << text;
	}
}

TEST(Gif, QuietStreamReportsTruncation)
{
	GifFile file;
	file.global_map = color_map(4);
	file.frames = {gif_frame(2, 2, 2, {0, 1, 2, 3})};
	std::vector<uint8_t> bytes = gif_build(file);
	ImagePtr whole = new_image();
	EXPECT_EQ(decode_quietly(bytes, whole.get(), s_image_gif_stream), 0);
	EXPECT_EQ(whole->frames->count, 1);
	// Only the closing trailer byte is removed. The single frame is still complete, yet the stream
	// must report -1.
	bytes.pop_back();
	ImagePtr cut = new_image();
	EXPECT_EQ(decode_quietly(bytes, cut.get(), s_image_gif_stream), -1);
}

// gtest runs suites whose names end in DeathTest before the others, so that child processes are
// started while the parent has done as little as possible.
TEST(GifDeathTest, FatalFiles)
{
	GifFile no_trailer;
	no_trailer.global_map = color_map(2);
	no_trailer.frames = {gif_frame(1, 1, 2, {1})};
	no_trailer.trailer = false;
	std::string p1 = write_file("notrailer.gif", gif_build(no_trailer));
	EXPECT_EXIT(die_loading(p1), testing::ExitedWithCode(1),
		    "FATAL : s_image_gif_read_file error");

	// The flag byte 0x81 announces a global map of 2 << 1 = 4 entries, which takes 12 bytes, but
	// only 4 bytes follow the header.
	std::vector<uint8_t> short_map = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1,
					  0,   0x81, 0,	  0,   1,   2,	 3, 4};
	std::string p2 = write_file("shortmap.gif", short_map);
	EXPECT_EXIT(die_loading(p2), testing::ExitedWithCode(1),
		    "FATAL : s_image_gif_read_color_map error");

	std::string p3 = write_file("not.gif", std::string("/* XPM */\n"));
	// s_image_gif is passed explicitly because s_image_img chooses by content and would hand this
	// file to the XPM loader.
	EXPECT_EXIT(die_loading(p3, s_image_gif), testing::ExitedWithCode(1),
		    "FATAL : " + re_escape(p3) + " is not gif file");
}

// ---- PNG ----

namespace
{

// Rows hold the sample bytes as PNG stores them, so the caller packs several pixels into a byte
// for depths below 8 and writes 16-bit samples high byte first. Palette, transparency and
// interlacing are set on the result afterwards.
PngFile png_rgb(int w, int h, int color_type, int bit_depth,
		const std::vector<std::vector<uint8_t>> &rows)
{
	PngFile p;
	p.w = w;
	p.h = h;
	p.color_type = color_type;
	p.bit_depth = bit_depth;
	p.rows = rows;
	return p;
}

} // namespace

TEST(Png, ColourTypesAndDepths)
{
	struct Case {
		const char *what;
		PngFile file;
		std::vector<uint32_t> expect;
	};
	// Indices 2 and 255 lie past the two palette entries and are expected as opaque black.
	PngFile palette2 = png_rgb(4, 1, 3, 8, {{0, 1, 2, 255}});
	palette2.palette = {{10, 20, 30}, {40, 50, 60}};
	// At four bits a pixel, 0x1f holds indices 1 and 15 and the upper half of 0x70 holds index 7.
	// The last four bits only fill up the byte.
	PngFile palette4 = png_rgb(3, 1, 3, 4, {{0x1f, 0x70}});
	for (int i = 0; i < 16; i++) {
		palette4.palette.push_back({(uint8_t)(i * 16), (uint8_t)i, 7});
	}
	PngFile trns = png_rgb(2, 1, 3, 8, {{0, 1}});
	trns.palette = {{1, 2, 3}, {4, 5, 6}};
	trns.trns = {0, 128};
	// The alpha channel is inverted into the low byte, so alpha 255 becomes 0. Of a 16-bit sample
	// only the high byte is kept: 0x1234 gives 0x12, and alpha 0x4000 gives 255 - 0x40 = 0xbf.
	const Case cases[] = {
	    {"colour with alpha",
	     png_rgb(2, 1, 6, 8, {{255, 0, 0, 255, 0, 0, 255, 0}}),
	     {0xff000000, 0x0000ffff}},
	    {"colour", png_rgb(2, 1, 2, 8, {{1, 2, 3, 250, 251, 252}}), {0x01020300, 0xfafbfc00}},
	    {"two-entry palette", palette2, {0x0a141e00, 0x28323c00, 0, 0}},
	    {"packed palette", palette4, {0x10010700, 0xf00f0700, 0x70070700}},
	    {"palette transparency is not applied", trns, {0x01020300, 0x04050600}},
	    {"16-bit colour",
	     png_rgb(1, 1, 2, 16, {{0x12, 0x34, 0xab, 0xcd, 0xff, 0x00}}),
	     {0x12abff00}},
	    {"16-bit colour with alpha",
	     png_rgb(1, 1, 6, 16, {{1, 0, 2, 0, 3, 0, 0x40, 0}}),
	     {0x010203bf}},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ImagePtr img =
		    load(write_file("case" + std::to_string(n++) + ".png", png_build(c.file)));
		EXPECT_EQ(img->w, c.file.w);
		EXPECT_EQ(img->h, c.file.h);
		EXPECT_EQ(rgba_of(img.get()), c.expect);
		// A PNG fills the record itself and leaves the frame list empty, the reverse of a GIF.
		EXPECT_EQ(img->frames->count, 0);
	}
}

TEST(Png, InterlacedFileIsReadWhole)
{
	// Both sides exceed 8, so all seven interlace passes contain pixels, and neither is a multiple
	// of 8, so the blocks at the right and bottom edges are incomplete.
	PngFile p = png_rgb(13, 11, 2, 8, {});
	p.interlaced = true;
	std::vector<uint32_t> expect;
	for (int y = 0; y < p.h; y++) {
		std::vector<uint8_t> row;
		for (int x = 0; x < p.w; x++) {
			// Red reaches 12 * 19 = 228 and green 10 * 23 = 230, so neither wraps, and together
			// they identify the column and row of a pixel.
			uint8_t r = (uint8_t)(x * 19), g = (uint8_t)(y * 23), b = (uint8_t)(x ^ y);
			row.insert(row.end(), {r, g, b});
			expect.push_back(pixel({r, g, b}));
		}
		p.rows.push_back(row);
	}
	ImagePtr img = load(write_file("interlaced.png", png_build(p)));
	EXPECT_EQ(rgba_of(img.get()), expect);
}

TEST(PngDeathTest, FatalFiles)
{
	std::string grey = write_file("grey.png", png_build(png_rgb(2, 2, 0, 8, {{1, 2}, {3, 4}})));
	EXPECT_EXIT(die_loading(grey), testing::ExitedWithCode(1),
		    "FATAL : Unknown color_type : 0 \\(" + re_escape(grey) + "\\)");

	std::vector<uint8_t> bytes = png_build(png_rgb(
	    64, 64, 2, 8, std::vector<std::vector<uint8_t>>(64, std::vector<uint8_t>(192, 7))));
	// Twenty bytes cover the 8-byte signature, the length and type of the header chunk and the
	// image width. The signature is intact, so the file is still taken for a PNG and fails while
	// its header is read.
	std::vector<uint8_t> header_cut(bytes.begin(), bytes.begin() + 20);
	std::string p1 = write_file("headercut.png", header_cut);
	EXPECT_EXIT(die_loading(p1), testing::ExitedWithCode(1), "FATAL : setjmp failed");

	// The closing chunk takes 12 bytes, so cutting 40 also removes the end of the image data. The
	// header is whole, and the failure comes only when the rows are read.
	std::vector<uint8_t> data_cut(bytes.begin(), bytes.end() - 40);
	std::string p2 = write_file("datacut.png", data_cut);
	EXPECT_EXIT(die_loading(p2), testing::ExitedWithCode(1), "FATAL : Error during read_image");

	std::string p3 = write_file("notpng.png", std::string("GIF89a"));
	EXPECT_EXIT(die_loading(p3, s_image_png), testing::ExitedWithCode(1),
		    "FATAL : File is not a PNG file " + re_escape(p3));
}

TEST(Png, QuietStreamReportsErrors)
{
	// The same grey picture ends the process when loaded through s_image_img, whereas the quiet
	// stream returns -1 for it.
	std::vector<uint8_t> bytes = png_build(png_rgb(2, 2, 0, 8, {{1, 2}, {3, 4}}));
	ImagePtr img = new_image();
	EXPECT_EQ(decode_quietly(bytes, img.get(), s_image_png_stream), -1);
	// The signature and the header chunk take 33 bytes, so the cut at 30 falls inside the header's
	// checksum.
	bytes.resize(30);
	ImagePtr cut = new_image();
	EXPECT_EQ(decode_quietly(bytes, cut.get(), s_image_png_stream), -1);
}

// ---- XPM ----

namespace
{

// Colour lines are inserted exactly as given, quotes and comma included, so that tests can write
// malformed lines or comments. Rows are quoted here, and the last one closes the array. The text
// in between goes after the colours without change.
std::string xpm(const std::string &header, const std::vector<std::string> &colors,
		const std::vector<std::string> &rows, const std::string &between = "")
{
	std::string s = "/* XPM */\nstatic char *test[] = {\n\"" + header + "\",\n";
	for (const auto &c : colors) {
		s += c + "\n";
	}
	s += between;
	for (size_t i = 0; i < rows.size(); i++) {
		s += "\"" + rows[i] + (i + 1 < rows.size() ? "\",\n" : "\"};\n");
	}
	return s;
}

ImagePtr load_xpm(const std::string &text)
{
	return load(write_file("test.xpm", text));
}

} // namespace

// Every case is a one-colour file keyed with a space, the first character
// of both alphabets.
TEST(Xpm, ColourForms)
{
	// None, or a line without any colour, gives transparent black, 0x000000ff. An unknown name
	// gives opaque black, 0. "Transparent" goes through the name table and so becomes the opaque
	// colour 0, 0, 1. Missing hex digits count as zero, as in "#12".
	const std::pair<std::string, uint32_t> cases[] = {
	    {"\" \tc None\",", 0x000000ff},
	    {"\"  c none\",", 0x000000ff},
	    {"\"  c #FF0000\",", 0xff000000},
	    {"\"  c #00ff7f80\",", 0x00ff7f00}, // longer values: the first six digits
	    {"\"  c #12\",", 0x12000000},
	    {"\"  c #123456789abcdef0123\",", 0x12345600},
	    {"\"  c red\",", 0xff000000},
	    {"\"  c RED\",", 0xff000000},
	    {"\"  c Gray50\",", 0x7f7f7f00},
	    {"\"  c Transparent\",", 0x00000100},
	    {"\"  c NoSuchColour\",", 0x00000000},
	    {"\"  c red m black\",", 0x00000000}, // "red" loses its last two letters
	    {"\"  c AVeryLongColourNameThatGoesOnAndOnAndOn\",", 0x00000000},
	    {"\"  c x", 0x00000000},
	    {"\"  s symbolic\",", 0x000000ff}, // no colour at all
	};
	for (const auto &[line, expect] : cases) {
		ImagePtr img = load_xpm(xpm("1 1 1 1", {line}, {" "}));
		ASSERT_EQ(img->w, 1) << line;
		EXPECT_EQ(img->rgba[0], expect) << line;
	}
	ImagePtr img = load_xpm(xpm("2 1 2 1", {"\" \tc None\",", "\". c #0000FF\","}, {" ."}));
	EXPECT_EQ(rgba_of(img.get()), (std::vector<uint32_t>{0x000000ff, 0x0000ff00}));
}

TEST(Xpm, CommentLinesAreSkippedInEverySection)
{
	// The header announces two colours while four lines follow it, so a comment line must not be
	// counted as a colour entry or as a pixel row.
	ImagePtr img = load_xpm(xpm(
	    "2 2 2 1", {"/* colors */", "\"  c #010203\",", "/* one more */", "\". c #040506\","},
	    {" .", ". "}, "/* pixels */\n"));
	EXPECT_EQ(rgba_of(img.get()),
		  (std::vector<uint32_t>{0x01020300, 0x04050600, 0x04050600, 0x01020300}));
}

TEST(Xpm, HeaderWithHotspotUsesFourNumbers)
{
	ImagePtr img = load_xpm(xpm("2 1 1 1 5 7", {"\"  c #FFFFFF\","}, {"  "}));
	EXPECT_EQ(img->w, 2);
	EXPECT_EQ(img->h, 1);
	EXPECT_EQ(rgba_of(img.get()), (std::vector<uint32_t>{0xffffff00, 0xffffff00}));
}

// Keys numbered in an alphabet's order resolve at once; a key whose guess
// lies beyond its own entry is never found and stays transparent in place.
TEST(Xpm, GuessedIndexStartsTheSearch)
{
	struct Case {
		std::vector<std::string> colors;
		std::string row;
		std::vector<uint32_t> expect;
	};
	// The search starts at the character's place in an alphabet and only moves forward. In the
	// first case ".", "+" and "@" guess 1, 2 and 3 but sit at 0, 1 and 2, so none is found. In the
	// second, "#" guesses past its entry 1 and is lost as well.
	const Case cases[] = {
	    {{"\". c #010101\",", "\"+ c #020202\",", "\"@ c #030303\","},
	     ".+@.",
	     {0x000000ff, 0x000000ff, 0x000000ff, 0x000000ff}},
	    // The full stop guesses entry 1 and finds itself one further on.
	    {{"\"  c #010101\",", "\"# c #020202\",", "\". c #030303\","},
	     " .# ",
	     {0x01010100, 0x03030300, 0x000000ff, 0x01010100}},
	    {{"\"  c #010101\",", "\". c #020202\",", "\"+ c #030303\","},
	     " .+ ",
	     {0x01010100, 0x02020200, 0x03030300, 0x01010100}},
	    // Characters in neither alphabet search from the first entry.
	    {{"\"? c #0A0A0A\",", "\"\\ c #0B0B0B\","},
	     "\\??\\",
	     {0x0b0b0b00, 0x0a0a0a00, 0x0a0a0a00, 0x0b0b0b00}},
	};
	for (const Case &c : cases) {
		ImagePtr img = load_xpm(
		    xpm("4 1 " + std::to_string(c.colors.size()) + " 1", c.colors, {c.row}));
		EXPECT_EQ(rgba_of(img.get()), c.expect) << c.row;
	}
}

TEST(Xpm, Base92KeysOfBothAlphabets)
{
	const std::string alphabets[2] = {
	    " .+@#$%&*=-;>,')!~{]^/"
	    "(_:<[}|1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ`",
	    " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/"
	    "()_`'][{}|",
	};
	for (const std::string &a : alphabets) {
		ASSERT_EQ(a.size(), 92u);
		const int ncolors = 300;
		std::vector<std::string> colors;
		std::vector<std::string> keys;
		for (int i = 0; i < ncolors; i++) {
			// The first character is the low digit in base 92. Key 93 is therefore the alphabet's
			// second character twice, and 300 keys need four different values of the second digit.
			std::string key = {a[(size_t)(i % 92)], a[(size_t)(i / 92)]};
			keys.push_back(key);
			char line[64];
			// The colour encodes the key number, with the low byte in red and the rest in green,
			// so key 256 becomes 0x00015a. Neither alphabet contains a quote or a backslash, so
			// the keys can be written without escaping.
			snprintf(line, sizeof(line), "\"%s c #%02X%02X%02X\",", key.c_str(),
				 i & 0xff, i >> 8, 0x5a);
			colors.push_back(line);
		}
		std::vector<std::string> rows;
		std::vector<uint32_t> expect;
		for (int y = 0; y < 15; y++) {
			std::string row;
			for (int x = 0; x < 20; x++) {
				// Over 20 columns x * 7 takes each remainder modulo 20 once, and the 15 rows shift
				// it through all multiples of 20 below 300. Each key is thus used exactly once,
				// out of order.
				int i = (y * 20 + x * 7) % ncolors;
				row += keys[(size_t)i];
				expect.push_back((uint32_t)(i & 0xff) << 24 |
						 (uint32_t)(i >> 8) << 16 | 0x5a00);
			}
			rows.push_back(row);
		}
		ImagePtr img = load_xpm(xpm("20 15 300 2", colors, rows));
		EXPECT_EQ(rgba_of(img.get()), expect);
	}
}

// Keys longer than the key field compare by their first nine characters.
TEST(Xpm, WideKeysAreCutToNineCharacters)
{
	// k0 and p0 agree in their first nine characters, as do k1 and p1, and differ only in the last
	// two. The two pairs are told apart by the first character. The reader must still advance by
	// all 12 characters for each pixel, or the second pixel would start in the wrong place.
	const std::string k0 = std::string(10, ' ') + "XY";
	const std::string k1 = "." + std::string(9, ' ') + "XY";
	const std::string p0 = std::string(10, ' ') + "QQ";
	const std::string p1 = "." + std::string(9, ' ') + "ZZ";
	ImagePtr img =
	    load_xpm(xpm("3 1 2 12", {"\"" + k0 + " c #111111\",", "\"" + k1 + " c #222222\","},
			 {p1 + p0 + k1}));
	EXPECT_EQ(rgba_of(img.get()), (std::vector<uint32_t>{0x22222200, 0x11111100, 0x22222200}));
}

TEST(Xpm, MissingPixelsStayTransparent)
{
	ImagePtr img = load_xpm(xpm("3 3 1 1", {"\"  c #FFFFFF\","}, {"   ", " "}));
	// The first row gives three pixels and the short second row one. The other five, including the
	// whole absent third row, keep the transparent value 0xff.
	EXPECT_EQ(rgba_of(img.get()),
		  (std::vector<uint32_t>{0xffffff00, 0xffffff00, 0xffffff00, 0xffffff00, 0xff, 0xff,
					 0xff, 0xff, 0xff}));
}

TEST(Xpm, DetectorReadsTheFirstLine)
{
	const std::pair<std::string, bool> cases[] = {
	    {"/* XPM */\n", true}, {"/* XPM */", true}, {"/* XPM", false},
	    {"/*XPM */\n", false}, {"", false},
	};
	for (const auto &[text, is] : cases) {
		EXPECT_EQ(s_image_xpm_is(write_file("sig.xpm", text).c_str()) == 0, is) << text;
	}
}

TEST(XpmDeathTest, NoHeader)
{
	std::string p =
	    write_file("noheader.xpm", std::string("/* XPM */\nstatic char *x[] = {\n};\n"));
	EXPECT_EXIT(die_loading(p), testing::ExitedWithCode(1),
		    "FATAL : CLIENT :: Not enough memory");
}

// ---- dispatch ----

TEST(ImageDispatch, ContentDecidesNotTheName)
{
	// All three files hold the same two pixels under an extension belonging to another format, so
	// one expected vector serves them all and a choice made by name would fail.
	const std::vector<uint32_t> expect = {0x0a141e00, 0x28323c00};
	std::string png =
	    write_file("picture.gif", png_build(png_rgb(2, 1, 2, 8, {{10, 20, 30, 40, 50, 60}})));
	std::string x = write_file(
	    "picture.png", xpm("2 1 2 1", {"\"  c #0A141E\",", "\". c #28323C\","}, {" ."}));
	GifFile gif;
	gif.global_map = {{10, 20, 30}, {40, 50, 60}};
	gif.frames = {gif_frame(2, 1, 2, {0, 1})};
	std::string g = write_file("picture.xpm", gif_build(gif));

	// The record returned by load lives until the end of the statement, which is long enough
	// because rgba_of copies the pixels.
	EXPECT_EQ(rgba_of(load(png).get()), expect);
	EXPECT_EQ(rgba_of(load(x).get()), expect);
	ImagePtr img = load(g);
	ASSERT_EQ(img->frames->count, 1);
	EXPECT_EQ(rgba_of(frame_of(img, 0)), expect);
}

TEST(ImageDispatchDeathTest, UnreadableAndUnknownFiles)
{
	// The expected text is the one s_image_png_is logs for a missing file, so the failure comes
	// from a detector, before any loader is chosen.
	std::string missing = temp_dir() + "/no_such_file.png";
	EXPECT_EXIT(die_loading(missing), testing::ExitedWithCode(1),
		    "FATAL : CLIENT :: Could not open file \\(" + re_escape(missing) +
			"\\) for reading");
	std::string unknown = write_file("unknown.bin", std::string("BM this is no image"));
	EXPECT_EXIT(die_loading(unknown), testing::ExitedWithCode(1),
		    "FATAL : Unknown image format \\(" + re_escape(unknown) + "\\)");
	std::string empty = write_file("empty.bin", std::string());
	EXPECT_EXIT(die_loading(empty), testing::ExitedWithCode(1),
		    "FATAL : Unknown image format \\(" + re_escape(empty) + "\\)");
}

// Files written by another encoder, with its own decoding of them beside:
//   convert -seed 7 -size 64x48 plasma:fractal -colors 256 +dither plasma.gif
//   convert plasma.gif -interlace GIF plasma_interlaced.gif
//   convert plasma.gif plasma.ppm
TEST(Gif, DecodesFilesOfAnotherEncoder)
{
	FILE *fp = fopen(QUILM_TEST_DATA "/plasma.ppm", "rb");
	ASSERT_NE(fp, nullptr);
	int w = 0, h = 0, maxval = 0;
	ASSERT_EQ(fscanf(fp, "P6 %d %d %d", &w, &h, &maxval), 3);
	// Exactly one whitespace byte separates the maximum value from the binary samples, and fscanf
	// leaves it unread. Without this call every sample would be shifted by one byte.
	fgetc(fp);
	// Three bytes a pixel assumes a maximum value below 256; a larger one would mean two bytes for
	// each sample.
	std::vector<uint8_t> rgb((size_t)(w * h * 3));
	ASSERT_EQ(fread(rgb.data(), 1, rgb.size(), fp), rgb.size());
	fclose(fp);
	std::vector<uint32_t> expect;
	for (size_t i = 0; i < rgb.size(); i += 3) {
		expect.push_back(pixel({rgb[i], rgb[i + 1], rgb[i + 2]}));
	}
	for (const char *name : {"/plasma.gif", "/plasma_interlaced.gif"}) {
		ImagePtr img = load(std::string(QUILM_TEST_DATA) + name);
		ASSERT_EQ(img->frames->count, 1) << name;
		s_image_t *f = frame_of(img, 0);
		EXPECT_EQ(f->w, w);
		EXPECT_EQ(f->h, h);
		EXPECT_EQ(rgba_of(f), expect) << name;
	}
}

TEST(ImageDispatchDeathTest, DetectorsAndLoadersOfMissingFiles)
{
	const std::string missing = temp_dir() + "/missing.img";
	const std::string path = re_escape(missing);
	// The patterns follow the logged texts letter for letter, and the wording differs between the
	// formats, so a message changed in a loader has to be changed here too.
	const std::pair<int (*)(const char *), std::string> detectors[] = {
	    {s_image_png_is,
	     "FATAL : CLIENT :: Could not open file \\(" + path + "\\) for reading"},
	    {s_image_xpm_is,
	     "FATAL : CLIENT :: Coult not open file \\(" + path + "\\) for reading"},
	    {s_image_gif_is, "FATAL : Could not open file " + path},
	};
	for (const auto &[detect, message] : detectors) {
		// Detectors take only a path, so die_loading cannot run them and the log is redirected in
		// the statement itself.
		EXPECT_EXIT(
		    {
			    log_to_stderr();
			    detect(missing.c_str());
		    },
		    testing::ExitedWithCode(1), message);
	}
	// Calling the loaders directly skips the detectors, which would otherwise end the process
	// first, and so reaches each loader's own check that the file opened.
	const std::pair<int (*)(const char *, s_image_t *), std::string> loaders[] = {
	    {s_image_png, "FATAL : Could not open file " + path},
	    {s_image_xpm, "FATAL : CLIENT :: Coult not open file \\(" + path + "\\) for reading"},
	    {s_image_gif, "FATAL : Could not open file " + path},
	};
	for (const auto &[loader, message] : loaders) {
		EXPECT_EXIT(die_loading(missing, loader), testing::ExitedWithCode(1), message);
	}
}

/*
 * Converts 5-6-5 screen pictures to and from 8-bit RGB PNG files with libpng's simplified API, and
 * compares a picture with a stored reference. Both public comparisons go through compare(), where
 * an empty message means a match; they differ in whether images are written on a mismatch.
 * Differing pixels are counted per loose area or as strict ones, and a single strict one is enough
 * to fail.
 */
#include "tests/support/screen_image.h"

#include <cstdlib>
#include <png.h>
#include <sstream>

void rgb565_unpack(uint16_t p, uint8_t *r, uint8_t *g, uint8_t *b)
{
	int r5 = (p >> 11) & 0x1f;
	int g6 = (p >> 5) & 0x3f;
	int b5 = p & 0x1f;
	*r = (uint8_t)(r5 << 3 | r5 >> 2);
	*g = (uint8_t)(g6 << 2 | g6 >> 4);
	*b = (uint8_t)(b5 << 3 | b5 >> 2);
}

uint16_t rgb565_pack(uint8_t r, uint8_t g, uint8_t b)
{
	return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

bool screen_png_write(const std::string &path, const ScreenImage &img, int scale)
{
	if (scale < 1) {
		scale = 1;
	}
	png_image out = {};
	out.version = PNG_IMAGE_VERSION;
	out.width = (png_uint_32)(img.w * scale);
	out.height = (png_uint_32)(img.h * scale);
	out.format = PNG_FORMAT_RGB;
	std::vector<uint8_t> rgb((size_t)out.width * out.height * 3);
	for (int y = 0; y < (int)out.height; y++) {
		for (int x = 0; x < (int)out.width; x++) {
			uint8_t *d = &rgb[((size_t)y * out.width + (size_t)x) * 3];
			// Integer division repeats each source pixel as a block: at scale 3, output columns 0
			// to 2 all read column 0.
			rgb565_unpack(
			    img.pixels[(size_t)(y / scale) * (size_t)img.w + (size_t)(x / scale)],
			    &d[0], &d[1], &d[2]);
		}
	}
	return png_image_write_to_file(&out, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool screen_png_read(const std::string &path, ScreenImage *img)
{
	png_image in = {};
	in.version = PNG_IMAGE_VERSION;
	if (png_image_begin_read_from_file(&in, path.c_str()) == 0) {
		return false;
	}
	// Set after the header is read, which fills in the file's own format; libpng then converts to
	// RGB. PNG_IMAGE_SIZE depends on it, so it must come before the buffer.
	in.format = PNG_FORMAT_RGB;
	std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(in));
	if (png_image_finish_read(&in, nullptr, rgb.data(), 0, nullptr) == 0) {
		png_image_free(&in);
		return false;
	}
	// *img is first touched here, so a failed read leaves the caller's picture as it was.
	img->w = (int)in.width;
	img->h = (int)in.height;
	img->pixels.resize((size_t)img->w * (size_t)img->h);
	for (size_t i = 0; i < img->pixels.size(); i++) {
		img->pixels[i] = rgb565_pack(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
	}
	return true;
}

static bool inside(const s_rect_t &r, int x, int y)
{
	return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

static std::string compare(const std::string &path, const ScreenImage &actual,
			   const std::vector<LooseArea> &loose, bool report)
{
	// Drops the last four characters, so "ref/a.png" gives "ref/a"; a path of four or fewer is
	// kept whole.
	std::string stem = path.substr(0, path.size() - (path.size() > 4 ? 4 : 0));
	ScreenImage ref;
	std::ostringstream msg;
	bool same_size = false;
	if (!screen_png_read(path, &ref)) {
		msg << "no reference image " << path;
	} else if (ref.w != actual.w || ref.h != actual.h) {
		msg << "size " << actual.w << "x" << actual.h << " against " << ref.w << "x"
		    << ref.h;
	} else {
		same_size = true;
	}

	// The copy supplies the size; with equal sizes every pixel is overwritten below.
	ScreenImage diff = actual;
	int strict_bad = 0;
	std::vector<int> loose_bad(loose.size(), 0);
	if (same_size) {
		for (int y = 0; y < actual.h; y++) {
			for (int x = 0; x < actual.w; x++) {
				size_t i = (size_t)y * (size_t)actual.w + (size_t)x;
				bool bad = actual.pixels[i] != ref.pixels[i];
				// Differences show red on a dimmed copy of the actual image.
				uint8_t r, g, b;
				rgb565_unpack(actual.pixels[i], &r, &g, &b);
				// 0xf800 is full red in 5-6-5. Dimmed channels reach 85 at most, so they can't be
				// mistaken for it.
				diff.pixels[i] = bad ? 0xf800 : rgb565_pack(r / 3, g / 3, b / 3);
				if (!bad) {
					continue;
				}
				// Where areas overlap, the first in the list takes the pixel, so it is counted
				// once.
				size_t k = 0;
				for (; k < loose.size(); k++) {
					if (inside(loose[k].rect, x, y)) {
						loose_bad[k]++;
						break;
					}
				}
				if (k == loose.size()) {
					strict_bad++;
				}
			}
		}
		if (strict_bad > 0) {
			msg << strict_bad << " pixels differ outside the text areas";
		}
		for (size_t k = 0; k < loose.size(); k++) {
			const s_rect_t &r = loose[k].rect;
			// The share is taken of the whole rectangle: 5 bad pixels in 20x10 give 0.025, which
			// passes a max_share of 0.03 but not 0.02. An empty rectangle gives 0 instead of a
			// division by zero.
			double share =
			    r.w > 0 && r.h > 0 ? (double)loose_bad[k] / (r.w * r.h) : 0.0;
			if (share > loose[k].max_share) {
				msg << (msg.tellp() > 0 ? "; " : "") << loose_bad[k]
				    << " pixels differ in text area " << r.x << "," << r.y << " "
				    << r.w << "x" << r.h;
			}
		}
	}
	std::string text = msg.str();
	if (!text.empty() && report) {
		screen_png_write(stem + ".actual.png", actual);
		// With different sizes, or no reference, no difference image was worked out.
		if (same_size) {
			screen_png_write(stem + ".diff.png", diff);
		}
		text += " (see " + stem + ".actual.png)";
	}
	return text;
}

std::string screen_compare(const std::string &path, const ScreenImage &actual,
			   const std::vector<LooseArea> &loose)
{
	const char *update = getenv("QUILM_UPDATE_REFS");
	// Update mode returns before any comparison, so the old reference is neither read nor needed.
	if (update != nullptr && update[0] != '\0') {
		return screen_png_write(path, actual) ? "" : "cannot write " + path;
	}
	return compare(path, actual, loose, true);
}

// Ignores QUILM_UPDATE_REFS, so polling with it never replaces a reference.
std::string screen_compare_quiet(const std::string &path, const ScreenImage &actual,
				 const std::vector<LooseArea> &loose)
{
	return compare(path, actual, loose, false);
}

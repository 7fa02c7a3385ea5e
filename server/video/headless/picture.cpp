// Screen pictures of the headless driver: writers, the PNG reader, the hash
// and the comparison with an expected picture.
#include "server/video/headless/picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <strings.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "server/startdir.h"

namespace
{

bool ends_with(const char *s, const char *suffix)
{
	size_t n = strlen(s), k = strlen(suffix);
	// The name must be longer than the suffix, so "a.PNG" matches but a bare ".png" does not.
	return n > k && strcasecmp(s + n - k, suffix) == 0;
}

// Shifting leaves the low bits zero, so white (0xFFFF) becomes 248, 252, 248 rather than 255. The
// reader's right shifts by 3, 2 and 3 undo this exactly.
void unpack(uint16_t p, int *r, int *g, int *b)
{
	*r = (p >> 11) << 3;
	*g = ((p >> 5) & 0x3F) << 2;
	*b = (p & 0x1F) << 3;
}

int write_pnm(FILE *f, const uint16_t *pixels, int w, int h)
{
	fprintf(f, "P3\n%d %d\n255\n", w, h);
	for (int i = 0; i < w * h; i++) {
		int r, g, b;
		unpack(pixels[i], &r, &g, &b);
		fprintf(f, "%d\n%d\n%d\n", r, g, b);
	}
	// This sees only errors met so far; text still in the stream's buffer is checked by the
	// caller's fclose.
	return ferror(f) ? -1 : 0;
}

// libpng requires an error handler not to return, so this jumps back to the setjmp of the running
// reader or writer, which cleans up and returns -1.
void png_error_quiet(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

void png_warning_quiet(png_structp, png_const_charp)
{
}

int write_png(FILE *f, const uint16_t *pixels, int w, int h)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_quiet,
						  png_warning_quiet);
	if (png == nullptr) {
		return -1;
	}
	png_infop info = png_create_info_struct(png);
	// One row buffer of three bytes per pixel serves the whole picture. It is allocated before the
	// setjmp so that the error path can free it.
	uint8_t *row = (uint8_t *)s_malloc((size_t)w * 3);
	// setjmp returns 0 at first; a later libpng error comes back here with a nonzero value.
	if (info == nullptr || setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, info ? &info : nullptr);
		s_free(row);
		return -1;
	}
	png_init_io(png, f);
	png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
		     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			int r, g, b;
			unpack(pixels[y * w + x], &r, &g, &b);
			row[x * 3] = (uint8_t)r;
			row[x * 3 + 1] = (uint8_t)g;
			row[x * 3 + 2] = (uint8_t)b;
		}
		png_write_row(png, row);
	}
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	s_free(row);
	return ferror(f) ? -1 : 0;
}

} // namespace

int s_video_headless_picture_kind(const char *path)
{
	if (ends_with(path, ".png")) {
		return PICTURE_PNG;
	}
	return ends_with(path, ".pnm") ? PICTURE_PNM : PICTURE_OTHER;
}

int s_video_headless_picture_write(const char *path, const uint16_t *pixels, int w, int h)
{
	int fd = s_server_startdir_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (fd < 0) {
		return -1;
	}
	FILE *f = fdopen(fd, "wb");
	// Until fdopen succeeds the descriptor has to be closed by hand; afterwards fclose closes it
	// with the stream.
	if (f == nullptr) {
		close(fd);
		return -1;
	}
	int rc = s_video_headless_picture_kind(path) == PICTURE_PNG ? write_png(f, pixels, w, h)
								    : write_pnm(f, pixels, w, h);
	// Buffered data may reach the disk only now, so a failed close turns a successful write into
	// -1.
	if (fclose(f) != 0) {
		rc = -1;
	}
	return rc;
}

int s_video_headless_picture_read(const char *path, std::vector<uint16_t> *pixels, int *w, int *h,
				  std::string *error)
{
	FILE *f = s_server_startdir_fopen(path, "rb");
	if (f == nullptr) {
		*error = std::string("cannot read ") + path + ": " + strerror(errno);
		return -1;
	}
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_quiet,
						 png_warning_quiet);
	png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
	// Everything a libpng error jumps over lives from before the jump point.
	std::vector<uint16_t> out;
	std::vector<png_bytep> rows;
	std::vector<uint8_t> all;
	if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
		png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
		fclose(f);
		*error = std::string(path) + " is not a PNG picture Quilm can read";
		return -1;
	}
	png_init_io(png, f);
	png_read_info(png, info);
	// Whatever the file's layout, read it as 8-bit RGB.
	png_set_expand(png);
	png_set_strip_16(png);
	png_set_strip_alpha(png);
	png_set_gray_to_rgb(png);
	png_set_interlace_handling(png);
	// Applies the conversions chosen above to info, so that the row size asked for below is that
	// of the converted rows, not of the file's own layout.
	png_read_update_info(png, info);
	int width = (int)png_get_image_width(png, info);
	int height = (int)png_get_image_height(png, info);
	size_t rowbytes = png_get_rowbytes(png, info);
	out.resize((size_t)width * height);
	rows.resize(height);
	all.resize((size_t)height * rowbytes);
	for (int y = 0; y < height; y++) {
		// The row pointers point into all, which must not be resized from here on.
		rows[y] = all.data() + (size_t)y * rowbytes;
	}
	png_read_image(png, rows.data());
	for (int y = 0; y < height; y++) {
		const uint8_t *in = rows[y];
		for (int x = 0; x < width; x++) {
			// Pure red (255, 0, 0) gives 31 << 11, or 0xF800. Red 248 gives the same, so slightly
			// different colours can compare as equal.
			out[(size_t)y * width + x] =
			    (uint16_t)((in[x * 3] >> 3) << 11 | (in[x * 3 + 1] >> 2) << 5 |
				       in[x * 3 + 2] >> 3);
		}
	}
	png_destroy_read_struct(&png, &info, nullptr);
	fclose(f);
	*pixels = std::move(out);
	*w = width;
	*h = height;
	return 0;
}

uint64_t s_video_headless_picture_hash(const uint16_t *pixels, int count)
{
	// With a count of 0 this starting value is the result. Only the pixels are hashed, not the
	// width or height.
	uint64_t h = 0xcbf29ce484222325ull;
	for (int i = 0; i < count; i++) {
		// Byte by byte, low byte first, so the hash is the same on any host.
		for (int shift = 0; shift < 16; shift += 8) {
			h ^= (uint8_t)(pixels[i] >> shift);
			h *= 0x100000001b3ull;
		}
	}
	return h;
}

int s_video_headless_picture_expect(const char *path, const uint16_t *screen, int sw, int sh,
				    s_rect_t area, bool update, std::string *report)
{
	// A script's expect line without numbers leaves the area zeroed and so lands here.
	if (area.w <= 0 || area.h <= 0) {
		area = {0, 0, sw, sh};
	}
	// An area may end exactly at the edge: on a 320 pixel wide screen, x 300 with width 20 passes
	// and width 21 does not.
	if (area.x < 0 || area.y < 0 || area.x + area.w > sw || area.y + area.h > sh) {
		*report = "the area lies outside the screen";
		return -1;
	}
	std::vector<uint16_t> actual((size_t)area.w * area.h);
	for (int y = 0; y < area.h; y++) {
		// The source advances by the screen's width and the copy by the area's. For an area at 10,
		// 20 on a 320 pixel wide screen, the first row starts at pixel 6410.
		memcpy(&actual[(size_t)y * area.w], screen + (size_t)(area.y + y) * sw + area.x,
		       (size_t)area.w * sizeof(uint16_t));
	}
	if (update) {
		if (s_video_headless_picture_write(path, actual.data(), area.w, area.h) != 0) {
			*report = std::string("cannot write ") + path + ": " + strerror(errno);
			return -1;
		}
		return 0;
	}
	std::vector<uint16_t> expected;
	int w = 0, h = 0;
	if (s_video_headless_picture_read(path, &expected, &w, &h, report) != 0) {
		return -1;
	}
	// The loop below indexes both pictures by the same count, so the sizes must match first.
	if (w != area.w || h != area.h) {
		*report = std::string(path) + " is " + std::to_string(w) + "x" + std::to_string(h) +
			  ", the area " + std::to_string(area.w) + "x" + std::to_string(area.h);
		return -1;
	}
	long differ = 0;
	std::vector<uint16_t> diff(actual.size());
	for (size_t i = 0; i < actual.size(); i++) {
		if (actual[i] != expected[i]) {
			differ++;
			// Full red cannot be mistaken for a dimmed pixel, whose red is at most 7 of 31.
			diff[i] = 0xF800;
		} else {
			// A quarter of the brightness keeps the picture's shapes.
			uint16_t p = actual[i];
			// Each channel is shifted on its own so that no bits spill into its neighbour: 0xFFFF
			// becomes 7, 15, 7, or 0x39E7.
			diff[i] = (uint16_t)(((p >> 11) >> 2) << 11 |
					     (((p >> 5) & 0x3F) >> 2) << 5 | ((p & 0x1F) >> 2));
		}
	}
	if (differ == 0) {
		return 0;
	}
	std::string base(path);
	// The path must end in a four-character suffix, which the script parser ensures; "menu.png"
	// leads to "menu.actual.png" and "menu.diff.png".
	base.resize(base.size() - 4); // ".png"
	std::string actual_path = base + ".actual.png", diff_path = base + ".diff.png";
	*report = std::to_string(differ) + " pixels differ from " + path;
	// A failure here only changes the report; the result is still 1, because the pictures do
	// differ.
	if (s_video_headless_picture_write(actual_path.c_str(), actual.data(), area.w, area.h) !=
		0 ||
	    s_video_headless_picture_write(diff_path.c_str(), diff.data(), area.w, area.h) != 0) {
		*report += " (and the actual and difference pictures cannot be written)";
	} else {
		*report += "; see " + actual_path + " and " + diff_path;
	}
	return 1;
}

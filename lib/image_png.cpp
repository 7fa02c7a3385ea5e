#include "lib/image_png.h"

#include <csetjmp>
#include <png.h>
#include "lib/alloc.h"
#include "lib/debug.h"

namespace
{

#define S_PNG_FAIL(load, level, ...)                                                               \
	do {                                                                                       \
		S_IMAGE_LOAD_FAIL(load, level, __VA_ARGS__);                                       \
		goto out;                                                                          \
	} while (0)

// Quiet loads keep libpng's own messages off the output too.
void s_image_png_silent_error(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

void s_image_png_silent_warning(png_structp, png_const_charp)
{
}

void s_image_png_palette(uint32_t table[256], png_structp png, png_infop info)
{
	png_colorp palette = NULL;
	int n = 0;
	png_get_PLTE(png, info, &palette, &n);
	for (int i = 0; i < n && i < 256; i++) {
		table[i] = (uint32_t)palette[i].red << 24 | (uint32_t)palette[i].green << 16 |
			   (uint32_t)palette[i].blue << 8;
	}
}

void s_image_png_convert_row(uint32_t *out, const png_byte *p, int w, int color_type,
			     const uint32_t table[256])
{
	switch (color_type) {
	case PNG_COLOR_TYPE_RGB_ALPHA:
		for (int x = 0; x < w; x++, p += 4) {
			out[x] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 |
				 (uint32_t)(255 - p[3]);
		}
		break;
	case PNG_COLOR_TYPE_RGB:
		for (int x = 0; x < w; x++, p += 3) {
			out[x] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8;
		}
		break;
	default:
		for (int x = 0; x < w; x++) {
			out[x] = table[p[x]];
		}
		break;
	}
}

bool s_image_png_supported(int color_type)
{
	return color_type == PNG_COLOR_TYPE_RGB_ALPHA || color_type == PNG_COLOR_TYPE_RGB ||
	       color_type == PNG_COLOR_TYPE_PALETTE;
}

} // namespace

int s_image_png_is(const char *path)
{
	FILE *fp = fopen(path, "rb");
	if (fp == NULL) {
		debugf(DEBUG_FATAL | DEBUG_CLIENT, "Could not open file (%s) for reading", path);
		return -1;
	}
	png_byte sig[8];
	// A file shorter than the signature is no PNG.
	int r = 1;
	if (fread(sig, 1, 8, fp) == 8) {
		r = png_sig_cmp(sig, 0, 8);
	}
	fclose(fp);
	return r;
}

// Everything that libpng's error return can skip over lives in volatile or
// heap storage so that it is still right after the jump.
int s_image_png_stream(FILE *fp, s_image_t *img, const s_image_load_t *load)
{
	volatile int ret = -1;
	png_byte sig[8];
	png_structp png = NULL;
	png_infop info = NULL;
	png_bytep *volatile rows = NULL;
	volatile png_uint_32 nrows = 0;
	png_uint_32 width, height;
	int color_type, passes;
	size_t rowbytes;
	uint32_t table[256] = {0};

	if (fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
		S_PNG_FAIL(load, DEBUG_FATAL, "File is not a PNG file %s", load->path);
	}
	// The running library's own version: it refuses any other.
	png = load->fatal
		  ? png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL)
		  : png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, s_image_png_silent_error,
					   s_image_png_silent_warning);
	if (png == NULL) {
		S_PNG_FAIL(load, DEBUG_FATAL, "png_create_read_struct failed");
	}
	info = png_create_info_struct(png);
	if (info == NULL) {
		S_PNG_FAIL(load, DEBUG_FATAL, "png_create_info_struct failed");
	}

	if (setjmp(png_jmpbuf(png))) {
		S_PNG_FAIL(load, DEBUG_FATAL, "setjmp failed");
	}
	png_init_io(png, fp);
	png_set_sig_bytes(png, 8);
	png_read_info(png, info);
	width = png_get_image_width(png, info);
	height = png_get_image_height(png, info);
	if (load->max_pixels != 0 && (uint64_t)width * (uint64_t)height > load->max_pixels) {
		S_PNG_FAIL(load, DEBUG_FATAL, "Not enough memory");
	}
	// Packed palettes and 16-bit samples arrive as one byte per sample.
	png_set_packing(png);
	png_set_strip_16(png);
	passes = png_set_interlace_handling(png);
	png_read_update_info(png, info);
	color_type = png_get_color_type(png, info);
	rowbytes = png_get_rowbytes(png, info);

	if (setjmp(png_jmpbuf(png))) {
		S_PNG_FAIL(load, DEBUG_FATAL, "Error during read_image");
	}
	if (passes == 1 && s_image_png_supported(color_type)) {
		// One pass: each row is converted as soon as it is read.
		if (color_type == PNG_COLOR_TYPE_PALETTE) {
			s_image_png_palette(table, png, info);
		}
		img->w = (int)width;
		img->h = (int)height;
		img->rgba =
		    (uint32_t *)s_calloc((size_t)width * sizeof(uint32_t), (size_t)height + 1);
		rows = (png_bytep *)s_calloc(1, sizeof(png_bytep));
		rows[0] = (png_bytep)s_malloc(rowbytes);
		nrows = 1;
		for (png_uint_32 y = 0; y < height; y++) {
			png_read_row(png, rows[0], NULL);
			s_image_png_convert_row(img->rgba + (size_t)y * width, rows[0], (int)width,
						color_type, table);
		}
		ret = 0;
		goto out;
	}

	rows = (png_bytep *)s_calloc((size_t)height + 1, sizeof(png_bytep));
	for (png_uint_32 y = 0; y < height; y++) {
		rows[y] = (png_bytep)s_malloc(rowbytes);
		nrows = y + 1;
	}
	png_read_image(png, rows);
	if (!s_image_png_supported(color_type)) {
		S_PNG_FAIL(load, DEBUG_FATAL, "Unknown color_type : %d (%s)", color_type,
			   load->path);
	}
	if (color_type == PNG_COLOR_TYPE_PALETTE) {
		s_image_png_palette(table, png, info);
	}
	img->w = (int)width;
	img->h = (int)height;
	img->rgba = (uint32_t *)s_calloc((size_t)width * sizeof(uint32_t), (size_t)height + 1);
	for (png_uint_32 y = 0; y < height; y++) {
		s_image_png_convert_row(img->rgba + (size_t)y * width, rows[y], (int)width,
					color_type, table);
	}
	ret = 0;
out:
	if (rows != NULL) {
		for (png_uint_32 y = 0; y < nrows; y++) {
			s_free(rows[y]);
		}
		s_free(rows);
	}
	if (png != NULL) {
		png_destroy_read_struct(&png, info != NULL ? &info : NULL, NULL);
	}
	return ret;
}

int s_image_png(const char *path, s_image_t *img)
{
	FILE *fp = fopen(path, "rb");
	if (fp == NULL) {
		debugf(DEBUG_FATAL, "Could not open file %s", path);
		return -1;
	}
	s_image_load_t load = {path, 1, 0};
	int r = s_image_png_stream(fp, img, &load);
	fclose(fp);
	return r;
}

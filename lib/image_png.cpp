#include "lib/image_png.h"

#include <csetjmp>
#include <png.h>
#include "lib/alloc.h"
#include "lib/debug.h"

namespace
{

#define S_PNG_FAIL(load, level, ...)                    \
	do {                                            \
		if ((load)->fatal) {                    \
			debugf((level), __VA_ARGS__);   \
		}                                       \
		goto out;                               \
	} while (0)

// Quiet loads keep libpng's own messages off the output too.
void s_image_png_silent_error(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

void s_image_png_silent_warning(png_structp, png_const_charp)
{
}

void s_image_png_convert(s_image_t *img, png_bytep *rows, int color_type, png_colorp palette, int npalette)
{
	uint32_t table[256] = {0};
	if (color_type == PNG_COLOR_TYPE_PALETTE) {
		for (int i = 0; i < npalette && i < 256; i++) {
			table[i] = (uint32_t)palette[i].red << 24 | (uint32_t)palette[i].green << 16 |
				   (uint32_t)palette[i].blue << 8;
		}
	}
	for (int y = 0; y < img->h; y++) {
		const png_byte *p = rows[y];
		uint32_t *out = img->rgba + (size_t)y * (size_t)img->w;
		switch (color_type) {
		case PNG_COLOR_TYPE_RGB_ALPHA:
			for (int x = 0; x < img->w; x++, p += 4) {
				out[x] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 |
					 (uint32_t)(255 - p[3]);
			}
			break;
		case PNG_COLOR_TYPE_RGB:
			for (int x = 0; x < img->w; x++, p += 3) {
				out[x] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8;
			}
			break;
		default:
			for (int x = 0; x < img->w; x++) {
				out[x] = table[p[x]];
			}
			break;
		}
	}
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
	volatile png_uint_32 height = 0;
	png_uint_32 width;
	int color_type;
	size_t rowbytes;
	png_colorp palette = NULL;
	int npalette = 0;

	if (fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
		S_PNG_FAIL(load, DEBUG_FATAL, "File is not a PNG file %s", load->path);
	}
	// The running library's own version: it refuses any other.
	png = load->fatal ? png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL)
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
	if (load->max_pixels != 0 &&
	    (uint64_t)width * (uint64_t)png_get_image_height(png, info) > load->max_pixels) {
		S_PNG_FAIL(load, DEBUG_FATAL, "Not enough memory");
	}
	// Packed palettes and 16-bit samples arrive as one byte per sample.
	png_set_packing(png);
	png_set_strip_16(png);
	png_set_interlace_handling(png);
	png_read_update_info(png, info);

	if (setjmp(png_jmpbuf(png))) {
		S_PNG_FAIL(load, DEBUG_FATAL, "Error during read_image");
	}
	rowbytes = png_get_rowbytes(png, info);
	rows = (png_bytep *)s_calloc(png_get_image_height(png, info) + 1, sizeof(png_bytep));
	height = png_get_image_height(png, info);
	for (png_uint_32 y = 0; y < height; y++) {
		rows[y] = (png_bytep)s_malloc(rowbytes);
	}
	png_read_image(png, rows);

	color_type = png_get_color_type(png, info);
	if (color_type != PNG_COLOR_TYPE_RGB_ALPHA && color_type != PNG_COLOR_TYPE_RGB &&
	    color_type != PNG_COLOR_TYPE_PALETTE) {
		S_PNG_FAIL(load, DEBUG_FATAL, "Unknown color_type : %d (%s)", color_type, load->path);
	}
	if (color_type == PNG_COLOR_TYPE_PALETTE) {
		png_get_PLTE(png, info, &palette, &npalette);
	}
	img->w = (int)width;
	img->h = (int)height;
	img->rgba = (uint32_t *)s_calloc((size_t)width * height + 1, sizeof(uint32_t));
	s_image_png_convert(img, rows, color_type, palette, npalette);
	ret = 0;
out:
	if (rows != NULL) {
		for (png_uint_32 y = 0; y < height; y++) {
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

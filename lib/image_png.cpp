#include "lib/image_png.h"

#include <csetjmp>
#include <png.h>
#include "lib/alloc.h"
#include "lib/debug.h"

namespace
{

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

// The image's shape once the transforms are set: what the row readers need.
struct png_layout {
	png_uint_32 width;
	png_uint_32 height;
	int color_type;
	int passes;
	size_t rowbytes;
};

// Checks the signature and makes libpng's read and info structures.
bool open_reader(FILE *fp, const s_image_load_t *load, png_structp *png, png_infop *info)
{
	png_byte sig[8];
	if (fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "File is not a PNG file %s", load->path);
		return false;
	}
	// The running library's own version: it refuses any other.
	*png = load->fatal
		   ? png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL)
		   : png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, s_image_png_silent_error,
					    s_image_png_silent_warning);
	if (*png == NULL) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "png_create_read_struct failed");
		return false;
	}
	*info = png_create_info_struct(*png);
	if (*info == NULL) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "png_create_info_struct failed");
		return false;
	}
	return true;
}

// Reads the header, bounds the size and sets the transforms to one byte per sample.
// Each step that calls libpng sets its own error return: a jump may only land in a
// live frame.
bool read_layout(png_structp png, png_infop info, FILE *fp, const s_image_load_t *load,
		 png_layout *out)
{
	if (setjmp(png_jmpbuf(png))) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "setjmp failed");
		return false;
	}
	png_init_io(png, fp);
	png_set_sig_bytes(png, 8);
	png_read_info(png, info);
	out->width = png_get_image_width(png, info);
	out->height = png_get_image_height(png, info);
	if (load->max_pixels != 0 &&
	    (uint64_t)out->width * (uint64_t)out->height > load->max_pixels) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "Not enough memory");
		return false;
	}
	// Packed palettes and 16-bit samples arrive as one byte per sample.
	png_set_packing(png);
	png_set_strip_16(png);
	out->passes = png_set_interlace_handling(png);
	png_read_update_info(png, info);
	out->color_type = png_get_color_type(png, info);
	out->rowbytes = png_get_rowbytes(png, info);
	return true;
}

// Row buffers that outlive an error return: their fields are volatile, as
// the jump may land after they changed.
struct png_rows {
	png_bytep *volatile rows = NULL;
	volatile png_uint_32 n = 0;
};

// Makes n row buffers of rowbytes each.
void rows_alloc(png_rows *r, png_uint_32 n, size_t rowbytes)
{
	r->rows = (png_bytep *)s_calloc((size_t)n + 1, sizeof(png_bytep));
	for (png_uint_32 y = 0; y < n; y++) {
		r->rows[y] = (png_bytep)s_malloc(rowbytes);
		r->n = y + 1;
	}
}

// Frees the row buffers made so far and their table.
void rows_free(png_rows *r)
{
	if (r->rows == NULL) {
		return;
	}
	for (png_uint_32 y = 0; y < r->n; y++) {
		s_free(r->rows[y]);
	}
	s_free(r->rows);
}

// Sizes the image for its pixels, with one spare row.
void alloc_pixels(s_image_t *img, const png_layout &l)
{
	img->w = (int)l.width;
	img->h = (int)l.height;
	img->rgba = (uint32_t *)s_calloc((size_t)l.width * sizeof(uint32_t), (size_t)l.height + 1);
}

// Reads a single-pass image one row at a time, converting each as soon as it is read.
void read_row_by_row(png_structp png, png_infop info, s_image_t *img, const png_layout &l,
		     png_rows *r, uint32_t table[256])
{
	if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
		s_image_png_palette(table, png, info);
	}
	alloc_pixels(img, l);
	rows_alloc(r, 1, l.rowbytes);
	for (png_uint_32 y = 0; y < l.height; y++) {
		png_read_row(png, r->rows[0], NULL);
		s_image_png_convert_row(img->rgba + (size_t)y * l.width, r->rows[0], (int)l.width,
					l.color_type, table);
	}
}

// Reads the whole image at once (interlaced, or of a type refused after the
// read), then converts it; false for a type it cannot convert.
bool read_whole(png_structp png, png_infop info, s_image_t *img, const png_layout &l,
		const s_image_load_t *load, png_rows *r, uint32_t table[256])
{
	rows_alloc(r, l.height, l.rowbytes);
	png_read_image(png, r->rows);
	if (!s_image_png_supported(l.color_type)) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "Unknown color_type : %d (%s)", l.color_type,
				  load->path);
		return false;
	}
	if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
		s_image_png_palette(table, png, info);
	}
	alloc_pixels(img, l);
	for (png_uint_32 y = 0; y < l.height; y++) {
		s_image_png_convert_row(img->rgba + (size_t)y * l.width, r->rows[y], (int)l.width,
					l.color_type, table);
	}
	return true;
}

// Reads and converts the pixels; the row buffers are freed whether or not
// libpng fails on the way.
int read_pixels(png_structp png, png_infop info, s_image_t *img, const png_layout &l,
		const s_image_load_t *load)
{
	png_rows r;
	uint32_t table[256] = {0};

	if (setjmp(png_jmpbuf(png))) {
		S_IMAGE_LOAD_FAIL(load, DEBUG_FATAL, "Error during read_image");
		rows_free(&r);
		return -1;
	}
	int ret = 0;
	if (l.passes == 1 && s_image_png_supported(l.color_type)) {
		read_row_by_row(png, info, img, l, &r, table);
	} else if (!read_whole(png, info, img, l, load, &r, table)) {
		ret = -1;
	}
	rows_free(&r);
	return ret;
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

int s_image_png_stream(FILE *fp, s_image_t *img, const s_image_load_t *load)
{
	png_structp png = NULL;
	png_infop info = NULL;
	png_layout layout{};
	int ret = -1;

	if (open_reader(fp, load, &png, &info) && read_layout(png, info, fp, load, &layout)) {
		ret = read_pixels(png, info, img, layout, load);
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

/*
 * Creates and frees image records, derives what drawing needs from their pixels, and picks the
 * loader for a file. Each rgba value holds red in its top byte, then green, blue and a
 * transparency byte, where 0 is opaque and 0xff invisible. The box, alpha mask and pixbuf are
 * computed from rgba, w and h, so those must be set first and the results made again after a
 * change. A record owns its buffers and a list of frames, which are records themselves.
 */
#include "lib/image.h"

#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/draw.h"
#include "lib/image_gif.h"
#include "lib/image_png.h"
#include "lib/image_xpm.h"

int s_image_init(s_image_t **img)
{
	s_image_t *i = (s_image_t *)s_calloc(1, sizeof(s_image_t));
	s_image_frames_init(i);
	*img = i;
	return 0;
}

int s_image_uninit(s_image_t *img)
{
	if (img == NULL) {
		return 0;
	}
	s_image_free_pixbuf(img);
	s_image_free_alpha(img);
	s_image_free_rgba(img);
	s_image_frames_uninit(img);
	s_free(img);
	return 0;
}

int s_image_frames_init(s_image_t *img)
{
	img->frames = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(img->frames);
	return 0;
}

// Each frame is a full record with its own list, so freeing one goes back through s_image_uninit.
// Clearing the list pointer makes a second call do nothing; s_image_frames_init must run before
// frames are added again.
int s_image_frames_uninit(s_image_t *img)
{
	if (img->frames == NULL) {
		return 0;
	}
	while (!s_list_eol(img->frames, 0)) {
		s_image_t *frame = (s_image_t *)s_list_get(img->frames, 0);
		s_list_remove(img->frames, 0);
		s_image_uninit(frame);
	}
	s_free(img->frames);
	img->frames = NULL;
	return 0;
}

// Frees one of the image's buffers and forgets it, so that a second free or
// a later rebuild is safe.
template <typename T> static int free_buffer(T *&buffer)
{
	s_free(buffer);
	buffer = NULL;
	return 0;
}

int s_image_free_rgba(s_image_t *img)
{
	return free_buffer(img->rgba);
}

int s_image_free_alpha(s_image_t *img)
{
	return free_buffer(img->alpha);
}

int s_image_free_pixbuf(s_image_t *img)
{
	return free_buffer(img->pixbuf);
}

// A pixel counts unless its transparency is 0xff, so faint ones widen the box too. In a row of
// four with columns 1 and 2 visible, xmin ends at 1 and xmax at 2, giving x 1 and w 2.
void s_image_get_bbox(s_image_t *img)
{
	int xmin = img->w;
	int xmax = -1;
	int ymin = -1;
	int ymax = -1;
	const uint32_t *p = img->rgba;
	for (int y = 0; y < img->h; y++) {
		for (int x = 0; x < img->w; x++, p++) {
			if ((*p & 0xff) == 0xff) {
				continue;
			}
			if (ymin < 0) {
				ymin = y;
			}
			ymax = y;
			if (x < xmin) {
				xmin = x;
			}
			if (x > xmax) {
				xmax = x;
			}
		}
	}
	// Nothing visible: an empty box at the origin, which callers can size
	// copies and areas with.
	if (ymin < 0) {
		img->bbox.x = img->bbox.y = img->bbox.w = img->bbox.h = 0;
		return;
	}
	img->bbox.x = xmin;
	img->bbox.y = ymin;
	img->bbox.w = xmax - xmin + 1;
	img->bbox.h = ymax - ymin + 1;
}

int s_image_make_alpha(s_image_t *img)
{
	s_image_free_alpha(img);
	size_t n = (size_t)img->w * (size_t)img->h;
	// An empty image still asks for one byte.
	img->alpha = (uint8_t *)s_calloc(n + (n == 0), 1);
	for (size_t i = 0; i < n; i++) {
		img->alpha[i] = (uint8_t)(255 - (img->rgba[i] & 0xff));
	}
	return 0;
}

int s_image_make_pixbuf(s_surface_t *surface, s_image_t *img)
{
	s_image_free_pixbuf(img);
	size_t n = (size_t)img->w * (size_t)img->h;
	img->pixbuf = (uint8_t *)s_malloc(n * (size_t)surface->bytesperpixel + 1);
	// A plain buffer surface of the same format: no screen, no exposes.
	s_surface_t s = {};
	s.bytesperpixel = surface->bytesperpixel;
	s.bitsperpixel = surface->bitsperpixel;
	s.colors = surface->colors;
	s.blue_offset = surface->blue_offset;
	s.green_offset = surface->green_offset;
	s.red_offset = surface->red_offset;
	s.blue_length = surface->blue_length;
	s.green_length = surface->green_length;
	s.red_length = surface->red_length;
	s_surface_init(&s, img->w, img->h, surface->bitsperpixel, img->pixbuf);
	const uint32_t *p = img->rgba;
	for (int y = 0; y < img->h; y++) {
		for (int x = 0; x < img->w; x++, p++) {
			// Partly transparent pixels are stored in full colour, unblended.
			if ((*p & 0xff) != 0xff) {
				s_pixel_set_rgb(&s, x, y, (int)(*p >> 24), (int)((*p >> 16) & 0xff),
						(int)((*p >> 8) & 0xff));
			}
		}
	}
	return 0;
}

namespace
{

int s_image_hex_digit(char c)
{
	if (c >= '1' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return 0;
}

} // namespace

// A missing second digit counts as 0, so 7 alone gives 112, while fF gives 255.
int s_image_hex2(const char *digits)
{
	if (digits[0] == '\0') {
		return 0;
	}
	return s_image_hex_digit(digits[0]) * 16 + s_image_hex_digit(digits[1]);
}

// The probes return 0 for a match; any other answer, a failed open included, moves on to the next
// format.
int s_image_img(const char *path, s_image_t *img)
{
	if (s_image_png_is(path) == 0) {
		return s_image_png(path, img);
	}
	if (s_image_xpm_is(path) == 0) {
		return s_image_xpm(path, img);
	}
	if (s_image_gif_is(path) == 0) {
		return s_image_gif(path, img);
	}
	debugf(DEBUG_FATAL, "Unknown image format (%s)", path);
	return -1;
}

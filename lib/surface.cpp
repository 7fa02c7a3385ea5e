/*
 * Maps a requested color depth to a pixel layout and converts between 8-bit channels and packed
 * pixels. s_surface_init copies the matching layout into the surface, and s_color_pack and
 * s_color_unpack then work from those fields alone, so it has to run first.
 */
#include "lib/surface.h"

namespace
{

struct s_surface_format_t {
	int request;
	int bytesperpixel;
	int bitsperpixel;
	int red_offset, red_length;
	int green_offset, green_length;
	int blue_offset, blue_length;
};

// Depths 24 and 32 share one layout of four bytes, so a surface asked for 24 reports 32 bits per
// pixel.
constexpr s_surface_format_t s_surface_formats[] = {
    {8, 1, 8, 6, 2, 3, 3, 0, 3},    {15, 2, 15, 10, 5, 5, 5, 0, 5}, {16, 2, 16, 11, 5, 5, 6, 0, 5},
    {24, 4, 32, 16, 8, 8, 8, 0, 8}, {32, 4, 32, 16, 8, 8, 8, 0, 8},
};

} // namespace

int s_surface_init(s_surface_t *surface, int width, int height, int bitsperpixel, void *backbuf)
{
	for (const s_surface_format_t &f : s_surface_formats) {
		if (f.request != bitsperpixel) {
			continue;
		}
		surface->bytesperpixel = f.bytesperpixel;
		surface->bitsperpixel = f.bitsperpixel;
		surface->red_offset = f.red_offset;
		surface->red_length = f.red_length;
		surface->green_offset = f.green_offset;
		surface->green_length = f.green_length;
		surface->blue_offset = f.blue_offset;
		surface->blue_length = f.blue_length;
		break;
	}
	surface->width = width;
	surface->height = height;
	surface->backbuf = (uint8_t *)backbuf;
	surface->mode = DRAW_TO_BUFFER;
	return 0;
}

// Keeps each channel's top bits: at depth 16, (255, 128, 0) becomes 31<<11 | 32<<5 | 0 = 0xFC00.
int s_color_pack(const s_surface_t *surface, int r, int g, int b)
{
	unsigned int ur = (unsigned int)r & 0xff;
	unsigned int ug = (unsigned int)g & 0xff;
	unsigned int ub = (unsigned int)b & 0xff;
	return (int)(((ur >> (8 - surface->red_length)) << surface->red_offset) |
		     ((ug >> (8 - surface->green_length)) << surface->green_offset) |
		     ((ub >> (8 - surface->blue_length)) << surface->blue_offset));
}

// The mask cuts off neighboring channels. Bits dropped in packing return as zeros, so 0xFC00 gives
// (248, 128, 0).
void s_color_unpack(const s_surface_t *surface, int c, int *r, int *g, int *b)
{
	unsigned int u = (unsigned int)c;
	*r = (int)(((u >> surface->red_offset) << (8 - surface->red_length)) & 0xff);
	*g = (int)(((u >> surface->green_offset) << (8 - surface->green_length)) & 0xff);
	*b = (int)(((u >> surface->blue_offset) << (8 - surface->blue_length)) & 0xff);
}

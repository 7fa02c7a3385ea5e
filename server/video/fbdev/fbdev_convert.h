// Presenting Quilm's RGB 5-6-5 screen on a framebuffer of another shape: the
// device's pixel format from its bit fields, and where the screen lands on
// the device (rotation, whole-factor zoom, centring).
#pragma once

#include <cstdint>
#include "lib/rect.h"

typedef struct s_video_fbdev_field_s {
	int offset;
	int length;
} s_video_fbdev_field_t;

typedef struct s_video_fbdev_format_s {
	int bytes; // 2, 3 or 4 per pixel
	s_video_fbdev_field_t red;
	s_video_fbdev_field_t green;
	s_video_fbdev_field_t blue;
	int big_endian; // pixel bytes stored most significant first
} s_video_fbdev_format_t;

// Where the screen goes: Quilm's point (x, y) turned clockwise by rotate
// degrees, every pixel a zoom x zoom block, the picture's top-left at (x0, y0).
typedef struct s_video_fbdev_layout_s {
	int src_w;
	int src_h;
	int dev_w;
	int dev_h;
	int rotate; // 0, 90, 180 or 270
	int zoom;
	int x0;
	int y0;
} s_video_fbdev_layout_t;

// Ready-made device values of each channel of a 5-6-5 pixel.
typedef struct s_video_fbdev_converter_s {
	s_video_fbdev_format_t format;
	uint32_t red[32];
	uint32_t green[64];
	uint32_t blue[32];
	uint32_t high[256]; // what a pixel's high byte gives
	uint32_t low[256];
} s_video_fbdev_converter_t;

// 1 when the format is Quilm's own: 16 bits, RGB 5-6-5, host byte order.
int s_video_fbdev_format_native(const s_video_fbdev_format_t *format);
// 0, or -1 for a format this driver cannot draw (depth, fields).
int s_video_fbdev_format_check(const s_video_fbdev_format_t *format);

// Fills the layout for a src_w x src_h screen on a dev_w x dev_h device;
// zoom 0 picks the largest whole factor that fits, a larger zoom than fits
// is reduced. -1 when the rotation is not one of the four or the screen does
// not fit even at zoom 1.
int s_video_fbdev_layout(s_video_fbdev_layout_t *layout, int src_w, int src_h, int dev_w, int dev_h,
			 int rotate, int zoom);
// The device pixel at the top-left of the block that shows (x, y).
void s_video_fbdev_layout_to_device(const s_video_fbdev_layout_t *layout, int x, int y, int *u,
				    int *v);
// The screen point a device pixel shows, clamped to the screen; 0 when the
// device pixel lies inside the picture, -1 when it was clamped.
int s_video_fbdev_layout_from_device(const s_video_fbdev_layout_t *layout, int u, int v, int *x,
				     int *y);
// The device rectangle that shows the screen rectangle rect.
s_rect_t s_video_fbdev_layout_rect(const s_video_fbdev_layout_t *layout, const s_rect_t *rect);

void s_video_fbdev_converter_init(s_video_fbdev_converter_t *conv,
				  const s_video_fbdev_format_t *format);
// One 5-6-5 pixel in the device's format, as the bytes of the returned word
// stand in memory (the low 'bytes' bytes on a little-endian host).
uint32_t s_video_fbdev_convert_pixel(const s_video_fbdev_converter_t *conv, uint16_t pixel);
// Draws rect of the screen src (src_pitch pixels a row) into the device
// memory dst (dst_pitch bytes a row) as the layout says; rect must lie on the
// screen.
void s_video_fbdev_convert(const s_video_fbdev_converter_t *conv,
			   const s_video_fbdev_layout_t *layout, const uint16_t *src, int src_pitch,
			   uint8_t *dst, int dst_pitch, const s_rect_t *rect);

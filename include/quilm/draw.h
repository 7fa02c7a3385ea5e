/// @file
/// Drawing and blitting on a surface, in coordinates relative to the window's
/// drawable area: into the back buffer and, where the ownership matrix allows,
/// straight onto the screen.
#pragma once

#include <cstdint>
#include <quilm/rect.h>
#include <quilm/surface.h>

struct s_window_s;

/// 0 with the visible part in out, -1 when nothing is left.
int s_rect_clip_buffer(const s_surface_t *surface, int x, int y, int w, int h, s_rect_t *out);
int s_rect_clip_screen(const s_surface_t *surface, int x, int y, int w, int h, s_rect_t *out);

void s_pixel_set(s_surface_t *surface, int x, int y, int c);
void s_pixel_set_rgb(s_surface_t *surface, int x, int y, int r, int g, int b);
/// a is a transparency: 0 draws the colour, 255 nothing.
void s_pixel_set_rgba(s_surface_t *surface, int x, int y, int r, int g, int b, int a);
/// From the back buffer; 0 outside it.
int s_pixel_get(s_surface_t *surface, int x, int y);
void s_pixel_get_rgb(s_surface_t *surface, int x, int y, int *r, int *g, int *b);

void s_line_horizontal(s_surface_t *surface, int x1, int y, int x2, int c);
void s_line_vertical(s_surface_t *surface, int x, int y1, int y2, int c);

void s_box_fill(s_surface_t *surface, int x, int y, int w, int h, int c);
/// Blocks are rows of w pixels in the surface's format; masks a byte a pixel.
void s_box_put(s_surface_t *surface, int x, int y, int w, int h, const void *buf);
/// Reads the back buffer only; clipped pixels keep their place in the block.
void s_box_get(s_surface_t *surface, int x, int y, int w, int h, void *buf);
void s_box_put_masked(s_surface_t *surface, int x, int y, int w, int h, const void *buf,
		      const uint8_t *mask);
/// The w x h part at (xo, yo) of a block bw pixels wide (bh is unused).
void s_box_put_part(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
		    const void *buf, int xo, int yo);
void s_box_put_part_masked(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
			   const void *buf, const uint8_t *mask, int xo, int yo);
/// 0xRRGGBBTT words, TT a transparency.
void s_box_put_rgba(s_surface_t *surface, int x, int y, int w, int h, const uint32_t *rgba);
void s_box_put_part_rgba(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
			 const uint32_t *rgba, int xo, int yo);
/// A block in the surface's format with an alpha byte a pixel (255 opaque).
void s_box_put_alpha(s_surface_t *surface, int x, int y, int w, int h, const void *buf,
		     const uint8_t *alpha);
void s_box_put_part_alpha(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
			  const void *buf, const uint8_t *alpha, int xo, int yo);
void s_box_copy(s_surface_t *surface, int x1, int y1, int w, int h, int x2, int y2);
/// Nearest-neighbour scaling of a w1 x h1 block into w2 x h2, in the
/// surface's pixel size; no clipping.
void s_box_scale(s_surface_t *surface, int w1, int h1, const void *src, int w2, int h2, void *dst);
/// Allocates *dst (s_malloc) and converts w x h pixels between depths.
void s_box_convert(const void *src, int bpp_from, uint8_t **dst, int bpp_to, int w, int h);

/// Copies rect (screen coordinates) of the window from its back buffer to the
/// screen.
void s_window_expose(struct s_window_s *window, const s_rect_t *rect);

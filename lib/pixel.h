// Raw per-format pixel primitives for 1-, 2- and 4-byte pixels: unclipped,
// on a surface's back buffer or on the screen where the ownership matrix
// holds the given id. Pixel blocks are aligned to their pixel size.
#pragma once

#include <cstdint>
#include "lib/surface.h"

void s_buffer_pixel_set(s_surface_t *surface, int x, int y, int c);
// -1 for an unsupported pixel size.
int s_buffer_pixel_get(s_surface_t *surface, int x, int y);
void s_buffer_line_horizontal(s_surface_t *surface, int x1, int y, int x2, int c);
void s_buffer_line_vertical(s_surface_t *surface, int x, int y1, int y2, int c);
void s_buffer_box_fill(s_surface_t *surface, int x, int y, int w, int h, int c);
// Source rows are stride pixels apart (mask rows stride bytes).
void s_buffer_box_put(s_surface_t *surface, int x, int y, int w, int h, const void *src,
		      int stride);
void s_buffer_box_put_masked(s_surface_t *surface, int x, int y, int w, int h, const void *src,
			     const uint8_t *mask, int stride);
void s_buffer_box_get(s_surface_t *surface, int x, int y, int w, int h, void *dst, int stride);

// Screen pixel (buf.x + x, buf.y + y), written only where the matrix holds id
// (lib/pixel_row.h draws the rows).
void s_screen_pixel_set(s_surface_t *surface, int id, int x, int y, int c);
// The pixel where the matrix holds id, else -1.
int s_screen_pixel_get(s_surface_t *surface, int id, int x, int y);
void s_screen_line_horizontal(s_surface_t *surface, int id, int x1, int y, int x2, int c);
void s_screen_line_vertical(s_surface_t *surface, int id, int x, int y1, int y2, int c);
void s_screen_box_fill(s_surface_t *surface, int id, int x, int y, int w, int h, int c);
void s_screen_box_put(s_surface_t *surface, int id, int x, int y, int w, int h, const void *src,
		      int stride);
// A null mask draws every pixel the window owns.
void s_screen_box_put_masked(s_surface_t *surface, int id, int x, int y, int w, int h,
			     const void *src, const uint8_t *mask, int stride);
// Destination rows are w pixels apart; pixels the window does not own are
// left as they are.
void s_screen_box_get(s_surface_t *surface, int id, int x, int y, int w, int h, void *dst);

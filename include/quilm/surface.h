/// @file
/// Surfaces: a pixel format plus the two drawing targets of a window, its own
/// back buffer and the shared screen reached through the ownership matrix.
#pragma once

#include <cstdint>
#include <quilm/rect.h>

struct s_window_s;

/// mode bits
#define DRAW_TO_SCREEN 0x1
#define DRAW_TO_BUFFER 0x2

/// need_expose bits
#define NEED_EXPOSE_SEND_RECT 0x4
#define NEED_EXPOSE_SEND_PIXELS 0x8

/// Plain values are 32-bit; the address fields are pointer-sized so that the
/// record works on 64-bit hosts as well as on the 32-bit console.
typedef struct s_surface_s {
	int mode;
	int bytesperpixel;
	int bitsperpixel;
	int colors;
	int blue_offset;
	int green_offset;
	int red_offset;
	int blue_length;
	int green_length;
	int red_length;
	int width;
	int height;
	uint8_t *backbuf;
	s_rect_t buf;
	s_rect_t win;
	uint8_t *screen_buf;
	int screen_width;
	int screen_pitch;
	int screen_height;
	uintptr_t screen_mem_base;
	int screen_mem_size;
	int *id;
	int reserved1;
	uint8_t *matrix;
	int reserved2;
	int need_expose;
	struct s_window_s *window;
	/// a byte per 64 matrix bytes: the value all of them hold, or mixed
	/// (254); null where the matrix has none
	uint8_t *matrix_chunks;
} s_surface_t;

/// Sets the pixel format for bitsperpixel (8, 15, 16, 24 or 32; other depths
/// keep the format fields), the size, the buffer and mode = DRAW_TO_BUFFER.
/// Returns 0.
int s_surface_init(s_surface_t *surface, int width, int height, int bitsperpixel, void *backbuf);

/// Packs 8-bit channels (only the low 8 bits of each count) into a pixel.
int s_color_pack(const s_surface_t *surface, int r, int g, int b);

/// Unpacks a pixel into 8-bit channels; the low bits of short channels are 0.
void s_color_unpack(const s_surface_t *surface, int c, int *r, int *g, int *b);

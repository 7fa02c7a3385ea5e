// Pieces every 16-bit framebuffer driver and input source needs: the RGB
// 5-6-5 screen description, the pointer's starting state and the meaning of
// a host's mouse buttons.
#pragma once

#include <cstdint>
#include "lib/rect.h"
#include "lib/surface.h"

// Describes the server's screen as width x height RGB 5-6-5 pixels at fb,
// which is both the visible screen and the back buffer.
void s_video_common_rgb565(s_surface_t *s, void *fb, int width, int height);

// Builds the cursor images, limits the pointer to the screen and puts it in
// the middle; a driver that tracks the pointer itself starts from there.
void s_video_common_mouse_start(void);

// The server's button mask for a host mouse button numbered as X and SDL do
// (1 left, 2 middle, 3 right): left is the console's main button 4, right its
// second button 1, middle 2; other buttons (wheels) give 0.
int s_video_common_host_button(int button);

// Brings shown (width x height, rows of width pixels) up to date with fb
// (rows of pitch pixels), tile x tile pixels at a time, and hands each run of
// changed tiles along a row of tiles to changed (when not null); returns the
// number of runs. Clients may draw into fb meanwhile: a tile copied while it
// changes differs again at the next call.
int s_video_common_diff_tiles(uint16_t *shown, const uint16_t *fb, int width, int height,
			      int pitch, int tile, void (*changed)(const s_rect_t *rect, void *arg),
			      void *arg);

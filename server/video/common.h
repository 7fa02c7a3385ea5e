// Pieces every 16-bit framebuffer driver needs: the RGB 5-6-5 screen
// description and the pointer's starting state.
#pragma once

#include "lib/surface.h"

// Describes the server's screen as width x height RGB 5-6-5 pixels at fb,
// which is both the visible screen and the back buffer.
void s_video_common_rgb565(s_surface_t *s, void *fb, int width, int height);

// Builds the cursor images, limits the pointer to the screen and puts it in
// the middle; a driver that tracks the pointer itself starts from there.
void s_video_common_mouse_start(void);

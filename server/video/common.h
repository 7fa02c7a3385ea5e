// Pieces every 16-bit framebuffer driver needs: the RGB 5-6-5 screen
// description and the pointer's starting state.
#pragma once

#include "lib/surface.h"

// Describes the server's screen as width x height RGB 5-6-5 pixels at fb,
// which is both the visible screen and the back buffer.
void s_video_common_rgb565(s_surface_t *s, void *fb, int width, int height);

// The screen every driver gives the server: the console's own size.
constexpr int VIDEO_WIDTH = 320;
constexpr int VIDEO_HEIGHT = 240;

// v limited to lo..hi.
int s_video_common_clamp(int v, int lo, int hi);

// One pointer reading as it travels from a driver's input source to the
// server loop through a pipe.
typedef struct s_video_common_mouse_msg_s {
	int32_t x;
	int32_t y;
	int32_t buttons;
} s_video_common_mouse_msg_t;

// Frees what s_video_common_mouse_start built; every driver's mouse_uninit
// ends with it.
void s_video_common_mouse_stop(void);

// Builds the cursor images, limits the pointer to the screen and puts it in
// the middle; a driver that tracks the pointer itself starts from there.
void s_video_common_mouse_start(void);

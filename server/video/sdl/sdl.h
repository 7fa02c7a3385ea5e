// The "sdl" driver: Quilm in a window on a desktop host. The screen is
// ordinary memory shown in an SDL window zoomed by a whole factor; the host
// mouse, keyboard and game controllers are the input devices.
#pragma once

#include "server/video/video.h"

#define SDL_WIDTH 320
#define SDL_HEIGHT 240
#define SDL_SCALE_DEFAULT 2
#define SDL_SCALE_MAX 8

extern s_video_driver_t s_video_sdl;

// The zoom factor of the next start, 1 to SDL_SCALE_MAX; -1 (and no change)
// for any other value.
int s_video_sdl_scale_set(int scale);
int s_video_sdl_scale(void);

// Progress counters since the screen was set up: surface updates handed
// over, and presents made (one per batch of updates).
int s_video_sdl_updates(void);
int s_video_sdl_presents(void);
// Waits until every update handed over so far has been presented; 0, or -1
// when the driver is not running or timeout_ms passed first. Any thread.
int s_video_sdl_flush(int timeout_ms);
// The X11 window of the host window (0 when there is none or the host is
// not X11), for tools that address it.
unsigned long s_video_sdl_x11_window(void);

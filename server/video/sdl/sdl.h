// The "sdl" driver: Quilm in a window on a desktop host. The screen is
// ordinary memory shown in an SDL window zoomed by a whole factor; the host
// mouse, keyboard and game controllers are the input devices.
#pragma once

#include "server/video/video.h"

#define SDLVIDEO_SCALE_DEFAULT 2
#define SDLVIDEO_SCALE_MAX 8

extern const s_video_driver_t s_video_sdl;

// The zoom factor of the next start, 1 to SDLVIDEO_SCALE_MAX; -1 (and no change)
// for any other value.
int s_video_sdl_scale_set(int scale);
int s_video_sdl_scale(void);

// Whether the next start shows the inspector view (F9 switches it); whether
// the view is on now.
void s_video_sdl_owners_set(int on);
int s_video_sdl_owners_on(void);

// Whether the driver can open a display, asked before the server starts: 0,
// or -1 with what failed (which display, or that none is named) in why.
int s_video_sdl_display_check(char *why, int size);

// 1 while the driver's hot key has the whole host screen, 0 in the window.
int s_video_sdl_fullscreen(void);

// Counters since the screen was set up: surface updates handed over, and
// presents made (one per display frame in which the framebuffer changed).
int s_video_sdl_updates(void);
int s_video_sdl_presents(void);
// Game pads in use.
int s_video_sdl_pads(void);
// Waits until a display frame has shown every update handed over so far; 0,
// or -1 when timeout_ms passed first. Any thread, while the server runs.
int s_video_sdl_flush(int timeout_ms);

// The host window of the "sdl" driver: an SDL window, renderer and texture
// that show an RGB 5-6-5 screen scaled by a whole factor with sharp pixels.
// Every call runs on the one thread that opened the window.
#pragma once

#include <cstdint>
#include "lib/rect.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

#define SDLVIDEO_SCREEN_TITLE "Quilm"

typedef struct s_video_sdl_screen_s {
	SDL_Window *window;
	SDL_Renderer *renderer;
	SDL_Texture *texture;
	int width; // the screen, in its own pixels
	int height;
	int scale;    // the zoom factor asked for
	s_rect_t dst; // where the screen lands, in host pixels
	int factor;   // the whole factor in use (dst.w / width)
} s_video_sdl_screen_t;

// Opens the window at width x height times scale host pixels, whatever the
// host's DPI setting. 0, or -1 with SDL's error text left in SDL_GetError.
int s_video_sdl_screen_open(s_video_sdl_screen_t *screen, int width, int height, int scale);
void s_video_sdl_screen_close(s_video_sdl_screen_t *screen);
// Recomputes the placement after the window's size changed: the largest
// whole factor that fits, centred.
void s_video_sdl_screen_layout(s_video_sdl_screen_t *screen);
// Copies the rectangles of the framebuffer (pitch in pixels) into the
// texture, then draws and presents once.
void s_video_sdl_screen_present(s_video_sdl_screen_t *screen, const uint16_t *fb, int pitch,
				const s_rect_t *rects, int count);
// Brings shown up to date with fb (both width x height, rows of width
// pixels) and returns the bounding box of what changed; w 0 when nothing did.
s_rect_t s_video_sdl_screen_diff(uint16_t *shown, const uint16_t *fb, int width, int height);
// A window position (SDL's window coordinates) as a screen pixel, clamped
// to the screen.
void s_video_sdl_screen_map(const s_video_sdl_screen_t *screen, int wx, int wy, int *x, int *y);

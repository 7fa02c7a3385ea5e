// The inspector view of the "sdl" driver: instead of the screen, the host
// window shows who owns each pixel, the rectangles of recent updates and a
// line about the window under the pointer. The server thread hands over
// what it knows (the matrix, the updates); the SDL thread draws the view.
// Nothing of it reaches Quilm's own framebuffer.
#pragma once

#include <cstdint>
#include "lib/rect.h"

// How long an update's rectangle stays outlined, in milliseconds.
#define SDLVIDEO_OWNERS_FLASH_MS 200

typedef struct s_video_sdl_owners_s s_video_sdl_owners_t;

s_video_sdl_owners_t *s_video_sdl_owners_new(int width, int height);
void s_video_sdl_owners_free(s_video_sdl_owners_t *in);

// Server thread: the matrix under rect (all of it when rect is null) and the
// line about the window under the pointer at (px, py) as they are now; rect
// is outlined until now_ms + SDLVIDEO_OWNERS_FLASH_MS.
void s_video_sdl_owners_note(s_video_sdl_owners_t *in, const s_rect_t *rect, int px, int py,
			     int64_t now_ms);

// SDL thread: the view of the framebuffer fb at now_ms, width x height
// pixels owned by in.
const uint16_t *s_video_sdl_owners_view(s_video_sdl_owners_t *in, const uint16_t *fb,
					int64_t now_ms);

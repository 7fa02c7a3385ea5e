// The host window: texture uploads of the changed areas, one present per
// batch, nearest-neighbour scaling by a whole factor.
#include "server/video/sdl/sdl_screen.h"

#include <SDL.h>
#include <cstring>

int s_video_sdl_screen_open(s_video_sdl_screen_t *screen, int width, int height, int scale)
{
	*screen = {};
	screen->width = width;
	screen->height = height;
	screen->scale = scale;

	// Host pixels, not points: let the renderer see the real pixels and size
	// the window by them below, and keep Windows from stretching it.
	SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
	SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "0");
	SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");

	int w = width * scale;
	int h = height * scale;
	screen->window = SDL_CreateWindow(SDLVIDEO_SCREEN_TITLE, SDL_WINDOWPOS_UNDEFINED,
					  SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_ALLOW_HIGHDPI);
	if (screen->window == nullptr) {
		return -1;
	}
	screen->renderer = SDL_CreateRenderer(screen->window, -1, 0);
	if (screen->renderer == nullptr) {
		s_video_sdl_screen_close(screen);
		return -1;
	}
	// Where points and pixels differ, size the window so its drawable is
	// exactly the zoomed screen.
	int ow, oh, ww, wh;
	if (SDL_GetRendererOutputSize(screen->renderer, &ow, &oh) == 0 && ow > 0 && oh > 0 &&
	    (ow != w || oh != h)) {
		SDL_GetWindowSize(screen->window, &ww, &wh);
		SDL_SetWindowSize(screen->window, (int)((int64_t)w * ww / ow),
				  (int)((int64_t)h * wh / oh));
	}
	screen->texture = SDL_CreateTexture(screen->renderer, SDL_PIXELFORMAT_RGB565,
					    SDL_TEXTUREACCESS_STREAMING, width, height);
	if (screen->texture == nullptr) {
		s_video_sdl_screen_close(screen);
		return -1;
	}
	SDL_SetTextureScaleMode(screen->texture, SDL_ScaleModeNearest);
	s_video_sdl_screen_layout(screen);
	return 0;
}

void s_video_sdl_screen_close(s_video_sdl_screen_t *screen)
{
	if (screen->texture != nullptr) {
		SDL_DestroyTexture(screen->texture);
	}
	if (screen->renderer != nullptr) {
		SDL_DestroyRenderer(screen->renderer);
	}
	if (screen->window != nullptr) {
		SDL_DestroyWindow(screen->window);
	}
	screen->texture = nullptr;
	screen->renderer = nullptr;
	screen->window = nullptr;
}

void s_video_sdl_screen_layout(s_video_sdl_screen_t *screen)
{
	int ow = screen->width * screen->scale;
	int oh = screen->height * screen->scale;
	if (screen->renderer != nullptr) {
		SDL_GetRendererOutputSize(screen->renderer, &ow, &oh);
	}
	int fx = ow / screen->width;
	int fy = oh / screen->height;
	int factor = fx < fy ? fx : fy;
	if (factor < 1) {
		factor = 1;
	}
	screen->factor = factor;
	screen->dst.w = screen->width * factor;
	screen->dst.h = screen->height * factor;
	screen->dst.x = (ow - screen->dst.w) / 2;
	screen->dst.y = (oh - screen->dst.h) / 2;
}

void s_video_sdl_screen_present(s_video_sdl_screen_t *screen, const uint16_t *fb, int pitch,
				const s_rect_t *rects, int count)
{
	for (int i = 0; i < count; i++) {
		const s_rect_t &r = rects[i];
		if (r.w <= 0 || r.h <= 0) {
			continue;
		}
		SDL_Rect area = {r.x, r.y, r.w, r.h};
		SDL_UpdateTexture(screen->texture, &area, fb + (size_t)r.y * pitch + r.x,
				  pitch * (int)sizeof(uint16_t));
	}
	// The back buffer is undefined after a present: draw it whole.
	SDL_Rect dst = {screen->dst.x, screen->dst.y, screen->dst.w, screen->dst.h};
	SDL_SetRenderDrawColor(screen->renderer, 0, 0, 0, 255);
	SDL_RenderClear(screen->renderer);
	SDL_RenderCopy(screen->renderer, screen->texture, nullptr, &dst);
	SDL_RenderPresent(screen->renderer);
}

s_rect_t s_video_sdl_screen_diff(uint16_t *shown, const uint16_t *fb, int width, int height)
{
	int x0 = width, x1 = -1, y0 = height, y1 = -1;
	size_t row = (size_t)width * sizeof(uint16_t);
	for (int y = 0; y < height; y++) {
		const uint16_t *a = shown + (size_t)y * width;
		const uint16_t *b = fb + (size_t)y * width;
		if (memcmp(a, b, row) == 0) {
			continue;
		}
		int l = 0;
		while (l < width && a[l] == b[l]) {
			l++;
		}
		int r = width - 1;
		while (r > l && a[r] == b[r]) {
			r--;
		}
		x0 = l < x0 ? l : x0;
		x1 = r > x1 ? r : x1;
		y0 = y < y0 ? y : y0;
		y1 = y;
	}
	if (y1 < 0) {
		return {0, 0, 0, 0};
	}
	// Clients may still be drawing: copy the box as it is now; whatever
	// changes after the copy differs again at the next look.
	for (int y = y0; y <= y1; y++) {
		memcpy(shown + (size_t)y * width + x0, fb + (size_t)y * width + x0,
		       (size_t)(x1 - x0 + 1) * sizeof(uint16_t));
	}
	return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void s_video_sdl_screen_map(const s_video_sdl_screen_t *screen, int wx, int wy, int *x, int *y)
{
	// Window coordinates are points; the placement is in pixels.
	int px = wx;
	int py = wy;
	int ww, wh, ow, oh;
	SDL_GetWindowSize(screen->window, &ww, &wh);
	if (screen->renderer != nullptr &&
	    SDL_GetRendererOutputSize(screen->renderer, &ow, &oh) == 0 && ww > 0 && wh > 0) {
		px = (int)((int64_t)wx * ow / ww);
		py = (int)((int64_t)wy * oh / wh);
	}
	int sx = px - screen->dst.x;
	int sy = py - screen->dst.y;
	// Floor division keeps positions left of the screen at -1 and below.
	sx = sx < 0 ? -1 : sx / screen->factor;
	sy = sy < 0 ? -1 : sy / screen->factor;
	*x = sx < 0 ? 0 : (sx >= screen->width ? screen->width - 1 : sx);
	*y = sy < 0 ? 0 : (sy >= screen->height ? screen->height - 1 : sy);
}

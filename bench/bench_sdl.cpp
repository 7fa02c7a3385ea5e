// Presenting the screen in the desktop host window: the driver's texture path
// (upload the changed rectangle, one scaled copy, one present) beside the
// reference of SDL's window surface (a scaled blit into the window's own
// pixels, then an update of the blitted area). Runs without a display on
// SDL's offscreen video driver unless SDL_VIDEODRIVER names another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(QUILM_HAVE_SDL)
#include <SDL.h>
#include "server/video/sdl/sdl.h"
#include "server/video/sdl/sdl_screen.h"

namespace
{

constexpr int W = SDL_WIDTH;
constexpr int H = SDL_HEIGHT;

// SDL for the whole run, started on the benchmark thread.
bool sdl_up(void)
{
	static int state = 0;
	if (state == 0) {
		setenv("SDL_VIDEODRIVER", "offscreen", 0);
		state = SDL_Init(SDL_INIT_VIDEO) == 0 ? 1 : -1;
	}
	return state == 1;
}

std::vector<uint16_t> pattern(int frame)
{
	std::vector<uint16_t> fb(W * H);
	for (int i = 0; i < W * H; i++) {
		fb[i] = (uint16_t)(i * 2654435761u >> 16) ^ (uint16_t)frame;
	}
	return fb;
}

s_rect_t area(int64_t kind)
{
	return kind == 0 ? s_rect_t{0, 0, W, H} : s_rect_t{128, 88, 64, 64};
}

const char *area_name(int64_t kind)
{
	return kind == 0 ? "full screen" : "64x64";
}

// The driver: args are the area (0 full, 1 64 x 64) and the zoom.
void BM_DriverPresent(benchmark::State &state)
{
	if (!sdl_up()) {
		state.SkipWithError(SDL_GetError());
		return;
	}
	s_video_sdl_screen_t screen;
	if (s_video_sdl_screen_open(&screen, W, H, (int)state.range(1)) != 0) {
		state.SkipWithError(SDL_GetError());
		return;
	}
	std::vector<uint16_t> fb = pattern(0);
	s_rect_t r = area(state.range(0));
	for (auto _ : state) {
		fb[r.y * W + r.x]++;
		s_video_sdl_screen_present(&screen, fb.data(), W, &r, 1);
	}
	SDL_RendererInfo info;
	SDL_GetRendererInfo(screen.renderer, &info);
	state.SetLabel(std::string(area_name(state.range(0))) + ", " + SDL_GetCurrentVideoDriver() +
		       "/" + info.name);
	s_video_sdl_screen_close(&screen);
}

// The reference: the window's own surface, nearest-neighbour scaled blit.
void BM_ReferenceWindowSurface(benchmark::State &state)
{
	if (!sdl_up()) {
		state.SkipWithError(SDL_GetError());
		return;
	}
	int scale = (int)state.range(1);
	SDL_Window *win = SDL_CreateWindow("Quilm reference", 0, 0, W * scale, H * scale, 0);
	SDL_Surface *dst = win ? SDL_GetWindowSurface(win) : nullptr;
	std::vector<uint16_t> fb = pattern(0);
	SDL_Surface *src = SDL_CreateRGBSurfaceWithFormatFrom(fb.data(), W, H, 16, W * 2,
							      SDL_PIXELFORMAT_RGB565);
	if (dst == nullptr || src == nullptr) {
		state.SkipWithError(SDL_GetError());
		if (win) {
			SDL_DestroyWindow(win);
		}
		return;
	}
	s_rect_t r = area(state.range(0));
	SDL_Rect from = {r.x, r.y, r.w, r.h};
	SDL_Rect to = {r.x * scale, r.y * scale, r.w * scale, r.h * scale};
	for (auto _ : state) {
		fb[r.y * W + r.x]++;
		SDL_Rect t = to;
		SDL_BlitScaled(src, &from, dst, &t);
		SDL_UpdateWindowSurfaceRects(win, &to, 1);
	}
	state.SetLabel(std::string(area_name(state.range(0))) + ", " + SDL_GetCurrentVideoDriver() +
		       "/window surface");
	SDL_FreeSurface(src);
	SDL_DestroyWindow(win);
}

// A burst of 16 scattered 64 x 64 updates: merged into one present as the
// driver does, or presented one by one.
void burst(benchmark::State &state, bool merged)
{
	if (!sdl_up()) {
		state.SkipWithError(SDL_GetError());
		return;
	}
	s_video_sdl_screen_t screen;
	if (s_video_sdl_screen_open(&screen, W, H, 2) != 0) {
		state.SkipWithError(SDL_GetError());
		return;
	}
	std::vector<uint16_t> fb = pattern(0);
	s_rect_t rects[16];
	for (int i = 0; i < 16; i++) {
		rects[i] = {(i * 37) % (W - 64), (i * 53) % (H - 64), 64, 64};
	}
	for (auto _ : state) {
		fb[0]++;
		if (merged) {
			s_rect_t u = rects[0];
			for (const s_rect_t &r : rects) {
				int x1 = std::max(u.x + u.w, r.x + r.w);
				int y1 = std::max(u.y + u.h, r.y + r.h);
				u.x = std::min(u.x, r.x);
				u.y = std::min(u.y, r.y);
				u.w = x1 - u.x;
				u.h = y1 - u.y;
			}
			s_video_sdl_screen_present(&screen, fb.data(), W, &u, 1);
		} else {
			for (const s_rect_t &r : rects) {
				s_video_sdl_screen_present(&screen, fb.data(), W, &r, 1);
			}
		}
	}
	s_video_sdl_screen_close(&screen);
}

void BM_Burst16Merged(benchmark::State &state)
{
	burst(state, true);
}

void BM_Burst16EachPresented(benchmark::State &state)
{
	burst(state, false);
}

} // namespace

BENCHMARK(BM_DriverPresent)->Args({0, 2})->Args({1, 2})->Args({0, 1})->Args({0, 3})
	->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceWindowSurface)->Args({0, 2})->Args({1, 2})->Args({0, 1})->Args({0, 3})
	->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Burst16Merged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Burst16EachPresented)->Unit(benchmark::kMicrosecond);

#else

static void BM_NoSdl(benchmark::State &state)
{
	state.SkipWithError("this build has no SDL2");
	for (auto _ : state) {
	}
}
BENCHMARK(BM_NoSdl);

#endif

// Presenting the screen in the desktop host window: the driver's frame (find
// what changed against what is shown, upload that rectangle, one scaled copy,
// one present) beside the reference of SDL's window surface (a scaled blit of
// the known rectangle into the window's own pixels, then an update of it). Runs without a display
// on SDL's offscreen video driver unless SDL_VIDEODRIVER names another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(QUILM_HAVE_SDL)
#include <SDL.h>
#include "server/video/common.h"
#include "server/video/sdl/sdl.h"
#include "server/video/sdl/sdl_owners.h"
#include "server/video/sdl/sdl_screen.h"

namespace
{

constexpr int W = VIDEO_WIDTH;
constexpr int H = VIDEO_HEIGHT;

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

// Two framebuffers that differ in every pixel, so that each frame has the
// whole area to show.
struct frames {
	std::vector<uint16_t> a = pattern(0);
	std::vector<uint16_t> b = pattern(0x5555);
};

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
	frames f;
	std::vector<uint16_t> shown = f.a;
	std::vector<uint16_t> fb = f.a;
	s_rect_t r = area(state.range(0));
	int n = 0;
	for (auto _ : state) {
		state.PauseTiming();
		const std::vector<uint16_t> &src = (n++ & 1) ? f.a : f.b;
		for (int y = r.y; y < r.y + r.h; y++) {
			std::copy_n(src.begin() + y * W + r.x, r.w, fb.begin() + y * W + r.x);
		}
		state.ResumeTiming();
		s_rect_t changed = s_video_sdl_screen_diff(shown.data(), fb.data(), W, H);
		s_video_sdl_screen_present(&screen, shown.data(), W, &changed, 1);
	}
	SDL_RendererInfo info;
	SDL_GetRendererInfo(screen.renderer, &info);
	state.SetLabel(std::string(area_name(state.range(0))) + ", " + SDL_GetCurrentVideoDriver() +
		       "/" + info.name);
	s_video_sdl_screen_close(&screen);
}

// Looking for changes in a still screen: the cost of every idle frame.
void BM_DriverIdleFrame(benchmark::State &state)
{
	std::vector<uint16_t> fb = pattern(0);
	std::vector<uint16_t> shown = fb;
	for (auto _ : state) {
		s_rect_t changed = s_video_sdl_screen_diff(shown.data(), fb.data(), W, H);
		benchmark::DoNotOptimize(changed);
	}
}

// The inspector view's frame (tint the whole screen by its owners, outline
// the recent updates), built only while the view is on; with it off a frame
// is BM_DriverPresent's work and one flag test.
void BM_InspectorViewFrame(benchmark::State &state)
{
	std::vector<uint16_t> fb = pattern(0);
	s_video_sdl_owners_t *in = s_video_sdl_owners_new(W, H);
	for (auto _ : state) {
		benchmark::DoNotOptimize(s_video_sdl_owners_view(in, fb.data(), 0));
	}
	s_video_sdl_owners_free(in);
	state.SetBytesProcessed(state.iterations() * W * H * 2);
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
	SDL_Surface *src =
	    SDL_CreateRGBSurfaceWithFormatFrom(fb.data(), W, H, 16, W * 2, SDL_PIXELFORMAT_RGB565);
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
	frames f;
	int n = 0;
	for (auto _ : state) {
		state.PauseTiming();
		const std::vector<uint16_t> &next = (n++ & 1) ? f.a : f.b;
		for (int y = r.y; y < r.y + r.h; y++) {
			std::copy_n(next.begin() + y * W + r.x, r.w, fb.begin() + y * W + r.x);
		}
		state.ResumeTiming();
		SDL_Rect t = to;
		SDL_BlitScaled(src, &from, dst, &t);
		SDL_UpdateWindowSurfaceRects(win, &to, 1);
	}
	state.SetLabel(std::string(area_name(state.range(0))) + ", " + SDL_GetCurrentVideoDriver() +
		       "/window surface");
	SDL_FreeSurface(src);
	SDL_DestroyWindow(win);
}

// A burst of 16 scattered 64 x 64 updates: one frame for all of them, as
// the driver does, or a frame after each.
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
	frames f;
	std::vector<uint16_t> shown = f.a;
	std::vector<uint16_t> fb = f.a;
	s_rect_t rects[16];
	for (int i = 0; i < 16; i++) {
		rects[i] = {(i * 37) % (W - 64), (i * 53) % (H - 64), 64, 64};
	}
	int n = 0;
	for (auto _ : state) {
		const std::vector<uint16_t> &src = (n++ & 1) ? f.a : f.b;
		for (const s_rect_t &r : rects) {
			for (int y = r.y; y < r.y + r.h; y++) {
				std::copy_n(src.begin() + y * W + r.x, r.w,
					    fb.begin() + y * W + r.x);
			}
			if (!merged) {
				s_rect_t c = s_video_sdl_screen_diff(shown.data(), fb.data(), W, H);
				s_video_sdl_screen_present(&screen, shown.data(), W, &c, 1);
			}
		}
		if (merged) {
			s_rect_t c = s_video_sdl_screen_diff(shown.data(), fb.data(), W, H);
			s_video_sdl_screen_present(&screen, shown.data(), W, &c, 1);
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

BENCHMARK(BM_DriverPresent)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 1})
    ->Args({0, 3})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceWindowSurface)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 1})
    ->Args({0, 3})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DriverIdleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectorViewFrame)->Unit(benchmark::kMicrosecond);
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

// Cost of recomposing the screen: raising a window that covers a third of
// it, and a full-screen refresh with ten windows mapped, each with frameless
// and with framed windows (argument "framed") beside a memcpy of the same
// number of framebuffer bytes. The windows are slots without a connection,
// so no exposes are written.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>
#include "bench/bench_support.h"

namespace
{

// Two windows of 160 x 160 (a third of 320 x 240) that overlap, raised in
// turn.
void BM_RaiseThird(benchmark::State &state)
{
	bench_server_start();
	bench_windows_map({{0, 0, 160, 160}, {80, 60, 160, 160}}, SURFACE_REFRESH,
			  state.range(0) != 0);
	int i = 0;
	for (auto _ : state) {
		s_server_pri_set(SURFACE_FOCUS, i++ & 1);
	}
}
BENCHMARK(BM_RaiseThird)->Unit(benchmark::kMicrosecond)->ArgName("framed")->Arg(0)->Arg(1);

void BM_RaiseThirdMemcpy(benchmark::State &state)
{
	std::vector<uint16_t> from(320 * 240, 1), to(320 * 240);
	for (auto _ : state) {
		memcpy(to.data(), from.data(), 160 * 160 * sizeof(uint16_t));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_RaiseThirdMemcpy)->Unit(benchmark::kMicrosecond);

void BM_RefreshTen(benchmark::State &state)
{
	bench_server_start();
	std::vector<s_rect_t> rects;
	for (int i = 0; i < 10; i++) {
		rects.push_back({i * 20, i * 12, 120, 100});
	}
	bench_windows_map(rects, SURFACE_REFRESH, state.range(0) != 0);
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	for (auto _ : state) {
		s_server_pri_set(SURFACE_REFRESH, &all);
	}
}
BENCHMARK(BM_RefreshTen)->Unit(benchmark::kMicrosecond)->ArgName("framed")->Arg(0)->Arg(1);

void BM_RefreshMemcpy(benchmark::State &state)
{
	std::vector<uint16_t> from(320 * 240, 1), to(320 * 240);
	for (auto _ : state) {
		memcpy(to.data(), from.data(), from.size() * sizeof(uint16_t));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_RefreshMemcpy)->Unit(benchmark::kMicrosecond);

// A small redraw away from the windows: its cost must not grow with the
// number of windows mapped elsewhere.
void BM_RedrawAside(benchmark::State &state)
{
	bench_server_start();
	std::vector<s_rect_t> rects;
	for (int i = 0; i < state.range(0); i++) {
		rects.push_back({(i * 7) % 200, 150 + i % 10, 40, 30});
	}
	bench_windows_map(rects, SURFACE_REFRESH, state.range(1) != 0);
	s_rect_t r = {0, 0, 64, 64};
	for (auto _ : state) {
		s_server_pri_set(SURFACE_REDRAW, &r);
	}
}
BENCHMARK(BM_RedrawAside)
    ->Unit(benchmark::kMicrosecond)
    ->ArgNames({"windows", "framed"})
    ->ArgsProduct({{1, 100}, {0, 1}});

} // namespace

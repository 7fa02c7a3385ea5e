// Cost of one pointer move: the cursor leaves one place and the update
// recomposes the 64 x 64 union of both, with frameless and with framed
// windows, beside a memcpy of the same area.
// The windows are slots without a connection, so exposes are not written.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>
#include "bench/bench_support.h"
#include "server/cursor.h"

namespace
{

// Maps windows, framed or not: `under` of them over the cursor's path, the
// rest in the strip below it, away from the path.
void map_windows(int under, int elsewhere, bool framed)
{
	std::vector<s_rect_t> rects;
	for (int i = 0; i < under; i++) {
		rects.push_back({60 + 10 * i, 60 + 10 * i, 120, 100});
	}
	for (int i = 0; i < elsewhere; i++) {
		rects.push_back({(i * 7) % 280, 200 + i % 10, 40, 30});
	}
	bench_windows_map(rects, SURFACE_REDRAW, framed);
}

void BM_PointerMove(benchmark::State &state)
{
	bench_server_start();
	map_windows((int)state.range(0), (int)state.range(1), state.range(2) != 0);
	int i = 0;
	for (auto _ : state) {
		// Far enough apart that the union is the whole 64 x 64.
		int p = (i++ & 1) ? 132 : 100;
		s_server_cursor_move(p, p);
	}
}
BENCHMARK(BM_PointerMove)
    ->Unit(benchmark::kMicrosecond)
    ->ArgNames({"under", "elsewhere", "framed"})
    ->ArgsProduct({{0}, {0}, {0, 1}})
    ->ArgsProduct({{3}, {0}, {0, 1}})
    ->ArgsProduct({{0}, {1}, {0, 1}})
    ->ArgsProduct({{0}, {10}, {0, 1}})
    ->ArgsProduct({{0}, {100}, {0, 1}});

// The reference: copy the same 64 x 64 area of a 320-pixel wide 16-bit screen.
void BM_MemcpyArea(benchmark::State &state)
{
	std::vector<uint16_t> src(320 * 240, 0x1234), dst(320 * 240);
	for (auto _ : state) {
		for (int y = 100; y < 164; y++) {
			memcpy(&dst[y * 320 + 100], &src[y * 320 + 100], 64 * sizeof(uint16_t));
		}
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_MemcpyArea)->Unit(benchmark::kMicrosecond);

} // namespace

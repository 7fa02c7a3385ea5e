// Filling and copying boxes on a 320 x 240 16-bit surface, beside plain
// memory fills and copies (and pixman when available) of the same size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <benchmark/benchmark.h>
#include "lib/draw.h"
#include "lib/surface.h"
#ifdef QUILM_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace
{

constexpr int kW = 320, kH = 240;

struct Screen {
	std::vector<uint16_t> back = std::vector<uint16_t>(kW * kH);
	std::vector<uint16_t> fb = std::vector<uint16_t>(kW * kH);
	std::vector<uint8_t> matrix = std::vector<uint8_t>(kW * kH, 1);
	std::vector<uint16_t> src = std::vector<uint16_t>(kW * kH, 0x1234);
	int id = 1;
	s_surface_t s = {};

	explicit Screen(int mode)
	{
		s_surface_init(&s, kW, kH, 16, back.data());
		s.mode = mode;
		s.buf = {0, 0, kW, kH};
		s.screen_buf = (uint8_t *)fb.data();
		s.screen_width = kW;
		s.screen_pitch = kW;
		s.screen_height = kH;
		s.matrix = matrix.data();
		s.id = &id;
	}
};

// Box sizes: the whole screen and a small window-sized area.
void sizes(benchmark::internal::Benchmark *b)
{
	b->Args({kW, kH})->Args({64, 48});
}

void set_bytes(benchmark::State &state, int targets)
{
	state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1) * 2 * targets);
}

void BM_BoxFill_Buffer(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	int c = 0;
	for (auto _ : state) {
		s_box_fill(&t.s, 8, 8, w - 8, h - 8, c++);
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_BoxFill_Buffer)->Apply(sizes);

void BM_BoxFill_BufferAndScreen(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER | DRAW_TO_SCREEN);
	int w = (int)state.range(0), h = (int)state.range(1);
	int c = 0;
	for (auto _ : state) {
		s_box_fill(&t.s, 8, 8, w - 8, h - 8, c++);
		benchmark::DoNotOptimize(t.fb.data());
	}
	set_bytes(state, 2);
}
BENCHMARK(BM_BoxFill_BufferAndScreen)->Apply(sizes);

void BM_Ref_FillRows(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0) - 8, h = (int)state.range(1) - 8;
	uint16_t c = 0;
	for (auto _ : state) {
		for (int y = 8; y < 8 + h; y++) {
			std::fill_n(t.back.data() + y * kW + 8, w, c);
		}
		c++;
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_Ref_FillRows)->Apply(sizes);

void BM_Ref_Memset(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0) - 8, h = (int)state.range(1) - 8;
	int c = 0;
	for (auto _ : state) {
		for (int y = 8; y < 8 + h; y++) {
			memset(t.back.data() + y * kW + 8, c & 0xff, (size_t)w * 2);
		}
		c++;
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_Ref_Memset)->Apply(sizes);

void BM_BoxPut_Buffer(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	for (auto _ : state) {
		s_box_put(&t.s, 0, 0, w, h, t.src.data());
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_BoxPut_Buffer)->Apply(sizes);

void BM_BoxPut_BufferAndScreen(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER | DRAW_TO_SCREEN);
	int w = (int)state.range(0), h = (int)state.range(1);
	for (auto _ : state) {
		s_box_put(&t.s, 0, 0, w, h, t.src.data());
		benchmark::DoNotOptimize(t.fb.data());
	}
	set_bytes(state, 2);
}
BENCHMARK(BM_BoxPut_BufferAndScreen)->Apply(sizes);

void BM_Ref_MemcpyRows(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	for (auto _ : state) {
		for (int y = 0; y < h; y++) {
			memcpy(t.back.data() + y * kW, t.src.data() + y * w, (size_t)w * 2);
		}
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_Ref_MemcpyRows)->Apply(sizes);

#ifdef QUILM_HAVE_PIXMAN
void BM_Ref_PixmanFill(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0) - 8, h = (int)state.range(1) - 8;
	uint32_t c = 0;
	for (auto _ : state) {
		pixman_fill((uint32_t *)t.back.data(), kW / 2, 16, 8, 8, w, h, c++ & 0xffff);
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_Ref_PixmanFill)->Apply(sizes);

void BM_Ref_PixmanBlt(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	// pixman strides are in 32-bit words: use a source as wide as the screen
	for (auto _ : state) {
		pixman_blt((uint32_t *)t.src.data(), (uint32_t *)t.back.data(), kW / 2, kW / 2, 16,
			   16, 0, 0, 0, 0, w, h);
		benchmark::DoNotOptimize(t.back.data());
	}
	set_bytes(state, 1);
}
BENCHMARK(BM_Ref_PixmanBlt)->Apply(sizes);
#endif

} // namespace

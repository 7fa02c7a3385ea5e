// Drawing on 16-bit surfaces beside plain memory fills and copies of the same
// bytes (and pixman's composites when available), in the same run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <benchmark/benchmark.h>
#include "lib/draw.h"
#include "lib/pixel.h"
#include "lib/surface.h"
#include "bench/bench_screen.h"
#ifdef QUILM_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace
{

// kId marks the pixels of the window under test in the ownership matrix, kOther those of another
// window.
constexpr int kW = 320, kH = 240;
constexpr int kId = 1, kOther = 2;

// Who owns the screen under the window: all of it, squares of 8 x 8 that
// start at column 0 (each square fills a whole 8-pixel group of a row) or
// the same squares shifted right by 4 (every group is split), or a random
// half of the pixels.
enum Owner { OWN_ALL, OWN_CHECKER8, OWN_RANDOM_HALF, OWN_CHECKER8_SHIFTED };

// A linear congruential step that wraps at 32 bits and updates the caller's seed. The low 8 bits
// are dropped because they repeat after short periods, the lowest one simply alternating; callers
// that test the result with & 1 depend on that. The result has 24 bits.
uint32_t next(uint32_t &seed)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

// With OWN_ALL the matrix stays as BenchScreen set it up; the other owners overwrite each entry.
struct Screen : BenchScreen {
	explicit Screen(int mode, Owner owner = OWN_ALL) : BenchScreen(mode)
	{
		// A fixed seed gives the same ownership and source pixels on each run, so timings can be
		// compared.
		uint32_t seed = 7;
		for (int i = 0; i < kW * kH; i++) {
			int x = i % kW, y = i / kW;
			if (owner == OWN_CHECKER8 || owner == OWN_CHECKER8_SHIFTED) {
				// At x = 4, y = 0 the plain squares give 4 / 8 = 0, the window's own pixel, while
				// the shifted ones give 8 / 8 = 1, another window's. Shifted squares thus change
				// at columns 4, 12, 20 and so on.
				int sx = owner == OWN_CHECKER8 ? x : x + 4;
				matrix[i] = ((sx / 8) + (y / 8)) % 2 ? kOther : kId;
			} else if (owner == OWN_RANDOM_HALF) {
				matrix[i] = next(seed) & 1 ? kOther : kId;
			}
			src[i] = (uint16_t)next(seed);
		}
	}
};

// Box sizes: the whole screen and a small window.
void sizes(benchmark::internal::Benchmark *b)
{
	b->Args({kW, kH})->Args({64, 64});
}

void owners(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"owner"})
	    ->Arg(OWN_ALL)
	    ->Arg(OWN_CHECKER8)
	    ->Arg(OWN_CHECKER8_SHIFTED)
	    ->Arg(OWN_RANDOM_HALF);
}

void set_bytes(benchmark::State &state, int64_t w, int64_t h)
{
	// Two bytes for each pixel of the whole area, even where the matrix or a mask keeps pixels
	// from being written. The rates of different owners therefore compare time per area, not per
	// byte stored.
	state.SetBytesProcessed(state.iterations() * w * h * 2);
}

// References: the same rows with memset and memcpy.

void BM_Ref_MemsetRows(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	int c = 0;
	for (auto _ : state) {
		for (int y = 0; y < h; y++) {
			// memset repeats a single byte, so both halves of a pixel are equal; this is a
			// yardstick for speed, not the same picture as a fill with a 16-bit colour.
			memset(t.back.data() + y * kW, c & 0xff, (size_t)w * 2);
		}
		c++;
		// Without these two the compiler could drop stores that nothing reads.
		benchmark::DoNotOptimize(t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, w, h);
}
BENCHMARK(BM_Ref_MemsetRows)->Apply(sizes);

void BM_Ref_MemcpyRows(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	for (auto _ : state) {
		for (int y = 0; y < h; y++) {
			// The source is packed with w pixels to a row, the back buffer keeps its stride of kW:
			// for 64 x 64, row 1 is read from pixel 64 and written at pixel 320.
			memcpy(t.back.data() + y * kW, t.src.data() + y * w, (size_t)w * 2);
		}
		benchmark::DoNotOptimize(t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, w, h);
}
BENCHMARK(BM_Ref_MemcpyRows)->Apply(sizes);

// Back buffer only.

void BM_BufferFill(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	int c = 0;
	for (auto _ : state) {
		// The colour changes with each pass, so a pass does not just rewrite the values already
		// there.
		s_box_fill(&t.s, 0, 0, w, h, c++);
		benchmark::DoNotOptimize(t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, w, h);
}
BENCHMARK(BM_BufferFill)->Apply(sizes);

void BM_BufferPut(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	int w = (int)state.range(0), h = (int)state.range(1);
	for (auto _ : state) {
		s_box_put(&t.s, 0, 0, w, h, t.src.data());
		benchmark::DoNotOptimize(t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, w, h);
}
BENCHMARK(BM_BufferPut)->Apply(sizes);

// The screen through the ownership matrix, 320 x 240.

void BM_ScreenFill(benchmark::State &state)
{
	Screen t(DRAW_TO_SCREEN, (Owner)state.range(0));
	int c = 0;
	for (auto _ : state) {
		s_box_fill(&t.s, 0, 0, kW, kH, c++);
		benchmark::DoNotOptimize(t.fb.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_ScreenFill)->Apply(owners);

void BM_ScreenPut(benchmark::State &state)
{
	Screen t(DRAW_TO_SCREEN, (Owner)state.range(0));
	for (auto _ : state) {
		s_box_put(&t.s, 0, 0, kW, kH, t.src.data());
		benchmark::DoNotOptimize(t.fb.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_ScreenPut)->Apply(owners);

// Not a way Quilm may draw, for comparison only: a select that rewrites
// every pixel, the ones of other windows with their own value.
void BM_Ref_SelectEveryPixel(benchmark::State &state)
{
	Screen t(DRAW_TO_SCREEN, (Owner)state.range(0));
	for (auto _ : state) {
		for (int y = 0; y < kH; y++) {
			uint16_t *p = t.fb.data() + y * kW;
			const uint16_t *s = t.src.data() + y * kW;
			const uint8_t *m = t.matrix.data() + y * kW;
			for (int i = 0; i < kW; i++) {
				// An own pixel gives 1 - 1 = 0, another's 0 - 1, which is 0xffff after the cast.
				// The next line then takes the source where keep is 0 and the old screen value
				// where it is 0xffff, without a branch.
				uint16_t keep = (uint16_t)((m[i] == kId) - 1);
				p[i] = (uint16_t)((s[i] & ~keep) | (p[i] & keep));
			}
		}
		benchmark::DoNotOptimize(t.fb.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_Ref_SelectEveryPixel)->Apply(owners);

// Masked puts: a random half of the mask set, or a sprite's shape.

std::vector<uint8_t> random_mask()
{
	std::vector<uint8_t> mask(kW * kH);
	uint32_t seed = 99;
	for (uint8_t &m : mask) {
		// A set byte is 0x80 here but 1 in disc_mask. Neighbouring bytes are unrelated, so runs of
		// set pixels are short.
		m = next(seed) & 1 ? 0x80 : 0;
	}
	return mask;
}

// A sprite's shape: a filled disc.
std::vector<uint8_t> disc_mask()
{
	std::vector<uint8_t> mask(kW * kH);
	for (int y = 0; y < kH; y++) {
		for (int x = 0; x < kW; x++) {
			int dx = x - kW / 2, dy = y - kH / 2;
			// Centre (160, 120), radius 120, rim excluded: at x = 160, row 0 gives 14400 < 14400
			// and stays clear, row 1 gives 14161 and is set. Each row that has set pixels has them
			// in one run, unlike in the random mask.
			mask[y * kW + x] = dx * dx + dy * dy < (kH / 2) * (kH / 2) ? 1 : 0;
		}
	}
	return mask;
}

void BM_PutMasked(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER);
	const std::vector<uint8_t> mask = random_mask();
	int w = (int)state.range(0), h = (int)state.range(1);
	for (auto _ : state) {
		s_box_put_masked(&t.s, 0, 0, w, h, t.src.data(), mask.data());
		benchmark::DoNotOptimize(t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, w, h);
}
BENCHMARK(BM_PutMasked)->Apply(sizes);

void BM_PutMasked_BufferAndScreen(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER | DRAW_TO_SCREEN);
	const std::vector<uint8_t> mask = random_mask();
	for (auto _ : state) {
		s_box_put_masked(&t.s, 0, 0, kW, kH, t.src.data(), mask.data());
		benchmark::DoNotOptimize(t.fb.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_PutMasked_BufferAndScreen);

void BM_PutMaskedDisc_BufferAndScreen(benchmark::State &state)
{
	Screen t(DRAW_TO_BUFFER | DRAW_TO_SCREEN);
	const std::vector<uint8_t> mask = disc_mask();
	for (auto _ : state) {
		s_box_put_masked(&t.s, 0, 0, kW, kH, t.src.data(), mask.data());
		benchmark::DoNotOptimize(t.fb.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_PutMaskedDisc_BufferAndScreen);

// Blended blocks, 320 x 240 onto the back buffer: a third opaque, a third
// invisible, a third in between.

int mixed_transparency(uint32_t &seed)
{
	// The value is a transparency, so 0 is opaque and 255 invisible.
	switch (next(seed) % 3) {
	case 0:
		return 0;
	case 1:
		return 255;
	default:
		// A second number, brought to 1 to 254 so that neither extreme can come up here.
		return (int)(next(seed) % 254) + 1;
	}
}

// Inputs for the blending benchmarks, built from one fixed seed so that they all work on the same
// pictures.
struct Blend {
	Screen t{DRAW_TO_BUFFER};
	std::vector<uint32_t> rgba = std::vector<uint32_t>(kW * kH);
	std::vector<uint8_t> alpha = std::vector<uint8_t>(kW * kH);
	// the same pictures as pixman sees them (premultiplied)
	std::vector<uint32_t> argb = std::vector<uint32_t>(kW * kH);
	std::vector<uint16_t> back0;

	Blend()
	{
		uint32_t seed = 5;
		for (int i = 0; i < kW * kH; i++) {
			uint32_t rgb = next(seed) & 0xffffff;
			uint32_t tt = (uint32_t)mixed_transparency(seed);
			// Red is in the top byte and transparency in the lowest. For rgb 0x804020 and tt = 155
			// this is 0x8040209B.
			rgba[i] = rgb << 8 | tt;
			uint32_t a = 255 - tt;
			// pixman wants opacity, with the colours already scaled by it. In the same example a =
			// 100, the channels 128, 64 and 32 become 50, 25 and 12, and argb is 0x6432190C.
			uint32_t r = (rgb >> 16) * a / 255, g = ((rgb >> 8) & 0xff) * a / 255,
				 b = (rgb & 0xff) * a / 255;
			argb[i] = a << 24 | r << 16 | g << 8 | b;
			// Opacity this time, the reverse of the low byte in rgba, and drawn separately, so the
			// two do not match pixel for pixel.
			alpha[i] = (uint8_t)(255 - mixed_transparency(seed));
			t.back[i] = (uint16_t)next(seed);
		}
		back0 = t.back;
	}
};

void BM_PutRgba(benchmark::State &state)
{
	Blend b;
	for (auto _ : state) {
		// The back buffer is not restored between passes, so each blends onto the last result. The
		// mix of opaque, invisible and partial pixels stays the same, as it comes from rgba alone.
		s_box_put_rgba(&b.t.s, 0, 0, kW, kH, b.rgba.data());
		benchmark::DoNotOptimize(b.t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_PutRgba);

void BM_PutRgba_BufferAndScreen(benchmark::State &state)
{
	Blend b;
	// Blend sets its screen up for the back buffer only; the second target is added before the
	// timed loop.
	b.t.s.mode |= DRAW_TO_SCREEN;
	for (auto _ : state) {
		s_box_put_rgba(&b.t.s, 0, 0, kW, kH, b.rgba.data());
		benchmark::DoNotOptimize(b.t.fb.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_PutRgba_BufferAndScreen);

// The operation as defined, one s_pixel_set_rgba per pixel.
void BM_Ref_RgbaPerPixel(benchmark::State &state)
{
	Blend b;
	for (auto _ : state) {
		for (int y = 0; y < kH; y++) {
			for (int x = 0; x < kW; x++) {
				uint32_t p = b.rgba[y * kW + x];
				// Unpacks in the order the constructor packed: red, green, blue, then
				// transparency.
				s_pixel_set_rgba(&b.t.s, x, y, (int)(p >> 24),
						 (int)(p >> 16) & 0xff, (int)(p >> 8) & 0xff,
						 (int)(p & 0xff));
			}
		}
		benchmark::DoNotOptimize(b.t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_Ref_RgbaPerPixel);

void BM_PutAlpha(benchmark::State &state)
{
	Blend b;
	for (auto _ : state) {
		s_box_put_alpha(&b.t.s, 0, 0, kW, kH, b.t.src.data(), b.alpha.data());
		benchmark::DoNotOptimize(b.t.back.data());
		benchmark::ClobberMemory();
	}
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_PutAlpha);

#ifdef QUILM_HAVE_PIXMAN
void BM_Ref_PixmanOver8888on565(benchmark::State &state)
{
	Blend b;
	// pixman works directly on these vectors, so b must outlive both images. The last argument is
	// the row length in bytes: 1280 here, 640 for the 16-bit target.
	pixman_image_t *src =
	    pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, b.argb.data(), kW * 4);
	pixman_image_t *dst =
	    pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, (uint32_t *)b.t.back.data(), kW * 2);
	for (auto _ : state) {
		pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
					 kH);
		benchmark::DoNotOptimize(b.t.back.data());
		benchmark::ClobberMemory();
	}
	pixman_image_unref(src);
	pixman_image_unref(dst);
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_Ref_PixmanOver8888on565);

void BM_Ref_PixmanOver565MaskA8(benchmark::State &state)
{
	Blend b;
	// This format has no alpha channel, so the opacity comes from the mask alone.
	pixman_image_t *src =
	    pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, (uint32_t *)b.t.src.data(), kW * 2);
	pixman_image_t *mask =
	    pixman_image_create_bits(PIXMAN_a8, kW, kH, (uint32_t *)b.alpha.data(), kW);
	pixman_image_t *dst =
	    pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH, (uint32_t *)b.t.back.data(), kW * 2);
	for (auto _ : state) {
		pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
		benchmark::DoNotOptimize(b.t.back.data());
		benchmark::ClobberMemory();
	}
	// Drops only the image records; the pixels belong to b.
	pixman_image_unref(src);
	pixman_image_unref(mask);
	pixman_image_unref(dst);
	set_bytes(state, kW, kH);
}
BENCHMARK(BM_Ref_PixmanOver565MaskA8);
#endif

} // namespace

// Presenting on a framebuffer that is not Quilm's own format: one full-screen
// update converted into a 32-bit 640 x 480 device at zoom 2 (in memory),
// beside the reference of copying the same destination bytes with memcpy.
// Rotated and 16-bit devices show what the other paths cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(QUILM_HAVE_FBDEV)
#include "server/video/fbdev/fbdev_convert.h"

namespace
{

constexpr int W = 320;
constexpr int H = 240;

std::vector<uint16_t> pattern(void)
{
	std::vector<uint16_t> fb(W * H);
	for (int i = 0; i < W * H; i++) {
		fb[i] = (uint16_t)(i * 2654435761u >> 16);
	}
	return fb;
}

struct device {
	int w, h, bytes, rotate;
	s_video_fbdev_format_t format;
};

const device devices[] = {
    {640, 480, 4, 0, {4, {16, 8}, {8, 8}, {0, 8}, 0}},
    {480, 640, 4, 90, {4, {16, 8}, {8, 8}, {0, 8}, 0}},
    {640, 480, 2, 0, {2, {0, 5}, {5, 6}, {11, 5}, 0}},
    {320, 240, 3, 0, {3, {16, 8}, {8, 8}, {0, 8}, 0}},
};

void BM_FbdevPresentFullScreen(benchmark::State &state)
{
	const device &d = devices[state.range(0)];
	s_video_fbdev_converter_t conv = {};
	s_video_fbdev_converter_init(&conv, &d.format);
	s_video_fbdev_layout_t layout;
	s_video_fbdev_layout(&layout, W, H, d.w, d.h, d.rotate, 0);
	std::vector<uint16_t> src = pattern();
	std::vector<uint8_t> dst((size_t)d.w * d.h * d.bytes);
	s_rect_t all = {0, 0, W, H};
	for (auto _ : state) {
		s_video_fbdev_convert(&conv, &layout, src.data(), W, dst.data(), d.w * d.bytes,
				      &all);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)dst.size());
	state.SetLabel(std::to_string(d.w) + "x" + std::to_string(d.h) + " " +
		       std::to_string(d.bytes * 8) + "-bit rotate " + std::to_string(d.rotate) +
		       " zoom " + std::to_string(layout.zoom));
}
BENCHMARK(BM_FbdevPresentFullScreen)->DenseRange(0, 3);

// The reference: the destination bytes of the first case, copied.
void BM_FbdevMemcpyDestination(benchmark::State &state)
{
	std::vector<uint8_t> from((size_t)640 * 480 * 4, 0x5A);
	std::vector<uint8_t> to(from.size());
	for (auto _ : state) {
		memcpy(to.data(), from.data(), from.size());
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)to.size());
	state.SetLabel("640x480 32-bit");
}
BENCHMARK(BM_FbdevMemcpyDestination);

} // namespace
#endif

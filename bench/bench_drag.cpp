// One step of a move drag: the outline of a 200 x 150 window moves by one
// pixel, erasing what the new one does not cover (each piece recomposed,
// with its exposes and form drawing) and drawing the new one; beside a
// memcpy of the whole screen. Windows are slots without a connection, so
// exposes are not written. The windows have titles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "bench/bench_support.h"
#include "server/form.h"
#include "server/form_handlers.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"
#include "server/window.h"

namespace
{

bool started = false;

void add_window(int id, int type, const s_rect_t &buf)
{
	server->id[id] = 1;
	server->client[id].soc = -1;
	server->client[id].type = type;
	server->client[id].buf = buf;
	server->client[id].win = buf;
	server->client[id].title = s_strdup("Benchmark");
	s_server_pri_set(SURFACE_FOCUS, id);
}

void start_server(void)
{
	if (started) {
		return;
	}
	bench_server_start_themed();
	add_window(0, WINDOW_MAIN | WINDOW_NOFORM | WINDOW_DESKTOP, {0, 0, 320, 240});
	add_window(1, WINDOW_MAIN, {20, 30, 150, 120});
	add_window(2, WINDOW_MAIN, {43, 61, 194, 126}); // win 200 x 150 at (40, 40)
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	s_server_pri_set(SURFACE_REFRESH, &all);
	started = true;
}

void BM_MoveDragStep(benchmark::State &state)
{
	start_server();
	s_rect_t r = server->client[2].win;
	if (r.w != 200 || r.h != 150) {
		state.SkipWithError("window is not 200 x 150");
		return;
	}
	if (server->client[2].title_img[0].w <= 0 || server->client[2].title_img[1].w <= 0) {
		state.SkipWithError("no title drawn");
		return;
	}
	s_server_outline_draw(&r);
	int step = 1;
	for (auto _ : state) {
		s_rect_t old = r;
		r.x += step;
		r.y += step;
		step = -step;
		s_server_outline_erase(&old, &r);
		s_server_outline_draw(&r);
	}
	s_server_outline_erase(&r, nullptr);
}
BENCHMARK(BM_MoveDragStep)->Unit(benchmark::kMicrosecond);

void BM_ScreenMemcpy(benchmark::State &state)
{
	std::vector<uint16_t> src(320 * 240, 0x1234), dst(320 * 240);
	for (auto _ : state) {
		memcpy(dst.data(), src.data(), src.size() * sizeof(uint16_t));
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_ScreenMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace

// How composition scales with the number of windows: a pointer move, raising
// the bottom window and a full refresh, for 1 to 200 windows of 120 x 100 at
// fixed pseudo-random places, with and without forms, beside a memcpy of the
// screen. After the run a table gives the medians and the ratios to 1 and 10
// windows. Windows are slots without a connection, so no exposes are written.
// BENCH_PIXEL_ROUTE=0, 1 or 2 holds the screen rows to the portable route,
// 32-byte compares or masked stores (lib/pixel_row.h); the best by default.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/pixel_row.h"
#include "lib/surface.h"
#include "bench/bench_screen.h"
#include "bench/bench_support.h"
#include "server/cursor.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"
#include "server/window.h"

namespace
{

const int counts[] = {1, 10, 50, 100, 200};

// n windows, id 0 at the bottom, at the same places for every n (the first
// windows of a larger set are those of a smaller one).
void map_windows(int n, bool framed)
{
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		server->pri[id] = -1;
		server->id[id] = -1;
	}
	uint32_t seed = 12345;
	auto next = [&](int range) {
		seed = seed * 1103515245u + 12345u;
		return (int)((seed >> 8) % (uint32_t)range);
	};
	for (int i = 0; i < n; i++) {
		s_server_client_t *c = &server->client[i];
		server->id[i] = 1;
		c->soc = -1;
		c->pid = -1;
		c->resizeable = 1;
		c->always_on_top = 0;
		c->type = framed ? WINDOW_MAIN : WINDOW_MAIN | WINDOW_NOFORM;
		if (c->title == nullptr) {
			char title[32];
			snprintf(title, sizeof(title), "Window %d", i);
			c->title = s_strdup(title);
		}
		int x = next(320 - 120 - 6) + 3;
		int y = next(240 - 100 - 24) + 21;
		c->buf = {x, y, 120, 100};
		c->win = c->buf;
		server->pri[n - 1 - i] = i;
	}
	s_server_window_order_index();
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	s_server_matrix_clear_all();
	s_server_pri_set(SURFACE_REFRESH, &all);
}

void args(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"framed", "windows"});
	for (int framed = 0; framed <= 1; framed++) {
		for (int n : counts) {
			b->Args({framed, n});
		}
	}
	b->Unit(benchmark::kMicrosecond);
}

void BM_PointerMove(benchmark::State &state)
{
	bench_server_start_themed();
	map_windows((int)state.range(1), state.range(0) != 0);
	int i = 0;
	for (auto _ : state) {
		// Far enough apart that the update is the whole 64 x 64 union.
		int p = (i++ & 1) ? 132 : 100;
		s_server_cursor_move(p, p);
	}
}
BENCHMARK(BM_PointerMove)->Apply(args);

void BM_RaiseBottom(benchmark::State &state)
{
	bench_server_start_themed();
	int n = (int)state.range(1);
	map_windows(n, state.range(0) != 0);
	for (auto _ : state) {
		s_server_pri_set(SURFACE_FOCUS, server->pri[n - 1]);
	}
}
BENCHMARK(BM_RaiseBottom)->Apply(args);

void BM_FullRefresh(benchmark::State &state)
{
	bench_server_start_themed();
	map_windows((int)state.range(1), state.range(0) != 0);
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	for (auto _ : state) {
		s_server_pri_set(SURFACE_REFRESH, &all);
	}
}
BENCHMARK(BM_FullRefresh)->Apply(args);

// References: a memcpy of the whole 16-bit screen, and of the 64 x 64 area a
// pointer move recomposes.
void BM_Ref_MemcpyScreen(benchmark::State &state)
{
	std::vector<uint16_t> src(320 * 240, 0x1234);
	BenchPixels dst(320 * 240);
	for (auto _ : state) {
		memcpy(dst.data(), src.data(), src.size() * sizeof(uint16_t));
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Ref_MemcpyScreen)->Unit(benchmark::kMicrosecond);

void BM_Ref_MemcpyArea64(benchmark::State &state)
{
	std::vector<uint16_t> src(320 * 240, 0x1234);
	BenchPixels dst(320 * 240);
	for (auto _ : state) {
		for (int y = 100; y < 164; y++) {
			memcpy(&dst[y * 320 + 100], &src[y * 320 + 100], 64 * sizeof(uint16_t));
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Ref_MemcpyArea64)->Unit(benchmark::kMicrosecond);

// Screen primitives: a 320 x 240 16-bit box drawn through the matrix, beside
// one memcpy and one memset of the same bytes.

constexpr int kW = BenchScreen::kW, kH = BenchScreen::kH;
constexpr uint8_t kId = BenchScreen::kId, kOther = BenchScreen::kOther;

// Who owns the screen under the window.
enum Owner {
	OWN_ALL,      // every pixel
	OWN_COVERED,  // all but three rectangles of other windows
	OWN_CHECKER,  // 8-pixel checkerboard, aligned to the box
	OWN_CHECKER4, // the same shifted by 4 pixels
};

struct Screen : BenchScreen {
	explicit Screen(Owner owner, bool chunks) : BenchScreen(DRAW_TO_SCREEN)
	{
		const s_rect_t covers[] = {{30, 20, 90, 60}, {170, 90, 120, 70}, {57, 150, 73, 55}};
		for (int i = 0; i < kW * kH; i++) {
			int x = i % kW, y = i / kW;
			src[i] = (uint16_t)(i * 2654435761u >> 16);
			if (owner == OWN_COVERED) {
				for (const s_rect_t &r : covers) {
					if (x >= r.x && y >= r.y && x < r.x + r.w &&
					    y < r.y + r.h) {
						matrix[i] = kOther;
					}
				}
			} else if (owner == OWN_CHECKER || owner == OWN_CHECKER4) {
				int sx = owner == OWN_CHECKER4 ? x + 4 : x;
				matrix[i] = (sx / 8 + y / 8) % 2 ? kOther : kId;
			}
		}
		use_chunks(chunks);
	}
};

void owners(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"owner", "chunks"})
	    ->ArgsProduct({benchmark::CreateDenseRange(OWN_ALL, OWN_CHECKER4, 1), {0, 1}})
	    ->Unit(benchmark::kMicrosecond);
}

// Each iteration also copies (memcpy) or sets (memset) the same bytes of the
// same buffers just before, timed apart: the share of the reference's speed,
// counter "share", comes from times taken side by side, so a machine whose
// speed drifts between benchmarks moves both alike. The benchmark's own time
// is the primitive's.
template <typename Ref, typename Op> void paired(benchmark::State &state, Ref ref, Op op)
{
	double ref_s = 0, op_s = 0;
	for (auto _ : state) {
		const auto t0 = std::chrono::steady_clock::now();
		ref();
		benchmark::ClobberMemory();
		const auto t1 = std::chrono::steady_clock::now();
		op();
		benchmark::ClobberMemory();
		const auto t2 = std::chrono::steady_clock::now();
		const double r = std::chrono::duration<double>(t1 - t0).count();
		const double o = std::chrono::duration<double>(t2 - t1).count();
		ref_s += r;
		op_s += o;
		state.SetIterationTime(o);
	}
	state.counters["share"] = op_s > 0 ? ref_s / op_s : 0;
}

void BM_ScreenPut(benchmark::State &state)
{
	Screen t((Owner)state.range(0), state.range(1) != 0);
	paired(
	    state,
	    [&] {
		    memcpy(t.fb.data(), t.src.data(), t.src.size() * sizeof(uint16_t));
		    benchmark::DoNotOptimize(t.fb.data());
	    },
	    [&] {
		    s_box_put(&t.s, 0, 0, kW, kH, t.src.data());
		    benchmark::DoNotOptimize(t.fb.data());
	    });
}
BENCHMARK(BM_ScreenPut)->Apply(owners)->UseManualTime();

// A window of 120 x 100 in the middle of the screen, beside memcpy of its
// rows.
constexpr s_rect_t kWindow = {100, 70, 120, 100};

void BM_WindowPut(benchmark::State &state)
{
	Screen t((Owner)state.range(0), state.range(1) != 0);
	for (auto _ : state) {
		s_box_put(&t.s, kWindow.x, kWindow.y, kWindow.w, kWindow.h, t.src.data());
		benchmark::DoNotOptimize(t.fb.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_WindowPut)
    ->ArgNames({"owner", "chunks"})
    ->ArgsProduct({{OWN_ALL, OWN_COVERED}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_Ref_MemcpyWindow(benchmark::State &state)
{
	std::vector<uint16_t> src(kWindow.w * kWindow.h, 0x1234);
	BenchPixels dst(kW * kH);
	for (auto _ : state) {
		for (int y = 0; y < kWindow.h; y++) {
			memcpy(&dst[(kWindow.y + y) * kW + kWindow.x], &src[y * kWindow.w],
			       kWindow.w * sizeof(uint16_t));
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Ref_MemcpyWindow)->Unit(benchmark::kMicrosecond);

void BM_ScreenFill(benchmark::State &state)
{
	Screen t((Owner)state.range(0), state.range(1) != 0);
	int c = 0;
	paired(
	    state,
	    [&] {
		    memset(t.fb.data(), c & 0xff, t.fb.size() * sizeof(uint16_t));
		    benchmark::DoNotOptimize(t.fb.data());
	    },
	    [&] {
		    s_box_fill(&t.s, 0, 0, kW, kH, c++);
		    benchmark::DoNotOptimize(t.fb.data());
	    });
}
BENCHMARK(BM_ScreenFill)->Apply(owners)->UseManualTime();

void BM_Ref_Memset(benchmark::State &state)
{
	BenchPixels dst(kW * kH);
	int c = 0;
	for (auto _ : state) {
		memset(dst.data(), c++ & 0xff, dst.size() * sizeof(uint16_t));
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Ref_Memset)->Unit(benchmark::kMicrosecond);

// Keeps the median (or, without repetitions, the only) CPU time of every
// benchmark, in microseconds, for the table printed after the run: on a
// shared machine the wall time also counts the time other programs ran.
class TableReporter : public benchmark::ConsoleReporter
{
      public:
	std::map<std::string, double> us;
	std::map<std::string, double> shares; // of the paired reference's speed

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			if (r.error_occurred) {
				continue;
			}
			bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
			if (single || r.aggregate_name == "median") {
				// Benchmarks timed by hand (the paired ones) count
				// their primitive only, which the CPU time does not.
				double t = r.run_name.time_type.empty() ? r.GetAdjustedCPUTime()
									: r.GetAdjustedRealTime();
				if (r.time_unit == benchmark::kNanosecond) {
					t /= 1000.0;
				} else if (r.time_unit == benchmark::kMillisecond) {
					t *= 1000.0;
				}
				const std::string key =
				    r.run_name.function_name + "/" + r.run_name.args;
				us[key] = t;
				auto share = r.counters.find("share");
				if (share != r.counters.end()) {
					shares[key] = share->second;
				}
			}
		}
		ConsoleReporter::ReportRuns(runs);
	}
};

void print_table(const TableReporter &rep, int route)
{
	auto get = [&](const std::string &key) {
		auto it = rep.us.find(key);
		return it == rep.us.end() ? -1.0 : it->second;
	};
	const char *ops[] = {"BM_PointerMove", "BM_RaiseBottom", "BM_FullRefresh"};
	printf("\nmedian us        ");
	for (int n : counts) {
		printf("%10d", n);
	}
	printf("   200/1   200/10\n");
	for (const char *op : ops) {
		for (int framed = 0; framed <= 1; framed++) {
			double t[5];
			printf("%-15s %s", op + 3, framed ? "F" : "-");
			for (int k = 0; k < 5; k++) {
				t[k] = get(std::string(op) + "/framed:" + std::to_string(framed) +
					   "/windows:" + std::to_string(counts[k]));
				printf("%10.1f", t[k]);
			}
			printf("%8.1fx%8.1fx\n", t[4] / t[0], t[4] / t[1]);
		}
	}
	double copy = get("BM_Ref_MemcpyScreen/");
	double set = get("BM_Ref_Memset/");
	printf("memcpy of the screen %.1f us, of 64 x 64 %.2f us; memset of the screen %.1f us\n",
	       copy, get("BM_Ref_MemcpyArea64/"), set);

	// Speed as a share of memcpy (put) and memset (fill): reference time
	// over primitive time.
	const char *names[] = {"owned", "covered by 3", "checker 8", "checker 8 shifted 4"};
	const char *routes[] = {"portable", "32-byte compares", "masked stores"};
	printf("\n320 x 240 16-bit     put/memcpy  fill/memset   (rows: %s; each beside\n"
	       "                     its reference in the same iterations)\n",
	       routes[s_pixel_row_route(route)]);
	printf("                     chunks  matrix  chunks  matrix\n");
	auto at = [](int o, int chunks) {
		return "/owner:" + std::to_string(o) + "/chunks:" + std::to_string(chunks);
	};
	for (int o = OWN_ALL; o <= OWN_CHECKER4; o++) {
		printf("%-20s", names[o]);
		for (const char *op : {"BM_ScreenPut", "BM_ScreenFill"}) {
			for (int chunks : {1, 0}) {
				auto it = rep.shares.find(op + at(o, chunks));
				printf(" %6.0f%%",
				       it == rep.shares.end() ? -1.0 : 100.0 * it->second);
			}
		}
		printf("\n");
	}
	const double window = get("BM_Ref_MemcpyWindow/");
	printf("window 120 x 100     put/memcpy of its rows (%.2f us)\n", window);
	for (int o : {OWN_ALL, OWN_COVERED}) {
		printf("%-20s", names[o]);
		for (int chunks : {1, 0}) {
			printf(" %6.0f%%", 100.0 * window / get("BM_WindowPut" + at(o, chunks)));
		}
		printf("\n");
	}
	for (int chunks : {1, 0}) {
		printf("checker shifted / aligned (%s): put %.2fx, fill %.2fx\n",
		       chunks ? "chunks" : "matrix",
		       get("BM_ScreenPut" + at(3, chunks)) / get("BM_ScreenPut" + at(2, chunks)),
		       get("BM_ScreenFill" + at(3, chunks)) / get("BM_ScreenFill" + at(2, chunks)));
	}
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
		return 1;
	}
	const char *env = getenv("BENCH_PIXEL_ROUTE");
	const int route = s_pixel_row_route(env ? atoi(env) : PIXEL_ROW_AVX512);
	TableReporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	print_table(rep, route);
	benchmark::Shutdown();
	return 0;
}

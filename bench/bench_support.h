// Set-up shared by the benchmarks: one headless server per process, windows
// placed in slots for those that drive the composition directly, and the
// latency samples of those that time one event at a time.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/handler.h"
#include "lib/window.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"
#include "server/window.h"

// Starts the headless server on the first call; later calls do nothing.
inline void bench_server_start(void)
{
	static bool started = false;
	if (started) {
		return;
	}
	s_server_cfg_driver("headless");
	if (s_server_init() != 0) {
		abort();
	}
	started = true;
}

// The same with the built-in theme loaded, for windows with forms.
inline void bench_server_start_themed(void)
{
	static bool loaded = false;
	if (loaded) {
		return;
	}
	// The title fonts are found as ..//share//fonts from the working
	// directory, so the share folder itself is made the working directory;
	// without them no title would be drawn.
	if (chdir(QUILM_SHARE_BUILD_DIR) != 0) {
		abort();
	}
	bench_server_start();
	s_server_theme_load(nullptr);
	if (server->theme.font[0] == nullptr || server->theme.font[1] == nullptr) {
		abort();
	}
	loaded = true;
}

// Replaces every window by main windows at rects, bottom first, and
// recomposes the whole screen with flag (SURFACE_REDRAW or SURFACE_REFRESH).
// Frameless windows fill their rectangle; framed ones have it as their
// drawable area, with the theme's form and a title around it. The slots have
// no connection, so no exposes are written.
inline void bench_windows_map(const std::vector<s_rect_t> &rects, int flag, bool framed = false)
{
	if (framed) {
		bench_server_start_themed();
	}
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		server->pri[id] = -1;
		server->id[id] = -1;
	}
	for (size_t n = 0; n < rects.size(); n++) {
		s_server_client_t *c = &server->client[n];
		server->id[n] = 1;
		c->soc = -1;
		c->type = framed ? WINDOW_MAIN : WINDOW_MAIN | WINDOW_NOFORM;
		c->always_on_top = 0;
		c->buf = rects[n];
		c->win = rects[n];
		s_free(c->title);
		c->title = s_strdup("Benchmark");
		server->pri[n] = (int)n;
	}
	s_server_window_order_index();
	for (size_t n = 0; framed && n < rects.size(); n++) {
		s_server_title_render((int)n, server->client[n].title);
		s_server_form_geometry((int)n);
	}
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	s_server_matrix_clear_all();
	s_server_pri_set(flag, &all);
}

// Latency samples (microseconds) as counters: median, 99th percentile and
// their count. Sorts us.
inline void bench_report_latency(benchmark::State &state, std::vector<double> &us)
{
	if (us.empty()) {
		return;
	}
	std::sort(us.begin(), us.end());
	state.counters["median_us"] = us[us.size() / 2];
	state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
	state.counters["samples"] = (double)us.size();
}

// Nanoseconds on the steady clock, the one clock of every latency sample.
inline int64_t bench_now_ns(void)
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(
		   std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

// One latency sample per benchmark iteration: sample(&t0, &t1) makes one
// event happen, waits for its end and gives both times (bench_now_ns); the
// iteration's manual time is t1 - t0. false ends the run with error. The
// samples are reported by bench_report_latency.
template <typename Sample>
void bench_latency_loop(benchmark::State &state, const char *error, const Sample &sample)
{
	std::vector<double> us;
	us.reserve((size_t)state.max_iterations);
	for (auto _ : state) {
		int64_t t0 = 0;
		int64_t t1 = 0;
		if (!sample(&t0, &t1)) {
			state.SkipWithError(error);
			break;
		}
		double secs = (double)(t1 - t0) * 1e-9;
		state.SetIterationTime(secs);
		us.push_back(secs * 1e6);
	}
	bench_report_latency(state, us);
}

// The latency client's window, made and shown: frameless at (40, 40),
// 100 x 80, with a pointer handler over all of it that calls on_over for
// every move (any buttons). 0, or -1.
inline int bench_pointer_window(s_window_t *window, s_handler_cb_t on_over)
{
	if (s_window_new(window, WINDOW_MAIN | WINDOW_NOFORM, nullptr) != 0 ||
	    s_window_set_geometry(window, WINDOW_NOFORM, 40, 40, 100, 80) != 0) {
		return -1;
	}
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_POINTER;
	h->mouse.w = 100;
	h->mouse.h = 80;
	h->mouse.button = ~0;
	h->mouse.on_over = on_over;
	s_handler_add(window, h);
	return s_window_show(window) != 0 ? -1 : 0;
}

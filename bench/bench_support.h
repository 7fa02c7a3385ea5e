// Set-up shared by the benchmarks that drive the server's composition
// directly: one headless server per process, and windows placed in slots.
#pragma once

#include <cstdlib>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"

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
	// The title fonts are found as ..//share//fonts from the working directory.
	if (chdir(QUILM_SHARE_BUILD_DIR "fonts") != 0) {
		abort();
	}
	bench_server_start();
	s_server_theme_load(nullptr);
	loaded = true;
}

// Replaces every window by frameless main windows at rects, bottom first,
// and recomposes the whole screen with flag (SURFACE_REDRAW or
// SURFACE_REFRESH). The slots have no connection, so no exposes are written.
inline void bench_windows_map(const std::vector<s_rect_t> &rects, int flag)
{
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		server->pri[id] = -1;
		server->id[id] = -1;
	}
	for (size_t n = 0; n < rects.size(); n++) {
		server->id[n] = 1;
		server->client[n].soc = -1;
		server->client[n].type = WINDOW_MAIN | WINDOW_NOFORM;
		server->client[n].always_on_top = 0;
		server->client[n].buf = rects[n];
		server->client[n].win = rects[n];
		server->pri[n] = (int)n;
	}
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	s_server_matrix_clear_all();
	s_server_pri_set(flag, &all);
}

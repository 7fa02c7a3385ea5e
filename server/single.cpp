#include "server/single.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include "apps/child/child.h"
#include "apps/desktop/desktop.h"
#include "apps/hide/hide.h"
#include "apps/load/load.h"
#include "apps/logout/logout.h"
#include "apps/object/object.h"
#include "apps/simple/simple.h"
#include "apps/temp/temp.h"
#include "apps/timer/timer.h"
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/draw.h"
#include "lib/eventloop.h"
#include "lib/protocol.h"
#include "lib/surface.h"
#include "lib/thread.h"
#include "lib/timer.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/startdir.h"
#include "server/theme.h"
#include "server/window.h"

namespace
{

// argv entries are char *, so the names live in arrays of their own.
char name_desktop[] = "desktop";
char name_child[] = "child";
char name_hide[] = "hide";
char name_load[] = "load";
char name_simple[] = "simple";
char name_object[] = "object";
char name_temp[] = "temp";
char name_timer[] = "timer";
char name_logout[] = "quilmlogout";

s_single_app_t app_desktop = {desktop_main, 1, {name_desktop}};
s_single_app_t app_child = {child_main, 1, {name_child}};
s_single_app_t app_hide = {hide_main, 1, {name_hide}};
s_single_app_t app_load = {load_main, 1, {name_load}};
s_single_app_t app_simple = {simple_main, 1, {name_simple}};
s_single_app_t app_object = {object_main, 1, {name_object}};
s_single_app_t app_temp = {temp_main, 1, {name_temp}};
s_single_app_t app_timer = {timer_main, 1, {name_timer}};
s_single_app_t app_logout = {logout_main, 1, {name_logout}};

const char *const theme_paths[3] = {
    "..//share//themes//silverado.so",
    "..//share//themes//microgui.so",
    "..//share//themes//keramik.so",
};

// Hot-key state; the callbacks run on the server thread only.
int screenshot_count = 0;
int theme_index = 0;
int (*theme_load)(const char *path) = s_server_theme_load;

std::atomic<int> running_apps{0};
// The server window while the shutdown waits for the applications: the
// last one to return wakes it. Guarded, since applications may end after
// the wait has given up and the window is gone.
std::mutex stop_lock;
s_window_t *stop_window = nullptr;
// Applications named on the command line. They start once the desktop is
// set up, one after another, each once the one before has shown a window:
// so the last one named ends on top, above the desktop, and gets the keys.
std::vector<s_single_app_t *> requested;
size_t requested_next = 0;
bool boot_desktop = true;
bool desktop_ready = false;
int desktop_id = -1;

void launch_next_requested(void)
{
	if (requested_next < requested.size()) {
		s_server_single_launch(requested[requested_next++]);
	}
}

void *app_thread(void *arg)
{
	s_server_single_app((s_single_app_t *)arg);
	std::lock_guard<std::mutex> guard(stop_lock);
	running_apps--;
	if (stop_window != nullptr) {
		s_client_wakeup(stop_window);
	}
	return nullptr;
}

// The server window has no event thread: the tick only bounds a pass.
void stop_tick(s_window_t *, s_timer_t *)
{
}

} // namespace

s_single_app_t *const s_server_single_list[] = {
    &app_desktop, &app_child, &app_hide,  &app_load,   &app_simple,
    &app_object,  &app_temp,  &app_timer, &app_logout, nullptr,
};

s_single_app_t *s_server_single_find(const char *name)
{
	for (s_single_app_t *const *app = s_server_single_list; *app != nullptr; app++) {
		if (strcmp((*app)->argv[0], name) == 0) {
			return *app;
		}
	}
	return nullptr;
}

int s_server_single_request(const char *name)
{
	s_single_app_t *app = s_server_single_find(name);
	if (app == nullptr) {
		fprintf(stderr, "unknown application \"%s\"; the built-in applications are:", name);
		for (s_single_app_t *const *a = s_server_single_list; *a != nullptr; a++) {
			fprintf(stderr, " %s", (*a)->argv[0]);
		}
		fprintf(stderr, "\n");
		return -1;
	}
	requested.push_back(app);
	return 0;
}

void s_server_single_request_clear(void)
{
	requested.clear();
	boot_desktop = true;
}

void s_server_single_desktop(int on)
{
	boot_desktop = on != 0;
}

void s_server_single_start(void)
{
	debugf(DEBUG_SERVER, "starting applications");
	requested_next = 0;
	desktop_ready = false;
	desktop_id = -1;
	if (!boot_desktop) {
		// No desktop to wait for: the requested ones follow each other.
		desktop_ready = true;
		launch_next_requested();
		return;
	}
	for (s_single_app_t *const *app = s_server_single_list; *app != nullptr; app++) {
		if (strcmp((*app)->argv[0], "desktop") == 0) {
			s_server_single_launch(*app);
		}
	}
}

void s_server_single_window_ready(int id, int shown)
{
	if (requested_next >= requested.size()) {
		return;
	}
	if (!desktop_ready) {
		// Shown, or kept hidden as its configuration asks: set up either way.
		if (s_server_window_is_desktop_main(id)) {
			desktop_ready = true;
			desktop_id = id;
			launch_next_requested();
		}
		return;
	}
	if (shown && id != desktop_id && (server->client[id].type & WINDOW_MAIN)) {
		launch_next_requested();
	}
}

int s_server_single_app(s_single_app_t *app)
{
	debugf(DEBUG_SERVER, "started application %s", app->argv[0]);
	app->main(app->argc, app->argv);
	return 0;
}

int s_server_single_launch(s_single_app_t *app)
{
	running_apps++;
	s_thread_t tid = s_thread_create(app_thread, app);
	if (tid == nullptr) {
		running_apps--;
		return -1;
	}
	// Nobody waits for an application: it ends with its main or the process.
	s_thread_detach(tid);
	s_free(tid);
	return 0;
}

int s_server_single_running(void)
{
	return running_apps;
}

void s_server_single_stop(void)
{
	s_window_t *window = server->window;
	// The tick paces the asking again and the bound; the applications'
	// return wakes the loop at once.
	s_timer_t *tick;
	s_timer_init(&tick);
	tick->cb = stop_tick;
	s_timer_set(window, tick, 50);
	s_timer_add(window, tick);
	{
		std::lock_guard<std::mutex> guard(stop_lock);
		stop_window = window;
	}
	// Only made windows are asked: a close waiting on a connection still
	// being set up would fail the set-up, which ends the process. A window
	// may still miss a close sent before its loop runs: asked again every
	// second.
	constexpr int64_t never = INT64_MIN;
	int64_t asked[S_SERVER_CLIENTS_MAX];
	std::fill(asked, asked + S_SERVER_CLIENTS_MAX, never);
	const int64_t start = s_clock_monotonic();
	while (running_apps > 0 && s_clock_monotonic() - start < S_SERVER_SINGLE_STOP_MS) {
		window->running = 1;
		int64_t now = s_clock_monotonic();
		for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
			if (server->id[id] != 1 || server->client[id].type == 0) {
				asked[id] = never;
			} else if (asked[id] == never ||
				   now - asked[id] >= S_SERVER_SINGLE_ASK_MS) {
				s_server_socket_request(REQ_CLOSE, id);
				asked[id] = now;
			}
		}
		if (s_socket_listen_wait(window, -1) != 0) {
			break;
		}
	}
	{
		std::lock_guard<std::mutex> guard(stop_lock);
		stop_window = nullptr;
	}
	window->running = 0;
	s_timer_del(window, tick);
	s_timer_uninit(tick);
}

void s_server_single_screenshot(s_window_t *window, s_event_t *, s_handler_t *)
{
	char name[32];
	snprintf(name, sizeof(name), "quilm_%d.pnm", screenshot_count++);
	// In the folder Quilm was started in, not the share folder it works from.
	FILE *fp = s_server_startdir_fopen(name, "w+");
	if (fp == nullptr) {
		return;
	}
	s_surface_t *s = window->surface;
	fprintf(fp, "P3\n%d %d\n255\n", s->width, s->height);
	for (int y = 0; y < s->height; y++) {
		for (int x = 0; x < s->width; x++) {
			int r, g, b;
			s_color_unpack(s, s_pixel_get(s, x, y), &r, &g, &b);
			fprintf(fp, "%d\n%d\n%d\n", r, g, b);
		}
	}
	fclose(fp);
}

void s_server_single_theme(s_window_t *, s_event_t *, s_handler_t *)
{
	theme_load(theme_paths[theme_index]);
	theme_index = (theme_index + 1) % 3;
}

void s_server_single_hotkey(s_window_t *, s_event_t *, s_handler_t *)
{
	s_server_hotkey();
}

void s_server_single_corner(s_window_t *window, s_event_t *event, s_handler_t *)
{
	// Only the background or the desktop's windows (its main window has
	// no WINDOW_DESKTOP bit of its own) lie under the pointer: the corner
	// is also the menu button of every maximised window.
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX; pos++) {
		int id = s_server_pos_id(pos);
		if (id < 0) {
			break;
		}
		const s_server_client_t *c = &server->client[id];
		int64_t x = event->mouse->x, y = event->mouse->y;
		if (!s_server_window_is_desktop(id) && x >= c->win.x && y >= c->win.y &&
		    x < (int64_t)c->win.x + c->win.w && y < (int64_t)c->win.y + c->win.h) {
			return;
		}
	}
	s_server_quit(window);
}

void s_server_single_theme_loader(int (*load)(const char *path))
{
	theme_load = load != nullptr ? load : s_server_theme_load;
}

void s_server_single_reset(void)
{
	screenshot_count = 0;
	theme_index = 0;
}

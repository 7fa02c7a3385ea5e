// The built-in applications run as threads of the server process: their
// table, the launcher that starts them, and the server's hot keys.
#pragma once

#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"

#define S_SINGLE_ARGV 10

// One built-in application: its entry point and the fixed arguments every
// launch passes (argv[0] is the name, the rest are null).
typedef struct s_single_app_s {
	int (*main)(int argc, char *argv[]);
	int argc;
	char *argv[S_SINGLE_ARGV];
} s_single_app_t;

// The built-in applications in their fixed order, null-terminated.
extern s_single_app_t *const s_server_single_list[];

// The entry named exactly name, or null.
s_single_app_t *s_server_single_find(const char *name);

// Asks for name to be started at boot after the desktop (the --run option).
// -1 with a message on standard error naming the known applications when
// there is no such application; 0 otherwise.
int s_server_single_request(const char *name);
// Forgets the requests above.
void s_server_single_request_clear(void);

// Whether the desktop starts at boot (1 unless --no-desktop); the request
// clear above brings it back.
void s_server_single_desktop(int on);
// Starts the boot applications: the desktop; the requested ones follow it
// through s_server_single_window_ready (without a desktop, at once).
void s_server_single_start(void);
// The server has shown window id (shown 1) or been asked to hide it (0):
// starts the next requested application once the desktop window is set up
// (shown, or hidden by its configuration) and then after each main window
// that is shown.
void s_server_single_window_ready(int id, int shown);
// Thread body that runs one application; 0 once its main returns.
int s_server_single_app(s_single_app_t *app);
// Starts app on a thread of its own: 0, or -1 when no thread could be made.
int s_server_single_launch(s_single_app_t *app);
// Number of launched applications whose main has not returned yet.
int s_server_single_running(void);
// After the main loop: serves on and closes every window until the launched
// applications have returned, so that none of them meets a server half gone
// or ends the process on its own failure to connect. Each made window is
// sent REQ_CLOSE, again every S_SERVER_SINGLE_ASK_MS; the wait ends as soon
// as the last application returns, or after S_SERVER_SINGLE_STOP_MS (on
// s_clock_monotonic) with applications still running.
#define S_SERVER_SINGLE_ASK_MS 1000
#define S_SERVER_SINGLE_STOP_MS 30000
void s_server_single_stop(void);

// Hot keys and the corner quit: handler callbacks of the server window.
void s_server_single_screenshot(s_window_t *window, s_event_t *event, s_handler_t *handler);
void s_server_single_theme(s_window_t *window, s_event_t *event, s_handler_t *handler);
void s_server_single_hotkey(s_window_t *window, s_event_t *event, s_handler_t *handler);
void s_server_single_corner(s_window_t *window, s_event_t *event, s_handler_t *handler);

// The theme loader the theme key calls (null restores the server's own), and
// the hot keys' counters back to their start values of 0.
void s_server_single_theme_loader(int (*load)(const char *path));
void s_server_single_reset(void);

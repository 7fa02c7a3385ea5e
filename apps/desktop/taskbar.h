// The taskbar: the desktop's strip along the bottom of the screen with the
// start menu, the task list and the clock.
#pragma once

#include "lib/client.h"
#include "lib/config.h"

// Sets up the taskbar in window (already made by the desktop as its child,
// WINDOW_DESKTOP | WINDOW_CHILD | WINDOW_NOFORM) from the parsed desktop
// configuration cfg, then starts the window's loop on a thread of its own
// (s_client_main) and returns. cfg outlives the taskbar. Returns 0.
int taskbar_start(s_window_t *window, s_config_t *cfg);

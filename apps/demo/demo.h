// Building blocks shared by the demonstration programs: the main window, the
// quadrant picture, the numbered square buttons and the shared step counters.
#pragma once

#include <atomic>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"

// Colours of the quadrant picture, top-left, top-right, bottom-left,
// bottom-right; each entry is {red, green, blue}.
typedef int demo_rgb_t[3];
extern const demo_rgb_t demo_quadrant_main[4];
extern const demo_rgb_t demo_quadrant_child[4];

// Connects, makes a WINDOW_MAIN window and gives it the formatted title and
// the frame rectangle (60, 60, w, h). The window is not shown yet.
s_window_t *demo_window(int w, int h, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Four W/4 x H/4 boxes at (W/4, H/4), (W/2, H/4), (W/4, H/2) and (W/2, H/2)
// in the colours given, W and H being the surface's width and height.
void demo_quadrants(s_window_t *window, const demo_rgb_t colors[4]);

// Button n (1 to 4) sits at x = 20 * (n - 1): a light 20 x 20 square with
// a black 16 x 16 one inside.
int demo_button_x(int n);
void demo_button_draw(s_window_t *window, int n);
// A pointer handler over button n reacting to button mask, with no callbacks
// yet; the caller sets them and adds it.
s_handler_t *demo_button_handler(int n, int mask);
// A pointer handler over (x, y, w, h) reacting to button mask.
s_handler_t *demo_handler(int x, int y, int w, int h, int mask);

// Moves a process-wide counter on by one, modulo n, and returns the new
// value; callbacks of several windows may step it at the same time.
int demo_step(std::atomic<int> &counter, int n);

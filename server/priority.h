// Every change of the screen's composition: the one entry that takes it, and
// the update that rebuilds the ownership matrix over the changed rectangles,
// sends the exposes and pushes the result to the display.
#pragma once

#include "lib/rect.h"

// flag and its arguments:
//   SURFACE_CLOSE    s_rect_t *rect, int type: the win rectangle a window
//                    has left and that window's type bits (a WINDOW_TEMP
//                    window leaving sends no window list to the desktops)
//   SURFACE_FOCUS    int id: the window to show and put on top
//   SURFACE_REDRAW   s_rect_t *rect: the screen region to recompose
//   SURFACE_REFRESH  s_rect_t *rect: the whole screen
//   SURFACE_CHANGED  int id, s_rect_t *old_win, s_rect_t *new_win
// A negative id, and any other flag, is fatal. Returns 0.
int s_server_pri_set(int flag, ...);

// One update; called only by s_server_pri_set. rect_a is the rectangle of
// SURFACE_CLOSE, SURFACE_REDRAW and SURFACE_REFRESH and the old win of
// SURFACE_CHANGED, rect_b the new win of SURFACE_CHANGED.
void s_server_pri_set_(int flag, int id, const s_rect_t *rect_a, const s_rect_t *rect_b);

// The top window's form behaviour: the title-bar buttons, the cursor shapes
// over the resize edges, and the interactive move and resize drags with the
// outline that follows the pointer.
#pragma once

#include "lib/rect.h"

// Fills the callbacks of the server's 20 form handler records and installs
// the move started from the keyboard modifier and pointer button.
void s_server_form_handlers_init(void);
// Adds the handlers that apply to window id (the new top window of an
// update), with their areas taken from its current parts.
void s_server_form_handlers_add(int id);

// Gives the top window the whole screen; nothing when no window is shown.
void s_server_window_maximize(void);
// Drags of the top window, run until the buttons are released; nothing when
// no window is shown. kind is one of the FORM_DRAG_ values.
#define FORM_DRAG_MOVE 0
#define FORM_DRAG_TOP 1
#define FORM_DRAG_TOP_LEFT 2
#define FORM_DRAG_LEFT 3
#define FORM_DRAG_BOTTOM_LEFT 4
#define FORM_DRAG_BOTTOM 5
#define FORM_DRAG_BOTTOM_RIGHT 6
#define FORM_DRAG_RIGHT 7
#define FORM_DRAG_TOP_RIGHT 8
void s_server_window_drag(int kind);

// The drag outline: r drawn as four one-pixel lines owned by MATRIX_OUTLINE,
// and erasing the lines of old that next does not cover (next null: all of
// them), which recomposes what they hid.
void s_server_outline_draw(const s_rect_t *r);
void s_server_outline_erase(const s_rect_t *old, const s_rect_t *next);

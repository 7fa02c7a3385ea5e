// Window forms (frames). This is the frameless form: there are no theme
// images yet, so every form extent is 0 and a form has no parts to draw, to
// put into the matrix or to carry handlers. The calls sit where the window
// manager needs them, so that real frames plug in without reshaping it.
#pragma once

#include <cstdint>
#include "lib/image.h"
#include "lib/rect.h"

// Callback of the compose walk: one form image piece with its top-left
// corner on the screen.
typedef void (*s_server_form_piece_t)(int value, const s_rect_t *clip, int x, int y,
				      s_image_t *image);

// 1 when the window's form is drawn active: it is on top, or the window on
// top is a temporary window it owns; else 0.
int s_server_form_state(int id);
// How far the form of state reaches out of the drawable area on each side.
void s_server_form_extents(int state, int *left, int *top, int *right, int *bottom);
// Recomputes win from buf (and grows buf to the theme's minimum size) and
// the part rectangles; nothing for a negative id, a WINDOW_NOFORM window or a
// window that is not shown.
int s_server_form_geometry(int id);
// Calls piece for every form image piece of window id in state.
void s_server_form_compose(int state, int id, int value, const s_rect_t *clip,
			   s_server_form_piece_t piece);
// Draws the window's form within rect through the matrix.
void s_server_form_draw(int id, const s_rect_t *rect);
// Puts the window's form into the matrix within rect, with the window's id.
void s_server_form_matrix(int id, const s_rect_t *rect);
// Renders title into the window's two title images.
int s_server_title_render(int id, const char *title);

// Adds the server's mouse handlers on the form parts of window id, the new
// top window of an update.
void s_server_form_handlers_add(int id);

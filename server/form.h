// Window forms (frames): the 16 part rectangles of a window, the one walk
// over its form image pieces that both drawing and the ownership matrix use,
// form drawing through the matrix, and the titles rendered into images.
#pragma once

#include <cstdint>
#include "lib/image.h"
#include "lib/rect.h"
#include "server/form_handlers.h"

// Indexes of the part rectangles of a window slot.
#define FORM_TITLE_LEFT 0
#define FORM_MENU_BACK 1
#define FORM_TITLE_PRE 2
#define FORM_TITLE_TEXT 3
#define FORM_TITLE_POST 4
#define FORM_TITLE_FILL 5
#define FORM_TITLE_RIGHT 6
#define FORM_LEFT 7
#define FORM_RIGHT 8
#define FORM_BOTTOM_LEFT 9
#define FORM_BOTTOM 10
#define FORM_BOTTOM_RIGHT 11
#define FORM_BUTTON_CLOSE 12
#define FORM_BUTTON_MAXIMIZE 13
#define FORM_BUTTON_HIDE 14
#define FORM_BUTTON_MENU 15

// Callback of the compose walk: one form image piece with its top-left
// corner on the screen.
typedef void (*s_server_form_piece_t)(int value, const s_rect_t *clip, int x, int y,
				      s_image_t *image);

// 1 when the window's form is drawn active: it is on top, or the window on
// top is a temporary window it owns; else 0.
int s_server_form_state(int id);
// How far the form of state reaches out of the drawable area on each side
// (all 0 before a theme is loaded).
void s_server_form_extents(int state, int *left, int *top, int *right, int *bottom);
// Recomputes win from buf (and grows buf to the theme's minimum size) and
// the part rectangles; nothing for a negative id, a WINDOW_NOFORM window or a
// window that is not shown.
int s_server_form_geometry(int id);
// Builds the theme's form strips (see s_theme_t) from its prepared images.
void s_server_form_strips(void);
// Calls piece for every form image piece of window id in state, with the
// clip it is to be put through: a run of tiles is one piece of the tile's
// strip, clipped to the run.
void s_server_form_compose(int state, int id, int value, const s_rect_t *clip,
			   s_server_form_piece_t piece);
// Drops the kept form walks (with the theme they were made from).
void s_server_form_walks_free(void);
// Draws the window's form within rect through the matrix; pushes nothing to
// the display.
void s_server_form_draw(int id, const s_rect_t *rect);
// Puts the window's form into the matrix within rect, with the window's id.
void s_server_form_matrix(int id, const s_rect_t *rect);
// The same, but only into bytes that are still MATRIX_DIRTY.
void s_server_form_matrix_dirty(int id, const s_rect_t *rect);
// Rectangles (at most 4, into out) that the window surely covers with its
// drawable area or opaque form pixels, for culling what lies below; their
// number.
int s_server_form_opaque(int id, s_rect_t *out);
// Renders title into the window's two title images.
int s_server_title_render(int id, const char *title);

// Copies img to (x, y) on the screen where the matrix holds value and the
// image's alpha is not 0, clipped to clip and the screen.
void s_server_form_put_image(int value, const s_rect_t *clip, int x, int y, const s_image_t *img);

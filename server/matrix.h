// The screen ownership matrix: one byte per screen pixel naming the window
// that shows there, the cursor, a drag outline or the background.
#pragma once

#include <atomic>
#include "lib/rect.h"

// Every operation clips to the screen first; a rectangle that does not meet
// the screen changes nothing.

// Bytes of rect := MATRIX_DIRTY.
void s_server_matrix_clear(const s_rect_t *rect);
// Every byte := MATRIX_DIRTY.
void s_server_matrix_clear_all(void);
// Bytes of rect within the window's drawable area := id.
void s_server_matrix_add_window(int id, const s_rect_t *rect);
// Over clip ∩ rect, where the alpha byte (rows of rect.w, origin rect.x,
// rect.y) is not 0: byte := value.
void s_server_matrix_add_mask(int value, const s_rect_t *clip, const s_rect_t *rect,
			      const uint8_t *alpha);
// The same two, but only bytes that are still MATRIX_DIRTY change: painting
// from the top window down gives what painting from the bottom up does.
void s_server_matrix_add_window_dirty(int id, const s_rect_t *rect);
void s_server_matrix_add_mask_dirty(int value, const s_rect_t *clip, const s_rect_t *rect,
				    const uint8_t *alpha);
// flags[b] := 1 for every byte b <= 249 of rect (flags holds 250 ints).
void s_server_matrix_ids(const s_rect_t *rect, int *flags);
// The same, but done once want entries of flags are set (those set before
// count): the number set. The update knows how many windows can be there.
int s_server_matrix_ids_until(const s_rect_t *rect, int *flags, int want);
// Pixels of rect whose byte is MATRIX_DIRTY get the background colour and
// their bytes become MATRIX_NONE.
void s_server_matrix_background(const s_rect_t *rect);
// Pixels of rect whose byte is MATRIX_NONE get the background colour.
void s_server_matrix_background_all(const s_rect_t *rect);

// The matrix clients draw through (server->shared_matrix), as big as the
// screen's and followed by its chunks, all zero (shared memory where the
// server shares it); and its release.
void s_server_matrix_share(void);
void s_server_matrix_unshare(void);

// The bytes of rect as they now are to the matrix clients draw through
// (server->shared_matrix), MATRIX_DIRTY as MATRIX_NONE: every byte there goes
// from its old value straight to its new one, and the chunks that follow
// it are kept in step (mixed while their bytes change). Called once an
// update has settled the bytes, before the server draws over them.
void s_server_matrix_publish(const s_rect_t *rect);

// Debug check: the number of bytes that are MATRIX_DIRTY (0 between updates).
int s_server_matrix_dirty(void);
// The number of bytes where the shared matrix differs from the surface's,
// MATRIX_DIRTY and MATRIX_NONE counted as equal, and of its chunks that do
// not say what it holds (0 between updates).
int s_server_matrix_unpublished(void);
// When set, every update ends with those checks and a fault is fatal.
extern std::atomic<int> s_server_matrix_debug;

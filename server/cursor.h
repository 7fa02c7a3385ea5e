// The mouse cursor: 14 built-in shapes that the server draws into the
// framebuffer and that own their pixels in the matrix as MATRIX_CURSOR.
#pragma once

#include <cstdint>

#define CURSOR_WAIT 0
#define CURSOR_CROSS 1
#define CURSOR_IBEAM 2
#define CURSOR_SIZEV 3
#define CURSOR_SIZEH 4
#define CURSOR_SIZEB 5
#define CURSOR_SIZEF 6
#define CURSOR_SIZEALL 7
#define CURSOR_ARROW 8
#define CURSOR_HAND 9
#define CURSOR_SPLITH 10
#define CURSOR_SPLITV 11
#define CURSOR_FORBIDDEN 12
#define CURSOR_UPARROW 13
#define CURSOR_COUNT 14

// Cursor images are 32 x 32; a bitmap is 32 body rows then 32 mask rows, the
// leftmost pixel in the most significant bit.
#define CURSOR_SIZE 32
#define CURSOR_BITMAP_WORDS 64

// Clears the images and enables the cursor, unless it is enabled already.
void s_server_cursor_init(void);
// Frees every image and disables the cursor.
void s_server_cursor_free(void);
// Makes img[code] current; other codes change nothing.
void s_server_cursor_select(int code);
// Builds img[code] in the screen's format: body bits in body, the rest of the
// mask in edge, everything else transparent.
void s_server_cursor_set_image(int code, int edge, int body, const uint32_t *bitmap);
// Moves the drawn cursor's top-left corner and recomposes the area it spans.
void s_server_cursor_move(int x, int y);
// Update steps: sample the window under the pointer and claim the cursor's
// opaque pixels in the matrix, then copy the image where it owns them.
void s_server_cursor_put(void);
void s_server_cursor_draw(void);

// The built-in bitmap of a code, null for codes outside 0..13.
const uint32_t *s_server_cursor_bitmap(int code);
// The pixel of a shape that sits on the pointer; (0, 0) for unknown codes.
void s_server_cursor_hotspot(int code, int *dx, int *dy);

// The cursor drawn into the screen, the server's own for every driver with a
// pointer that draws none itself: build all images and show the arrow (the
// pointer start, in mouse_init), keep the shape's hot spot on the pointer
// (the mouse_draw entry), store, select and show a code (mouse_set_cursor).
void s_server_cursor_setup(void);
void s_server_cursor_pointer_draw(void);
void s_server_cursor_pointer_set(int cursor);

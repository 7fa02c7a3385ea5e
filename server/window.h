// The window table: one slot per client id, the stacking order of the shown
// windows (top first), the window rectangles, and showing, hiding, moving and
// closing windows.
#pragma once

#include "lib/rect.h"

// Position of id in the stacking order, -1 when id is negative or not shown.
int s_server_id_pos(int id);
// Code that writes the stacking order directly (a set-up) rebuilds the
// positions s_server_id_pos looks up from it with this.
void s_server_window_order_index(void);
// Debug check: the number of ids whose looked-up position is not where the
// order holds them (0 whenever the order was changed through this module).
int s_server_window_order_unindexed(void);
// The id at stacking position pos, -1 for none or a negative pos.
int s_server_pos_id(int pos);

// Marks the lowest id not in use and returns it; -1 when all are taken.
int s_server_window_slot_new(void);
// Back to the initial values of a free slot; the title and title images are
// freed.
void s_server_window_slot_reset(int id);

// REQ_NEW: places the new window from the position of its whole window and
// the size of its drawable area in buf, and gives it the default title.
int s_server_window_new_geometry(int id);
// Sets the whole-window rectangle: minimum size, 5 pixels kept on the
// screen, buf moved along, the screen recomposed.
int s_server_window_set_geometry(int id, s_rect_t *rect);
// REQ_HIDE: takes a shown window out of the stacking order, recomposes the
// area it leaves and tells its client with an all-zero expose.
int s_server_window_hide(int id);
// A closed connection: a shown window's slot is reset and its area
// recomposed; nothing for a window that is not shown.
int s_server_window_close(int id);

// Stacking order edits: id to the top (shown or not), id out of the order.
void s_server_window_raise(int id);
void s_server_window_remove(int id);

// Temporary windows: 1 when owner owns the temporary window temp (the walk
// from temp along the parents passes only windows that are neither
// WINDOW_MAIN nor WINDOW_CHILD and reaches owner); the root of temp, the
// first WINDOW_MAIN or WINDOW_CHILD window on that walk (temp included), or
// -1 when there is none.
int s_server_window_owns(int owner, int temp);
int s_server_window_temp_root(int temp);
// Sends REQ_CLOSE to every temporary window whose parent is id.
void s_server_window_close_temps(int id);

// The desktop's own windows: 1 for a WINDOW_DESKTOP window, for the main
// window it is a child of (the desktop window), and for every window opened
// from them (the start menu and its submenus); 0 otherwise.
int s_server_window_is_desktop(int id);
// 1 when id is the desktop window itself: a WINDOW_MAIN window with a
// WINDOW_DESKTOP child.
int s_server_window_is_desktop_main(int id);

// Sends the window list (REQ_DESKTOP) to every desktop window, in id order.
void s_server_window_desktop_broadcast(void);

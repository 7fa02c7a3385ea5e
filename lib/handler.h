// In-tree name of the public header quilm/handler.h.
#pragma once

#include <quilm/handler.h>

// Whether a move of the pointer (no button changed) to where event has it
// calls any of window's pointer handlers: one whose area holds it, or one
// that has it tracked inside and sees it leave. 1 or 0.
int s_handler_mouse_move_reaches(struct s_window_s *window, const struct s_event_s *event);

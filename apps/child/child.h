// Demonstration of child windows, stacking and moving.
#pragma once

struct s_window_s;
struct s_event_s;

// Entry of the built-in application "child".
int child_main(int argc, char *argv[]);
// Focus log of every window of the demo.
void child_atevent(struct s_window_s *window, struct s_event_s *event);
// The always-on-top cycle back to its start, for a fresh run in tests.
void child_reset(void);

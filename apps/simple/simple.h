// Demonstration of pointer handlers and event logging.
#pragma once

struct s_window_s;
struct s_event_s;
struct s_handler_s;

// Entry of the built-in application "simple".
int simple_main(int argc, char *argv[]);
// Event log of the demo's window.
void simple_atevent(struct s_window_s *window, struct s_event_s *event);
// Click logger of button 1.
void simple_handler1c(struct s_window_s *window, struct s_event_s *event,
		      struct s_handler_s *handler);
// The title counter back to its start, for a fresh run in tests.
void simple_reset(void);

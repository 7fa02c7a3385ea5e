// Demonstration of one-shot and periodic timers.
#pragma once

struct s_window_s;
struct s_timer_s;

// Entry of the built-in application "timer".
int timer_main(int argc, char *argv[]);
// The one-shot callback: logs, then takes its timer out and frees it.
void timer0_cb(struct s_window_s *window, struct s_timer_s *timer);
// The periodic callback: logs and keeps its timer.
void timer1_cb(struct s_window_s *window, struct s_timer_s *timer);

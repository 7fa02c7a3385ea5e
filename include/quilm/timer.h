/// @file
/// Interval timers of a window: the loop counts down their time and queues a
/// timer event for the event thread at each expiry.
#pragma once

#include <cstdint>
#include <quilm/list.h>
#include <quilm/thread.h>

struct s_window_s;
struct s_timer_s;

typedef void (*s_timer_cb_t)(struct s_window_s *window, struct s_timer_s *timer);

typedef struct s_timer_s {
	int64_t interval;  ///< period, ms; -1 after init
	int64_t remaining; ///< time to the next expiry, ms; -1 after init
	s_timer_cb_t cb;   ///< run on the event thread
	void *data;	   ///< the user's, never read by the system
} s_timer_t;

/// The window's timers; running timers are not owned, leftovers are freed
/// at tear-down.
typedef struct s_timers_s {
	s_list_t *list;
	s_thread_mutex_t mutex;
} s_timers_t;

/// interval and remaining -1, no callback. Returns 0.
int s_timer_init(s_timer_t **timer);
int s_timer_uninit(s_timer_t *timer);
/// Sets interval and remaining to msec and wakes the window. Returns 0.
int s_timer_set(struct s_window_s *window, s_timer_t *timer, int msec);
/// Restarts the countdown and lists the timer once, then wakes the window:
/// the new count, or 0 when listed already or unusable (no interval or cb).
int s_timer_add(struct s_window_s *window, s_timer_t *timer);
/// Unlists (does not free) and wakes the window: the new count, or -1.
int s_timer_del(struct s_window_s *window, s_timer_t *timer);

/// 0, or -1 when the mutex cannot be made.
int s_timers_init(struct s_window_s *window);
/// Frees every listed timer and the list. Returns 0.
int s_timers_uninit(struct s_window_s *window);

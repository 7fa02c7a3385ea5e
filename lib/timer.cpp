/*
 * Keeps a window's list of timers and lets callers set, add and remove them while the loop thread
 * counts them down. The list and the countdown fields are changed under the mutex in
 * window->timers, and the client is woken after each change. A timer needs an interval and a
 * callback before s_timer_add accepts it, and s_timers_init must have run for the window.
 */
#include "lib/timer.h"

#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"

// The interval of -1 marks the timer as unset, and s_timer_add ignores it until s_timer_set gives
// it a value.
int s_timer_init(s_timer_t **timer)
{
	*timer = (s_timer_t *)s_calloc(1, sizeof(s_timer_t));
	(*timer)->interval = -1;
	(*timer)->remaining = -1;
	(*timer)->cb = nullptr;
	(*timer)->data = nullptr;
	return 0;
}

int s_timer_uninit(s_timer_t *timer)
{
	s_free(timer);
	return 0;
}

int s_timer_set(s_window_t *window, s_timer_t *timer, int msec)
{
	s_timers_t *timers = window->timers;
	if (timers == nullptr || timer == nullptr) {
		return -1;
	}
	s_thread_mutex_lock(timers->mutex);
	timer->interval = msec;
	timer->remaining = msec;
	s_thread_mutex_unlock(timers->mutex);
	s_client_wakeup(window);
	return 0;
}

int s_timer_add(s_window_t *window, s_timer_t *timer)
{
	s_timers_t *timers = window->timers;
	if (timers == nullptr || timer == nullptr || timer->interval < 0 || timer->cb == nullptr) {
		return 0;
	}
	int count = 0;
	s_thread_mutex_lock(timers->mutex);
	// Under the lock: the loop thread reads remaining while it counts down.
	timer->remaining = timer->interval;
	// A timer already listed is not added twice: adding it again restarts its countdown and
	// returns 0.
	if (s_list_get_pos(timers->list, timer) < 0) {
		count = s_list_add(timers->list, timer, -1);
	}
	s_thread_mutex_unlock(timers->mutex);
	s_client_wakeup(window);
	return count;
}

int s_timer_del(s_window_t *window, s_timer_t *timer)
{
	s_timers_t *timers = window->timers;
	if (timers == nullptr) {
		return -1;
	}
	s_thread_mutex_lock(timers->mutex);
	int count = s_list_remove(timers->list, s_list_get_pos(timers->list, timer));
	// Its events still queued would reach the record after it is freed (a
	// one-shot callback frees it). The loop posts only under this mutex and
	// only for listed timers, so none can follow.
	s_eventq_drop_timer(window, timer);
	s_thread_mutex_unlock(timers->mutex);
	s_client_wakeup(window);
	return count;
}

int s_timers_init(s_window_t *window)
{
	s_timers_t *timers = (s_timers_t *)s_calloc(1, sizeof(s_timers_t));
	// The mutex comes first, so a failure leaves window->timers untouched.
	if (s_thread_mutex_init(&timers->mutex) != 0) {
		s_free(timers);
		return -1;
	}
	timers->list = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(timers->list);
	window->timers = timers;
	return 0;
}

// Also frees the timers still listed, so their owners must not free them afterwards.
int s_timers_uninit(s_window_t *window)
{
	s_timers_t *timers = window->timers;
	if (timers == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(timers->mutex);
	while (!s_list_eol(timers->list, 0)) {
		s_timer_t *timer = (s_timer_t *)s_list_get(timers->list, 0);
		s_list_remove(timers->list, 0);
		s_timer_uninit(timer);
	}
	s_thread_mutex_unlock(timers->mutex);
	s_thread_mutex_destroy(timers->mutex);
	s_free(timers->list);
	s_free(timers);
	// Later calls find no timers and return early.
	window->timers = nullptr;
	return 0;
}

#include "lib/eventloop.h"

#include <poll.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/event.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "lib/timer.h"

namespace
{

constexpr short POLL_ERROR_MASK = POLLERR | POLLHUP | POLLNVAL; // 0x38
// Under virtual time a loop with timers looks at the clock this often (real
// milliseconds), since nothing wakes it when the clock moves.
constexpr int VIRTUAL_TIME_SLICE_MS = 5;

// Drops timers without a period and reloads the ones that fired; the poll
// timeout is the shortest interval listed (-1: none).
int timers_prepare(s_timers_t *timers)
{
	int timeout = -1;
	if (timers == nullptr) {
		return timeout;
	}
	s_thread_mutex_lock(timers->mutex);
	int pos = 0;
	while (!s_list_eol(timers->list, pos)) {
		s_timer_t *timer = (s_timer_t *)s_list_get(timers->list, pos);
		if (timer->interval <= 0) {
			s_list_remove(timers->list, pos);
			continue;
		}
		if (timeout <= 0) {
			timeout = (int)(uint32_t)timer->interval;
		} else if (timer->interval < timeout) {
			timeout = (int)timer->interval;
		}
		if (timer->remaining <= 0) {
			timer->remaining = timer->interval;
		}
		pos++;
	}
	s_thread_mutex_unlock(timers->mutex);
	return timeout;
}

// Counts the poll time off every timer and queues an event for each expired
// one; the timers lock is held while queueing (order: timers, then queue).
void timers_account(s_window_t *window, int64_t elapsed)
{
	s_timers_t *timers = window->timers;
	if (timers == nullptr) {
		return;
	}
	s_thread_mutex_lock(timers->mutex);
	for (int pos = 0; !s_list_eol(timers->list, pos); pos++) {
		s_timer_t *timer = (s_timer_t *)s_list_get(timers->list, pos);
		timer->remaining -= elapsed;
	}
	// Virtual time jumps: a timer fires once for each interval it passed,
	// so the count depends on the clock alone.
	const bool catch_up = s_clock_virtual() != 0;
	for (int pos = 0; !s_list_eol(timers->list, pos); pos++) {
		s_timer_t *timer = (s_timer_t *)s_list_get(timers->list, pos);
		if (timer->remaining > 0 || window->eventq == nullptr) {
			continue;
		}
		int fires = 1;
		if (catch_up && timer->interval > 0) {
			for (timer->remaining += timer->interval; timer->remaining <= 0;
			     timer->remaining += timer->interval) {
				fires++;
			}
		}
		for (int i = 0; i < fires; i++) {
			s_event_t *event;
			s_event_init(&event);
			event->type = EVENT_TIMER;
			event->timer = timer;
			s_eventq_add(window, event);
		}
	}
	s_thread_mutex_unlock(timers->mutex);
}

// Serves at most one ready descriptor.
int dispatch(s_window_t *window, struct pollfd *polfd, int n)
{
	int result = 0;
	for (int i = 0; i < n; i++) {
		int fd = polfd[i].fd;
		s_pollfd_t *pfd = s_pollfd_find(window, fd);
		if (pfd == nullptr) {
			continue;
		}
		short revents = polfd[i].revents;
		if (revents & POLL_ERROR_MASK) {
			if (pfd->ierr != nullptr) {
				return pfd->ierr(window, fd);
			}
			continue;
		}
		if (revents != POLLIN || pfd->in == nullptr) {
			continue;
		}
		result = pfd->in(window, fd);
		if (result >= 0) {
			return result;
		}
		debugf(DEBUG_SERVER,
		       "pfd->in(window, polfd[%d].fd) < 0) Calling pfd->ierr if exists", i);
		// in may have released its own record; look it up again.
		pfd = s_pollfd_find(window, fd);
		if (pfd != nullptr && pfd->ierr != nullptr) {
			return pfd->ierr(window, fd);
		}
	}
	return result;
}

} // namespace

int s_socket_listen_wait(s_window_t *window, int)
{
	if (window->running <= 0) {
		return -1;
	}

	int n = 0;
	struct pollfd *polfd = nullptr;
	s_pollfds_t *pfds = window->pollfds;
	if (pfds != nullptr) {
		s_thread_mutex_lock(pfds->mutex);
		n = pfds->list->count;
		polfd = (struct pollfd *)s_malloc(sizeof(struct pollfd) * (size_t)(n > 0 ? n : 1));
		for (int i = 0; i < n; i++) {
			s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(pfds->list, i);
			polfd[i].fd = pfd->fd;
			polfd[i].events = POLLIN;
			polfd[i].revents = 0;
		}
		s_thread_mutex_unlock(pfds->mutex);
	}

	int timeout = timers_prepare(window->timers);
	if (timeout > VIRTUAL_TIME_SLICE_MS && s_clock_virtual()) {
		timeout = VIRTUAL_TIME_SLICE_MS;
	}

	int64_t t0 = s_gettimeofday();
	int ret = s_socket_api_poll(polfd, n, timeout);
	int64_t t1 = s_gettimeofday();

	int result;
	if (ret < 0) {
		result = -1;
	} else if (ret == 0) {
		result = 0;
	} else {
		result = dispatch(window, polfd, n);
	}

	timers_account(window, t1 - t0);
	s_free(polfd);
	return result;
}

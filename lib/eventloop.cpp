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

// The poll entries of one pass, with what the records' prepare asked.
struct pass_set {
	struct pollfd *polfd;
	int *serve; // 1: in runs this pass whatever the poll reports
	int n;
	int start;   // the entry the scan begins with
	int fair;    // serve every ready entry, not only the first
	int timeout; // the lowest the records asked for; -1 none
	int any_serve;
	unsigned pass; // the list's pass count at the snapshot
};

// The shorter of two poll time-outs, -1 being none.
int shorter(int a, int b)
{
	if (a < 0) {
		return b;
	}
	return b >= 0 && b < a ? b : a;
}

void pass_snapshot(s_window_t *window, pass_set *set)
{
	*set = {nullptr, nullptr, 0, 0, 0, -1, 0, 0};
	s_pollfds_t *pfds = window->pollfds;
	if (pfds == nullptr) {
		set->polfd = (struct pollfd *)s_malloc(sizeof(struct pollfd));
		set->serve = (int *)s_calloc(1, sizeof(int));
		return;
	}
	s_thread_mutex_lock(pfds->mutex);
	set->pass = ++pfds->passes;
	int n = pfds->list->count;
	set->n = n;
	set->fair = pfds->fair;
	set->polfd = (struct pollfd *)s_malloc(sizeof(struct pollfd) * (size_t)(n > 0 ? n : 1));
	set->serve = (int *)s_calloc((size_t)(n > 0 ? n : 1), sizeof(int));
	s_list_node_t *node = pfds->list->first;
	for (int i = 0; i < n; i++, node = node->next) {
		s_pollfd_t *pfd = (s_pollfd_t *)node->element;
		short events = POLLIN;
		if (pfd->prepare != nullptr) {
			int want = pfd->prepare(window, pfd->fd, &set->timeout);
			events = (short)(want & (POLLIN | POLLOUT));
			set->serve[i] = (want & S_POLLFD_SERVE) != 0;
			set->any_serve |= set->serve[i];
		}
		set->polfd[i].fd = pfd->fd;
		set->polfd[i].events = events;
		set->polfd[i].revents = 0;
		if (set->fair && pfd->fd == pfds->first_fd) {
			set->start = i + 1 < n ? i + 1 : 0;
		}
	}
	s_thread_mutex_unlock(pfds->mutex);
	if (set->any_serve) {
		set->timeout = 0;
	}
}

// Serves the first ready descriptor, or in a fair pass every one; a
// callback result other than 0 ends the pass with it.
int dispatch(s_window_t *window, const pass_set *set)
{
	int result = 0;
	int failed = 0; // a failed in without ierr, kept by a fair pass
	bool first = true;
	for (int k = 0; k < set->n; k++) {
		int i = (set->start + k) % set->n;
		int fd = set->polfd[i].fd;
		short revents = set->polfd[i].revents;
		if (revents == 0 && set->serve[i] == 0) {
			continue; // nothing to do: no need to look the record up
		}
		s_pollfd_t *pfd = s_pollfd_find(window, fd);
		if (pfd == nullptr) {
			continue;
		}
		bool error = (revents & POLL_ERROR_MASK) != 0;
		bool ready = pfd->prepare != nullptr
				 ? (revents & (POLLIN | POLLOUT)) != 0 || set->serve[i] != 0
				 : revents == POLLIN;
		if (error ? pfd->ierr == nullptr : (!ready || pfd->in == nullptr)) {
			continue;
		}
		if (set->fair && first) {
			window->pollfds->first_fd = fd;
			first = false;
		}
		if (error) {
			result = pfd->ierr(window, fd);
		} else {
			result = pfd->in(window, fd);
			if (result < 0) {
				debugf(DEBUG_SERVER,
				       "pfd->in(window, polfd[%d].fd) < 0) Calling pfd->ierr if exists", i);
				// in may have released its own record; look it up again.
				pfd = s_pollfd_find(window, fd);
				if (pfd == nullptr || pfd->ierr == nullptr) {
					failed = result;
					continue;
				}
				result = pfd->ierr(window, fd);
			}
		}
		if (!set->fair || result != 0) {
			return result;
		}
		// A callback that ran passes of its own (a drag does) has served
		// what this poll reported: the rest of it is stale.
		if (window->pollfds == nullptr || window->pollfds->passes != set->pass) {
			break;
		}
	}
	return set->fair && result == 0 ? failed : result;
}

} // namespace

int s_socket_listen_wait(s_window_t *window, int)
{
	if (window->running <= 0) {
		return -1;
	}

	pass_set set;
	pass_snapshot(window, &set);
	int timeout = shorter(timers_prepare(window->timers), set.timeout);
	if (timeout > VIRTUAL_TIME_SLICE_MS && s_clock_virtual()) {
		timeout = VIRTUAL_TIME_SLICE_MS;
	}

	int64_t t0 = s_gettimeofday();
	int ret = s_socket_api_poll(set.polfd, set.n, timeout);
	int64_t t1 = s_gettimeofday();

	int result;
	if (ret < 0) {
		result = -1;
	} else if (ret == 0 && !set.any_serve) {
		result = 0;
	} else {
		result = dispatch(window, &set);
	}

	timers_account(window, t1 - t0);
	s_free(set.polfd);
	s_free(set.serve);
	return result;
}

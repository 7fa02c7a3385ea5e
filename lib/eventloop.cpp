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
	int *serve;    // 1: in runs this pass whatever the poll reports
	int *prepared; // 1: the record has a prepare callback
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
	*set = {nullptr, nullptr, nullptr, 0, 0, 0, -1, 0, 0};
	s_pollfds_t *pfds = window->pollfds;
	if (pfds == nullptr) {
		set->polfd = (struct pollfd *)s_malloc(sizeof(struct pollfd));
		set->serve = (int *)s_calloc(1, sizeof(int));
		set->prepared = (int *)s_calloc(1, sizeof(int));
		return;
	}
	s_thread_mutex_lock(pfds->mutex);
	set->pass = ++pfds->passes;
	int n = pfds->list->count;
	set->n = n;
	set->fair = pfds->fair;
	set->polfd = (struct pollfd *)s_malloc(sizeof(struct pollfd) * (size_t)(n > 0 ? n : 1));
	set->serve = (int *)s_calloc((size_t)(n > 0 ? n : 1), sizeof(int));
	set->prepared = (int *)s_calloc((size_t)(n > 0 ? n : 1), sizeof(int));
	s_list_node_t *node = pfds->list->first;
	for (int i = 0; i < n; i++, node = node->next) {
		s_pollfd_t *pfd = (s_pollfd_t *)node->element;
		short events = POLLIN;
		if (pfd->prepare != nullptr) {
			int want = pfd->prepare(window, pfd->fd, &set->timeout);
			events = (short)(want & (POLLIN | POLLOUT));
			set->serve[i] = (want & S_POLLFD_SERVE) != 0;
			set->prepared[i] = 1;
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

// Input that comes in bursts (pointer, keys, new connections) is served up
// to this many times in a row while it stays ready, so that one device's
// burst is handled in its order before the next device's.
constexpr int INPUT_BURST = 32;

// What serving one entry came to.
enum served { SKIPPED, SERVED, FAILED_ALONE, STALE };

// Serves entry i once as its revents say: runs in or ierr (ierr also after
// a failed in). SKIPPED when there was nothing to run, FAILED_ALONE when in
// failed and there is no ierr, STALE when a callback ran passes of its own
// (a drag does), which served what this poll reported.
served serve_entry(s_window_t *window, const pass_set *set, int i, short revents, int *result)
{
	int fd = set->polfd[i].fd;
	if (revents == 0 && set->serve[i] == 0) {
		return SKIPPED; // nothing to do: no need to look the record up
	}
	s_pollfd_t *pfd = s_pollfd_find(window, fd);
	if (pfd == nullptr) {
		return SKIPPED;
	}
	bool error = (revents & POLL_ERROR_MASK) != 0;
	bool ready = pfd->prepare != nullptr
			 ? (revents & (POLLIN | POLLOUT)) != 0 || set->serve[i] != 0
			 : revents == POLLIN;
	if (error ? pfd->ierr == nullptr : (!ready || pfd->in == nullptr)) {
		return SKIPPED;
	}
	served how = SERVED;
	if (error) {
		*result = pfd->ierr(window, fd);
	} else {
		*result = pfd->in(window, fd);
		if (*result < 0) {
			debugf(DEBUG_SERVER,
			       "pfd->in(window, polfd[%d].fd) < 0) Calling pfd->ierr if exists", i);
			// in may have released its own record; look it up again.
			pfd = s_pollfd_find(window, fd);
			if (pfd == nullptr || pfd->ierr == nullptr) {
				how = FAILED_ALONE;
			} else {
				*result = pfd->ierr(window, fd);
			}
		}
	}
	if (window->pollfds == nullptr || window->pollfds->passes != set->pass) {
		return STALE;
	}
	return how;
}

// The plain pass: the first ready descriptor in list order.
int dispatch_first(s_window_t *window, const pass_set *set)
{
	int result = 0;
	for (int i = 0; i < set->n; i++) {
		served r = serve_entry(window, set, i, set->polfd[i].revents, &result);
		if (r == SERVED || r == STALE) {
			return result;
		}
	}
	return result;
}

// A fair pass: first the plain descriptors (input, wake-up, listeners) in
// list order, each in bursts, so input is never held up by clients; then
// every record with work of its own (the clients) once, starting after the
// one served first the pass before, so no client holds up another. A
// callback result other than 0 ends the pass with it.
int dispatch_fair(s_window_t *window, const pass_set *set)
{
	int failed = 0; // a failed in without ierr
	for (int i = 0; i < set->n; i++) {
		if (set->prepared[i]) {
			continue;
		}
		short revents = set->polfd[i].revents;
		for (int burst = 0; burst < INPUT_BURST; burst++) {
			int got = 0;
			served r = serve_entry(window, set, i, revents, &got);
			if (r == FAILED_ALONE) {
				failed = got;
				break;
			}
			if (r == STALE || got != 0) {
				return got != 0 ? got : failed;
			}
			if (r == SKIPPED || revents != POLLIN) {
				break;
			}
			struct pollfd again = {set->polfd[i].fd, POLLIN, 0};
			if (s_socket_api_poll(&again, 1, 0) != 1) {
				break;
			}
			revents = again.revents;
		}
	}
	bool first = true;
	for (int k = 0; k < set->n; k++) {
		int i = (set->start + k) % set->n;
		if (!set->prepared[i]) {
			continue;
		}
		int got = 0;
		served r = serve_entry(window, set, i, set->polfd[i].revents, &got);
		if (r != SKIPPED && first && window->pollfds != nullptr) {
			window->pollfds->first_fd = set->polfd[i].fd;
			first = false;
		}
		if (r == FAILED_ALONE) {
			failed = got;
			continue;
		}
		if (r == STALE || got != 0) {
			return got != 0 ? got : failed;
		}
	}
	return failed;
}

int dispatch(s_window_t *window, const pass_set *set)
{
	return set->fair ? dispatch_fair(window, set) : dispatch_first(window, set);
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
	s_free(set.prepared);
	return result;
}

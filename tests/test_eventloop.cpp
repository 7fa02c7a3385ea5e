#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/clock.h"
#include "lib/event.h"
#include "lib/eventloop.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "lib/socket_pipe.h"
#include "lib/timer.h"
#include "tests/support/stdout_capture.h"

namespace
{

// A window record with descriptor, timer and event lists, and no server.
s_window_t *bare_window(void)
{
	s_window_t *w = s_window_alloc();
	w->running = 1;
	EXPECT_EQ(s_pollfds_init(w), 0);
	EXPECT_EQ(s_timers_init(w), 0);
	EXPECT_EQ(s_eventq_init(w), 0);
	return w;
}

void free_window(s_window_t *w)
{
	s_timers_uninit(w);
	s_pollfds_uninit(w);
	s_eventq_uninit(w);
	s_free(w);
}

// The timers whose events are queued, in queue order; the events are freed.
std::vector<s_timer_t *> drain_timer_events(s_window_t *w)
{
	std::vector<s_timer_t *> fired;
	s_event_t *event;
	while (s_eventq_get(w, &event) == 0) {
		EXPECT_EQ(event->type, EVENT_TIMER);
		fired.push_back(event->timer);
		s_event_uninit(event);
	}
	return fired;
}

void no_op_timer(s_window_t *, s_timer_t *)
{
}

s_timer_t *make_timer(int64_t interval)
{
	s_timer_t *t;
	s_timer_init(&t);
	t->interval = interval;
	t->cb = no_op_timer;
	return t;
}

// --- descriptor list --------------------------------------------------

std::vector<int> closed_fds;

int record_close(s_window_t *, int fd)
{
	closed_fds.push_back(fd);
	return 0;
}

TEST(Pollfds, AddFindDelAndTearDown)
{
	s_window_t *w = bare_window();
	s_pollfd_t *a, *b, *c;
	s_pollfd_init(&a);
	EXPECT_EQ(a->fd, -1);
	EXPECT_EQ(a->in, nullptr);
	s_pollfd_init(&b);
	s_pollfd_init(&c);
	a->fd = 40;
	b->fd = 41;
	c->fd = 40;
	a->close = b->close = c->close = record_close;

	EXPECT_EQ(s_pollfd_add(w, a), 1);
	EXPECT_EQ(s_pollfd_add(w, b), 2);
	EXPECT_EQ(s_pollfd_add(w, a), 0);
	EXPECT_EQ(s_pollfd_add(w, c), 3);
	EXPECT_EQ(s_pollfd_find(w, 40), a);
	EXPECT_EQ(s_pollfd_find(w, 41), b);
	EXPECT_EQ(s_pollfd_find(w, 42), nullptr);

	EXPECT_EQ(s_pollfd_del(w, a), 2);
	EXPECT_EQ(s_pollfd_del(w, a), -1);
	EXPECT_EQ(s_pollfd_find(w, 40), c);
	s_pollfd_uninit(a);

	closed_fds.clear();
	s_pollfds_uninit(w);
	EXPECT_EQ(w->pollfds, nullptr);
	EXPECT_EQ(closed_fds, (std::vector<int>{41, 40}));
	free_window(w);
}

// --- timer list -------------------------------------------------------

TEST(Timers, InitSetAddDel)
{
	s_window_t *w = bare_window();
	s_timer_t *t;
	s_timer_init(&t);
	EXPECT_EQ(t->interval, -1);
	EXPECT_EQ(t->remaining, -1);
	EXPECT_EQ(t->cb, nullptr);
	EXPECT_EQ(t->data, nullptr);

	// Not usable yet: no interval, then no callback.
	EXPECT_EQ(s_timer_add(w, t), 0);
	EXPECT_EQ(s_timer_set(w, t, 250), 0);
	EXPECT_EQ(t->interval, 250);
	EXPECT_EQ(t->remaining, 250);
	EXPECT_EQ(s_timer_add(w, t), 0);
	EXPECT_EQ(w->timers->list->count, 0);

	t->cb = no_op_timer;
	EXPECT_EQ(s_timer_add(w, t), 1);
	t->remaining = 3;
	EXPECT_EQ(s_timer_add(w, t), 0);
	EXPECT_EQ(t->remaining, 250);
	EXPECT_EQ(w->timers->list->count, 1);

	EXPECT_EQ(s_timer_set(w, t, -5), 0);
	EXPECT_EQ(t->interval, -5);
	EXPECT_EQ(w->timers->list->count, 1);

	EXPECT_EQ(s_timer_del(w, t), 0);
	EXPECT_EQ(s_timer_del(w, t), -1);
	s_timer_uninit(t);

	// Leftovers are freed with the list.
	EXPECT_EQ(s_timer_add(w, make_timer(10)), 1);
	s_timers_uninit(w);
	EXPECT_EQ(w->timers, nullptr);
	free_window(w);
}

// --- one loop pass, against a scripted poll and clock ------------------

struct Script {
	std::vector<int> timeouts;
	std::vector<std::vector<int>> polled;
	std::vector<std::vector<short>> asked; // the events of each entry
	std::vector<short> revents;	       // per entry, applied on the next poll
	int result = 0;
	bool no_repoll_events = true;
	int64_t elapsed = -1; // -1: the poll takes its whole time-out
	int64_t now = 1000000;
} script;

int scripted_poll(struct pollfd *fds, int n, int timeout)
{
	// A fair pass looks again at a plain descriptor it has just served:
	// here it has nothing more.
	if (n == 1 && timeout == 0 && script.no_repoll_events) {
		fds[0].revents = 0;
		return 0;
	}
	script.timeouts.push_back(timeout);
	std::vector<int> polled;
	std::vector<short> asked;
	for (int i = 0; i < n; i++) {
		polled.push_back(fds[i].fd);
		asked.push_back(fds[i].events);
		fds[i].revents = (size_t)i < script.revents.size() ? script.revents[(size_t)i] : 0;
	}
	script.polled.push_back(polled);
	script.asked.push_back(asked);
	script.now += script.elapsed >= 0 ? script.elapsed : (timeout > 0 ? timeout : 0);
	return script.result;
}

int64_t scripted_clock(void)
{
	return script.now;
}

class LoopPass : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		script = Script();
		saved_ = s_socket_api;
		api_ = {};
		api_.poll = scripted_poll;
		s_socket_api = &api_;
		s_clock_set_source(scripted_clock);
		w_ = bare_window();
	}

	void TearDown() override
	{
		free_window(w_);
		s_clock_set_source(nullptr);
		s_socket_api = saved_;
	}

	const s_socket_api_t *saved_ = nullptr;
	s_socket_api_t api_;
	s_window_t *w_ = nullptr;
};

TEST_F(LoopPass, WithoutTimersThePollHasNoLimit)
{
	EXPECT_EQ(s_socket_listen_wait(w_, 5), 0);
	EXPECT_EQ(script.timeouts, (std::vector<int>{-1}));
}

TEST_F(LoopPass, NotRunningReturnsAtOnce)
{
	w_->running = 0;
	EXPECT_EQ(s_socket_listen_wait(w_, -1), -1);
	EXPECT_TRUE(script.timeouts.empty());
}

TEST_F(LoopPass, ShortestIntervalBoundsEveryPollAndTimersFireOnPollTime)
{
	s_timer_t *slow = make_timer(1000);
	s_timer_t *fast = make_timer(300);
	ASSERT_EQ(s_timer_add(w_, slow), 1);
	ASSERT_EQ(s_timer_add(w_, fast), 2);
	const std::vector<std::vector<s_timer_t *>> expected = {
	    {fast}, {fast}, {fast}, {slow, fast}, {fast}, {fast}, {fast}, {slow, fast},
	};
	for (size_t pass = 0; pass < expected.size(); pass++) {
		EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
		EXPECT_EQ(drain_timer_events(w_), expected[pass]) << "pass " << pass;
	}
	EXPECT_EQ(script.timeouts, std::vector<int>(expected.size(), 300));
}

// Under virtual time each poll is a short real slice, and a timer fires once
// for every interval the clock passed meanwhile.
int64_t virtual_step = 0;
int virtual_poll(struct pollfd *, int, int timeout)
{
	script.timeouts.push_back(timeout);
	s_clock_virtual_advance(virtual_step);
	return 0;
}

TEST_F(LoopPass, VirtualTimeFiresTimersByTheClockAlone)
{
	api_.poll = virtual_poll;
	s_clock_virtual_start(5000);
	s_timer_t *t = make_timer(100);
	ASSERT_EQ(s_timer_add(w_, t), 1);
	const struct {
		int64_t step;
		size_t fires;
	} passes[] = {{0, 0}, {250, 2}, {40, 0}, {10, 1}, {1000, 10}, {99, 0}, {1, 1}};
	for (const auto &p : passes) {
		virtual_step = p.step;
		EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
		EXPECT_EQ(drain_timer_events(w_).size(), p.fires) << "after " << p.step << " ms";
	}
	s_clock_virtual_stop();
	EXPECT_EQ(script.timeouts, std::vector<int>(std::size(passes), 5));
}

TEST_F(LoopPass, TimeOutsideThePollDoesNotCount)
{
	s_timer_t *t = make_timer(500);
	ASSERT_EQ(s_timer_add(w_, t), 1);
	script.elapsed = 200;
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	script.now += 10000; // a long callback between passes
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_TRUE(drain_timer_events(w_).empty());
	EXPECT_EQ(t->remaining, 100);
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(drain_timer_events(w_), std::vector<s_timer_t *>{t});
}

TEST_F(LoopPass, ReAddingRestartsTheCountdown)
{
	s_timer_t *t = make_timer(500);
	ASSERT_EQ(s_timer_add(w_, t), 1);
	script.elapsed = 400;
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(s_timer_add(w_, t), 0);
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_TRUE(drain_timer_events(w_).empty());
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(drain_timer_events(w_), std::vector<s_timer_t *>{t});
}

TEST_F(LoopPass, TimersWithoutPeriodAreDroppedUnfired)
{
	s_timer_t *zero = make_timer(0);
	s_timer_t *live = make_timer(50);
	ASSERT_EQ(s_timer_add(w_, zero), 1);
	ASSERT_EQ(s_timer_add(w_, live), 2);
	EXPECT_EQ(s_timer_set(w_, live, -1), 0);
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(w_->timers->list->count, 0);
	EXPECT_TRUE(drain_timer_events(w_).empty());
	EXPECT_EQ(script.timeouts, (std::vector<int>{-1}));
	s_timer_uninit(zero);
	s_timer_uninit(live);
}

TEST_F(LoopPass, FailedPollEndsThePassAfterCountingTimers)
{
	s_timer_t *t = make_timer(300);
	ASSERT_EQ(s_timer_add(w_, t), 1);
	script.result = -1;
	EXPECT_EQ(s_socket_listen_wait(w_, -1), -1);
	EXPECT_EQ(drain_timer_events(w_), std::vector<s_timer_t *>{t});
}

int one_shot_calls;

// The one-shot idiom: the callback deletes and frees its own timer.
void one_shot(s_window_t *w, s_timer_t *t)
{
	one_shot_calls++;
	s_timer_del(w, t);
	s_timer_uninit(t);
}

// The loop may fire a timer again before the event thread has handled the
// first event: deleting it withdraws its queued events, so none reaches the
// freed record, and other timers' events stay queued in order.
TEST_F(LoopPass, DeletedTimerIsNeverReachedThroughAQueuedEvent)
{
	one_shot_calls = 0;
	s_timer_t *once = make_timer(100);
	once->cb = one_shot;
	s_timer_t *other = make_timer(100);
	ASSERT_EQ(s_timer_add(w_, once), 1);
	ASSERT_EQ(s_timer_add(w_, other), 2);
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	ASSERT_EQ(w_->eventq->list->count, 4);

	s_event_t *first;
	ASSERT_EQ(s_eventq_get(w_, &first), 0);
	ASSERT_EQ(first->timer, once);
	s_client_event_dispatch(w_, first);
	s_event_uninit(first);
	EXPECT_EQ(one_shot_calls, 1);
	EXPECT_EQ(drain_timer_events(w_), (std::vector<s_timer_t *>{other, other}));
	EXPECT_EQ(w_->timers->list->count, 1);
}

// Callback log and results for the descriptor dispatch cases.
std::vector<std::string> calls;
int in_result[2], ierr_result[2];

int cb_in(s_window_t *, int fd)
{
	calls.push_back("in" + std::to_string(fd));
	return in_result[fd - 100];
}

int cb_ierr(s_window_t *, int fd)
{
	calls.push_back("ierr" + std::to_string(fd));
	return ierr_result[fd - 100];
}

struct DispatchCase {
	const char *name;
	short revents[2];
	int in_result[2];
	bool with_ierr[2];
	int pass_result;
	std::vector<std::string> calls;
};

TEST_F(LoopPass, ServesOneDescriptorPerPass)
{
	const DispatchCase cases[] = {
	    {"readable", {POLLIN, 0}, {0, 0}, {true, true}, 0, {"in100"}},
	    {"both readable: only the first", {POLLIN, POLLIN}, {0, 0}, {true, true}, 0, {"in100"}},
	    {"readable and hang-up is an error",
	     {POLLIN | POLLHUP, POLLIN},
	     {0, 0},
	     {true, true},
	     7,
	     {"ierr100"}},
	    {"error without ierr moves on", {POLLERR, POLLIN}, {0, 3}, {false, true}, 3, {"in101"}},
	    {"in ending the loop", {POLLIN, 0}, {1, 0}, {true, true}, 1, {"in100"}},
	    {"failed in goes to ierr",
	     {POLLIN, POLLIN},
	     {-1, 0},
	     {true, true},
	     7,
	     {"in100", "ierr100"}},
	    {"failed in without ierr", {POLLIN, 0}, {-1, 0}, {false, true}, -1, {"in100"}},
	    {"failed in without ierr, next served",
	     {POLLIN, POLLIN},
	     {-1, 2},
	     {false, true},
	     2,
	     {"in100", "in101"}},
	    {"not exactly readable", {POLLIN | POLLOUT, POLLOUT}, {0, 0}, {true, true}, 0, {}},
	    {"invalid descriptor", {0, POLLNVAL}, {0, 0}, {true, true}, 8, {"ierr101"}},
	};
	s_pollfd_t *pfd[2];
	for (int i = 0; i < 2; i++) {
		s_pollfd_init(&pfd[i]);
		pfd[i]->fd = 100 + i;
		pfd[i]->in = cb_in;
		ASSERT_EQ(s_pollfd_add(w_, pfd[i]), i + 1);
	}
	ierr_result[0] = 7;
	ierr_result[1] = 8;
	for (const DispatchCase &c : cases) {
		SCOPED_TRACE(c.name);
		calls.clear();
		script.revents = {c.revents[0], c.revents[1]};
		script.result = (c.revents[0] != 0) + (c.revents[1] != 0);
		for (int i = 0; i < 2; i++) {
			in_result[i] = c.in_result[i];
			pfd[i]->ierr = c.with_ierr[i] ? cb_ierr : nullptr;
		}
		StdoutCapture capture;
		EXPECT_EQ(s_socket_listen_wait(w_, -1), c.pass_result);
		std::string log = capture.finish();
		EXPECT_EQ(calls, c.calls);
		bool failed_in = c.in_result[0] < 0 && c.revents[0] == POLLIN;
		EXPECT_EQ(
		    log.find("pfd->in(window, polfd[0].fd) < 0) Calling pfd->ierr if exists") !=
			std::string::npos,
		    failed_in)
		    << log;
	}
	EXPECT_EQ(script.polled.back(), (std::vector<int>{100, 101}));
}

// A fair list: every ready descriptor each pass, starting after the one
// served first the pass before; a result other than 0 still ends the pass.
struct FairCase {
	const char *name;
	std::vector<short> revents;
	std::vector<int> results; // of in (ierr answers 0)
	int pass_result;
	std::vector<std::string> calls;
};

int fair_in(s_window_t *, int fd)
{
	calls.push_back("in" + std::to_string(fd));
	return in_result[0] == 0 ? 0 : (fd == 100 + in_result[1] ? in_result[0] : 0);
}

int fair_ierr(s_window_t *, int fd)
{
	calls.push_back("ierr" + std::to_string(fd));
	return 0;
}

TEST_F(LoopPass, FairPassServesEveryReadyDescriptorFromARotatingStart)
{
	w_->pollfds->fair = 1;
	for (int i = 0; i < 3; i++) {
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = 100 + i;
		pfd->in = fair_in;
		pfd->ierr = fair_ierr;
		pfd->prepare = [](s_window_t *, int, int *) { return (int)POLLIN; };
		ASSERT_EQ(s_pollfd_add(w_, pfd), i + 1);
	}
	// Passes in order: each one's start follows from the one before.
	const FairCase cases[] = {
	    {"all ready", {POLLIN, POLLIN, POLLIN}, {0, 0}, 0, {"in100", "in101", "in102"}},
	    {"again: after the first served",
	     {POLLIN, POLLIN, POLLIN},
	     {0, 0},
	     0,
	     {"in101", "in102", "in100"}},
	    {"and on", {POLLIN, POLLIN, POLLIN}, {0, 0}, 0, {"in102", "in100", "in101"}},
	    {"the first ready one sets the start", {0, POLLIN, 0}, {0, 0}, 0, {"in101"}},
	    {"errors are served in turn",
	     {POLLIN, POLLHUP, POLLIN},
	     {0, 0},
	     0,
	     {"in102", "in100", "ierr101"}},
	    {"a result ends the pass", {POLLIN, POLLIN, POLLIN}, {5, 1}, 5, {"in100", "in101"}},
	    {"output reported counts for such records", {POLLOUT, 0, 0}, {0, 0}, 0, {"in100"}},
	};
	for (const FairCase &c : cases) {
		SCOPED_TRACE(c.name);
		calls.clear();
		script.revents = c.revents;
		script.result = 1;
		in_result[0] = c.results[0];
		in_result[1] = c.results[1];
		EXPECT_EQ(s_socket_listen_wait(w_, -1), c.pass_result);
		EXPECT_EQ(calls, c.calls);
	}
}

// Plain descriptors (input, wake-up, listeners) go first in list order, each
// again while it stays ready (up to a bound), so a device's burst is handled
// in its order; the records with work of their own follow in turn.
TEST_F(LoopPass, FairPassServesInputFirstInBurstsThenClientsInTurn)
{
	w_->pollfds->fair = 1;
	for (int i = 0; i < 4; i++) {
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = 100 + i;
		pfd->in = fair_in;
		pfd->ierr = fair_ierr;
		if (i >= 2) {
			pfd->prepare = [](s_window_t *, int, int *) { return (int)POLLIN; };
		}
		ASSERT_EQ(s_pollfd_add(w_, pfd), i + 1);
	}
	in_result[0] = 0;
	script.revents = {POLLIN, POLLIN, POLLIN, POLLIN};
	script.result = 4;
	calls.clear();
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"in100", "in101", "in102", "in103"}));
	calls.clear();
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"in100", "in101", "in103", "in102"}));

	// A plain descriptor that stays ready is served again, up to the bound.
	script.no_repoll_events = false; // every look finds entry 0 ready
	script.revents = {POLLIN, 0, 0, 0};
	script.result = 1;
	calls.clear();
	EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
	EXPECT_GT(calls.size(), 1u);
	EXPECT_LE(calls.size(), 64u);
	EXPECT_EQ(std::count(calls.begin(), calls.end(), "in100"), (long)calls.size());
}

// A record with work of its own asks for its events, can be served without
// any, and bounds the wait; the others are polled for input as ever.
TEST_F(LoopPass, PrepareAsksEventsServiceAndTheWait)
{
	struct Want {
		int events;
		int timeout;
	};
	static Want want;
	s_pollfd_t *plain;
	s_pollfd_init(&plain);
	plain->fd = 100;
	plain->in = cb_in;
	s_pollfd_t *busy;
	s_pollfd_init(&busy);
	busy->fd = 101;
	busy->in = cb_in;
	busy->prepare = [](s_window_t *, int, int *timeout) {
		if (want.timeout >= 0 && (*timeout < 0 || want.timeout < *timeout)) {
			*timeout = want.timeout;
		}
		return want.events;
	};
	ASSERT_EQ(s_pollfd_add(w_, plain), 1);
	ASSERT_EQ(s_pollfd_add(w_, busy), 2);
	w_->pollfds->fair = 1;
	in_result[0] = in_result[1] = 0;
	s_timer_t *t = make_timer(300);
	ASSERT_EQ(s_timer_add(w_, t), 1);

	struct PrepareCase {
		const char *name;
		Want want;
		std::vector<short> revents;
		int result;
		short asked;
		int timeout;
		std::vector<std::string> calls;
	};
	const PrepareCase cases[] = {
	    {"input only, the timer bounds the wait", {POLLIN, -1}, {0, 0}, 0, POLLIN, 300, {}},
	    {"a nearer deadline bounds it", {POLLIN, 40}, {0, 0}, 0, POLLIN, 40, {}},
	    {"output asked, room reported",
	     {POLLIN | POLLOUT, -1},
	     {0, POLLOUT},
	     1,
	     POLLIN | POLLOUT,
	     300,
	     {"in101"}},
	    {"work buffered: served at once without events",
	     {POLLIN | S_POLLFD_SERVE, -1},
	     {0, 0},
	     0,
	     POLLIN,
	     0,
	     {"in101"}},
	    {"with the other descriptor ready too",
	     {POLLIN | S_POLLFD_SERVE, -1},
	     {POLLIN, 0},
	     1,
	     POLLIN,
	     0,
	     {"in100", "in101"}},
	};
	for (const PrepareCase &c : cases) {
		SCOPED_TRACE(c.name);
		calls.clear();
		want = c.want;
		script.revents = c.revents;
		script.result = c.result;
		script.elapsed = 0;
		EXPECT_EQ(s_socket_listen_wait(w_, -1), 0);
		EXPECT_EQ(script.asked.back(), (std::vector<short>{POLLIN, c.asked}));
		EXPECT_EQ(script.timeouts.back(), c.timeout);
		EXPECT_EQ(calls, c.calls);
	}
	s_timer_del(w_, t);
	s_timer_uninit(t);
}

TEST_F(LoopPass, EntriesNoLongerListedAreSkipped)
{
	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = 100;
	pfd->in = [](s_window_t *w, int fd) {
		// Deregisters the next descriptor before the scan reaches it.
		s_pollfd_t *next = s_pollfd_find(w, fd + 1);
		s_pollfd_del(w, next);
		s_pollfd_uninit(next);
		return -1;
	};
	s_pollfd_t *victim;
	s_pollfd_init(&victim);
	victim->fd = 101;
	victim->in = cb_in;
	ASSERT_EQ(s_pollfd_add(w_, pfd), 1);
	ASSERT_EQ(s_pollfd_add(w_, victim), 2);
	calls.clear();
	script.revents = {POLLIN, POLLIN};
	script.result = 2;
	EXPECT_EQ(s_socket_listen_wait(w_, -1), -1);
	EXPECT_TRUE(calls.empty());
}

// --- the real loop: wake-ups over the pipe emulation ---------------------

// Polls are counted as they begin: one wake-up read may take in several
// wake-ups, so a poll need not end for every change of the list.
struct RecordingPoll {
	std::atomic<int> started{0};
	std::atomic<bool> saw_extra{false}; // in the poll started last
	int extra_fd = -1;
} recorder;

int recording_poll(struct pollfd *fds, int n, int timeout)
{
	bool extra = false;
	for (int i = 0; i < n; i++) {
		extra = extra || fds[i].fd == recorder.extra_fd;
	}
	recorder.saw_extra = extra;
	recorder.started++;
	return s_socket_pipe_poll(fds, n, timeout);
}

TEST(Loop, WakeUpMakesTheBlockedPollSeeAChangedList)
{
	const s_socket_api_t *saved = s_socket_api;
	ASSERT_EQ(s_socket_api_init(), 0);
	s_socket_api_t api = s_socket_api_pipe;
	api.poll = recording_poll;
	s_socket_api = &api;

	s_window_t *w = bare_window();
	ASSERT_EQ(s_socket_init_wakeup(w), 0);
	int quiet[2];
	ASSERT_EQ(pipe(quiet), 0);
	s_pollfd_t *extra;
	s_pollfd_init(&extra);
	extra->fd = quiet[0];
	recorder.extra_fd = quiet[0];
	ASSERT_EQ(s_pollfd_add(w, extra), 2);

	std::atomic<int> last_result{0};
	std::thread loop([&] {
		int r = 0;
		while (w->running > 0 && (r = s_socket_listen_wait(w, -1)) == 0) {
		}
		last_result = r;
	});
	auto wait_for = [](auto pred) {
		for (int i = 0; i < 10000 && !pred(); i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return pred();
	};
	// The loop blocks in a poll that includes the quiet pipe.
	ASSERT_TRUE(wait_for([] { return recorder.started >= 1 && recorder.saw_extra; }));
	int before = recorder.started;
	EXPECT_EQ(s_pollfd_del(w, extra), 1);
	// A poll begun after the change leaves the pipe out.
	bool rebuilt = wait_for([&] { return recorder.started > before && !recorder.saw_extra; });
	EXPECT_TRUE(rebuilt);
	if (!rebuilt) {
		// Unblock the loop so the test can end.
		ASSERT_EQ(write(quiet[1], "x", 1), 1);
	}
	s_client_quit(w);
	loop.join();
	EXPECT_EQ(last_result.load(), 0);

	s_pollfd_uninit(extra);
	close(quiet[0]);
	close(quiet[1]);
	free_window(w);
	s_socket_api = saved;
	EXPECT_EQ(s_socket_api_uninit(), 0);
}

} // namespace

/*
 * Checks the thread wrappers and the clock they sit beside: return codes, deadline arithmetic,
 * timed waits, and the promise that creating a thread returns only once it has started. The
 * wrappers go through the global table s_thread_api, which some tests replace, while others
 * replace the clock source. Both are shared by the whole process, so a test must put them back
 * before it ends. Results that cross threads travel through atomics, a mutex or a join.
 */
#include <atomic>
#include <cstdint>
#include <ctime>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/thread.h"

namespace
{

TEST(Thread, BackendHasAllSixteenOperations)
{
	ASSERT_NE(s_thread_api, nullptr);
	static_assert(sizeof(s_thread_api_t) == 16 * sizeof(void (*)(void)));
	// Views the table as a plain array of function pointers. The size check above makes indexes 0
	// to 15 cover it exactly, so adding an operation means changing both counts.
	void (*const *slots)(void) = reinterpret_cast<void (*const *)(void)>(s_thread_api);
	for (int i = 0; i < 16; i++) {
		EXPECT_NE(slots[i], nullptr) << "slot " << i;
	}
}

// now and msec are milliseconds; sec and nsec are the absolute deadline expected from their sum.
struct DeadlineCase {
	int64_t now;
	int msec;
	time_t sec;
	long nsec;
};

TEST(Thread, DeadlineCarriesAtExactlyOneSecond)
{
	// 1000600 + 400 is 1001000, which must become 1001 s and 0 ns, not 1000 s and a full billion
	// ns. 1234567 + 2500 is 1237067, so 1237 s and 67000000 ns.
	const DeadlineCase cases[] = {
	    {1000600, 400, 1001, 0}, {1000600, 399, 1000, 999000000},
	    {1000999, 1, 1001, 0},   {1000999, 1999, 1002, 998000000},
	    {5000, 0, 5, 0},	     {1234567, 2500, 1237, 67000000},
	};
	for (const DeadlineCase &c : cases) {
		struct timespec ts = {};
		s_thread_deadline(c.now, c.msec, &ts);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.now << " + " << c.msec;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.now << " + " << c.msec;
	}
}

// Destroying a null handle gives 1, while locking, unlocking or joining one gives -1.
TEST(Thread, NullHandles)
{
	EXPECT_EQ(s_thread_mutex_destroy(nullptr), 1);
	EXPECT_EQ(s_thread_cond_destroy(nullptr), 1);
	EXPECT_EQ(s_thread_mutex_lock(nullptr), -1);
	EXPECT_EQ(s_thread_mutex_trylock(nullptr), -1);
	EXPECT_EQ(s_thread_mutex_unlock(nullptr), -1);
	EXPECT_EQ(s_thread_join(nullptr, nullptr), -1);
}

// The results are stored first and checked only after the table is back, so no check runs without
// a backend.
TEST(Thread, MissingBackendFailsEveryWrapper)
{
	const s_thread_api_t *saved = s_thread_api;
	s_thread_api = nullptr;
	s_thread_mutex_t m = nullptr;
	s_thread_cond_t c = nullptr;
	int self = s_thread_self();
	int mi = s_thread_mutex_init(&m);
	int ci = s_thread_cond_init(&c);
	s_thread_t t = s_thread_create([](void *) -> void * { return nullptr; }, nullptr);
	s_thread_api = saved;
	EXPECT_EQ(self, -1);
	EXPECT_EQ(mi, -1);
	EXPECT_EQ(ci, -1);
	EXPECT_EQ(t, nullptr);
}

// Returns without unlocking on purpose, so the mutex is still held after the join.
void *hold_mutex(void *arg)
{
	s_thread_mutex_t m = (s_thread_mutex_t)arg;
	s_thread_mutex_lock(m);
	return nullptr;
}

TEST(Thread, TrylockReportsBusyAsOne)
{
	s_thread_mutex_t m;
	ASSERT_EQ(s_thread_mutex_init(&m), 0);
	EXPECT_EQ(s_thread_mutex_trylock(m), 0);
	EXPECT_EQ(s_thread_mutex_unlock(m), 0);

	// another thread takes it and ends holding it (error-checking is off)
	s_thread_t t = s_thread_create(hold_mutex, m);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(s_thread_join(t, nullptr), 0);
	// Trylock has three answers: 0 when taken, 1 when busy, -1 for a null handle. The holder is
	// another thread, so the answer does not depend on how relocking by the owner is treated.
	EXPECT_EQ(s_thread_mutex_trylock(m), 1);
	s_thread_mutex_destroy(m);
}

TEST(Thread, TimedwaitTimesOut)
{
	s_thread_mutex_t m;
	s_thread_cond_t c;
	ASSERT_EQ(s_thread_mutex_init(&m), 0);
	ASSERT_EQ(s_thread_cond_init(&c), 0);
	// The wait releases the mutex and takes it again before returning, so the caller must hold it
	// on entry and unlock it afterwards.
	s_thread_mutex_lock(m);
	EXPECT_EQ(s_thread_cond_timedwait(c, m, 0), 1);
	EXPECT_EQ(s_thread_cond_timedwait(c, m, 20), 1);
	s_thread_mutex_unlock(m);
	EXPECT_EQ(s_thread_cond_destroy(c), 0);
	EXPECT_EQ(s_thread_mutex_destroy(m), 0);
}

// Timed waits must not follow a test clock.
TEST(Thread, TimedwaitUsesTheRealClock)
{
	s_clock_set_source([]() -> int64_t { return 0; });
	EXPECT_EQ(s_gettimeofday(), 0);
	s_thread_mutex_t m;
	s_thread_cond_t c;
	ASSERT_EQ(s_thread_mutex_init(&m), 0);
	ASSERT_EQ(s_thread_cond_init(&c), 0);
	s_thread_mutex_lock(m);
	int ret = s_thread_cond_timedwait(c, m, 10);
	s_thread_mutex_unlock(m);
	s_clock_set_source(nullptr);
	EXPECT_EQ(ret, 1);
	// A millisecond count since 1970 passed this value in 2001, so the fixed source returning 0 is
	// gone.
	EXPECT_GT(s_gettimeofday(), 1000000000000LL);
	s_thread_cond_destroy(c);
	s_thread_mutex_destroy(m);
}

// m guards flag. running is atomic because the helper sets it without the lock.
struct Shared {
	s_thread_mutex_t m;
	s_thread_cond_t c;
	int flag = 0;
	std::atomic<int> running{0};
};

void *signal_flag(void *arg)
{
	Shared *s = (Shared *)arg;
	// Set before the lock is tried, because the creator still holds m at this point.
	s->running = 1;
	s_thread_mutex_lock(s->m);
	s->flag = 1;
	s_thread_cond_signal(s->c);
	s_thread_mutex_unlock(s->m);
	return nullptr;
}

TEST(Thread, CreateReturnsAfterStartAndTimedwaitSeesSignal)
{
	Shared s;
	ASSERT_EQ(s_thread_mutex_init(&s.m), 0);
	ASSERT_EQ(s_thread_cond_init(&s.c), 0);
	// Holding m across the create keeps the helper from signalling early: it blocks on the lock
	// until the wait below releases m, so the signal cannot be lost.
	s_thread_mutex_lock(s.m);
	s_thread_t t = s_thread_create(signal_flag, &s);
	ASSERT_NE(t, nullptr);
	int ret = 0;
	// generous bound: the helper only needs the mutex we release by waiting
	for (int i = 0; i < 100 && s.flag == 0 && ret != -1; i++) {
		ret = s_thread_cond_timedwait(s.c, s.m, 100);
	}
	EXPECT_EQ(s.flag, 1);
	EXPECT_NE(ret, -1);
	s_thread_mutex_unlock(s.m);
	EXPECT_EQ(s_thread_join(t, nullptr), 0);
	EXPECT_EQ(s.running, 1);
	s_thread_cond_destroy(s.c);
	s_thread_mutex_destroy(s.m);
}

void *note_running(void *arg)
{
	((std::atomic<int> *)arg)->store(1);
	return (void *)0x1234;
}

TEST(Thread, CreateWaitsForTheStartAndJoinGivesExitZero)
{
	// Repeated because a start race may show only now and then. The join ends each round before
	// ran goes out of scope.
	for (int i = 0; i < 50; i++) {
		std::atomic<int> ran{0};
		s_thread_t t = s_thread_create(note_running, &ran);
		ASSERT_NE(t, nullptr);
		// Starts non-null, so a null result proves that the join wrote it.
		void *ret = (void *)1;
		EXPECT_EQ(s_thread_join(t, &ret), 0);
		EXPECT_EQ(ran, 1);
		// the function's own result is dropped
		EXPECT_EQ(ret, nullptr);
	}
}

// A backend whose threads take a while to reach the start routine: create
// must still wait for them.
struct SlowStart {
	void *(*function)(void *);
	void *arg;
};
// Holds a single pending start, so only one thread at a time may be created through slow_create.
SlowStart slow_start;
std::atomic<int> slow_entered{0};
int (*posix_create)(s_thread_t, void *(*)(void *), void *);

void *slow_trampoline(void *)
{
	usleep(50000);
	slow_entered = 1;
	return slow_start.function(slow_start.arg);
}

int slow_create(s_thread_t tid, void *(*function)(void *), void *arg)
{
	// Stored before the thread exists. The trampoline reads the routine and argument from here, so
	// its own argument is null.
	slow_start = {function, arg};
	return posix_create(tid, slow_trampoline, nullptr);
}

TEST(Thread, CreateReturnsOnlyOnceTheThreadRuns)
{
	const s_thread_api_t *saved = s_thread_api;
	// A copy with only the create operation replaced; the others still reach the real backend. It
	// lives on the stack, so the global pointer must not outlast this test.
	s_thread_api_t slow = *saved;
	posix_create = saved->thread_create;
	slow.thread_create = slow_create;
	s_thread_api = &slow;
	static std::atomic<int> ran{0};
	s_thread_t t = s_thread_create(
	    [](void *) -> void * {
		    ran = 1;
		    return nullptr;
	    },
	    nullptr);
	// Read before the join: a create that returned early would find 0 here, as the thread is still
	// in its 50 ms sleep.
	int entered = slow_entered;
	// Not an ASSERT, since returning here would leave the global table pointing at a dead local.
	EXPECT_NE(t, nullptr);
	EXPECT_EQ(entered, 1);
	if (t != nullptr) {
		EXPECT_EQ(s_thread_join(t, nullptr), 0);
	}
	// Put back only once the thread, which reads the table as it ends, is gone.
	s_thread_api = saved;
	EXPECT_EQ(ran, 1);
}

void *exit_early(void *)
{
	// A value passed to exit reaches the join, unlike a plain return value, which is dropped.
	s_thread_exit((void *)0x55);
	return nullptr;
}

TEST(Thread, ExitAndSelf)
{
	s_thread_t t = s_thread_create(exit_early, nullptr);
	ASSERT_NE(t, nullptr);
	void *ret = nullptr;
	EXPECT_EQ(s_thread_join(t, &ret), 0);
	EXPECT_EQ(ret, (void *)0x55);

	// Static, so that the lambda needs no capture and still converts to a plain function pointer.
	static std::atomic<int> other{0};
	t = s_thread_create(
	    [](void *) -> void * {
		    other = s_thread_self();
		    return nullptr;
	    },
	    nullptr);
	ASSERT_NE(t, nullptr);
	s_thread_join(t, nullptr);
	EXPECT_NE(s_thread_self(), -1);
	EXPECT_EQ(s_thread_self(), s_thread_self());
	// The calling thread is alive throughout, so its id cannot have been reused for the other one.
	EXPECT_NE(other.load(), s_thread_self());
}

TEST(Thread, DetachedThreadRuns)
{
	static std::atomic<int> ran{0};
	s_thread_t t = s_thread_create(
	    [](void *) -> void * {
		    ran = 1;
		    return nullptr;
	    },
	    nullptr);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(s_thread_detach(t), 0);
	// the handle block of a detached thread is never joined
	s_free(t);
	// A detached thread cannot be joined, so poll for up to about 10 seconds. ran is static, so a
	// late write would still hit valid storage.
	for (int i = 0; i < 1000 && ran == 0; i++) {
		usleep(10000);
	}
	EXPECT_EQ(ran, 1);
}

TEST(Clock, SourceSeam)
{
	s_clock_set_source([]() -> int64_t { return 4242; });
	int64_t v = s_gettimeofday();
	s_clock_set_source(nullptr);
	EXPECT_EQ(v, 4242);
	int64_t a = s_gettimeofday();
	int64_t b = s_clock_real();
	EXPECT_GT(a, 0);
	// Both values now come from the real clock. The order of the reads matters, and equality is
	// allowed because they can fall in the same tick.
	EXPECT_LE(a, b);
}

} // namespace

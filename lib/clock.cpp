/*
 * Serves milliseconds from one replaceable source: the wall clock and the monotonic clock both ask
 * s_clock_source first and use the system's clocks when it is null. Virtual time is such a source,
 * reading a counter that start sets and advance moves forward.
 */
#include "lib/clock.h"

#include <atomic>
#include <chrono>
#include <sys/time.h>

namespace
{

std::atomic<int64_t (*)(void)> s_clock_source{nullptr};

} // namespace

int64_t s_clock_real(void)
{
	struct timeval tv;
	if (gettimeofday(&tv, NULL) != 0) {
		return -1;
	}
	return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

int64_t s_gettimeofday(void)
{
	// Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
	// call.
	int64_t (*source)(void) = s_clock_source.load();
	return source ? source() : s_clock_real();
}

void s_clock_set_source(int64_t (*source)(void))
{
	s_clock_source.store(source);
}

int64_t s_clock_monotonic(void)
{
	int64_t (*source)(void) = s_clock_source.load();
	if (source) {
		return source();
	}
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		   std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

namespace
{

std::atomic<int64_t> virtual_now{0};
std::atomic<int> virtual_on{0};

int64_t virtual_clock(void)
{
	return virtual_now.load();
}

} // namespace

void s_clock_virtual_start(int64_t start_ms)
{
	// Set before the source is installed, so a reader that gets the virtual clock finds start_ms
	// already there.
	virtual_now = start_ms;
	virtual_on = 1;
	s_clock_set_source(virtual_clock);
}

void s_clock_virtual_advance(int64_t ms)
{
	if (ms > 0) {
		virtual_now += ms;
	}
}

void s_clock_virtual_stop(void)
{
	virtual_on = 0;
	s_clock_set_source(nullptr);
}

int s_clock_virtual(void)
{
	return virtual_on.load();
}

#include "lib/clock.h"

#include <atomic>
#include <chrono>
#include <sys/time.h>

static std::atomic<int64_t (*)(void)> s_clock_source{nullptr};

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

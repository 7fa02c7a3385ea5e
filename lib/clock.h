// The system's millisecond clock, with a seam that lets tests drive time.
#pragma once

#include <cstdint>

// Wall-clock milliseconds; -1 when the system clock fails.
int64_t s_gettimeofday(void);

// Replaces the clock behind s_gettimeofday (null restores the real one).
// Timed waits keep using the real clock.
void s_clock_set_source(int64_t (*source)(void));
int64_t s_clock_real(void);
// Milliseconds of a clock that never jumps, for bounds on waits; the source
// set above when there is one.
int64_t s_clock_monotonic(void);

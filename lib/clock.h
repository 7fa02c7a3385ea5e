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

// Virtual time, for replays that must come out the same: from start_ms the
// clock moves only when s_clock_virtual_advance says so (an input script's
// waits). Timers then fire by that clock too, each once for every interval
// it has passed; poll time-outs become short real slices in which a loop
// looks at the clock again. s_clock_virtual_stop returns to the real clock.
void s_clock_virtual_start(int64_t start_ms);
void s_clock_virtual_advance(int64_t ms);
void s_clock_virtual_stop(void);
// 1 while the clock is virtual.
int s_clock_virtual(void);

// System-load monitor: CPU and memory panels with histories.
#pragma once

#include <cstdint>
#include "lib/surface.h"

#define LOAD_HISTORY 230

// The monitor's state; kept in the data word of its window.
typedef struct s_load_s {
	int running;
	int w;
	int h;
	int cpu_box[4]; // x, y, w, h
	int mem_box[4];
	float user;
	float nice;
	float system;
	float idle;
	float total;
	uint64_t cpu_count[4]; // user, nice, system, idle
	double load[3];	       // 1, 5 and 15 minutes, each at most 1.0
	// Bytes; 64-bit, since the kB lines of current kernels overflow 32
	// bits on machines with more than 4 GiB.
	uint64_t mem[6];	    // total, used, free, shared, buffers, cached
	uint64_t swap[3];	    // total, used, free
	int hist_cpu[LOAD_HISTORY]; // graph heights in pixels, [0] the newest
	int hist_load1[LOAD_HISTORY];
	int hist_load5[LOAD_HISTORY];
	int hist_load15[LOAD_HISTORY];
	int hist_mem[LOAD_HISTORY];
	int hist_swap[LOAD_HISTORY];
} s_load_t;

// Entry of the built-in application "load".
int load_main(int argc, char *argv[]);

// A zeroed record with the painted area and the two panel boxes; free
// with s_free.
s_load_t *load_new(void);
// Reads the statistics files into load: 0, or -1 when this sample is to be
// skipped (a file missing, no "cpu " line, all CPU counters 0).
int load_sample(s_load_t *load);
// Moves the histories on by the last sample and paints both panels into a
// private w x h block in target's format, then copies it to (0, 0).
void load_paint(s_load_t *load, s_surface_t *target);

// Where the statistics are read from (null: the default of that file).
void load_set_paths(const char *stat, const char *loadavg, const char *meminfo);

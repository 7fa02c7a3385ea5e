// The table of X colour names the XPM loader understands.
#pragma once

#include <cstdint>

typedef struct s_color_name_s {
	char name[24];
	uint8_t r;
	uint8_t g;
	uint8_t b;
} s_color_name_t;

// Looks a name up without regard to case; 0 and the colour when found,
// -1 otherwise.
int s_color_name_find(const char *name, int *r, int *g, int *b);

// The whole table (234 entries) for iteration.
const s_color_name_t *s_color_names(int *count);

/// @file
/// Rectangles and the two pieces of arithmetic the window system is built on:
/// intersection and difference.
#pragma once

#include <cstdint>
#include <quilm/list.h>

typedef struct s_rect_s {
	int32_t x;
	int32_t y;
	int32_t w;
	int32_t h;
} s_rect_t;

int s_rect_intersect(const s_rect_t *r1, const s_rect_t *r2, s_rect_t *out);
int s_rect_difference(const s_rect_t *r1, const s_rect_t *r0, s_list_t *list);
int s_rect_list_add(s_list_t *list, int x, int y, int w, int h);

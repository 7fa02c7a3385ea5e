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

/// r1 ∩ r2 into out: 0, or -1 (and out all zero) when they share no pixel.
/// Inline: composing the screen asks it for every form image piece.
inline int s_rect_intersect(const s_rect_t *r1, const s_rect_t *r2, s_rect_t *out)
{
	// 64-bit so that far-off rectangles cannot overflow the edges.
	int64_t x = r1->x > r2->x ? r1->x : r2->x;
	int64_t y = r1->y > r2->y ? r1->y : r2->y;
	int64_t e1 = (int64_t)r1->x + r1->w, e2 = (int64_t)r2->x + r2->w;
	int64_t f1 = (int64_t)r1->y + r1->h, f2 = (int64_t)r2->y + r2->h;
	int64_t w = (e1 < e2 ? e1 : e2) - x;
	int64_t h = (f1 < f2 ? f1 : f2) - y;
	if (w <= 0 || h <= 0) {
		*out = {0, 0, 0, 0};
		return -1;
	}
	*out = {(int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h};
	return 0;
}
int s_rect_difference(const s_rect_t *r1, const s_rect_t *r0, s_list_t *list);
int s_rect_list_add(s_list_t *list, int x, int y, int w, int h);

/*
 * Subtracts one rectangle from another and appends what remains to a list as at most four
 * rectangles that do not overlap. Where the overlap sits along each axis selects the table entry
 * naming those pieces.
 */
#include "lib/rect.h"

#include <algorithm>
#include "lib/alloc.h"
#include "lib/debug.h"

int s_rect_list_add(s_list_t *list, int x, int y, int w, int h)
{
	if (list == NULL) {
		return -1;
	}
	// Allocated only after the null check, so a refused call leaves nothing to free.
	s_rect_t *rect = (s_rect_t *)s_malloc(sizeof(s_rect_t));
	*rect = {x, y, w, h};
	s_list_add(list, rect, -1);
	return 0;
}

namespace
{

enum { FULL, LEFT, RIGHT, MIDDLE };	       // horizontal placement of i in r1
// Must keep the order of the horizontal names, as s_rect_place returns those values for both axes.
enum { VFULL, TOP, BOTTOM, VMIDDLE };	       // vertical placement
enum { NONE, LF, RF, TF, BF, TI, BI, LI, RI }; // the pieces

// The pieces for each placement, in the order they are appended.
constexpr int s_rect_pieces[4][4][4] = {
    {{NONE}, {BF}, {TF}, {TF, BF}},
    {{RF}, {BI, RF}, {TI, RF}, {TF, RI, BF}},
    {{LF}, {LF, BI}, {LF, TI}, {TF, LI, BF}},
    {{LF, RF}, {LF, BI, RF}, {LF, TI, RF}, {LF, TI, RF, BI}},
};

int s_rect_place(int r, int rl, int i, int il)
{
	bool lo = (i == r);
	bool hi = (i + il == r + rl);
	// Tested first, or an overlap spanning the whole side would count as LEFT.
	if (lo && hi) {
		return FULL;
	}
	if (lo) {
		return LEFT;
	}
	if (hi) {
		return RIGHT;
	}
	return MIDDLE;
}

} // namespace

int s_rect_difference(const s_rect_t *r1, const s_rect_t *r0, s_list_t *list)
{
	s_rect_t i;
	if (s_rect_intersect(r1, r0, &i) != 0) {
		s_rect_list_add(list, r1->x, r1->y, r1->w, r1->h);
		return list->count;
	}
	int X = r1->x, Y = r1->y, W = r1->w, H = r1->h;
	int hp = s_rect_place(X, W, i.x, i.w);
	int vp = s_rect_place(Y, H, i.y, i.h);
	if (i.x < X || i.y < Y || i.x + i.w > X + W || i.y + i.h > Y + H) {
		debugf(DEBUG_FATAL, "Could not get difference!");
	}
	// With r1 at 0,0 sized 10x10 and the overlap at 3,3 sized 4x4, the strips cover 30 + 12 + 30 +
	// 12 = 84, which is 100 - 16.
	for (int piece : s_rect_pieces[hp][vp]) {
		switch (piece) {
		case LF:
			s_rect_list_add(list, X, Y, i.x - X, H);
			break;
		case RF:
			s_rect_list_add(list, i.x + i.w, Y, X + W - i.x - i.w, H);
			break;
		case TF:
			s_rect_list_add(list, X, Y, W, i.y - Y);
			break;
		case BF:
			s_rect_list_add(list, X, i.y + i.h, W, Y + H - i.y - i.h);
			break;
		case TI:
			s_rect_list_add(list, i.x, Y, i.w, i.y - Y);
			break;
		case BI:
			s_rect_list_add(list, i.x, i.y + i.h, i.w, Y + H - i.y - i.h);
			break;
		case LI:
			s_rect_list_add(list, X, i.y, i.x - X, i.h);
			break;
		case RI:
			s_rect_list_add(list, i.x + i.w, i.y, X + W - i.x - i.w, i.h);
			break;
		// Unused table slots are zero, thus NONE, and add nothing.
		default:
			break;
		}
	}
	// Includes entries the list held before the call.
	return list->count;
}

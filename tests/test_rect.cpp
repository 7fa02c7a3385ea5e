/*
 * Checks the rectangle intersection and subtraction routines, first against tables of exact
 * results and then by counting pixels over a sweep of cuts. Subtraction appends heap-allocated
 * pieces to a list, so the tests go through difference(), which builds the list, makes the call
 * and uses drain() to turn the result into a plain vector that can be compared and printed.
 */
#include <vector>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/rect.h"

// Stays outside the unnamed namespace so that argument-dependent lookup finds it when std::vector
// compares its elements; the same holds for PrintTo, which GoogleTest calls to show a rectangle in
// a failure.
static bool operator==(const s_rect_t &a, const s_rect_t &b)
{
	return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

static void PrintTo(const s_rect_t &r, std::ostream *os)
{
	*os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace
{

// Drains the list, releasing every rectangle.
std::vector<s_rect_t> drain(s_list_t *list)
{
	std::vector<s_rect_t> out;
	while (!s_list_eol(list, 0)) {
		s_rect_t *r = (s_rect_t *)s_list_get(list, 0);
		// Removing the entry leaves the rectangle itself allocated, so it is copied out and then
		// freed separately.
		s_list_remove(list, 0);
		out.push_back(*r);
		s_free(r);
	}
	return out;
}

// Returns only the pieces the call added. With before = 2 and a cut that leaves 4 pieces, the list
// ends with 6 entries, the returned count must be 6, and the first 2 are skipped.
std::vector<s_rect_t> difference(s_rect_t r1, s_rect_t r0, int before = 0)
{
	s_list_t list;
	s_list_init(&list);
	for (int i = 0; i < before; i++) {
		s_rect_list_add(&list, -1, -1, 1, 1);
	}
	int count = s_rect_difference(&r1, &r0, &list);
	std::vector<s_rect_t> all = drain(&list);
	// An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
	// that returns one.
	EXPECT_EQ(count, (int)all.size());
	return std::vector<s_rect_t>(all.begin() + before, all.end());
}

struct IntersectCase {
	s_rect_t a, b;
	int ret;
	s_rect_t out;
};

TEST(Rect, Intersect)
{
	const IntersectCase cases[] = {
	    {{0, 0, 10, 10}, {5, 5, 10, 10}, 0, {5, 5, 5, 5}},
	    {{0, 0, 10, 10}, {2, 3, 4, 5}, 0, {2, 3, 4, 5}},
	    {{0, 0, 10, 10}, {10, 0, 5, 5}, -1, {0, 0, 0, 0}}, // touching
	    {{0, 0, 10, 10}, {0, 10, 5, 5}, -1, {0, 0, 0, 0}},
	    {{3, 3, 0, 5}, {0, 0, 10, 10}, -1, {0, 0, 0, 0}}, // zero width
	    {{-5, -5, 10, 10}, {0, 0, 10, 10}, 0, {0, 0, 5, 5}},
	    {{0, 0, 10, 10}, {9, 9, 1, 1}, 0, {9, 9, 1, 1}},
	};
	for (const IntersectCase &c : cases) {
		// The filler differs from every expected result, so the {0, 0, 0, 0} rows pass only if the
		// call clears its output when there is no overlap.
		s_rect_t out = {7, 7, 7, 7};
		EXPECT_EQ(s_rect_intersect(&c.a, &c.b, &out), c.ret);
		EXPECT_EQ(out, c.out);
		// symmetric
		s_rect_t rev = {7, 7, 7, 7};
		EXPECT_EQ(s_rect_intersect(&c.b, &c.a, &rev), c.ret);
		EXPECT_EQ(rev, c.out);
	}
}

struct DiffCase {
	const char *name;
	s_rect_t r0;
	std::vector<s_rect_t> pieces;
};

// r1 is (10, 10, 10, 10) throughout. Horizontal placements of the cut: full
// x 10..19, left x 10..12, right x 17..19, middle x 13..16; vertical alike.
TEST(Rect, DifferenceCoversEveryPlacement)
{
	const s_rect_t r1 = {10, 10, 10, 10};
	const DiffCase cases[] = {
	    {"full/full", {5, 5, 20, 20}, {}},
	    {"full/top", {10, 10, 10, 3}, {{10, 13, 10, 7}}},
	    {"full/bottom", {0, 17, 30, 9}, {{10, 10, 10, 7}}},
	    {"full/middle", {10, 13, 10, 4}, {{10, 10, 10, 3}, {10, 17, 10, 3}}},
	    {"left/full", {0, 0, 13, 40}, {{13, 10, 7, 10}}},
	    {"left/top", {5, 5, 8, 8}, {{10, 13, 3, 7}, {13, 10, 7, 10}}},
	    {"left/bottom", {10, 17, 3, 3}, {{10, 10, 3, 7}, {13, 10, 7, 10}}},
	    {"left/middle", {5, 13, 8, 4}, {{10, 10, 10, 3}, {13, 13, 7, 4}, {10, 17, 10, 3}}},
	    {"right/full", {17, 10, 3, 10}, {{10, 10, 7, 10}}},
	    {"right/top", {17, 0, 10, 13}, {{10, 10, 7, 10}, {17, 13, 3, 7}}},
	    {"right/bottom", {17, 17, 10, 10}, {{10, 10, 7, 10}, {17, 10, 3, 7}}},
	    {"right/middle", {17, 13, 3, 4}, {{10, 10, 10, 3}, {10, 13, 7, 4}, {10, 17, 10, 3}}},
	    {"middle/full", {13, 0, 4, 30}, {{10, 10, 3, 10}, {17, 10, 3, 10}}},
	    {"middle/top", {13, 10, 4, 3}, {{10, 10, 3, 10}, {13, 13, 4, 7}, {17, 10, 3, 10}}},
	    {"middle/bottom", {13, 17, 4, 10}, {{10, 10, 3, 10}, {13, 10, 4, 7}, {17, 10, 3, 10}}},
	    {"middle/middle",
	     {13, 13, 4, 4},
	     {{10, 10, 3, 10}, {13, 10, 4, 3}, {17, 10, 3, 10}, {13, 17, 4, 3}}},
	    {"disjoint", {30, 30, 5, 5}, {{10, 10, 10, 10}}},
	    {"touching", {20, 10, 5, 5}, {{10, 10, 10, 10}}},
	    {"empty cut", {12, 12, 0, 4}, {{10, 10, 10, 10}}},
	};
	for (const DiffCase &c : cases) {
		// Vectors compare element by element, so the order of the pieces is checked as well as
		// their shapes.
		EXPECT_EQ(difference(r1, c.r0), c.pieces) << c.name;
	}
	// the count includes what the list held before
	EXPECT_EQ(difference(r1, {13, 13, 4, 4}, 2).size(), 4u);
	// an empty r1 stays itself
	EXPECT_EQ(difference({4, 4, 0, 3}, {0, 0, 10, 10}), (std::vector<s_rect_t>{{4, 4, 0, 3}}));
}

// The pieces never overlap each other or the cut, and together with the cut
// cover r1 exactly: check pixel by pixel over a sweep of cuts.
TEST(Rect, DifferencePartitionsTheRectangle)
{
	const s_rect_t r1 = {2, 3, 7, 6};
	// r1 spans x 2..8 and y 3..8, so the sweep has cuts that miss it, cross its edges, lie inside
	// it or cover it whole, such as x 0, y 2, w 9, h 7.
	for (int x = 0; x < 12; x++) {
		for (int y = 0; y < 12; y++) {
			for (int w = 1; w < 10; w += 2) {
				for (int h = 1; h < 10; h += 3) {
					s_rect_t r0 = {x, y, w, h};
					std::vector<s_rect_t> pieces = difference(r1, r0);
					for (int px = 0; px < 14; px++) {
						for (int py = 0; py < 14; py++) {
							auto in = [&](const s_rect_t &r) {
								return px >= r.x &&
								       px < r.x + r.w &&
								       py >= r.y && py < r.y + r.h;
							};
							// The cut's share of r1 counts as one layer and each piece adds
							// another. Inside r1 a sum of 0 is a gap and 2 an overlap; outside it,
							// anything above 0 is a piece that sticks out.
							int cover = in(r0) && in(r1);
							for (const s_rect_t &p : pieces) {
								cover += in(p);
							}
							ASSERT_EQ(cover, in(r1) ? 1 : 0)
							    << px << "," << py << " cut " << x
							    << "," << y << "," << w << "," << h;
						}
					}
				}
			}
		}
	}
}

} // namespace

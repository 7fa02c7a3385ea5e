// The ownership matrix operations the update leans on for speed: masks
// written eight bytes at a time and the owner search that stops early.
#include <gtest/gtest.h>

#include <random>
#include <vector>
#include "lib/client.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "tests/support/server_record.h"

namespace
{

constexpr int N = WINDOW_MAIN | WINDOW_NOFORM;

// The masks are random, but the generator starts from a fixed seed, so a round that fails comes
// back with the same numbers. Each round compares the whole matrix with a plain test of every
// pixel, which also catches writes outside the mask.
TEST(MatrixMask, MatchesABytewisePaintAtEveryOffsetAndWidth)
{
	ServerRecord rec(40, 12);
	std::mt19937 rng(7);
	for (int round = 0; round < 200; round++) {
		s_rect_t all = {0, 0, 40, 12};
		s_server_matrix_clear(&all);
		// The corner runs from -5 to 44 and from -2 to 11, so a mask can stick out on any side or
		// miss the 40 x 12 matrix altogether. Width and height are at least 1.
		s_rect_t rect = {(int)(rng() % 50) - 5, (int)(rng() % 14) - 2,
				 1 + (int)(rng() % 30), 1 + (int)(rng() % 8)};
		s_rect_t clip = {(int)(rng() % 40) - 3, (int)(rng() % 12) - 1,
				 1 + (int)(rng() % 40), 1 + (int)(rng() % 12)};
		std::vector<uint8_t> alpha((size_t)rect.w * rect.h);
		for (uint8_t &a : alpha) {
			// Mostly whole words of 0 or of opaque bytes, some mixed.
			a = (rng() % 4 == 0) ? 0 : (uint8_t)(rng() % 3 * 120);
		}
		s_server_matrix_add_mask(MATRIX_CURSOR, &clip, &rect, alpha.data());
		for (int y = 0; y < 12; y++) {
			for (int x = 0; x < 40; x++) {
				bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y &&
					      y < rect.y + rect.h && x >= clip.x &&
					      x < clip.x + clip.w && y >= clip.y &&
					      y < clip.y + clip.h;
				// Mask bytes are counted from the mask's own corner, even where it is cut off:
				// with rect.x = -5, matrix column 0 reads mask column 5. Any nonzero alpha takes
				// the pixel, 120 as much as 240.
				bool set = inside &&
					   alpha[(size_t)(y - rect.y) * rect.w + (x - rect.x)] != 0;
				ASSERT_EQ(rec.matrix(x, y), set ? MATRIX_CURSOR : MATRIX_DIRTY)
				    << "round " << round << " at " << x << "," << y;
			}
		}
	}
}

TEST(MatrixIds, UntilStopsOnceEnoughOwnersAreFound)
{
	ServerRecord rec(30, 30);
	rec.slot(3, N, {0, 0, 30, 10});
	rec.slot(7, N, {0, 10, 30, 10});
	rec.slot(9, N, {0, 20, 30, 10});
	// The three windows share no pixel, so the order of these calls cannot change which rows each
	// one owns.
	s_server_pri_set(SURFACE_FOCUS, 3);
	s_server_pri_set(SURFACE_FOCUS, 7);
	s_server_pri_set(SURFACE_FOCUS, 9);
	s_rect_t all = {0, 0, 30, 30};
	// Flags set beforehand count towards want: with 9 preset and want 2, finding 3 is enough and 7
	// stays unflagged. With 200 preset and want 1, nothing is added. Asking for 5 just returns the
	// 3 there are.
	struct Case {
		int want;
		std::vector<int> preset;
		int found;
		std::vector<int> flagged;
	};
	// Rows are scanned from the top: 3 comes first, then 7, then 9.
	const Case cases[] = {
	    {1, {}, 1, {3}},	   {2, {}, 2, {3, 7}},	{3, {}, 3, {3, 7, 9}},
	    {5, {}, 3, {3, 7, 9}}, {2, {9}, 2, {3, 9}}, {1, {200}, 1, {200}},
	};
	for (const Case &c : cases) {
		std::vector<int> flags(S_SERVER_CLIENTS_MAX, 0);
		for (int id : c.preset) {
			flags[id] = 1;
		}
		EXPECT_EQ(s_server_matrix_ids_until(&all, flags.data(), c.want), c.found) << c.want;
		std::vector<int> got;
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			if (flags[i]) {
				got.push_back(i);
			}
		}
		// The ids are gathered in ascending order, so the flagged lists above must be sorted too.
		EXPECT_EQ(got, c.flagged) << c.want;
	}
}

} // namespace

// Rows of 1-, 2- and 4-byte pixels: runs filled or copied with wide stores,
// and screen rows written only where the ownership matrix holds a window's
// id, by the best route the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

// n pixels of colour c from p on.
template <typename T> void s_pixel_row_fill(T *p, int n, T c);

// Screen row routes, from the portable one up; each uses what the ones
// below it do where it has nothing better.
enum {
	PIXEL_ROW_PORTABLE, // machine words or SSE2 compares of the matrix
	PIXEL_ROW_AVX2,	    // 32-byte compares of the matrix
	PIXEL_ROW_AVX512,   // 64-byte compares and masked stores
};

// Bit j of words[j / 64] := whether m[j] is id, for the n bytes from m on
// (bits from n on in the last word are 0).
void s_pixel_row_bits(uint64_t *words, const uint8_t *m, uint8_t id, int n);

// Holds the screen rows to routes up to route (the best the processor has
// is the default), so that tests can check every route on one machine;
// returns the route the rows now take.
int s_pixel_row_route(int route);

// The n pixels from p on, with the matrix bytes m and (when not null) the
// mask bytes of the same pixels: pixel i is written where m[i] is id and
// the mask is not 0, with c or src[i]. Pixels the window does not own are
// never written, not even with their own value: another thread may be
// drawing them at the same moment. With chunks (not null; m[0] is byte at
// of their matrix), the matrix is read only where a chunk is mixed.
template <typename T>
void s_pixel_row_screen_fill(T *p, T c, const uint8_t *m, uint8_t id, int n, const uint8_t *chunks,
			     size_t at);
template <typename T>
void s_pixel_row_screen_put(T *p, const T *src, const uint8_t *m, const uint8_t *mask, uint8_t id,
			    int n, const uint8_t *chunks, size_t at);

#include "lib/pixel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define S_PIXEL_MASKED_STORES 1
#include <immintrin.h>
#endif

namespace
{

// Calls f with a null pointer of the surface's pixel type; other sizes do
// nothing.
template <typename F> void s_pixel_dispatch(const s_surface_t *surface, F f)
{
	switch (surface->bytesperpixel) {
	case 1:
		f((uint8_t *)nullptr);
		break;
	case 2:
		f((uint16_t *)nullptr);
		break;
	case 4:
		f((uint32_t *)nullptr);
		break;
	default:
		break;
	}
}

template <typename T> T *s_buffer_at(s_surface_t *surface, int x, int y)
{
	return (T *)surface->backbuf + (ptrdiff_t)y * surface->width + x;
}

// Where a box given relative to the drawable area lies on the screen. The
// window's place is read once: its loop thread may move the window while
// another thread draws, and a box clipped against the old place could lie
// off the screen at the new one. The visible part in screen coordinates,
// and where it starts in the box.
struct s_screen_part {
	int x, y, w, h;
	int dx, dy;
};

bool s_screen_clip(const s_surface_t *surface, int x, int y, int w, int h, s_screen_part *p)
{
	const s_rect_t b = surface->buf;
	const int64_t ax = (int64_t)b.x + x;
	const int64_t ay = (int64_t)b.y + y;
	const int64_t x0 = std::max<int64_t>(ax, 0);
	const int64_t y0 = std::max<int64_t>(ay, 0);
	const int64_t x1 = std::min<int64_t>(ax + w, surface->screen_width);
	const int64_t y1 = std::min<int64_t>(ay + h, surface->screen_height);
	if (x0 >= x1 || y0 >= y1) {
		return false;
	}
	*p = {(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0), (int)(x0 - ax), (int)(y0 - ay)};
	return true;
}

// Screen and matrix addresses of a point in screen coordinates.
template <typename T> T *s_screen_abs(s_surface_t *surface, int x, int y)
{
	return (T *)surface->screen_buf + (ptrdiff_t)y * surface->screen_pitch + x;
}

uint8_t *s_matrix_abs(s_surface_t *surface, int x, int y)
{
	return surface->matrix + (ptrdiff_t)y * surface->screen_width + x;
}

// 32 bytes of one colour, for wide stores of it.
template <typename T> struct s_fill_pattern {
	static constexpr int N = 32 / sizeof(T);
	T px[N];
	explicit s_fill_pattern(T c)
	{
		for (T &v : px) {
			v = c;
		}
	}
};

// Fills n pixels with the pattern's colour a block at a time.
template <typename T> void s_fill_run(T *p, int n, const s_fill_pattern<T> &pat)
{
	constexpr int N = s_fill_pattern<T>::N;
	if (n <= 0) {
		return;
	}
	for (; n >= N; n -= N) {
		memcpy(p, pat.px, sizeof(pat.px));
		p += N;
	}
	memcpy(p, pat.px, (size_t)n * sizeof(T));
}

template <typename T> void s_fill_run(T *p, int n, T c)
{
	if (n <= 0) {
		return;
	}
	if (sizeof(T) == 1) {
		memset(p, (int)c, (size_t)n);
		return;
	}
	s_fill_run(p, n, s_fill_pattern<T>(c));
}

// A long run of 2- or 4-byte pixels: the C library's wide-character fill
// stores a 32-bit pattern as fast as its memset, wider than this file can
// portably.
template <typename T> void s_fill_wide(T *p, int n, T c)
{
	if constexpr (sizeof(wchar_t) == 4 && sizeof(T) > 1) {
		if (sizeof(T) == 2 && ((uintptr_t)p & 2) && n > 0) {
			*p++ = c;
			n--;
		}
		if (((uintptr_t)p & 3) == 0 && n > 0) {
			uint32_t word = sizeof(T) == 2 ? (uint32_t)c << 16 | c : (uint32_t)c;
			size_t words = (size_t)n * sizeof(T) / 4;
			wmemset((wchar_t *)p, (wchar_t)word, words);
			int done = (int)(words * 4 / sizeof(T));
			p += done;
			n -= done;
		}
	}
	s_fill_run(p, n, c);
}

// Ownership is tested a chunk at a time: a chunk the window owns entirely is
// copied with wide stores, one it does not own at all is skipped, and only a
// mixed chunk is stored pixel by pixel. Pixels the window does not own are
// never written, not even with their own value: another thread may be
// drawing them at the same moment.
template <typename T> struct s_row_fill {
	s_fill_pattern<T> pat;
	explicit s_row_fill(T c) : pat(c)
	{
	}
	void put(T *d, int, int n) const
	{
		if ((size_t)n * sizeof(T) >= 256) {
			s_fill_wide(d, n, pat.px[0]);
			return;
		}
		if (n > s_fill_pattern<T>::N) {
			s_fill_run(d, n, pat);
			return;
		}
		memcpy(d, pat.px, (size_t)n * sizeof(T));
	}
	T at(int) const
	{
		return pat.px[0];
	}
};

template <typename T> struct s_row_copy {
	const T *s;
	void put(T *d, int i, int n) const
	{
		memcpy(d, s + i, (size_t)n * sizeof(T));
	}
	T at(int i) const
	{
		return s[i];
	}
};

#if defined(S_PIXEL_MASKED_STORES)

// Processors with AVX-512 (BW and VL) store bytes, words and double words
// under a mask, and a masked-off element is not written at all: one compare
// of the matrix and one store per 16 to 64 pixels, whoever owns them.
std::atomic<int> s_row_wide_allowed{1};

bool s_row_masked_stores(void)
{
	static const bool yes =
	    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
	return yes && s_row_wide_allowed.load(std::memory_order_relaxed) != 0;
}

#define S_PIXEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Bit k set where pixel i + k of a row of n is to be written: the matrix
// holds id there and, Masked, the mask is not 0. Bytes at n and beyond are
// not read.
template <bool Masked>
S_PIXEL_AVX512 inline uint64_t s_row_avx512_bits(const uint8_t *m, const uint8_t *mask, __m512i vid,
						 int i, int n)
{
	const int left = n - i;
	if (left >= 64) {
		uint64_t k = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(m + i), vid);
		if (Masked) {
			__m512i a = _mm512_loadu_si512(mask + i);
			k &= _mm512_test_epi8_mask(a, a);
		}
		return k;
	}
	const __mmask64 t = ((__mmask64)1 << left) - 1;
	uint64_t k = _mm512_mask_cmpeq_epi8_mask(t, _mm512_maskz_loadu_epi8(t, m + i), vid);
	if (Masked) {
		__m512i a = _mm512_maskz_loadu_epi8(t, mask + i);
		k &= _mm512_test_epi8_mask(a, a);
	}
	return k;
}

// Of the 64 pixels from i on, those whose bit is set in k: one 64-byte
// store per 64 / sizeof(T) pixels, whole where all its bits are set,
// masked where some are (a masked-off pixel is not written at all), none
// where none are. Source pixels are read only where their bit is set.
template <typename T, bool Fill>
S_PIXEL_AVX512 inline void s_row_avx512_store(T *p, const T *src, __m512i fill, uint64_t k, int i)
{
	constexpr int V = 64 / sizeof(T);
	constexpr uint64_t ALL = V == 64 ? ~(uint64_t)0 : ((uint64_t)1 << V) - 1;
	for (int j = 0; j < 64; j += V) {
		const uint64_t b = (k >> j) & ALL;
		if (b == 0) {
			continue;
		}
		T *d = p + i + j;
		const T *s = Fill ? nullptr : src + i + j;
		if (b == ALL) {
			_mm512_storeu_si512((void *)d,
					    Fill ? fill : _mm512_loadu_si512((const void *)s));
		} else if constexpr (sizeof(T) == 1) {
			_mm512_mask_storeu_epi8(d, b, Fill ? fill : _mm512_maskz_loadu_epi8(b, s));
		} else if constexpr (sizeof(T) == 2) {
			_mm512_mask_storeu_epi16(d, (__mmask32)b,
						 Fill ? fill
						      : _mm512_maskz_loadu_epi16((__mmask32)b, s));
		} else {
			_mm512_mask_storeu_epi32(d, (__mmask16)b,
						 Fill ? fill
						      : _mm512_maskz_loadu_epi32((__mmask16)b, s));
		}
	}
}

// One row: pixel i is written where m[i] is id (and, Masked, mask[i] is not
// 0), with src[i] or, Fill, with c. The pixels before the row's first
// 64-byte line go first, so that each store after them fills one line; then
// one compare of 64 matrix bytes per 64 pixels, whoever owns them.
template <typename T, bool Masked, bool Fill>
S_PIXEL_AVX512 void s_row_avx512(T *p, const T *src, T c, const uint8_t *m, const uint8_t *mask,
				 uint8_t id, int n)
{
	const __m512i vid = _mm512_set1_epi8((char)id);
	__m512i fill = _mm512_setzero_si512();
	if constexpr (Fill) {
		if constexpr (sizeof(T) == 1) {
			fill = _mm512_set1_epi8((char)c);
		} else if constexpr (sizeof(T) == 2) {
			fill = _mm512_set1_epi16((short)c);
		} else {
			fill = _mm512_set1_epi32((int)c);
		}
	}
	int head = (int)(((64 - ((uintptr_t)p & 63)) & 63) / sizeof(T));
	head = std::min(head, n);
	if (head > 0) {
		s_row_avx512_store<T, Fill>(p, src, fill,
					    s_row_avx512_bits<Masked>(m, mask, vid, 0, head), 0);
	}
	int i = head;
	for (; i + 64 <= n; i += 64) {
		const uint64_t k = s_row_avx512_bits<Masked>(m, mask, vid, i, n);
		if (k == ~(uint64_t)0) {
			for (int j = 0; j < 64; j += 64 / (int)sizeof(T)) {
				__m512i v =
				    Fill ? fill : _mm512_loadu_si512((const void *)(src + (i + j)));
				_mm512_storeu_si512((void *)(p + i + j), v);
			}
		} else if (k) {
			s_row_avx512_store<T, Fill>(p, src, fill, k, i);
		}
	}
	if (i < n) {
		s_row_avx512_store<T, Fill>(p, src, fill,
					    s_row_avx512_bits<Masked>(m, mask, vid, i, n), i);
	}
}

// How many of the n bytes from m on are id before the first that is not,
// 256 bytes a compare, then 64.
S_PIXEL_AVX512 size_t s_owned_prefix_avx512(const uint8_t *m, size_t n, uint8_t id)
{
	const __m512i vid = _mm512_set1_epi8((char)id);
	size_t i = 0;
	for (; i + 256 <= n; i += 256) {
		__m512i a = _mm512_xor_si512(_mm512_loadu_si512(m + i), vid);
		__m512i b = _mm512_xor_si512(_mm512_loadu_si512(m + i + 64), vid);
		__m512i c = _mm512_xor_si512(_mm512_loadu_si512(m + i + 128), vid);
		__m512i d = _mm512_xor_si512(_mm512_loadu_si512(m + i + 192), vid);
		__m512i any = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(c, d));
		if (_mm512_test_epi8_mask(any, any)) {
			break;
		}
	}
	for (; i < n; i += 64) {
		const size_t left = n - i;
		const __mmask64 t = left >= 64 ? ~(__mmask64)0 : (((__mmask64)1 << left) - 1);
		const __mmask64 k =
		    _mm512_mask_cmpneq_epi8_mask(t, _mm512_maskz_loadu_epi8(t, m + i), vid);
		if (k) {
			return i + (size_t)__builtin_ctzll(k);
		}
	}
	return n;
}

// A row put: the C library copies a long block with string moves that store
// whole lines without reading them first, which 64-byte stores cannot, so a
// run the window owns of at least LONG bytes goes as one copy (rows back to
// back make such runs); the rest goes through the row loop a stretch at a
// time.
template <typename T>
S_PIXEL_AVX512 void s_row_avx512_put(T *p, const T *src, const uint8_t *m, uint8_t id, int n)
{
	constexpr size_t LONG = 8192;
	constexpr int STRETCH = 4096;
	if ((size_t)n * sizeof(T) < LONG) {
		s_row_avx512<T, false, false>(p, src, 0, m, nullptr, id, n);
		return;
	}
	int i = 0;
	while (i < n) {
		const int run = (int)s_owned_prefix_avx512(m + i, (size_t)(n - i), id);
		if ((size_t)run * sizeof(T) >= LONG) {
			memcpy(p + i, src + i, (size_t)run * sizeof(T));
			i += run;
			continue;
		}
		const int end = n - i - run > STRETCH ? i + run + STRETCH : n;
		s_row_avx512<T, false, false>(p + i, src + i, 0, m + i, nullptr, id, end - i);
		i = end;
	}
}

#else

std::atomic<int> s_row_wide_allowed{1};

bool s_row_masked_stores(void)
{
	return false;
}

template <typename T, bool Masked, bool Fill>
void s_row_avx512(T *, const T *, T, const uint8_t *, const uint8_t *, uint8_t, int)
{
}

template <typename T> void s_row_avx512_put(T *, const T *, const uint8_t *, uint8_t, int)
{
}

#endif

#if defined(__SSE2__)

// Bit k set where pixel i + k is to be written, for k < 16.
template <bool Masked>
inline unsigned s_row_bits(const uint8_t *m, const uint8_t *mask, __m128i vid, int i)
{
	__m128i e = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(m + i)), vid);
	if (Masked) {
		__m128i z = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(mask + i)),
					   _mm_setzero_si128());
		e = _mm_andnot_si128(z, e);
	}
	return (unsigned)_mm_movemask_epi8(e);
}

// Whether all of the 64 pixels from i on are to be written.
template <bool Masked>
inline bool s_row_all64(const uint8_t *m, const uint8_t *mask, __m128i vid, int i)
{
	__m128i e = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(m + i)), vid);
	for (int k = 16; k < 64; k += 16) {
		e = _mm_and_si128(
		    e, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(m + i + k)), vid));
	}
	if (Masked) {
		const __m128i zero = _mm_setzero_si128();
		for (int k = 0; k < 64; k += 16) {
			__m128i z =
			    _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(mask + i + k)), zero);
			e = _mm_andnot_si128(z, e);
		}
	}
	return _mm_movemask_epi8(e) == 0xffff;
}

// Eight pixels of which some, not all, are to be written, one at a time.
template <typename T, typename Src> inline void s_row_some(T *p, const Src &src, int i, unsigned b)
{
	while (b) {
		int k = i + __builtin_ctz(b);
		p[k] = src.at(k);
		b &= b - 1;
	}
}

// Rows go 64 pixels at a time: long owned runs are one copy, groups of
// eight that are all or nothing are stored whole or skipped.
template <bool Masked, typename T, typename Src>
void s_screen_row(T *p, const Src &src, const uint8_t *m, const uint8_t *mask, uint8_t id, int n)
{
	const __m128i vid = _mm_set1_epi8((char)id);
	int i = 0;
	while (i + 64 <= n) {
		uint64_t bits = 0;
		for (int k = 0; k < 64; k += 16) {
			bits |= (uint64_t)s_row_bits<Masked>(m, mask, vid, i + k) << k;
		}
		if (bits == ~(uint64_t)0) {
			// a run the window owns: one copy for all of it
			int j = i + 64;
			while (j + 64 <= n && s_row_all64<Masked>(m, mask, vid, j)) {
				j += 64;
			}
			while (j + 16 <= n && s_row_bits<Masked>(m, mask, vid, j) == 0xffff) {
				j += 16;
			}
			src.put(p + i, i, j - i);
			i = j;
			continue;
		}
		if (bits == 0) {
			i += 64;
			continue;
		}
		uint64_t ends = bits & 0x0101010101010101ull;
		if (ends * 0xff == bits) {
			for (int g = 0; g < 64; g += 8) {
				if ((ends >> g) & 1) {
					src.put(p + i + g, i + g, 8);
				}
			}
		} else {
			for (int g = 0; g < 64; g += 8) {
				unsigned b = (unsigned)(bits >> g) & 0xff;
				if (b == 0xff) {
					src.put(p + i + g, i + g, 8);
				} else {
					s_row_some(p, src, i + g, b);
				}
			}
		}
		i += 64;
	}
	while (i + 16 <= n) {
		unsigned bits = s_row_bits<Masked>(m, mask, vid, i);
		for (int g = 0; g < 16; g += 8) {
			unsigned b = (bits >> g) & 0xff;
			if (b == 0xff) {
				src.put(p + i + g, i + g, 8);
			} else {
				s_row_some(p, src, i + g, b);
			}
		}
		i += 16;
	}
	for (; i < n; i++) {
		if (m[i] == id && (!Masked || mask[i])) {
			p[i] = src.at(i);
		}
	}
}

// How many of the n bytes from m on are id before the first that is not.
inline size_t s_owned_prefix(const uint8_t *m, size_t n, uint8_t id)
{
	const __m128i vid = _mm_set1_epi8((char)id);
	size_t i = 0;
	while (i + 64 <= n && s_row_all64<false>(m + i, nullptr, vid, 0)) {
		i += 64;
	}
	while (i + 16 <= n && _mm_movemask_epi8(_mm_cmpeq_epi8(
				  _mm_loadu_si128((const __m128i *)(m + i)), vid)) == 0xffff) {
		i += 16;
	}
	while (i < n && m[i] == id) {
		i++;
	}
	return i;
}

#else

// One machine word of matrix (and mask) bytes at a time.
typedef uintptr_t s_row_word_t;
constexpr s_row_word_t ROW_ONES = (s_row_word_t) ~(s_row_word_t)0 / 0xff;

inline s_row_word_t s_row_load(const uint8_t *m)
{
	s_row_word_t v;
	memcpy(&v, m, sizeof(v));
	return v;
}

// True when some byte of v is zero.
inline bool s_row_has_zero(s_row_word_t v)
{
	return ((v - ROW_ONES) & ~v & (ROW_ONES << 7)) != 0;
}

template <bool Masked, typename T, typename Src>
void s_screen_row(T *p, const Src &src, const uint8_t *m, const uint8_t *mask, uint8_t id, int n)
{
	constexpr int K = sizeof(s_row_word_t);
	const s_row_word_t pattern = ROW_ONES * id;
	// whether the K pixels from k on are all to be written
	auto all = [&](int k) {
		return (s_row_load(m + k) ^ pattern) == 0 &&
		       (!Masked || !s_row_has_zero(s_row_load(mask + k)));
	};
	int i = 0;
	while (i + K <= n) {
		if (all(i)) {
			// a run the window owns: one copy for all of it
			int j = i + K;
			while (j + K <= n && all(j)) {
				j += K;
			}
			src.put(p + i, i, j - i);
			i = j;
			continue;
		}
		if (s_row_has_zero(s_row_load(m + i) ^ pattern)) {
			// a plain conditional store: on ARM it needs no branch
			for (int k = i; k < i + K; k++) {
				if (m[k] == id && (!Masked || mask[k])) {
					p[k] = src.at(k);
				}
			}
		}
		i += K;
	}
	for (; i < n; i++) {
		if (m[i] == id && (!Masked || mask[i])) {
			p[i] = src.at(i);
		}
	}
}

// How many of the n bytes from m on are id before the first that is not.
inline size_t s_owned_prefix(const uint8_t *m, size_t n, uint8_t id)
{
	const s_row_word_t pattern = ROW_ONES * id;
	size_t i = 0;
	while (i + sizeof(s_row_word_t) <= n && s_row_load(m + i) == pattern) {
		i += sizeof(s_row_word_t);
	}
	while (i < n && m[i] == id) {
		i++;
	}
	return i;
}

#endif

// The same for long runs: the C library compares memory wider than this
// file can portably, so whole blocks are compared with a block of id bytes.
size_t s_owned_prefix_long(const uint8_t *m, size_t n, uint8_t id)
{
	constexpr size_t B = 2048;
	// most runs that are not owned end early: no call for those
	size_t head = s_owned_prefix(m, n < 64 ? n : 64, id);
	if (head < 64) {
		return head;
	}
	static thread_local uint8_t block[B];
	static thread_local int held = -1;
	if (held != id) {
		memset(block, id, B);
		held = id;
	}
	size_t i = 0;
	while (i + B <= n && memcmp(m + i, block, B) == 0) {
		i += B;
	}
	return i + s_owned_prefix(m + i, n - i, id);
}

// How many rows of the box from row r on the window owns entirely; the
// matrix rows of a box as wide as the screen are one run of bytes.
int s_owned_rows(s_surface_t *surface, const s_screen_part &p, int r, uint8_t id)
{
	const uint8_t *m = s_matrix_abs(surface, p.x, p.y + r);
	if (p.w == surface->screen_width) {
		return (int)(s_owned_prefix_long(m, (size_t)p.w * (p.h - r), id) / (size_t)p.w);
	}
	int n = 0;
	while (r + n < p.h && s_owned_prefix(m, (size_t)p.w, id) == (size_t)p.w) {
		n++;
		m += surface->screen_width;
	}
	return n;
}

// A box through the matrix. With masked stores (wide) a row costs about the
// same whoever owns it and an owned one goes at memory speed, so the box is
// drawn row by row, or as one row when its rows lie back to back on the
// screen, in the matrix and in the source (flat). Without them it goes band
// by band: rows the window owns entirely at memory speed (one run for all
// of them when flat), the others through the row loop. rows(r, n) writes n
// owned rows from r; row(r, n) tests and writes the n pixels from the
// start of row r on.
template <typename Rows, typename Row>
void s_screen_box(s_surface_t *surface, const s_screen_part &p, uint8_t id, bool wide, bool flat,
		  const Rows &rows, const Row &row)
{
	if (wide && flat) {
		row(0, p.w * p.h);
		return;
	}
	int r = 0;
	while (r < p.h) {
		int n = wide ? 0 : s_owned_rows(surface, p, r, id);
		if (n > 0) {
			rows(r, n);
			r += n;
		}
		if (r < p.h) {
			row(r, p.w);
			r++;
		}
	}
}

} // namespace

void s_pixel_wide_stores(int on)
{
	s_row_wide_allowed = on;
}

void s_buffer_pixel_set(s_surface_t *surface, int x, int y, int c)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		*s_buffer_at<T>(surface, x, y) = (T)c;
	});
}

int s_buffer_pixel_get(s_surface_t *surface, int x, int y)
{
	int c = -1;
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		c = (int)*s_buffer_at<T>(surface, x, y);
	});
	return c;
}

void s_buffer_line_horizontal(s_surface_t *surface, int x1, int y, int x2, int c)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		s_fill_run(s_buffer_at<T>(surface, x1, y), x2 - x1 + 1, (T)c);
	});
}

void s_buffer_line_vertical(s_surface_t *surface, int x, int y1, int y2, int c)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		T *p = s_buffer_at<T>(surface, x, y1);
		for (int n = abs(y2 - y1) + 1; n > 0; n--) {
			*p = (T)c;
			p += surface->width;
		}
	});
}

void s_buffer_box_fill(s_surface_t *surface, int x, int y, int w, int h, int c)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		if (w <= 0 || h <= 0) {
			return;
		}
		if (sizeof(T) > 1 && (size_t)w * sizeof(T) >= 256) {
			for (int r = 0; r < h; r++) {
				s_fill_wide(s_buffer_at<T>(surface, x, y + r), w, (T)c);
			}
			return;
		}
		T *first = s_buffer_at<T>(surface, x, y);
		s_fill_run(first, w, (T)c);
		// the rows below are copies of the first: memcpy stores wider
		// than this file can portably
		for (int r = 1; r < h; r++) {
			memcpy(s_buffer_at<T>(surface, x, y + r), first, (size_t)w * sizeof(T));
		}
	});
}

void s_buffer_box_put(s_surface_t *surface, int x, int y, int w, int h, const void *src, int stride)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const T *s = (const T *)src;
		for (int r = 0; r < h; r++) {
			memcpy(s_buffer_at<T>(surface, x, y + r), s, (size_t)w * sizeof(T));
			s += stride;
		}
	});
}

void s_buffer_box_put_masked(s_surface_t *surface, int x, int y, int w, int h, const void *src,
			     const uint8_t *mask, int stride)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const T *s = (const T *)src;
		for (int r = 0; r < h; r++) {
			T *p = s_buffer_at<T>(surface, x, y + r);
			// a select the compiler can vectorise: the back buffer is
			// the window's own, so rewriting a pixel with its value
			// is harmless here (unlike on the screen)
			for (int i = 0; i < w; i++) {
				T keep = (T)((T)(mask[i] != 0) - 1);
				p[i] = (T)((s[i] & (T)~keep) | (p[i] & keep));
			}
			s += stride;
			mask += stride;
		}
	});
}

void s_buffer_box_get(s_surface_t *surface, int x, int y, int w, int h, void *dst, int stride)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		T *d = (T *)dst;
		for (int r = 0; r < h; r++) {
			memcpy(d, s_buffer_at<T>(surface, x, y + r), (size_t)w * sizeof(T));
			d += stride;
		}
	});
}

void s_screen_pixel_set(s_surface_t *surface, int id, int x, int y, int c)
{
	s_screen_part p;
	if (!s_screen_clip(surface, x, y, 1, 1, &p)) {
		return;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		if (*s_matrix_abs(surface, p.x, p.y) == id) {
			*s_screen_abs<T>(surface, p.x, p.y) = (T)c;
		}
	});
}

int s_screen_pixel_get(s_surface_t *surface, int id, int x, int y)
{
	int c = -1;
	s_screen_part p;
	if (!s_screen_clip(surface, x, y, 1, 1, &p)) {
		return c;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		if (*s_matrix_abs(surface, p.x, p.y) == id) {
			c = (int)*s_screen_abs<T>(surface, p.x, p.y);
		}
	});
	return c;
}

void s_screen_line_horizontal(s_surface_t *surface, int id, int x1, int y, int x2, int c)
{
	s_screen_box_fill(surface, id, x1, y, x2 - x1 + 1, 1, c);
}

void s_screen_line_vertical(s_surface_t *surface, int id, int x, int y1, int y2, int c)
{
	s_screen_box_fill(surface, id, x, y1, 1, abs(y2 - y1) + 1, c);
}

void s_screen_box_fill(s_surface_t *surface, int id, int x, int y, int w, int h, int c)
{
	s_screen_part p;
	if (id < 0 || id > 255 || !s_screen_clip(surface, x, y, w, h, &p)) {
		return;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const bool wide = s_row_masked_stores();
		const bool flat = p.w == surface->screen_width && p.w == surface->screen_pitch;
		const s_row_fill<T> src((T)c);
		auto rows = [&](int r, int n) {
			if (flat) {
				s_fill_wide(s_screen_abs<T>(surface, p.x, p.y + r), n * p.w, (T)c);
				return;
			}
			for (int k = r; k < r + n; k++) {
				src.put(s_screen_abs<T>(surface, p.x, p.y + k), 0, p.w);
			}
		};
		auto row = [&](int r, int n) {
			T *d = s_screen_abs<T>(surface, p.x, p.y + r);
			const uint8_t *m = s_matrix_abs(surface, p.x, p.y + r);
			if (wide) {
				s_row_avx512<T, false, true>(d, nullptr, (T)c, m, nullptr,
							     (uint8_t)id, n);
				return;
			}
			s_screen_row<false>(d, src, m, nullptr, (uint8_t)id, n);
		};
		s_screen_box(surface, p, (uint8_t)id, wide, flat, rows, row);
	});
}

void s_screen_box_put(s_surface_t *surface, int id, int x, int y, int w, int h, const void *src,
		      int stride)
{
	s_screen_part p;
	if (id < 0 || id > 255 || !s_screen_clip(surface, x, y, w, h, &p)) {
		return;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const T *s = (const T *)src + (ptrdiff_t)p.dy * stride + p.dx;
		const bool wide = s_row_masked_stores();
		const bool flat =
		    p.w == surface->screen_width && p.w == surface->screen_pitch && stride == p.w;
		auto rows = [&](int r, int n) {
			if (flat) {
				memcpy(s_screen_abs<T>(surface, p.x, p.y + r),
				       s + (ptrdiff_t)r * stride, (size_t)n * p.w * sizeof(T));
				return;
			}
			for (int k = r; k < r + n; k++) {
				memcpy(s_screen_abs<T>(surface, p.x, p.y + k),
				       s + (ptrdiff_t)k * stride, (size_t)p.w * sizeof(T));
			}
		};
		auto row = [&](int r, int n) {
			T *d = s_screen_abs<T>(surface, p.x, p.y + r);
			const T *from = s + (ptrdiff_t)r * stride;
			const uint8_t *m = s_matrix_abs(surface, p.x, p.y + r);
			if (wide) {
				s_row_avx512_put<T>(d, from, m, (uint8_t)id, n);
				return;
			}
			s_screen_row<false>(d, s_row_copy<T>{from}, m, nullptr, (uint8_t)id, n);
		};
		s_screen_box(surface, p, (uint8_t)id, wide, flat, rows, row);
	});
}

void s_screen_box_put_masked(s_surface_t *surface, int id, int x, int y, int w, int h,
			     const void *src, const uint8_t *mask, int stride)
{
	if (!mask) {
		s_screen_box_put(surface, id, x, y, w, h, src, stride);
		return;
	}
	s_screen_part p;
	if (id < 0 || id > 255 || !s_screen_clip(surface, x, y, w, h, &p)) {
		return;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const ptrdiff_t skip = (ptrdiff_t)p.dy * stride + p.dx;
		const T *s = (const T *)src + skip;
		const uint8_t *k = mask + skip;
		const bool wide = s_row_masked_stores();
		for (int r = 0; r < p.h; r++) {
			if (wide) {
				s_row_avx512<T, true, false>(
				    s_screen_abs<T>(surface, p.x, p.y + r), s, 0,
				    s_matrix_abs(surface, p.x, p.y + r), k, (uint8_t)id, p.w);
				s += stride;
				k += stride;
				continue;
			}
			s_screen_row<true>(s_screen_abs<T>(surface, p.x, p.y + r), s_row_copy<T>{s},
					   s_matrix_abs(surface, p.x, p.y + r), k, (uint8_t)id,
					   p.w);
			s += stride;
			k += stride;
		}
	});
}

void s_screen_box_get(s_surface_t *surface, int id, int x, int y, int w, int h, void *dst)
{
	s_screen_part part;
	if (!s_screen_clip(surface, x, y, w, h, &part)) {
		return;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		T *d = (T *)dst + (ptrdiff_t)part.dy * w + part.dx;
		for (int r = 0; r < part.h; r++) {
			const T *p = s_screen_abs<T>(surface, part.x, part.y + r);
			const uint8_t *m = s_matrix_abs(surface, part.x, part.y + r);
			for (int i = 0; i < part.w; i++) {
				if (m[i] == id) {
					d[i] = p[i];
				}
			}
			d += w;
		}
	});
}

#include "lib/pixel_row.h"
#include "lib/matrix_chunks.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define S_PIXEL_ROW_X86 1
#include <immintrin.h>
#endif

namespace
{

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

// A long run of 2- or 4-byte pixels: the C library's wide-character fill
// stores a 32-bit pattern as fast as its memset, wider than this file can
// portably.
template <typename T> void s_fill_wide(T *p, int n, const s_fill_pattern<T> &pat)
{
	const T c = pat.px[0];
	if (sizeof(T) == 1) {
		memset(p, (int)c, (size_t)n);
		return;
	}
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
	s_fill_run(p, n, pat);
}

// Runs from this many bytes on go to the C library, which moves long blocks
// faster than stores of 32 bytes (string moves store whole lines without
// reading them first).
constexpr size_t LONG_RUN = 256;

// Stores of s into the n bytes from d on, n a whole number of pixels:
// blocks of 32 bytes and one more that ends with the run; a run shorter
// than W bytes takes two stores of the widest size below W that fits,
// which overlap in the middle. Every store lies inside the run. With s a
// pattern (Pattern), every store starts at the pattern's start, which is a
// pixel boundary since every store size is a multiple of the pixel size.
template <bool Pattern, size_t W = 32>
inline void s_run_store(uint8_t *d, const uint8_t *s, size_t n)
{
	auto at = [&](size_t k) { return Pattern ? s : s + k; };
	if constexpr (W == 32) {
		if (n >= W) {
			for (size_t k = 0; k + W < n; k += W) {
				memcpy(d + k, at(k), W);
			}
			memcpy(d + n - W, at(n - W), W);
			return;
		}
	}
	if constexpr (W >= 2) {
		if (n >= W) {
			memcpy(d, at(0), W);
			memcpy(d + n - W, at(n - W), W);
			return;
		}
		s_run_store<Pattern, W / 2>(d, s, n);
	} else if (n == 1) {
		d[0] = at(0)[0];
	}
}

// Ownership bits of up to BLOCK pixels: bit j of words[k] is set where pixel
// 64 k + j is to be written. Bits at n and beyond are 0; bytes there are not
// read. Returns BITS_ALL when every pixel is to be written (the words are
// then left as they are: a block the window owns is only compared),
// BITS_NONE when none is, else BITS_SOME.
constexpr int BLOCK = 2048;
enum { BITS_SOME, BITS_ALL, BITS_NONE };
typedef int (*s_row_bits_t)(uint64_t *words, const uint8_t *m, const uint8_t *mask, uint8_t id,
			    int n);

// The tail of a block, and the portable route without SSE2, a byte at a
// time.
inline uint64_t s_row_bits_bytes(const uint8_t *m, const uint8_t *mask, uint8_t id, int n)
{
	uint64_t b = 0;
	for (int j = 0; j < n; j++) {
		b |= (uint64_t)(m[j] == id && (!mask || mask[j])) << j;
	}
	return b;
}

#if !defined(__SSE2__)

// One machine word of matrix (and mask) bytes at a time.
typedef uintptr_t s_row_word_t;
constexpr s_row_word_t ROW_ONES = (s_row_word_t) ~(s_row_word_t)0 / 0xff;
constexpr s_row_word_t ROW_LOW7 = ROW_ONES * 0x7f;

inline s_row_word_t s_row_load(const uint8_t *m)
{
	s_row_word_t v;
	memcpy(&v, m, sizeof(v));
	return v;
}

// The top bit of every byte of v that is not zero, exactly (no borrow
// between bytes).
inline s_row_word_t s_row_nonzero(s_row_word_t v)
{
	return (((v & ROW_LOW7) + ROW_LOW7) | v) & ~ROW_LOW7;
}

// One bit per byte, in byte order: the top bits gathered by a multiply.
inline uint64_t s_row_gather(s_row_word_t top)
{
	uint64_t b = 0;
	for (size_t k = 0; k < sizeof(s_row_word_t); k += 4) {
		uint32_t part = (uint32_t)(top >> (8 * k)) >> 7 & 0x01010101u;
		b |= (uint64_t)((part * 0x01020408u) >> 24 & 0xf) << k;
	}
	return b;
}

#endif

// Whether the n bytes from m on are all id: the C library compares memory
// wider than this file can portably, so blocks are compared with a block of
// id bytes.
inline bool s_row_owned(const uint8_t *m, int n, uint8_t id)
{
	static thread_local uint8_t block[BLOCK];
	static thread_local int held = -1;
	if (m[0] != id || m[n - 1] != id) {
		return false;
	}
	if (held != id) {
		memset(block, id, sizeof(block));
		held = id;
	}
	return memcmp(m, block, (size_t)n) == 0;
}

// The kind of block the words of n pixels make.
inline int s_row_kind(const uint64_t *words, int n)
{
	uint64_t any = 0;
	for (int k = 0; k * 64 < n; k++) {
		any |= words[k];
	}
	return any ? BITS_SOME : BITS_NONE;
}

// Bit j of words[j / 64] set where m[j] is id and the mask (if any) is not
// 0, for the n bytes from m on: 16-byte compares with SSE2, else machine
// words.
void s_row_bits_compare(uint64_t *words, const uint8_t *m, const uint8_t *mask, uint8_t id, int n)
{
	int i = 0;
	for (; i + 64 <= n; i += 64) {
		uint64_t b = 0;
#if defined(__SSE2__)
		const __m128i vid = _mm_set1_epi8((char)id);
		for (int k = 0; k < 64; k += 16) {
			__m128i e =
			    _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(m + i + k)), vid);
			if (mask) {
				__m128i z =
				    _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(mask + i + k)),
						   _mm_setzero_si128());
				e = _mm_andnot_si128(z, e);
			}
			b |= (uint64_t)(unsigned)_mm_movemask_epi8(e) << k;
		}
#else
		constexpr int K = sizeof(s_row_word_t);
		const s_row_word_t pattern = ROW_ONES * id;
		for (int k = 0; k < 64; k += K) {
			s_row_word_t off = s_row_nonzero(s_row_load(m + i + k) ^ pattern);
			if (mask) {
				off |= ~s_row_nonzero(s_row_load(mask + i + k)) & ~ROW_LOW7;
			}
			b |= s_row_gather(~off & ~ROW_LOW7) << k;
		}
#endif
		words[i / 64] = b;
	}
	if (i < n) {
		words[i / 64] = s_row_bits_bytes(m + i, mask ? mask + i : nullptr, id, n - i);
	}
}

// The portable route.
int s_row_bits_portable(uint64_t *words, const uint8_t *m, const uint8_t *mask, uint8_t id, int n)
{
	if (!mask && s_row_owned(m, n, id)) {
		return BITS_ALL;
	}
	s_row_bits_compare(words, m, mask, id, n);
	return s_row_kind(words, n);
}

// Calls emit(a, b) for every run [a, b) of pixels to be written among the
// n from m on, in order, runs across blocks whole.
template <typename Emit>
void s_row_runs(s_row_bits_t bits, const uint8_t *m, const uint8_t *mask, uint8_t id, int n,
		const Emit &emit)
{
	uint64_t words[BLOCK / 64];
	int start = -1;
	for (int base = 0; base < n; base += BLOCK) {
		const int count = std::min(BLOCK, n - base);
		const int kind = bits(words, m + base, mask ? mask + base : nullptr, id, count);
		if (kind == BITS_ALL) {
			start = start < 0 ? base : start;
			continue;
		}
		if (kind == BITS_NONE) {
			if (start >= 0) {
				emit(start, base);
				start = -1;
			}
			continue;
		}
		for (int w = 0; w * 64 < count; w++) {
			const int i = base + w * 64;
			const int cnt = std::min(64, count - w * 64);
			const uint64_t all = cnt == 64 ? ~(uint64_t)0 : ((uint64_t)1 << cnt) - 1;
			const uint64_t b = words[w];
			if (b == all) {
				start = start < 0 ? i : start;
				continue;
			}
			int k = 0;
			while (k < cnt) {
				if (start >= 0) {
					// where the open run ends
					const uint64_t z = ~b >> k;
					if (z == 0) {
						break;
					}
					const int e = k + __builtin_ctzll(z);
					if (e >= cnt) {
						break;
					}
					emit(start, i + e);
					start = -1;
					k = e;
				} else {
					const uint64_t o = b >> k;
					if (o == 0) {
						break;
					}
					k += __builtin_ctzll(o);
					start = i + k;
				}
			}
		}
	}
	if (start >= 0) {
		emit(start, n);
	}
}

template <typename T>
void s_row_runs_fill(s_row_bits_t bits, T *p, T c, const uint8_t *m, uint8_t id, int n)
{
	const s_fill_pattern<T> pat(c);
	s_row_runs(bits, m, nullptr, id, n, [&](int a, int b) {
		const size_t bytes = (size_t)(b - a) * sizeof(T);
		if (bytes >= LONG_RUN) {
			s_fill_wide(p + a, b - a, pat);
			return;
		}
		s_run_store<true>((uint8_t *)(p + a), (const uint8_t *)pat.px, bytes);
	});
}

template <typename T>
void s_row_runs_put(s_row_bits_t bits, T *p, const T *src, const uint8_t *m, const uint8_t *mask,
		    uint8_t id, int n)
{
	s_row_runs(bits, m, mask, id, n, [&](int a, int b) {
		const size_t bytes = (size_t)(b - a) * sizeof(T);
		if (bytes >= LONG_RUN) {
			memcpy(p + a, src + a, bytes);
			return;
		}
		s_run_store<false>((uint8_t *)(p + a), (const uint8_t *)(src + a), bytes);
	});
}

#if defined(S_PIXEL_ROW_X86)

bool s_row_has(int route)
{
	static const bool avx2 = __builtin_cpu_supports("avx2");
	static const bool avx512 =
	    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
	return route == PIXEL_ROW_AVX2 ? avx2 : route == PIXEL_ROW_AVX512 ? avx512 : true;
}

// The same with 32-byte compares.
__attribute__((target("avx2"))) int s_row_bits_avx2(uint64_t *words, const uint8_t *m,
						    const uint8_t *mask, uint8_t id, int n)
{
	const __m256i vid = _mm256_set1_epi8((char)id);
	if (!mask) {
		// a block the window owns, 128 bytes a test
		int i = 0;
		for (; i + 128 <= n; i += 128) {
			__m256i e =
			    _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(m + i)), vid);
			for (int k = 32; k < 128; k += 32) {
				e = _mm256_and_si256(
				    e, _mm256_cmpeq_epi8(
					   _mm256_loadu_si256((const __m256i *)(m + i + k)), vid));
			}
			if ((uint32_t)_mm256_movemask_epi8(e) != 0xffffffffu) {
				break;
			}
		}
		if (i + 128 > n && std::all_of(m + i, m + n, [&](uint8_t v) { return v == id; })) {
			return BITS_ALL;
		}
	}
	int i = 0;
	for (; i + 64 <= n; i += 64) {
		__m256i e0 = _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(m + i)), vid);
		__m256i e1 =
		    _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(m + i + 32)), vid);
		if (mask) {
			const __m256i zero = _mm256_setzero_si256();
			e0 = _mm256_andnot_si256(
			    _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(mask + i)),
					      zero),
			    e0);
			e1 = _mm256_andnot_si256(
			    _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(mask + i + 32)),
					      zero),
			    e1);
		}
		words[i / 64] = (uint64_t)(uint32_t)_mm256_movemask_epi8(e0) |
				(uint64_t)(uint32_t)_mm256_movemask_epi8(e1) << 32;
	}
	if (i < n) {
		words[i / 64] = s_row_bits_bytes(m + i, mask ? mask + i : nullptr, id, n - i);
	}
	return s_row_kind(words, n);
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

// Of the 64 pixels from i on, those whose bit is set in k: one masked
// 64-byte store per 64 / sizeof(T) pixels, whatever the bits (a masked-off
// pixel is not written at all). Branches on the bits cost more than the
// stores they would spare. Source pixels are read only where their bit is
// set.
template <typename T, bool Fill>
S_PIXEL_AVX512 inline void s_row_avx512_store(T *p, const T *src, __m512i fill, uint64_t k, int i)
{
	constexpr int V = 64 / sizeof(T);
	for (int j = 0; j < 64; j += V) {
		T *d = p + i + j;
		const T *s = Fill ? nullptr : src + i + j;
		if constexpr (sizeof(T) == 1) {
			_mm512_mask_storeu_epi8(d, k, Fill ? fill : _mm512_maskz_loadu_epi8(k, s));
		} else if constexpr (sizeof(T) == 2) {
			const __mmask32 b = (__mmask32)(k >> j);
			_mm512_mask_storeu_epi16(d, b,
						 Fill ? fill : _mm512_maskz_loadu_epi16(b, s));
		} else {
			const __mmask16 b = (__mmask16)(k >> j);
			_mm512_mask_storeu_epi32(d, b,
						 Fill ? fill : _mm512_maskz_loadu_epi32(b, s));
		}
	}
}

// The 64 bytes a fill stores: c in every pixel.
template <typename T, bool Fill> S_PIXEL_AVX512 inline __m512i s_row_avx512_pattern(T c)
{
	if constexpr (!Fill) {
		return _mm512_setzero_si512();
	} else if constexpr (sizeof(T) == 1) {
		return _mm512_set1_epi8((char)c);
	} else if constexpr (sizeof(T) == 2) {
		return _mm512_set1_epi16((short)c);
	} else {
		return _mm512_set1_epi32((int)c);
	}
}

// One row: pixel i is written where m[i] is id (and, Masked, mask[i] is not
// 0), with src[i] or, Fill, with c, 64 pixels a step. Without chunks the
// pixels before the row's first 64-byte line go first, so that each store
// after them fills one line, and every step compares 64 matrix bytes,
// whoever owns them. Chunked (m[0] is byte at of their matrix), the steps
// are the chunks, each chunk's byte read once: a chunk the window owns is
// stored without a matrix read, one another window owns is skipped, and
// only a mixed one is compared. The pixels before the first whole step and
// after the last go by the matrix.
template <typename T, bool Masked, bool Fill, bool Chunked = false>
S_PIXEL_AVX512 void s_row_avx512(T *p, const T *src, T c, const uint8_t *m, const uint8_t *mask,
				 uint8_t id, int n, const uint8_t *chunks = nullptr, size_t at = 0)
{
	const __m512i vid = _mm512_set1_epi8((char)id);
	const __m512i fill = s_row_avx512_pattern<T, Fill>(c);
	int head = Chunked ? (int)((MATRIX_CHUNK - at % MATRIX_CHUNK) % MATRIX_CHUNK)
			   : (int)(((64 - ((uintptr_t)p & 63)) & 63) / sizeof(T));
	head = std::min(head, n);
	if (head > 0) {
		s_row_avx512_store<T, Fill>(p, src, fill,
					    s_row_avx512_bits<Masked>(m, mask, vid, 0, head), 0);
	}
	int i = head;
	const uint8_t *chunk = Chunked ? chunks + (at + (size_t)head) / MATRIX_CHUNK : nullptr;
	for (; i + 64 <= n; i += 64) {
		if constexpr (Chunked) {
			const uint8_t v = __atomic_load_n(chunk++, __ATOMIC_RELAXED);
			if (v == id && !Masked) {
				// plain stores: a mask that is sometimes a constant
				// would travel through general registers in the
				// mixed case too
				for (int j = 0; j < 64; j += 64 / (int)sizeof(T)) {
					_mm512_storeu_si512(
					    (void *)(p + i + j),
					    Fill ? fill
						 : _mm512_loadu_si512((const void *)(src + i + j)));
				}
				continue;
			}
			if (v != id && v != MATRIX_CHUNK_MIXED) {
				continue;
			}
		}
		const uint64_t k = s_row_avx512_bits<Masked>(m, mask, vid, i, n);
		if (k) {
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

// A row put: the C library's string moves store whole lines without reading
// them first, which 64-byte stores cannot, so a run the window owns of at
// least LONG bytes goes as one copy (rows back to back make such runs); the
// rest goes through the row loop a stretch at a time.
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

bool s_row_has(int route)
{
	return route == PIXEL_ROW_PORTABLE;
}

int s_row_bits_avx2(uint64_t *, const uint8_t *, const uint8_t *, uint8_t, int)
{
	return BITS_NONE;
}

template <typename T, bool Masked, bool Fill, bool Chunked = false>
void s_row_avx512(T *, const T *, T, const uint8_t *, const uint8_t *, uint8_t, int,
		  const uint8_t * = nullptr, size_t = 0)
{
}

template <typename T> void s_row_avx512_put(T *, const T *, const uint8_t *, uint8_t, int)
{
}

#endif

// The best route the processor has, up to the one tests allow.
std::atomic<int> s_row_allowed{PIXEL_ROW_AVX512};

int s_row_route_now(void)
{
	int r = s_row_allowed.load(std::memory_order_relaxed);
	while (r > PIXEL_ROW_PORTABLE && !s_row_has(r)) {
		r--;
	}
	return r;
}

} // namespace

void s_pixel_row_bits(uint64_t *words, const uint8_t *m, uint8_t id, int n)
{
	if (n > 0) {
		s_row_bits_compare(words, m, nullptr, id, n);
	}
}

int s_pixel_row_route(int route)
{
	s_row_allowed = route;
	return s_row_route_now();
}

template <typename T> void s_pixel_row_fill(T *p, int n, T c)
{
	if (n <= 0) {
		return;
	}
	const s_fill_pattern<T> pat(c);
	if ((size_t)n * sizeof(T) >= LONG_RUN) {
		s_fill_wide(p, n, pat);
		return;
	}
	s_fill_run(p, n, pat);
}

namespace
{

// A mixed stretch. A fill reads nothing but the matrix, so reading chunks
// as well costs more than the matrix reads they spare: only a put takes
// them (m[0] is byte at of their matrix) and reads the matrix only where a
// chunk is mixed.
template <typename T> void s_row_route_fill(T *p, T c, const uint8_t *m, uint8_t id, int n)
{
	switch (s_row_route_now()) {
	case PIXEL_ROW_AVX512:
		s_row_avx512<T, false, true>(p, nullptr, c, m, nullptr, id, n);
		break;
	case PIXEL_ROW_AVX2:
		s_row_runs_fill(s_row_bits_avx2, p, c, m, id, n);
		break;
	default:
		s_row_runs_fill(s_row_bits_portable, p, c, m, id, n);
		break;
	}
}

template <typename T>
void s_row_route_put(T *p, const T *src, const uint8_t *m, const uint8_t *mask, uint8_t id, int n,
		     const uint8_t *chunks, size_t at)
{
	switch (s_row_route_now()) {
	case PIXEL_ROW_AVX512:
		if (chunks && mask) {
			s_row_avx512<T, true, false, true>(p, src, 0, m, mask, id, n, chunks, at);
		} else if (chunks) {
			s_row_avx512<T, false, false, true>(p, src, 0, m, nullptr, id, n, chunks,
							    at);
		} else if (mask) {
			s_row_avx512<T, true, false>(p, src, 0, m, mask, id, n);
		} else {
			s_row_avx512_put(p, src, m, id, n);
		}
		break;
	case PIXEL_ROW_AVX2:
		s_row_runs_put(s_row_bits_avx2, p, src, m, mask, id, n);
		break;
	default:
		s_row_runs_put(s_row_bits_portable, p, src, m, mask, id, n);
		break;
	}
}

} // namespace

template <typename T>
void s_pixel_row_screen_fill(T *p, T c, const uint8_t *m, uint8_t id, int n, const uint8_t *chunks,
			     size_t at)
{
	s_matrix_chunks_runs(chunks, at, n, id, [&](int a, int b, bool whole) {
		if (whole) {
			s_pixel_row_fill(p + a, b - a, c);
		} else {
			s_row_route_fill(p + a, c, m + a, id, b - a);
		}
	});
}

template <typename T>
void s_pixel_row_screen_put(T *p, const T *src, const uint8_t *m, const uint8_t *mask, uint8_t id,
			    int n, const uint8_t *chunks, size_t at)
{
	s_matrix_chunks_runs(chunks, at, n, id, [&](int a, int b, bool whole) {
		if (whole && !mask) {
			memcpy(p + a, src + a, (size_t)(b - a) * sizeof(T));
		} else {
			s_row_route_put(p + a, src + a, m + a, mask ? mask + a : nullptr, id, b - a,
					chunks, at + (size_t)a);
		}
	});
}

#define S_PIXEL_ROW_TYPES(T)                                                                       \
	template void s_pixel_row_fill<T>(T *, int, T);                                            \
	template void s_pixel_row_screen_fill<T>(T *, T, const uint8_t *, uint8_t, int,            \
						 const uint8_t *, size_t);                         \
	template void s_pixel_row_screen_put<T>(T *, const T *, const uint8_t *, const uint8_t *,  \
						uint8_t, int, const uint8_t *, size_t);
S_PIXEL_ROW_TYPES(uint8_t)
S_PIXEL_ROW_TYPES(uint16_t)
S_PIXEL_ROW_TYPES(uint32_t)

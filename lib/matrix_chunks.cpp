#include "lib/matrix_chunks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "lib/pixel_row.h"

namespace
{

// What the chunk over bytes [first, end) of the matrix says.
uint8_t chunk_value(const uint8_t *matrix, size_t first, size_t end)
{
	const uint8_t v = matrix[first];
	uint8_t differ = 0;
	for (size_t i = first; i < end; i++) {
		differ |= (uint8_t)(matrix[i] ^ v);
	}
	return differ ? (uint8_t)MATRIX_CHUNK_MIXED : v;
}

// Bit i set where bits i .. i + MATRIX_CHUNK_RUN - 1 of x all are, spread
// back over those bits: the runs of x at least that long.
uint64_t long_runs(uint64_t x)
{
	static_assert(MATRIX_CHUNK_RUN == 8, "three halvings find runs of eight");
	uint64_t starts = x & x >> 1;
	starts &= starts >> 2;
	starts &= starts >> 4;
	uint64_t spread = starts | starts << 1;
	spread |= spread << 2;
	return spread | spread << 4;
}

// Bit j of own set where chunk j is id, of mixed where it is mixed, for the
// count chunks (1 to 64) from c on: 16-byte compares in line, since a call
// per group would cost as much as the compares.
inline void classify(const uint8_t *c, uint8_t id, int count, uint64_t *own, uint64_t *mixed)
{
#if defined(__SSE2__)
	uint8_t last[64];
	if (count < 64) {
		// the chunks end here: compare a copy (read as the server writes
		// them, a byte at a time)
		memset(last, 0, sizeof(last));
		for (int k = 0; k < count; k++) {
			last[k] = __atomic_load_n(&c[k], __ATOMIC_RELAXED);
		}
		c = last;
	}
	const __m128i vid = _mm_set1_epi8((char)id);
	const __m128i vmix = _mm_set1_epi8((char)MATRIX_CHUNK_MIXED);
	uint64_t o = 0, m = 0;
	for (int k = 0; k < count; k += 16) {
		const __m128i v = _mm_loadu_si128((const __m128i *)(c + k));
		o |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vid)) << k;
		m |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, vmix)) << k;
	}
	const uint64_t valid = count == 64 ? ~(uint64_t)0 : ((uint64_t)1 << count) - 1;
	*own = o & valid;
	*mixed = m & valid;
#else
	s_pixel_row_bits(own, c, id, count);
	s_pixel_row_bits(mixed, c, MATRIX_CHUNK_MIXED, count);
#endif
}

// 16,384 pixels, a few microseconds' copy at most.
constexpr size_t WHOLE_MAX = 256;

// The stretch being built: its kind and where it starts, in chunks.
struct stretch_walk {
	enum kind { SKIP, WHOLE, MIXED };
	size_t first, end, at;
	int n;
	s_matrix_chunks_run_t run;
	void *ctx;
	kind open = SKIP;
	size_t start = 0;

	int byte(size_t k) const
	{
		return k <= first ? 0 : k >= end ? n : (int)(k * MATRIX_CHUNK - at);
	}
	// A whole stretch goes at most WHOLE_MAX chunks at a time: no copy
	// lasts long after the chunks it follows were read.
	void cut(size_t chunk)
	{
		if (open == WHOLE && chunk > start) {
			run(ctx, byte(start), byte(chunk), true);
			start = chunk;
		}
	}
	void to(kind k, size_t chunk)
	{
		if (k == open) {
			return;
		}
		if (open != SKIP) {
			run(ctx, byte(start), byte(chunk), open == WHOLE);
		}
		open = k;
		start = chunk;
	}
};

// The first bit from j on (below count) that is clear in x; count if none.
int run_end(uint64_t x, int j, int count)
{
	const uint64_t rest = ~x >> j;
	return rest == 0 ? count : std::min(count, j + __builtin_ctzll(rest));
}

} // namespace

void s_matrix_chunks_walk(const uint8_t *chunks, size_t at, int n, uint8_t id,
			  s_matrix_chunks_run_t run, void *ctx)
{
	const size_t first = at / MATRIX_CHUNK, end = (at + (size_t)n - 1) / MATRIX_CHUNK + 1;
	stretch_walk w{first, end, at, n, run, ctx};
	for (size_t base = first; base < end; base += 64) {
		if ((base - first) % WHOLE_MAX == 0) {
			w.cut(base);
		}
		const int count = (int)std::min<size_t>(64, end - base);
		uint64_t own, mixed;
		classify(chunks + base, id, count, &own, &mixed);
		const uint64_t valid = count == 64 ? ~(uint64_t)0 : ((uint64_t)1 << count) - 1;
		// (64 chunks of one kind, or the last few of a row, are a run
		// however many there are)
		const uint64_t other = valid & ~own & ~mixed;
		const uint64_t whole = own == valid ? valid : long_runs(own);
		const uint64_t skip = other == valid ? valid : long_runs(other);
		for (int j = 0; j < count;) {
			int e;
			if (whole >> j & 1) {
				e = run_end(whole, j, count);
				w.to(stretch_walk::WHOLE, base + (size_t)j);
			} else if (skip >> j & 1) {
				e = run_end(skip, j, count);
				w.to(stretch_walk::SKIP, base + (size_t)j);
			} else {
				e = run_end(~(whole | skip), j, count);
				w.to(stretch_walk::MIXED, base + (size_t)j);
			}
			j = e;
		}
	}
	w.to(stretch_walk::SKIP, end);
}

size_t s_matrix_chunks_size(size_t bytes)
{
	return (bytes + MATRIX_CHUNK - 1) / MATRIX_CHUNK;
}

uint8_t *s_matrix_chunks_after(uint8_t *matrix, int width, int height)
{
	if (matrix == nullptr || width <= 0 || height <= 0) {
		return nullptr;
	}
	return matrix + (size_t)width * (size_t)height;
}

namespace
{

// The matrix the server of this process shares, and its chunks.
std::mutex shared_lock;
const uint8_t *shared_matrix = nullptr;
uint8_t *shared_chunks = nullptr;

} // namespace

void s_matrix_chunks_share(const uint8_t *matrix, uint8_t *chunks)
{
	std::lock_guard<std::mutex> guard(shared_lock);
	shared_matrix = matrix;
	shared_chunks = chunks;
}

uint8_t *s_matrix_chunks_of(const uint8_t *matrix)
{
	std::lock_guard<std::mutex> guard(shared_lock);
	return matrix != nullptr && matrix == shared_matrix ? shared_chunks : nullptr;
}

void s_matrix_chunks_mix(uint8_t *chunks, size_t from, size_t n)
{
	if (n == 0) {
		return;
	}
	for (size_t k = from / MATRIX_CHUNK; k <= (from + n - 1) / MATRIX_CHUNK; k++) {
		__atomic_store_n(&chunks[k], (uint8_t)MATRIX_CHUNK_MIXED, __ATOMIC_RELAXED);
	}
	// readers that see a changed byte see its chunk mixed
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

void s_matrix_chunks_update(uint8_t *chunks, const uint8_t *matrix, size_t bytes, size_t from,
			    size_t n)
{
	if (n == 0) {
		return;
	}
	__atomic_thread_fence(__ATOMIC_RELEASE);
	for (size_t k = from / MATRIX_CHUNK; k <= (from + n - 1) / MATRIX_CHUNK; k++) {
		const size_t first = k * MATRIX_CHUNK;
		const uint8_t v = chunk_value(matrix, first, std::min(bytes, first + MATRIX_CHUNK));
		__atomic_store_n(&chunks[k], v, __ATOMIC_RELAXED);
	}
}

size_t s_matrix_chunks_stale(const uint8_t *chunks, const uint8_t *matrix, size_t bytes)
{
	size_t stale = 0;
	for (size_t first = 0; first < bytes; first += MATRIX_CHUNK) {
		const uint8_t v = chunk_value(matrix, first, std::min(bytes, first + MATRIX_CHUNK));
		stale += chunks[first / MATRIX_CHUNK] != v;
	}
	return stale;
}

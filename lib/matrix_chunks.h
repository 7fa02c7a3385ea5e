// Chunks of the ownership matrix: one byte for each 64 bytes of it (in
// matrix order, rows back to back) naming the value all of them hold, or
// MATRIX_CHUNK_MIXED. A screen primitive reads the matrix only where its
// chunk is mixed: a window's own chunk is drawn whole, another's not at all.
#pragma once

#include <cstddef>
#include <cstdint>

#define MATRIX_CHUNK 64
// Never a byte of the matrix clients draw through (it is the server's mark
// for a byte not yet assigned); a chunk of such bytes reads as mixed anyway.
#define MATRIX_CHUNK_MIXED 254

// The bytes of chunks for a matrix of the given size.
size_t s_matrix_chunks_size(size_t bytes);

// The server's matrix is followed by its chunks in the same memory: where
// they are for a matrix of width x height bytes.
uint8_t *s_matrix_chunks_after(uint8_t *matrix, int width, int height);

// A server in this process names the matrix it shares and its chunks (null,
// null: none any more), so that windows of the same process find them from
// the address the display reply gives; a matrix it did not name has none.
void s_matrix_chunks_share(const uint8_t *matrix, uint8_t *chunks);
uint8_t *s_matrix_chunks_of(const uint8_t *matrix);

// Before matrix bytes [from, from + n) change: their chunks become mixed, so
// that no reader takes a chunk for whole while its bytes are on their way.
void s_matrix_chunks_mix(uint8_t *chunks, size_t from, size_t n);

// After they changed: the chunks over bytes [from, from + n) of the matrix of
// the given size, from its bytes.
void s_matrix_chunks_update(uint8_t *chunks, const uint8_t *matrix, size_t bytes, size_t from,
			    size_t n);

// The number of chunks that do not say what the matrix holds (0 when they
// are in step).
size_t s_matrix_chunks_stale(const uint8_t *chunks, const uint8_t *matrix, size_t bytes);

// Calls run(ctx, a, b, whole) for the stretches [a, b) of the n matrix bytes
// from index at on where id may own pixels, in order: whole where the chunks
// say id holds every byte (the matrix need not be read there), else mixed.
// Bytes in chunks of another value are left out. A row over at most
// MATRIX_CHUNK_RUN chunks is one stretch (or none); in a longer one only
// runs of at least that many chunks, or 64 chunks of one kind (the row is
// taken 64 chunks at a time from its first), stand apart: a few matrix
// bytes cost less to read than a stretch of their own. Without chunks, one
// mixed stretch of all n. Each chunk is read once, as it is: the server may
// be changing it, and one on its way reads as mixed.
#define MATRIX_CHUNK_RUN 8
typedef void (*s_matrix_chunks_run_t)(void *ctx, int a, int b, bool whole);
// The long rows (over more than MATRIX_CHUNK_RUN chunks, chunks not null).
void s_matrix_chunks_walk(const uint8_t *chunks, size_t at, int n, uint8_t id,
			  s_matrix_chunks_run_t run, void *ctx);

// The same with run(a, b, whole): no chunks and short rows are seen to here,
// without a call per row.
template <typename Run>
inline void s_matrix_chunks_runs(const uint8_t *chunks, size_t at, int n, uint8_t id,
				 const Run &run)
{
	if (n <= 0) {
		return;
	}
	if (chunks == nullptr) {
		run(0, n, false);
		return;
	}
	const size_t first = at / MATRIX_CHUNK, end = (at + (size_t)n - 1) / MATRIX_CHUNK + 1;
	if (end - first <= MATRIX_CHUNK_RUN) {
		const uint8_t v = chunks[first];
		size_t k = first + 1;
		while (k < end && chunks[k] == v) {
			k++;
		}
		if (k < end || v == MATRIX_CHUNK_MIXED) {
			run(0, n, false);
		} else if (v == id) {
			run(0, n, true);
		}
		return;
	}
	s_matrix_chunks_walk(
	    chunks, at, n, id,
	    [](void *ctx, int a, int b, bool whole) { (*(const Run *)ctx)(a, b, whole); },
	    (void *)&run);
}

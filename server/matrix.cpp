// The screen ownership matrix.
#include "server/matrix.h"

#include <algorithm>
#include <cstring>
#include "lib/matrix_chunks.h"
#include "lib/surface.h"
#include "server/server.h"
#include "server/shm.h"

std::atomic<int> s_server_matrix_debug{0};

namespace
{

// The background is black in every pixel format.
const uint32_t background_colour = 0;

s_surface_t *screen(void)
{
	return server->window->surface;
}

// What clients see of a byte: one not yet assigned is background to them.
uint8_t shared_value(uint8_t b)
{
	return b == MATRIX_DIRTY ? MATRIX_NONE : b;
}

// rect ∩ screen into out; -1 when nothing is left.
int clip_screen(const s_rect_t *rect, s_rect_t *out)
{
	s_surface_t *s = screen();
	s_rect_t all = {0, 0, s->width, s->height};
	return s_rect_intersect(rect, &all, out);
}

// The chunks of the matrix clients draw through.
uint8_t *shared_chunks(void)
{
	s_surface_t *s = screen();
	return s_matrix_chunks_after(server->shared_matrix, s->screen_width, s->screen_height);
}

uint8_t *matrix_row(int y)
{
	s_surface_t *s = screen();
	return s->matrix + (size_t)y * s->screen_width;
}

// The first x in [x, end) whose byte is not v, eight bytes at a time.
int skip_equal(const uint8_t *m, int x, int end, uint8_t v)
{
	const uint64_t pattern = 0x0101010101010101ull * v;
	while (x + 8 <= end) {
		uint64_t word;
		memcpy(&word, m + x, sizeof(word));
		if (word != pattern) {
			break;
		}
		x += 8;
	}
	while (x < end && m[x] == v) {
		x++;
	}
	return x;
}

// The first x in [x, end) whose byte is v; end when there is none.
int find_equal(const uint8_t *m, int x, int end, uint8_t v)
{
	const void *at = memchr(m + x, v, end - x);
	return at ? (int)((const uint8_t *)at - m) : end;
}

// 0xFF in every byte of w that is not 0, 0x00 in the others.
inline uint64_t nonzero_bytes(uint64_t w)
{
	const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
	uint64_t high = (w | ((w & low7) + low7)) & ~low7;
	return (high >> 7) * 0xFF;
}

void matrix_fill(const s_rect_t *rect, uint8_t value)
{
	s_rect_t c;
	if (clip_screen(rect, &c) != 0) {
		return;
	}
	for (int y = c.y; y < c.y + c.h; y++) {
		memset(matrix_row(y) + c.x, value, c.w);
	}
}

} // namespace

void s_server_matrix_clear(const s_rect_t *rect)
{
	matrix_fill(rect, MATRIX_DIRTY);
}

void s_server_matrix_clear_all(void)
{
	s_surface_t *s = screen();
	s_rect_t all = {0, 0, s->width, s->height};
	matrix_fill(&all, MATRIX_DIRTY);
}

namespace
{

// 0xFF in every byte of w that is MATRIX_DIRTY, 0x00 in the others.
inline uint64_t dirty_bytes(uint64_t w)
{
	return ~nonzero_bytes(w ^ (0x0101010101010101ull * MATRIX_DIRTY));
}

} // namespace

void s_server_matrix_add_window_dirty(int id, const s_rect_t *rect)
{
	if (id < 0 || id >= S_SERVER_CLIENTS_MAX) {
		return;
	}
	s_rect_t r, c;
	if (s_rect_intersect(rect, &server->client[id].buf, &r) != 0 || clip_screen(&r, &c) != 0) {
		return;
	}
	const uint64_t pattern = 0x0101010101010101ull * (uint8_t)id;
	for (int y = c.y; y < c.y + c.h; y++) {
		uint8_t *m = matrix_row(y) + c.x;
		int x = 0;
		for (; x + 8 <= c.w; x += 8) {
			uint64_t mw;
			memcpy(&mw, m + x, sizeof(mw));
			uint64_t set = dirty_bytes(mw);
			if (set != 0) {
				mw = (mw & ~set) | (pattern & set);
				memcpy(m + x, &mw, sizeof(mw));
			}
		}
		for (; x < c.w; x++) {
			if (m[x] == MATRIX_DIRTY) {
				m[x] = (uint8_t)id;
			}
		}
	}
}

void s_server_matrix_add_window(int id, const s_rect_t *rect)
{
	if (id < 0 || id >= S_SERVER_CLIENTS_MAX) {
		return;
	}
	s_rect_t r;
	if (s_rect_intersect(rect, &server->client[id].buf, &r) != 0) {
		return;
	}
	matrix_fill(&r, (uint8_t)id);
}

namespace
{

// Over clip ∩ rect where the alpha byte is not 0 (and, with dirty_only, the
// matrix byte is MATRIX_DIRTY): byte := value.
void add_mask(int value, const s_rect_t *clip, const s_rect_t *rect, const uint8_t *alpha,
	      bool dirty_only)
{
	s_rect_t r, c;
	if (alpha == nullptr || s_rect_intersect(clip, rect, &r) != 0 || clip_screen(&r, &c) != 0) {
		return;
	}
	const uint8_t v = (uint8_t)value;
	const uint64_t pattern = 0x0101010101010101ull * v;
	for (int y = c.y; y < c.y + c.h; y++) {
		uint8_t *m = matrix_row(y) + c.x;
		const uint8_t *a = alpha + (size_t)(y - rect->y) * rect->w + (c.x - rect->x);
		int x = 0;
		// Eight bytes at a time: only the server thread writes the matrix,
		// so rewriting the bytes that keep their value is harmless.
		for (; x + 8 <= c.w; x += 8) {
			uint64_t aw, mw;
			memcpy(&aw, a + x, sizeof(aw));
			if (aw == 0) {
				continue;
			}
			memcpy(&mw, m + x, sizeof(mw));
			uint64_t set = nonzero_bytes(aw);
			if (dirty_only) {
				set &= dirty_bytes(mw);
			}
			mw = (mw & ~set) | (pattern & set);
			memcpy(m + x, &mw, sizeof(mw));
		}
		for (; x < c.w; x++) {
			if (a[x] != 0 && (!dirty_only || m[x] == MATRIX_DIRTY)) {
				m[x] = v;
			}
		}
	}
}

} // namespace

void s_server_matrix_add_mask(int value, const s_rect_t *clip, const s_rect_t *rect,
			      const uint8_t *alpha)
{
	add_mask(value, clip, rect, alpha, false);
}

void s_server_matrix_add_mask_dirty(int value, const s_rect_t *clip, const s_rect_t *rect,
				    const uint8_t *alpha)
{
	add_mask(value, clip, rect, alpha, true);
}

void s_server_matrix_ids(const s_rect_t *rect, int *flags)
{
	s_server_matrix_ids_until(rect, flags, S_SERVER_CLIENTS_MAX + 1);
}

int s_server_matrix_ids_until(const s_rect_t *rect, int *flags, int want)
{
	s_rect_t c;
	int found = 0;
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		found += flags[i] != 0;
	}
	if (found >= want || clip_screen(rect, &c) != 0) {
		return found;
	}
	for (int y = c.y; y < c.y + c.h; y++) {
		const uint8_t *m = matrix_row(y);
		// Windows own runs of bytes: flag each run once.
		int x = c.x;
		while (x < c.x + c.w) {
			uint8_t b = m[x];
			if (b < S_SERVER_CLIENTS_MAX && flags[b] == 0) {
				flags[b] = 1;
				if (++found == want) {
					return found;
				}
			}
			x = skip_equal(m, x + 1, c.x + c.w, b);
		}
	}
	return found;
}

namespace
{

// Paints the background over the pixels of c whose byte is match, and gives
// them the byte to; run by run, since uncovered areas are mostly wide.
template <typename pixel_t> void paint_background(const s_rect_t *c, uint8_t match, uint8_t to)
{
	s_surface_t *s = screen();
	const int end = c->x + c->w;
	for (int y = c->y; y < c->y + c->h; y++) {
		uint8_t *m = matrix_row(y);
		pixel_t *p = (pixel_t *)s->screen_buf + (size_t)y * s->screen_pitch;
		int x = find_equal(m, c->x, end, match);
		while (x < end) {
			int run = skip_equal(m, x, end, match);
			std::fill(p + x, p + run, (pixel_t)background_colour);
			if (to != match) {
				memset(m + x, to, run - x);
			}
			x = find_equal(m, run, end, match);
		}
	}
}

void background(const s_rect_t *rect, uint8_t match, uint8_t to)
{
	s_rect_t c;
	if (clip_screen(rect, &c) != 0) {
		return;
	}
	switch (screen()->bytesperpixel) {
	case 1:
		paint_background<uint8_t>(&c, match, to);
		break;
	case 2:
		paint_background<uint16_t>(&c, match, to);
		break;
	case 4:
		paint_background<uint32_t>(&c, match, to);
		break;
	default:
		// Other pixel sizes are not drawn, but the bytes still settle.
		for (int y = c.y; y < c.y + c.h; y++) {
			uint8_t *m = matrix_row(y);
			for (int x = c.x; x < c.x + c.w; x++) {
				if (m[x] == match) {
					m[x] = to;
				}
			}
		}
		break;
	}
}

} // namespace

void s_server_matrix_background(const s_rect_t *rect)
{
	background(rect, MATRIX_DIRTY, MATRIX_NONE);
}

void s_server_matrix_background_all(const s_rect_t *rect)
{
	background(rect, MATRIX_NONE, MATRIX_NONE);
}

void s_server_matrix_share(void)
{
	s_surface_t *s = screen();
	const size_t bytes = (size_t)s->screen_width * (size_t)s->screen_height;
	// its chunks follow it, for clients to find in the same memory
	server->shared_matrix =
	    (uint8_t *)s_server_shm_alloc(SHM_MATRIX, bytes + s_matrix_chunks_size(bytes));
}

void s_server_matrix_unshare(void)
{
	s_server_shm_free(SHM_MATRIX, server->shared_matrix);
	server->shared_matrix = nullptr;
}

void s_server_matrix_publish(const s_rect_t *rect)
{
	s_rect_t c;
	if (server->shared_matrix == nullptr || clip_screen(rect, &c) != 0) {
		return;
	}
	s_surface_t *s = screen();
	uint8_t *chunks = shared_chunks();
	const size_t w = (size_t)s->screen_width;
	for (int y = c.y; y < c.y + c.h; y++) {
		s_matrix_chunks_mix(chunks, (size_t)y * w + c.x, (size_t)c.w);
	}
	for (int y = c.y; y < c.y + c.h; y++) {
		const uint8_t *from = matrix_row(y) + c.x;
		uint8_t *to = server->shared_matrix + (size_t)y * w + c.x;
		for (int x = 0; x < c.w; x++) {
			to[x] = shared_value(from[x]);
		}
	}
	const size_t bytes = w * (size_t)s->screen_height;
	for (int y = c.y; y < c.y + c.h; y++) {
		s_matrix_chunks_update(chunks, server->shared_matrix, bytes, (size_t)y * w + c.x,
				       (size_t)c.w);
	}
}

int s_server_matrix_unpublished(void)
{
	s_surface_t *s = screen();
	if (server->shared_matrix == nullptr) {
		return 0;
	}
	int n = 0;
	for (int y = 0; y < s->height; y++) {
		const uint8_t *m = matrix_row(y);
		const uint8_t *shared = server->shared_matrix + (size_t)y * s->screen_width;
		for (int x = 0; x < s->width; x++) {
			n += shared_value(m[x]) != shared[x];
		}
	}
	const size_t bytes = (size_t)s->screen_width * (size_t)s->screen_height;
	return n + (int)s_matrix_chunks_stale(shared_chunks(), server->shared_matrix, bytes);
}

int s_server_matrix_dirty(void)
{
	s_surface_t *s = screen();
	int n = 0;
	for (int y = 0; y < s->height; y++) {
		const uint8_t *m = matrix_row(y);
		for (int x = 0; x < s->width; x++) {
			n += (m[x] == MATRIX_DIRTY);
		}
	}
	return n;
}

#include "lib/pixel.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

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

template <typename T> T *s_screen_at(s_surface_t *surface, int x, int y)
{
	return (T *)surface->screen_buf + (ptrdiff_t)(surface->buf.y + y) * surface->screen_pitch +
	       surface->buf.x + x;
}

uint8_t *s_matrix_at(s_surface_t *surface, int x, int y)
{
	return surface->matrix + (ptrdiff_t)(surface->buf.y + y) * surface->screen_width +
	       surface->buf.x + x;
}

// Fills n pixels with c using word-wide stores for the small pixel sizes.
template <typename T> void s_fill_run(T *p, int n, T c)
{
	if (sizeof(T) == 1) {
		memset(p, (int)c, (size_t)n);
		return;
	}
	while (n > 0 && ((uintptr_t)p & 7) != 0) {
		*p++ = c;
		n--;
	}
	uint64_t pattern = 0;
	for (size_t i = 0; i < 8 / sizeof(T); i++) {
		pattern = (pattern << (8 * sizeof(T))) | c;
	}
	constexpr int per_word = 8 / sizeof(T);
	for (; n >= per_word; n -= per_word) {
		memcpy(p, &pattern, 8);
		p += per_word;
	}
	while (n-- > 0) {
		*p++ = c;
	}
}

// The first index from i on where matrix ownership (m[k] == id) differs
// from owned; whole words are skipped at a time.
int s_matrix_run(const uint8_t *m, int i, int w, int id, bool owned)
{
	const uint64_t ones = 0x0101010101010101ULL;
	const uint64_t pattern = ones * (uint8_t)id;
	while (i + 8 <= w) {
		uint64_t v;
		memcpy(&v, m + i, 8);
		v ^= pattern; // zero bytes where owned
		bool all = owned ? (v == 0) : (((v - ones) & ~v & (ones << 7)) == 0);
		if (!all) {
			break;
		}
		i += 8;
	}
	while (i < w && (m[i] == id) == owned) {
		i++;
	}
	return i;
}

// Calls f(start, count) for every run of pixels the window owns in a row.
template <typename F> void s_matrix_runs(const uint8_t *m, int w, int id, F f)
{
	if (id < 0 || id > 255) {
		return;
	}
	int i = 0;
	while (i < w) {
		i = s_matrix_run(m, i, w, id, false);
		int end = s_matrix_run(m, i, w, id, true);
		if (end > i) {
			f(i, end - i);
		}
		i = end;
	}
}

} // namespace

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
		T *first = s_buffer_at<T>(surface, x, y);
		s_fill_run(first, w, (T)c);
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
			for (int i = 0; i < w; i++) {
				if (mask[i]) {
					p[i] = s[i];
				}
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
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		if (*s_matrix_at(surface, x, y) == id) {
			*s_screen_at<T>(surface, x, y) = (T)c;
		}
	});
}

int s_screen_pixel_get(s_surface_t *surface, int id, int x, int y)
{
	int c = -1;
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		if (*s_matrix_at(surface, x, y) == id) {
			c = (int)*s_screen_at<T>(surface, x, y);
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
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		for (int r = 0; r < h; r++) {
			T *p = s_screen_at<T>(surface, x, y + r);
			s_matrix_runs(s_matrix_at(surface, x, y + r), w, id,
				      [&](int i, int n) { s_fill_run(p + i, n, (T)c); });
		}
	});
}

void s_screen_box_put(s_surface_t *surface, int id, int x, int y, int w, int h, const void *src,
		      int stride)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const T *s = (const T *)src;
		for (int r = 0; r < h; r++) {
			T *p = s_screen_at<T>(surface, x, y + r);
			s_matrix_runs(s_matrix_at(surface, x, y + r), w, id, [&](int i, int n) {
				memcpy(p + i, s + i, (size_t)n * sizeof(T));
			});
			s += stride;
		}
	});
}

void s_screen_box_put_masked(s_surface_t *surface, int id, int x, int y, int w, int h,
			     const void *src, const uint8_t *mask, int stride)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const T *s = (const T *)src;
		for (int r = 0; r < h; r++) {
			T *p = s_screen_at<T>(surface, x, y + r);
			const uint8_t *m = s_matrix_at(surface, x, y + r);
			for (int i = 0; i < w; i++) {
				if (m[i] == id && mask[i]) {
					p[i] = s[i];
				}
			}
			s += stride;
			mask += stride;
		}
	});
}

void s_screen_box_get(s_surface_t *surface, int id, int x, int y, int w, int h, void *dst)
{
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		T *d = (T *)dst;
		for (int r = 0; r < h; r++) {
			const T *p = s_screen_at<T>(surface, x, y + r);
			const uint8_t *m = s_matrix_at(surface, x, y + r);
			for (int i = 0; i < w; i++) {
				if (m[i] == id) {
					d[i] = p[i];
				}
			}
			d += w;
		}
	});
}

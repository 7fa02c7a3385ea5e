#include "lib/pixel.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include "lib/pixel_row.h"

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

size_t s_matrix_at(const s_surface_t *surface, int x, int y)
{
	return (size_t)y * (size_t)surface->screen_width + (size_t)x;
}

uint8_t *s_matrix_abs(s_surface_t *surface, int x, int y)
{
	return surface->matrix + s_matrix_at(surface, x, y);
}

// A box through the matrix, row by row, or as one row when its rows lie
// back to back on the screen, in the matrix and in the source (flat), so
// that a window owning all of them makes one long run. row(r, n) draws the
// n pixels from the start of row r on.
template <typename Row> void s_screen_box(const s_screen_part &p, bool flat, const Row &row)
{
	if (flat) {
		row(0, p.w * p.h);
		return;
	}
	for (int r = 0; r < p.h; r++) {
		row(r, p.w);
	}
}

// Whether a box's rows lie back to back on the screen and in the matrix.
bool s_screen_flat(const s_surface_t *surface, const s_screen_part &p)
{
	return p.w == surface->screen_width && p.w == surface->screen_pitch;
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
		s_pixel_row_fill(s_buffer_at<T>(surface, x1, y), x2 - x1 + 1, (T)c);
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
				s_pixel_row_fill(s_buffer_at<T>(surface, x, y + r), w, (T)c);
			}
			return;
		}
		T *first = s_buffer_at<T>(surface, x, y);
		s_pixel_row_fill(first, w, (T)c);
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
		s_screen_box(p, s_screen_flat(surface, p), [&](int r, int n) {
			s_pixel_row_screen_fill(s_screen_abs<T>(surface, p.x, p.y + r), (T)c,
						s_matrix_abs(surface, p.x, p.y + r), (uint8_t)id, n,
						surface->matrix_chunks,
						s_matrix_at(surface, p.x, p.y + r));
		});
	});
}

void s_screen_box_put(s_surface_t *surface, int id, int x, int y, int w, int h, const void *src,
		      int stride)
{
	s_screen_box_put_masked(surface, id, x, y, w, h, src, nullptr, stride);
}

void s_screen_box_put_masked(s_surface_t *surface, int id, int x, int y, int w, int h,
			     const void *src, const uint8_t *mask, int stride)
{
	s_screen_part p;
	if (id < 0 || id > 255 || !s_screen_clip(surface, x, y, w, h, &p)) {
		return;
	}
	s_pixel_dispatch(surface, [&](auto *t) {
		using T = std::remove_pointer_t<decltype(t)>;
		const ptrdiff_t skip = (ptrdiff_t)p.dy * stride + p.dx;
		const T *s = (const T *)src + skip;
		const uint8_t *k = mask ? mask + skip : nullptr;
		s_screen_box(p, s_screen_flat(surface, p) && stride == p.w, [&](int r, int n) {
			const ptrdiff_t row = (ptrdiff_t)r * stride;
			s_pixel_row_screen_put(
			    s_screen_abs<T>(surface, p.x, p.y + r), s + row,
			    s_matrix_abs(surface, p.x, p.y + r), k ? k + row : nullptr, (uint8_t)id,
			    n, surface->matrix_chunks, s_matrix_at(surface, p.x, p.y + r));
		});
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

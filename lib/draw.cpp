#include "lib/draw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/pixel.h"
#include "lib/protocol.h"
#include "lib/socket.h"

int s_rect_clip_buffer(const s_surface_t *surface, int x, int y, int w, int h, s_rect_t *out)
{
	s_rect_t r = {x, y, w, h};
	s_rect_t b = {0, 0, surface->width, surface->height};
	return s_rect_intersect(&r, &b, out);
}

int s_rect_clip_screen(const s_surface_t *surface, int x, int y, int w, int h, s_rect_t *out)
{
	s_rect_t r = {x, y, w, h};
	s_rect_t b = {0, 0, std::min(surface->width, surface->buf.w),
		      std::min(surface->height, surface->buf.h)};
	s_rect_t c;
	if (s_rect_intersect(&r, &b, &c) != 0) {
		*out = c;
		return -1;
	}
	// On the screen, in 64 bits: the window's place comes from the server
	// and may lie anywhere in the int range.
	int64_t sx = (int64_t)c.x + surface->buf.x;
	int64_t sy = (int64_t)c.y + surface->buf.y;
	if (sx >= surface->screen_width || sy >= surface->screen_height || sx + c.w <= 0 ||
	    sy + c.h <= 0) {
		*out = {0, 0, 0, 0};
		return -1;
	}
	c.x = (int)sx;
	c.y = (int)sy;
	s_rect_t screen = {0, 0, surface->screen_width, surface->screen_height};
	if (s_rect_intersect(&c, &screen, out) != 0) {
		return -1;
	}
	out->x -= surface->buf.x;
	out->y -= surface->buf.y;
	return 0;
}

namespace
{

// Sends the clipped area as pixels read from the back buffer, for servers
// that draw the screen themselves; zeroed pixels for an area beyond the back
// buffer.
void s_draw_send_pixels(s_surface_t *surface, const s_rect_t &c, bool zeroed = false)
{
	// One spare byte past the pixels, as every client sends it.
	int len = c.w * c.h * surface->bytesperpixel + 1;
	uint8_t *pixels = (uint8_t *)s_calloc((size_t)len, 1);
	if (!zeroed) {
		s_box_get(surface, c.x, c.y, c.w, c.h, pixels);
	}
	s_putbox_t box = {surface->bitsperpixel, c.x, c.y, c.w, c.h, len, pixels};
	s_socket_request(surface->window, REQ_PIXELS, &box);
	s_free(pixels);
}

void s_draw_send_expose(s_surface_t *surface, const s_rect_t &c)
{
	// the request converts the rectangle in place
	s_rect_t r = c;
	s_socket_request(surface->window, REQ_EXPOSE, &r);
}

// The path every operation takes: the back buffer, then the screen, each on
// its own clip of (x, y, w, h). An area outside the back buffer stops both.
template <typename BufOp, typename ScrOp>
void s_draw(s_surface_t *surface, int x, int y, int w, int h, BufOp buffer_op, ScrOp screen_op)
{
	s_rect_t c;
	if (surface->mode & DRAW_TO_BUFFER) {
		if (s_rect_clip_buffer(surface, x, y, w, h, &c) != 0) {
			return;
		}
		buffer_op(c);
	}
	if (surface->mode & DRAW_TO_SCREEN) {
		if (s_rect_clip_screen(surface, x, y, w, h, &c) != 0) {
			return;
		}
		if (surface->need_expose & NEED_EXPOSE_SEND_PIXELS) {
			s_draw_send_pixels(surface, c);
			return;
		}
		screen_op(*surface->id, c);
		if (surface->need_expose & NEED_EXPOSE_SEND_RECT) {
			s_draw_send_expose(surface, c);
		}
	}
}

// The source pixel for clipped corner (c.x, c.y) of a block drawn at (x, y)
// with rows of bw pixels.
const uint8_t *s_draw_source(const s_surface_t *surface, const void *buf, int bw, int x, int y,
			     const s_rect_t &c)
{
	ptrdiff_t off = (ptrdiff_t)(c.y - y) * bw + (c.x - x);
	return (const uint8_t *)buf + off * surface->bytesperpixel;
}

const uint8_t *s_draw_mask(const uint8_t *mask, int bw, int x, int y, const s_rect_t &c)
{
	return mask + (ptrdiff_t)(c.y - y) * bw + (c.x - x);
}

} // namespace

void s_pixel_set(s_surface_t *surface, int x, int y, int c)
{
	s_draw(
	    surface, x, y, 1, 1,
	    [&](const s_rect_t &r) { s_buffer_pixel_set(surface, r.x, r.y, c); },
	    [&](int id, const s_rect_t &r) { s_screen_pixel_set(surface, id, r.x, r.y, c); });
}

void s_pixel_set_rgb(s_surface_t *surface, int x, int y, int r, int g, int b)
{
	s_pixel_set(surface, x, y, s_color_pack(surface, r, g, b));
}

void s_pixel_set_rgba(s_surface_t *surface, int x, int y, int r, int g, int b, int a)
{
	if (a == 255) {
		return;
	}
	int t = a & 0xff;
	int er, eg, eb;
	s_pixel_get_rgb(surface, x, y, &er, &eg, &eb);
	r = r + (((er - r) * t) >> 8);
	g = g + (((eg - g) * t) >> 8);
	b = b + (((eb - b) * t) >> 8);
	s_pixel_set_rgb(surface, x, y, r, g, b);
}

int s_pixel_get(s_surface_t *surface, int x, int y)
{
	if (x < 0 || y < 0 || x >= surface->width || y >= surface->height) {
		return 0;
	}
	return s_buffer_pixel_get(surface, x, y);
}

void s_pixel_get_rgb(s_surface_t *surface, int x, int y, int *r, int *g, int *b)
{
	s_color_unpack(surface, s_pixel_get(surface, x, y), r, g, b);
}

namespace
{

// The part of the line from a to b (either order) that can meet a buffer
// `size` pixels long, as its start and length: computed in 64 bits, since
// the length of a line between extreme ends does not fit an int. False when
// no pixel of it can.
bool s_line_span(int a, int b, int size, int *start, int *len)
{
	int64_t lo = std::max<int64_t>(std::min(a, b), 0);
	int64_t hi = std::min<int64_t>(std::max(a, b), (int64_t)size - 1);
	if (hi < lo) {
		return false;
	}
	*start = (int)lo;
	*len = (int)(hi - lo + 1);
	return true;
}

} // namespace

void s_line_horizontal(s_surface_t *surface, int x1, int y, int x2, int c)
{
	int x, w;
	if (!s_line_span(x1, x2, surface->width, &x, &w)) {
		return;
	}
	s_draw(
	    surface, x, y, w, 1,
	    [&](const s_rect_t &r) {
		    s_buffer_line_horizontal(surface, r.x, r.y, r.x + r.w - 1, c);
	    },
	    [&](int id, const s_rect_t &r) {
		    s_screen_line_horizontal(surface, id, r.x, r.y, r.x + r.w - 1, c);
	    });
}

void s_line_vertical(s_surface_t *surface, int x, int y1, int y2, int c)
{
	int y, h;
	if (!s_line_span(y1, y2, surface->height, &y, &h)) {
		return;
	}
	s_draw(
	    surface, x, y, 1, h,
	    [&](const s_rect_t &r) { s_buffer_line_vertical(surface, r.x, r.y, r.y + r.h - 1, c); },
	    [&](int id, const s_rect_t &r) {
		    s_screen_line_vertical(surface, id, r.x, r.y, r.y + r.h - 1, c);
	    });
}

void s_box_fill(s_surface_t *surface, int x, int y, int w, int h, int c)
{
	s_draw(
	    surface, x, y, w, h,
	    [&](const s_rect_t &r) { s_buffer_box_fill(surface, r.x, r.y, r.w, r.h, c); },
	    [&](int id, const s_rect_t &r) {
		    s_screen_box_fill(surface, id, r.x, r.y, r.w, r.h, c);
	    });
}

void s_box_put_part(s_surface_t *surface, int x, int y, int w, int h, int bw, int, const void *buf,
		    int xo, int yo)
{
	const uint8_t *block =
	    (const uint8_t *)buf + ((ptrdiff_t)yo * bw + xo) * surface->bytesperpixel;
	s_draw(
	    surface, x, y, w, h,
	    [&](const s_rect_t &r) {
		    s_buffer_box_put(surface, r.x, r.y, r.w, r.h,
				     s_draw_source(surface, block, bw, x, y, r), bw);
	    },
	    [&](int id, const s_rect_t &r) {
		    s_screen_box_put(surface, id, r.x, r.y, r.w, r.h,
				     s_draw_source(surface, block, bw, x, y, r), bw);
	    });
}

void s_box_put(s_surface_t *surface, int x, int y, int w, int h, const void *buf)
{
	s_box_put_part(surface, x, y, w, h, w, h, buf, 0, 0);
}

void s_box_put_part_masked(s_surface_t *surface, int x, int y, int w, int h, int bw, int,
			   const void *buf, const uint8_t *mask, int xo, int yo)
{
	ptrdiff_t start = (ptrdiff_t)yo * bw + xo;
	const uint8_t *block = (const uint8_t *)buf + start * surface->bytesperpixel;
	const uint8_t *bmask = mask + start;
	s_draw(
	    surface, x, y, w, h,
	    [&](const s_rect_t &r) {
		    s_buffer_box_put_masked(surface, r.x, r.y, r.w, r.h,
					    s_draw_source(surface, block, bw, x, y, r),
					    s_draw_mask(bmask, bw, x, y, r), bw);
	    },
	    [&](int id, const s_rect_t &r) {
		    s_screen_box_put_masked(surface, id, r.x, r.y, r.w, r.h,
					    s_draw_source(surface, block, bw, x, y, r),
					    s_draw_mask(bmask, bw, x, y, r), bw);
	    });
}

void s_box_put_masked(s_surface_t *surface, int x, int y, int w, int h, const void *buf,
		      const uint8_t *mask)
{
	s_box_put_part_masked(surface, x, y, w, h, w, h, buf, mask, 0, 0);
}

void s_box_get(s_surface_t *surface, int x, int y, int w, int h, void *buf)
{
	s_rect_t r;
	if (s_rect_clip_buffer(surface, x, y, w, h, &r) != 0) {
		return;
	}
	uint8_t *dst =
	    (uint8_t *)buf + ((ptrdiff_t)(r.y - y) * w + (r.x - x)) * surface->bytesperpixel;
	s_buffer_box_get(surface, r.x, r.y, r.w, r.h, dst, w);
}

namespace
{

// Per-pixel forms, as the operations are defined; the row routes below give
// the same pixels and take these where they cannot (messages per pixel,
// unusual pixel sizes).
void s_box_put_part_rgba_pixels(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
				const uint32_t *rgba, int xo, int yo)
{
	for (int r = yo; r < bh && r < h; r++) {
		for (int c = xo; c < bw && c < w; c++) {
			uint32_t p = rgba[(ptrdiff_t)r * bw + c];
			s_pixel_set_rgba(surface, x + c - xo, y + r - yo, (int)(p >> 24),
					 (int)((p >> 16) & 0xff), (int)((p >> 8) & 0xff),
					 (int)(p & 0xff));
		}
	}
}

void s_box_put_part_alpha_pixels(s_surface_t *surface, s_surface_t *block, int x, int y, int w,
				 int h, int bw, int bh, const uint8_t *alpha, int xo, int yo)
{
	for (int r = yo; r < bh && r < h; r++) {
		for (int c = xo; c < bw && c < w; c++) {
			int pr, pg, pb;
			s_pixel_get_rgb(block, c, r, &pr, &pg, &pb);
			s_pixel_set_rgba(surface, x + c - xo, y + r - yo, pr, pg, pb,
					 255 - alpha[(ptrdiff_t)r * bw + c]);
		}
	}
}

// Channel shifts of a pixel format, as s_color_pack / s_color_unpack use them.
struct s_blend_format_t {
	unsigned ro, rs, go, gs, bo, bs; // offsets, and 8 - length

	explicit s_blend_format_t(const s_surface_t *f)
	    : ro((unsigned)f->red_offset), rs((unsigned)(8 - f->red_length)),
	      go((unsigned)f->green_offset), gs((unsigned)(8 - f->green_length)),
	      bo((unsigned)f->blue_offset), bs((unsigned)(8 - f->blue_length))
	{
	}
	void unpack(uint32_t u, int &r, int &g, int &b) const
	{
		r = (int)(((u >> ro) << rs) & 0xff);
		g = (int)(((u >> go) << gs) & 0xff);
		b = (int)(((u >> bo) << bs) & 0xff);
	}
	uint32_t pack(int r, int g, int b) const
	{
		return ((((uint32_t)r & 0xff) >> rs) << ro) | ((((uint32_t)g & 0xff) >> gs) << go) |
		       ((((uint32_t)b & 0xff) >> bs) << bo);
	}
};

// The 16-bit screen format with its shifts known to the compiler.
struct s_blend_565_t {
	static bool matches(const s_surface_t *f)
	{
		return f->bytesperpixel == 2 && f->red_offset == 11 && f->red_length == 5 &&
		       f->green_offset == 5 && f->green_length == 6 && f->blue_offset == 0 &&
		       f->blue_length == 5;
	}
	void unpack(uint32_t u, int &r, int &g, int &b) const
	{
		r = (int)(((u >> 11) << 3) & 0xff);
		g = (int)(((u >> 5) << 2) & 0xff);
		b = (int)((u << 3) & 0xff);
	}
	uint32_t pack(int r, int g, int b) const
	{
		return ((((uint32_t)r & 0xff) >> 3) << 11) | ((((uint32_t)g & 0xff) >> 2) << 5) |
		       (((uint32_t)b & 0xff) >> 3);
	}
};

// The blend of s_pixel_set_rgba for one channel.
inline int s_blend_channel(int src, int existing, int t)
{
	return src + (((existing - src) * t) >> 8);
}

// Blocks to blend, indexed from their first drawn pixel: get() gives the
// colour of pixel i and returns its transparency (255 = not drawn).
struct s_rgba_src_t {
	const uint32_t *rgba;
	int get(ptrdiff_t i, int &r, int &g, int &b) const
	{
		uint32_t p = rgba[i];
		r = (int)(p >> 24);
		g = (int)((p >> 16) & 0xff);
		b = (int)((p >> 8) & 0xff);
		return (int)(p & 0xff);
	}
};

template <typename P, typename Format> struct s_alpha_src_t {
	const P *pixels;
	const uint8_t *alpha;
	Format f;
	int get(ptrdiff_t i, int &r, int &g, int &b) const
	{
		f.unpack((uint32_t)pixels[i], r, g, b);
		return 255 - alpha[i];
	}
};

// n pixels from source pixel i on over the existing ex: the results and
// whether each is drawn.
template <typename T, typename Format, typename Src>
void blend_run_pixels(const Format &f, const Src &src, ptrdiff_t i, const T *ex, T *out,
		      uint8_t *drawn, int n)
{
	for (int k = 0; k < n; k++) {
		int r, g, b, er, eg, eb;
		int t = src.get(i + k, r, g, b);
		f.unpack(ex[k], er, eg, eb);
		out[k] = (T)f.pack(s_blend_channel(r, er, t), s_blend_channel(g, eg, t),
				   s_blend_channel(b, eb, t));
		drawn[k] = t != 255;
	}
}

#if defined(__SSE2__)

// Eight pixels at a time onto 5-6-5, in 16-bit lanes. The channel blend
// s + ((e - s) * t >> 8) has (e - s) * t within 17 bits; the high half of
// ((e - s) << 7) * (t << 1) is the same value shifted right by 8, rounded
// down as the arithmetic shift rounds.
inline __m128i s_blend8_channel(__m128i s, __m128i e, __m128i t2)
{
	__m128i d = _mm_slli_epi16(_mm_sub_epi16(e, s), 7);
	return _mm_add_epi16(s, _mm_mulhi_epi16(d, t2));
}

inline void s_blend8_565(__m128i r, __m128i g, __m128i b, __m128i t, const uint16_t *ex,
			 uint16_t *out, uint8_t *drawn)
{
	const __m128i lo8 = _mm_set1_epi16(0xff);
	__m128i e = _mm_loadu_si128((const __m128i *)ex);
	__m128i er = _mm_slli_epi16(_mm_srli_epi16(e, 11), 3);
	__m128i eg = _mm_and_si128(_mm_slli_epi16(_mm_srli_epi16(e, 5), 2), lo8);
	__m128i eb = _mm_and_si128(_mm_slli_epi16(e, 3), lo8);
	__m128i t2 = _mm_slli_epi16(t, 1);
	__m128i nr = _mm_and_si128(s_blend8_channel(r, er, t2), lo8);
	__m128i ng = _mm_and_si128(s_blend8_channel(g, eg, t2), lo8);
	__m128i nb = _mm_and_si128(s_blend8_channel(b, eb, t2), lo8);
	__m128i c = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(nr, 3), 11),
					      _mm_slli_epi16(_mm_srli_epi16(ng, 2), 5)),
				 _mm_srli_epi16(nb, 3));
	_mm_storeu_si128((__m128i *)out, c);
	__m128i skip = _mm_cmpeq_epi16(t, lo8);
	__m128i d = _mm_packs_epi16(_mm_andnot_si128(skip, _mm_set1_epi16(1)), _mm_setzero_si128());
	_mm_storel_epi64((__m128i *)drawn, d);
}

inline void blend_run_565(const s_rgba_src_t &src, ptrdiff_t i, const uint16_t *ex, uint16_t *out,
			  uint8_t *drawn, int n)
{
	const __m128i lo8 = _mm_set1_epi32(0xff);
	int k = 0;
	for (; k + 8 <= n; k += 8) {
		__m128i p0 = _mm_loadu_si128((const __m128i *)(src.rgba + i + k));
		__m128i p1 = _mm_loadu_si128((const __m128i *)(src.rgba + i + k + 4));
		__m128i r = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
		__m128i g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), lo8),
					    _mm_and_si128(_mm_srli_epi32(p1, 16), lo8));
		__m128i b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), lo8),
					    _mm_and_si128(_mm_srli_epi32(p1, 8), lo8));
		__m128i t = _mm_packs_epi32(_mm_and_si128(p0, lo8), _mm_and_si128(p1, lo8));
		s_blend8_565(r, g, b, t, ex + k, out + k, drawn + k);
	}
	blend_run_pixels(s_blend_565_t(), src, i + k, ex + k, out + k, drawn + k, n - k);
}

inline void blend_run_565(const s_alpha_src_t<uint16_t, s_blend_565_t> &src, ptrdiff_t i,
			  const uint16_t *ex, uint16_t *out, uint8_t *drawn, int n)
{
	const __m128i lo8 = _mm_set1_epi16(0xff);
	int k = 0;
	for (; k + 8 <= n; k += 8) {
		__m128i p = _mm_loadu_si128((const __m128i *)(src.pixels + i + k));
		__m128i a = _mm_loadl_epi64((const __m128i *)(src.alpha + i + k));
		__m128i r = _mm_slli_epi16(_mm_srli_epi16(p, 11), 3);
		__m128i g = _mm_and_si128(_mm_slli_epi16(_mm_srli_epi16(p, 5), 2), lo8);
		__m128i b = _mm_and_si128(_mm_slli_epi16(p, 3), lo8);
		__m128i t = _mm_sub_epi16(lo8, _mm_unpacklo_epi8(a, _mm_setzero_si128()));
		s_blend8_565(r, g, b, t, ex + k, out + k, drawn + k);
	}
	blend_run_pixels(s_blend_565_t(), src, i + k, ex + k, out + k, drawn + k, n - k);
}

#else

template <typename Src>
void blend_run_565(const Src &src, ptrdiff_t i, const uint16_t *ex, uint16_t *out, uint8_t *drawn,
		   int n)
{
	blend_run_pixels(s_blend_565_t(), src, i, ex, out, drawn, n);
}

#endif

constexpr int BLEND_CHUNK = 64;

// Blends rows of source pixels onto the clipped area (source rows bw
// apart): run(i, ex, out, drawn, n) blends n pixels from source pixel i on.
// Every pixel reads what the back buffer holds and goes to the back buffer
// and, where the window owns it, to the screen, as s_pixel_set_rgba does.
template <typename T, typename Run>
void blend_rows(s_surface_t *surface, const s_rect_t &area, int bw, const Run &run)
{
	s_rect_t scr = {0, 0, 0, 0};
	bool to_screen = (surface->mode & DRAW_TO_SCREEN) &&
			 s_rect_clip_screen(surface, area.x, area.y, area.w, area.h, &scr) == 0;
	int id = to_screen ? *surface->id : -1;
	T out[BLEND_CHUNK];
	uint8_t drawn[BLEND_CHUNK];
	for (int y = area.y; y < area.y + area.h; y++) {
		T *row = (T *)surface->backbuf + (ptrdiff_t)y * surface->width;
		bool row_on_screen = to_screen && y >= scr.y && y < scr.y + scr.h;
		for (int x0 = area.x; x0 < area.x + area.w; x0 += BLEND_CHUNK) {
			int n = std::min(BLEND_CHUNK, area.x + area.w - x0);
			run((ptrdiff_t)(y - area.y) * bw + (x0 - area.x), row + x0, out, drawn, n);
			if (surface->mode & DRAW_TO_BUFFER) {
				for (int i = 0; i < n; i++) {
					row[x0 + i] = drawn[i] ? out[i] : row[x0 + i];
				}
			}
			if (row_on_screen) {
				int from = std::max(x0, scr.x);
				int to = std::min(x0 + n, scr.x + scr.w);
				if (from < to) {
					s_screen_box_put_masked(surface, id, from, y, to - from, 1,
								out + (from - x0),
								drawn + (from - x0), 0);
				}
			}
		}
	}
}

// Blends a source onto the surface, in the row form that fits its format.
template <bool Source565, typename Src>
void s_blend_dispatch(s_surface_t *surface, const s_rect_t &area, int bw, const Src &src)
{
	switch (surface->bytesperpixel) {
	case 1: {
		const s_blend_format_t f(surface);
		blend_rows<uint8_t>(surface, area, bw, [&](ptrdiff_t i, auto... rest) {
			blend_run_pixels(f, src, i, rest...);
		});
		break;
	}
	case 2:
		if constexpr (Source565) {
			if (s_blend_565_t::matches(surface)) {
				blend_rows<uint16_t>(surface, area, bw,
						     [&](ptrdiff_t i, auto... rest) {
							     blend_run_565(src, i, rest...);
						     });
				break;
			}
		}
		{
			const s_blend_format_t f(surface);
			blend_rows<uint16_t>(surface, area, bw, [&](ptrdiff_t i, auto... rest) {
				blend_run_pixels(f, src, i, rest...);
			});
		}
		break;
	case 4: {
		const s_blend_format_t f(surface);
		blend_rows<uint32_t>(surface, area, bw, [&](ptrdiff_t i, auto... rest) {
			blend_run_pixels(f, src, i, rest...);
		});
		break;
	}
	default:
		break;
	}
}

// The area of the back buffer a blended block (w and h bounding block
// coordinates from (xo, yo)) reaches; only there can anything be drawn,
// since the screen clip lies inside the back buffer too.
bool s_blend_area(const s_surface_t *surface, int x, int y, int w, int h, int bw, int bh, int xo,
		  int yo, s_rect_t *area, ptrdiff_t *first)
{
	int64_t cw = (int64_t)std::min(bw, w) - xo;
	int64_t ch = (int64_t)std::min(bh, h) - yo;
	if (cw <= 0 || ch <= 0 || cw > INT32_MAX || ch > INT32_MAX) {
		return false;
	}
	if (s_rect_clip_buffer(surface, x, y, (int)cw, (int)ch, area) != 0) {
		return false;
	}
	*first = (ptrdiff_t)(yo + area->y - y) * bw + xo + (area->x - x);
	return true;
}

// Whether the row route gives what the per-pixel one would.
bool s_blend_rows_fit(const s_surface_t *surface)
{
	if (surface->bytesperpixel != 1 && surface->bytesperpixel != 2 &&
	    surface->bytesperpixel != 4) {
		return false;
	}
	return !(surface->mode & DRAW_TO_SCREEN) ||
	       !(surface->need_expose & (NEED_EXPOSE_SEND_RECT | NEED_EXPOSE_SEND_PIXELS));
}

} // namespace

void s_box_put_part_rgba(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
			 const uint32_t *rgba, int xo, int yo)
{
	if (!s_blend_rows_fit(surface)) {
		s_box_put_part_rgba_pixels(surface, x, y, w, h, bw, bh, rgba, xo, yo);
		return;
	}
	s_rect_t area;
	ptrdiff_t first;
	if (!s_blend_area(surface, x, y, w, h, bw, bh, xo, yo, &area, &first)) {
		return;
	}
	s_blend_dispatch<true>(surface, area, bw, s_rgba_src_t{rgba + first});
}

void s_box_put_rgba(s_surface_t *surface, int x, int y, int w, int h, const uint32_t *rgba)
{
	s_box_put_part_rgba(surface, x, y, w, h, w, h, rgba, 0, 0);
}

void s_box_put_part_alpha(s_surface_t *surface, int x, int y, int w, int h, int bw, int bh,
			  const void *buf, const uint8_t *alpha, int xo, int yo)
{
	s_surface_t block = {};
	s_surface_init(&block, bw, bh, surface->bitsperpixel, (void *)buf);
	if (!s_blend_rows_fit(surface) || block.bytesperpixel != surface->bytesperpixel || xo < 0 ||
	    yo < 0) {
		s_box_put_part_alpha_pixels(surface, &block, x, y, w, h, bw, bh, alpha, xo, yo);
		return;
	}
	s_rect_t area;
	ptrdiff_t first;
	if (!s_blend_area(surface, x, y, w, h, bw, bh, xo, yo, &area, &first)) {
		return;
	}
	const s_blend_format_t f(&block);
	switch (surface->bytesperpixel) {
	case 1:
		s_blend_dispatch<false>(surface, area, bw,
					s_alpha_src_t<uint8_t, s_blend_format_t>{
					    (const uint8_t *)buf + first, alpha + first, f});
		break;
	case 2:
		if (s_blend_565_t::matches(&block)) {
			s_blend_dispatch<true>(
			    surface, area, bw,
			    s_alpha_src_t<uint16_t, s_blend_565_t>{
				(const uint16_t *)buf + first, alpha + first, {}});
		} else {
			s_blend_dispatch<false>(
			    surface, area, bw,
			    s_alpha_src_t<uint16_t, s_blend_format_t>{(const uint16_t *)buf + first,
								      alpha + first, f});
		}
		break;
	case 4:
		s_blend_dispatch<false>(surface, area, bw,
					s_alpha_src_t<uint32_t, s_blend_format_t>{
					    (const uint32_t *)buf + first, alpha + first, f});
		break;
	default:
		break;
	}
}

void s_box_put_alpha(s_surface_t *surface, int x, int y, int w, int h, const void *buf,
		     const uint8_t *alpha)
{
	s_box_put_part_alpha(surface, x, y, w, h, w, h, buf, alpha, 0, 0);
}

void s_box_copy(s_surface_t *surface, int x1, int y1, int w, int h, int x2, int y2)
{
	if (w <= 0 || h <= 0) {
		return;
	}
	// zeroed: the parts of the source outside the back buffer are not read
	uint8_t *tmp = (uint8_t *)s_calloc(1, (size_t)w * h * surface->bytesperpixel + 1);
	s_box_get(surface, x1, y1, w, h, tmp);
	s_box_put(surface, x2, y2, w, h, tmp);
	s_free(tmp);
}

namespace
{

template <typename T> void s_box_scale_t(int w1, int h1, const T *src, int w2, int h2, T *dst)
{
	int64_t xstep = ((int64_t)w1 << 16) / w2;
	int64_t ystep = ((int64_t)h1 << 16) / h2;
	int64_t prev = -1;
	for (int row = 0; row < h2; row++) {
		int64_t sy = (row * ystep) >> 16;
		T *d = dst + (ptrdiff_t)row * w2;
		if (sy == prev) {
			// same source row as the row above: copy it
			memcpy(d, d - w2, (size_t)w2 * sizeof(T));
			continue;
		}
		prev = sy;
		const T *s = src + sy * w1;
		int64_t xacc = 0;
		int col = 0;
		if (sizeof(T) == 1) {
			// byte pixels: eight a pass
			for (; col + 8 <= w2; col += 8) {
				d[col] = s[xacc >> 16];
				d[col + 1] = s[(xacc + xstep) >> 16];
				d[col + 2] = s[(xacc + 2 * xstep) >> 16];
				d[col + 3] = s[(xacc + 3 * xstep) >> 16];
				d[col + 4] = s[(xacc + 4 * xstep) >> 16];
				d[col + 5] = s[(xacc + 5 * xstep) >> 16];
				d[col + 6] = s[(xacc + 6 * xstep) >> 16];
				d[col + 7] = s[(xacc + 7 * xstep) >> 16];
				xacc += 8 * xstep;
			}
		}
		for (; col < w2; col++) {
			d[col] = s[xacc >> 16];
			xacc += xstep;
		}
	}
}

int s_box_bytes(int bpp)
{
	switch (bpp) {
	case 24:
	case 32:
		return 4;
	case 15:
	case 16:
		return 2;
	default:
		return 1;
	}
}

} // namespace

void s_box_scale(s_surface_t *surface, int w1, int h1, const void *src, int w2, int h2, void *dst)
{
	// an empty source has no pixel to sample
	if (w2 <= 0 || h2 <= 0 || w1 <= 0 || h1 <= 0) {
		return;
	}
	switch (surface->bytesperpixel) {
	case 1:
		s_box_scale_t(w1, h1, (const uint8_t *)src, w2, h2, (uint8_t *)dst);
		break;
	case 2:
		s_box_scale_t(w1, h1, (const uint16_t *)src, w2, h2, (uint16_t *)dst);
		break;
	case 4:
		s_box_scale_t(w1, h1, (const uint32_t *)src, w2, h2, (uint32_t *)dst);
		break;
	default:
		break;
	}
}

void s_box_convert(const void *src, int bpp_from, uint8_t **dst, int bpp_to, int w, int h)
{
	*dst = (uint8_t *)s_malloc((size_t)std::max(w, 0) * std::max(h, 0) * s_box_bytes(bpp_to));
	s_surface_t from = {};
	s_surface_t to = {};
	s_surface_init(&from, w, h, bpp_from, (void *)src);
	s_surface_init(&to, w, h, bpp_to, *dst);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			int r, g, b;
			s_pixel_get_rgb(&from, x, y, &r, &g, &b);
			s_pixel_set_rgb(&to, x, y, r, g, b);
		}
	}
}

namespace
{

// The drawable area may be larger than the back buffer (a buffer the size of
// the screen in a larger window): its part beyond the buffer shows zeroed
// pixels (black), as if the buffer went on, never what the screen held
// before. rel is window-relative and lies within the drawable area.
void expose_beyond_buffer(s_surface_t *surface, const s_rect_t &rel)
{
	if (rel.x >= 0 && rel.y >= 0 && (int64_t)rel.x + rel.w <= surface->width &&
	    (int64_t)rel.y + rel.h <= surface->height) {
		return;
	}
	s_rect_t inside = {0, 0, surface->width, surface->height};
	s_list_t pieces;
	s_list_init(&pieces);
	s_rect_difference(&rel, &inside, &pieces);
	const s_rect_t screen = {0, 0, surface->screen_width, surface->screen_height};
	while (pieces.count > 0) {
		s_rect_t *p = (s_rect_t *)s_list_get(&pieces, 0);
		s_list_remove(&pieces, 0);
		s_rect_t on = {p->x + surface->buf.x, p->y + surface->buf.y, p->w, p->h};
		s_rect_t c;
		s_free(p);
		if (s_rect_intersect(&on, &screen, &c) != 0) {
			continue;
		}
		c.x -= surface->buf.x;
		c.y -= surface->buf.y;
		if (surface->need_expose & NEED_EXPOSE_SEND_PIXELS) {
			s_draw_send_pixels(surface, c, true);
			continue;
		}
		s_screen_box_fill(surface, *surface->id, c.x, c.y, c.w, c.h, 0);
		if (surface->need_expose & NEED_EXPOSE_SEND_RECT) {
			s_draw_send_expose(surface, c);
		}
	}
}

} // namespace

void s_window_expose(struct s_window_s *window, const s_rect_t *rect)
{
	// The loop thread rewrites buf whenever the server moves the window:
	// clip and copy work on one consistent copy of the surface, so they
	// cannot disagree about where the window is.
	s_surface_t snap = *window->surface;
	s_surface_t *surface = &snap;
	if (!(surface->mode & DRAW_TO_SCREEN)) {
		return;
	}
	// The server's rectangle first meets the window's area on the screen,
	// so that making it relative cannot overflow.
	s_rect_t mine, c;
	if (s_rect_intersect(rect, &surface->buf, &mine) != 0) {
		return;
	}
	s_rect_t rel = {mine.x - surface->buf.x, mine.y - surface->buf.y, mine.w, mine.h};
	expose_beyond_buffer(surface, rel);
	if (s_rect_clip_screen(surface, rel.x, rel.y, rel.w, rel.h, &c) != 0) {
		return;
	}
	if (surface->need_expose & NEED_EXPOSE_SEND_PIXELS) {
		s_draw_send_pixels(surface, c);
		return;
	}
	s_screen_box_put(surface, *surface->id, c.x, c.y, c.w, c.h,
			 surface->backbuf +
			     ((ptrdiff_t)c.y * surface->width + c.x) * surface->bytesperpixel,
			 surface->width);
	if (surface->need_expose & NEED_EXPOSE_SEND_RECT) {
		s_draw_send_expose(surface, c);
	}
}

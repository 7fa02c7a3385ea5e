// Pixel conversion and placement for the "fbdev" driver. A pixel costs three
// table look-ups; rows of a zoomed picture are converted once and copied.
#include "server/video/fbdev/fbdev_convert.h"

#include <cstddef>
#include <cstring>

namespace
{

constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// A channel of n bits widened or narrowed to length bits by repeating its
// bits, so that full intensity stays full.
uint32_t rescale(uint32_t v, int n, int length)
{
	uint32_t wide = 0;
	int have = 0;
	while (have < length) {
		wide = (wide << n) | v;
		have += n;
	}
	return wide >> (have - length);
}

uint32_t reverse_bytes(uint32_t v, int bytes)
{
	uint32_t out = 0;
	for (int i = 0; i < bytes; i++) {
		out = (out << 8) | ((v >> (8 * i)) & 0xFF);
	}
	return out;
}

// The word whose memory bytes are the device pixel: device values are
// little-endian unless the format says otherwise, words are in host order.
uint32_t to_memory(uint32_t v, const s_video_fbdev_format_t *f)
{
	bool swap = f->big_endian != 0;
	if (host_big_endian) {
		swap = !swap;
	}
	return swap ? reverse_bytes(v, f->bytes) : v;
}

template <int B> inline void store(uint8_t *p, uint32_t v)
{
	if constexpr (B == 2) {
		uint16_t w = (uint16_t)v;
		memcpy(p, &w, 2);
	} else if constexpr (B == 4) {
		memcpy(p, &v, 4);
	} else {
		// the low three bytes of the word, in the order they stand in it
		uint8_t b[4];
		memcpy(b, &v, 4);
		const int first = host_big_endian ? 1 : 0;
		p[0] = b[first];
		p[1] = b[first + 1];
		p[2] = b[first + 2];
	}
}

// Four device pixels, stored in one go at any 4-byte boundary.
typedef uint32_t quad __attribute__((vector_size(16), aligned(4), may_alias));

inline uint32_t pixel(const s_video_fbdev_converter_t *c, uint16_t p)
{
	return c->high[p >> 8] | c->low[p & 0xFF];
}

// No rotation: each screen row becomes one device row, copied zoom - 1
// times.
template <int B, int Z>
void upright(const s_video_fbdev_converter_t *c, const s_video_fbdev_layout_t *l,
	     const uint16_t *src, int src_pitch, uint8_t *dst, int dst_pitch, const s_rect_t *r)
{
	const int zoom = Z > 0 ? Z : l->zoom;
	const size_t row_bytes = (size_t)r->w * zoom * B;
	for (int y = r->y; y < r->y + r->h; y++) {
		const uint16_t *s = src + (size_t)y * src_pitch + r->x;
		uint8_t *d = dst + (size_t)(l->y0 + y * zoom) * dst_pitch +
			     (size_t)(l->x0 + r->x * zoom) * B;
		if constexpr (B == 4 && Z == 2) {
			// A 2 x 2 block is two stores, straight into both rows.
			const uint32_t *high = c->high;
			const uint32_t *low = c->low;
			uint8_t *out = d;
			uint8_t *below = d + dst_pitch;
			const int w = r->w;
			int x = 0;
			// Two screen pixels make 16 bytes a row: stores as wide as a
			// memcpy's, which sets the pace here.
			for (; x + 4 <= w; x += 4) {
				uint32_t a = (high[s[x] >> 8] | low[s[x] & 0xFF]);
				uint32_t b = (high[s[x + 1] >> 8] | low[s[x + 1] & 0xFF]);
				uint32_t c2 = (high[s[x + 2] >> 8] | low[s[x + 2] & 0xFF]);
				uint32_t d2 = (high[s[x + 3] >> 8] | low[s[x + 3] & 0xFF]);
				quad q0 = {a, a, b, b};
				quad q1 = {c2, c2, d2, d2};
				quad *o = (quad *)(void *)(out + (size_t)x * 8);
				quad *u = (quad *)(void *)(below + (size_t)x * 8);
				o[0] = q0;
				o[1] = q1;
				u[0] = q0;
				u[1] = q1;
			}
			for (; x < w; x++) {
				uint32_t v = (high[s[x] >> 8] | low[s[x] & 0xFF]);
				uint64_t two = ((uint64_t)v << 32) | v;
				memcpy(out + (size_t)x * 8, &two, 8);
				memcpy(below + (size_t)x * 8, &two, 8);
			}
			continue;
		}
		uint8_t *out = d;
		for (int x = 0; x < r->w; x++) {
			uint32_t v = pixel(c, s[x]);
			for (int k = 0; k < zoom; k++) {
				store<B>(out, v);
				out += B;
			}
		}
		for (int k = 1; k < zoom; k++) {
			memcpy(d + (size_t)k * dst_pitch, d, row_bytes);
		}
	}
}

// Turned: walk the device rectangle row by row and fetch the screen pixel
// each block shows, so device memory is written in order.
template <int B>
void turned(const s_video_fbdev_converter_t *c, const s_video_fbdev_layout_t *l,
	    const uint16_t *src, int src_pitch, uint8_t *dst, int dst_pitch, const s_rect_t *r)
{
	s_rect_t d = s_video_fbdev_layout_rect(l, r);
	const int zoom = l->zoom;
	const size_t row_bytes = (size_t)d.w * B;
	for (int v = d.y; v < d.y + d.h; v += zoom) {
		uint8_t *row = dst + (size_t)v * dst_pitch + (size_t)d.x * B;
		uint8_t *out = row;
		// Along a device row the screen pixel moves by one step: up the
		// screen turned 90, left at 180, down at 270.
		int x, y;
		s_video_fbdev_layout_from_device(l, d.x, v, &x, &y);
		const ptrdiff_t step =
		    l->rotate == 90 ? -src_pitch : (l->rotate == 180 ? -1 : src_pitch);
		ptrdiff_t i = (ptrdiff_t)y * src_pitch + x;
		for (int u = d.x; u < d.x + d.w; u += zoom, i += step) {
			uint32_t p = pixel(c, src[i]);
			for (int k = 0; k < zoom; k++) {
				store<B>(out, p);
				out += B;
			}
		}
		for (int k = 1; k < zoom; k++) {
			memcpy(row + (size_t)k * dst_pitch, row, row_bytes);
		}
	}
}

template <int B>
void convert(const s_video_fbdev_converter_t *c, const s_video_fbdev_layout_t *l,
	     const uint16_t *src, int src_pitch, uint8_t *dst, int dst_pitch, const s_rect_t *r)
{
	if (l->rotate != 0) {
		turned<B>(c, l, src, src_pitch, dst, dst_pitch, r);
	} else if (l->zoom == 1) {
		upright<B, 1>(c, l, src, src_pitch, dst, dst_pitch, r);
	} else if (l->zoom == 2) {
		upright<B, 2>(c, l, src, src_pitch, dst, dst_pitch, r);
	} else {
		upright<B, 0>(c, l, src, src_pitch, dst, dst_pitch, r);
	}
}

bool field_ok(const s_video_fbdev_field_t &f, int bits)
{
	return f.length >= 1 && f.length <= 16 && f.offset >= 0 && f.offset + f.length <= bits;
}

} // namespace

int s_video_fbdev_format_native(const s_video_fbdev_format_t *f)
{
	return f->bytes == 2 && f->red.offset == 11 && f->red.length == 5 && f->green.offset == 5 &&
	       f->green.length == 6 && f->blue.offset == 0 && f->blue.length == 5 &&
	       (f->big_endian != 0) == host_big_endian;
}

int s_video_fbdev_format_check(const s_video_fbdev_format_t *f)
{
	if (f->bytes < 2 || f->bytes > 4) {
		return -1;
	}
	int bits = f->bytes * 8;
	if (!field_ok(f->red, bits) || !field_ok(f->green, bits) || !field_ok(f->blue, bits)) {
		return -1;
	}
	return 0;
}

int s_video_fbdev_layout(s_video_fbdev_layout_t *l, int src_w, int src_h, int dev_w, int dev_h,
			 int rotate, int zoom)
{
	if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270) {
		return -1;
	}
	bool sideways = rotate == 90 || rotate == 270;
	int w = sideways ? src_h : src_w;
	int h = sideways ? src_w : src_h;
	int fits = dev_w / w < dev_h / h ? dev_w / w : dev_h / h;
	if (fits < 1) {
		return -1;
	}
	if (zoom <= 0 || zoom > fits) {
		zoom = fits;
	}
	l->src_w = src_w;
	l->src_h = src_h;
	l->dev_w = dev_w;
	l->dev_h = dev_h;
	l->rotate = rotate;
	l->zoom = zoom;
	l->x0 = (dev_w - w * zoom) / 2;
	l->y0 = (dev_h - h * zoom) / 2;
	return 0;
}

void s_video_fbdev_layout_to_device(const s_video_fbdev_layout_t *l, int x, int y, int *u, int *v)
{
	int a, b;
	switch (l->rotate) {
	case 90:
		a = l->src_h - 1 - y;
		b = x;
		break;
	case 180:
		a = l->src_w - 1 - x;
		b = l->src_h - 1 - y;
		break;
	case 270:
		a = y;
		b = l->src_w - 1 - x;
		break;
	default:
		a = x;
		b = y;
		break;
	}
	*u = l->x0 + a * l->zoom;
	*v = l->y0 + b * l->zoom;
}

int s_video_fbdev_layout_from_device(const s_video_fbdev_layout_t *l, int u, int v, int *x, int *y)
{
	bool sideways = l->rotate == 90 || l->rotate == 270;
	int w = sideways ? l->src_h : l->src_w;
	int h = sideways ? l->src_w : l->src_h;
	int du = u - l->x0;
	int dv = v - l->y0;
	// floor division, so points left of or above the picture stay outside
	int a = du >= 0 ? du / l->zoom : -1;
	int b = dv >= 0 ? dv / l->zoom : -1;
	int inside = a >= 0 && a < w && b >= 0 && b < h ? 0 : -1;
	a = a < 0 ? 0 : (a >= w ? w - 1 : a);
	b = b < 0 ? 0 : (b >= h ? h - 1 : b);
	switch (l->rotate) {
	case 90:
		*x = b;
		*y = l->src_h - 1 - a;
		break;
	case 180:
		*x = l->src_w - 1 - a;
		*y = l->src_h - 1 - b;
		break;
	case 270:
		*x = l->src_w - 1 - b;
		*y = a;
		break;
	default:
		*x = a;
		*y = b;
		break;
	}
	return inside;
}

s_rect_t s_video_fbdev_layout_rect(const s_video_fbdev_layout_t *l, const s_rect_t *r)
{
	int u0, v0, u1, v1;
	s_video_fbdev_layout_to_device(l, r->x, r->y, &u0, &v0);
	s_video_fbdev_layout_to_device(l, r->x + r->w - 1, r->y + r->h - 1, &u1, &v1);
	int left = u0 < u1 ? u0 : u1;
	int top = v0 < v1 ? v0 : v1;
	int right = (u0 > u1 ? u0 : u1) + l->zoom;
	int bottom = (v0 > v1 ? v0 : v1) + l->zoom;
	return {left, top, right - left, bottom - top};
}

void s_video_fbdev_converter_init(s_video_fbdev_converter_t *c, const s_video_fbdev_format_t *f)
{
	c->format = *f;
	for (uint32_t v = 0; v < 32; v++) {
		c->red[v] = to_memory(rescale(v, 5, f->red.length) << f->red.offset, f);
		c->blue[v] = to_memory(rescale(v, 5, f->blue.length) << f->blue.offset, f);
	}
	for (uint32_t v = 0; v < 64; v++) {
		c->green[v] = to_memory(rescale(v, 6, f->green.length) << f->green.offset, f);
	}
	// Every device bit copies one bit of the 5-6-5 pixel, so a pixel is the
	// sum of what its two bytes give: two small tables that stay in cache.
	for (uint32_t v = 0; v < 256; v++) {
		uint32_t hi = v << 8;
		c->high[v] = c->red[hi >> 11] | c->green[(hi >> 5) & 0x3F];
		c->low[v] = c->green[(v >> 5) & 0x3F] | c->blue[v & 0x1F];
	}
}

uint32_t s_video_fbdev_convert_pixel(const s_video_fbdev_converter_t *c, uint16_t p)
{
	return pixel(c, p);
}

void s_video_fbdev_convert(const s_video_fbdev_converter_t *c, const s_video_fbdev_layout_t *l,
			   const uint16_t *src, int src_pitch, uint8_t *dst, int dst_pitch,
			   const s_rect_t *r)
{
	if (r->w <= 0 || r->h <= 0) {
		return;
	}
	switch (c->format.bytes) {
	case 2:
		convert<2>(c, l, src, src_pitch, dst, dst_pitch, r);
		break;
	case 3:
		convert<3>(c, l, src, src_pitch, dst, dst_pitch, r);
		break;
	default:
		convert<4>(c, l, src, src_pitch, dst, dst_pitch, r);
		break;
	}
}

// The cursor shapes and their drawing. The cursor owns its opaque pixels in
// the matrix, so no client paints over it, and moving it is an ordinary
// recomposition of the area it spans.
#include "server/cursor.h"

#include <array>
#include <cstddef>
#include "lib/alloc.h"
#include "lib/draw.h"
#include "lib/pixel.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"

namespace
{

using bitmap_t = std::array<uint32_t, CURSOR_BITMAP_WORDS>;

// Shapes drawn as text: 'X' body, 'o' edge (mask only), '.' transparent.
template <size_t N> constexpr bitmap_t from_art(const char *const (&rows)[N])
{
	// The shapes are only evaluated at compile time, through the constexpr table bitmaps, so a
	// shape with too many rows stops the build here, and a throw below does the same for a row
	// that is too wide or holds an unknown character.
	static_assert(N <= CURSOR_SIZE, "cursor shapes are at most 32 rows");
	bitmap_t bitmap{};
	for (size_t r = 0; r < N; r++) {
		for (size_t c = 0; rows[r][c] != '\0'; c++) {
			// Tested before the shift below, because shifting a 32-bit value by 32 or more is
			// undefined.
			if (c >= CURSOR_SIZE) {
				throw "cursor shapes are at most 32 columns";
			}
			// Column 0 is the top bit. The row "oXo" gives body word 0x40000000 and mask word
			// 0xE0000000.
			uint32_t bit = 0x80000000u >> c;
			switch (rows[r][c]) {
			case 'X':
				// A body pixel goes into both halves, since the mask half alone decides which
				// pixels are opaque.
				bitmap[r] |= bit;
				bitmap[CURSOR_SIZE + r] |= bit;
				break;
			case 'o':
				bitmap[CURSOR_SIZE + r] |= bit;
				break;
			case '.':
				break;
			default:
				throw "unknown cursor pixel";
			}
		}
	}
	// Rows and columns the art does not reach stay 0 in both halves, so a small shape sits in the
	// top-left corner of a transparent 32 x 32 image.
	return bitmap;
}

// clang-format off
constexpr const char *art_wait[] = {
	"ooooooooooooooo",
	"oXXXXXXXXXXXXXo",
	"oXXXXXXXXXXXXXo",
	"ooXoooooooooXoo",
	".oXoooooooooXo.",
	".ooXoooooooXoo.",
	"..ooXXXXXXXoo..",
	"...oXXXXXXXo...",
	"...oXXXXXXXo...",
	"...ooXXXXXoo...",
	"....ooXXXoo....",
	".....oXXXo.....",
	".....oXXXo.....",
	"....ooXXXoo....",
	"...ooXoXoXoo...",
	"...oXooXooXo...",
	"...oXooXooXo...",
	"..ooXXXXXXXoo..",
	".ooXXXXXXXXXoo.",
	".oXXXXXXXXXXXo.",
	"ooXXXXXXXXXXXoo",
	"oXXXXXXXXXXXXXo",
	"oXXXXXXXXXXXXXo",
	"ooooooooooooooo",
};

// 19 x 19, with the hot spot (9, 9) on the crossing of the two bars. Adding or removing rows or
// columns at the top or left of a shape moves its hot spot, so the entry in hotspots has to change
// with it.
constexpr const char *art_cross[] = {
	"........ooo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"oooooooooXooooooooo",
	"oXXXXXXXXXXXXXXXXXo",
	"oooooooooXooooooooo",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........oXo........",
	"........ooo........",
};

constexpr const char *art_ibeam[] = {
	"ooooooooo",
	"oXXXoXXXo",
	"ooooXoooo",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"...oXo...",
	"ooooXoooo",
	"oXXXoXXXo",
	"ooooooooo",
};

constexpr const char *art_sizev[] = {
	"....ooo....",
	"...ooXoo...",
	"..ooXXXoo..",
	".ooXXXXXoo.",
	"ooXXXXXXXoo",
	"oXXXXXXXXXo",
	"ooooXXXoooo",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"ooooXXXoooo",
	"oXXXXXXXXXo",
	"ooXXXXXXXoo",
	".ooXXXXXoo.",
	"..ooXXXoo..",
	"...ooXoo...",
	"....ooo....",
};

constexpr const char *art_sizeh[] = {
	"....ooo.......ooo....",
	"...ooXo.......oXoo...",
	"..ooXXo.......oXXoo..",
	".ooXXXoooooooooXXXoo.",
	"ooXXXXXXXXXXXXXXXXXoo",
	"oXXXXXXXXXXXXXXXXXXXo",
	"ooXXXXXXXXXXXXXXXXXoo",
	".ooXXXoooooooooXXXoo.",
	"..ooXXo.......oXXoo..",
	"...ooXo.......oXoo...",
	"....ooo.......ooo....",
};

constexpr const char *art_sizeb[] = {
	".......oooooooo",
	".......oXXXXXXo",
	".......ooXXXXXo",
	"........ooXXXXo",
	".......ooXXXXXo",
	"......ooXXXoXXo",
	".....ooXXXoooXo",
	"ooo.ooXXXoo.ooo",
	"oXoooXXXoo.....",
	"oXXoXXXoo......",
	"oXXXXXoo.......",
	"oXXXXoo........",
	"oXXXXXoo.......",
	"oXXXXXXo.......",
	"oooooooo.......",
};

constexpr const char *art_sizef[] = {
	"oooooooo.......",
	"oXXXXXXo.......",
	"oXXXXXoo.......",
	"oXXXXoo........",
	"oXXXXXoo.......",
	"oXXoXXXoo......",
	"oXoooXXXoo.....",
	"ooo.ooXXXoo.ooo",
	".....ooXXXoooXo",
	"......ooXXXoXXo",
	".......ooXXXXXo",
	"........ooXXXXo",
	".......ooXXXXXo",
	".......oXXXXXXo",
	".......oooooooo",
};

constexpr const char *art_sizeall[] = {
	".........ooo.........",
	"........ooXoo........",
	".......ooXXXoo.......",
	"......ooXXXXXoo......",
	"......oXXXXXXXo......",
	"......ooooXoooo......",
	"...ooo...oXo...ooo...",
	"..ooXo...oXo...oXoo..",
	".ooXXo...oXo...oXXoo.",
	"ooXXXoooooXoooooXXXoo",
	"oXXXXXXXXXXXXXXXXXXXo",
	"ooXXXoooooXoooooXXXoo",
	".ooXXo...oXo...oXXoo.",
	"..ooXo...oXo...oXoo..",
	"...ooo...oXo...ooo...",
	"......ooooXoooo......",
	"......oXXXXXXXo......",
	"......ooXXXXXoo......",
	".......ooXXXoo.......",
	"........ooXoo........",
	".........ooo.........",
};

// The hot spot is (0, 0), an edge pixel. Edge pixels are opaque too, so the cursor owns the matrix
// pixel right under the pointer.
constexpr const char *art_arrow[] = {
	"o...........",
	"oo..........",
	"oXo.........",
	"oXXo........",
	"oXXXo.......",
	"oXXXXo......",
	"oXXXXXo.....",
	"oXXXXXXo....",
	"oXXXXXXXo...",
	"oXXXXXXXXo..",
	"oXXXXXXXXXo.",
	"oXXXXXXooooo",
	"oXXXoXXo....",
	"oXXooXXo....",
	"oXo..oXXo...",
	"oo...oXXo...",
	"o.....oXXo..",
	"......oXXo..",
	".......oXXo.",
	".......oXXo.",
	"........oo..",
};

constexpr const char *art_hand[] = {
	"....oooo...........",
	"...ooXXoo..........",
	"...oXooXo..........",
	"...oXooXo..........",
	"...oXooXo..........",
	"...oXooXooo........",
	"...oXooXXXoooo.....",
	"...oXooXooXXXooo...",
	"...oXooXooXooXXoo..",
	"ooooXooXooXooXoXoo.",
	"oXXoXooXooXooXooXoo",
	"oXoXXooooooooooooXo",
	"oXooXooooooooooooXo",
	"ooXoXooooooooooooXo",
	".oXooooooooooooooXo",
	".ooXoooooooooooooXo",
	"..oXoooooooooooooXo",
	"..ooXooooooooooooXo",
	"...oXoooooooooooXoo",
	"...ooXooooooooooXo.",
	"....oXooooooooooXo.",
	"....ooXooooooooXoo.",
	".....oXXXXXXXXXXo..",
	".....oooooooooooo..",
};

// The hot spot (10, 8) falls on the edge pixels between the two upright bars.
constexpr const char *art_splith[] = {
	"........oooooo........",
	"........oXooXo........",
	"........oXooXo........",
	"........oXooXo........",
	"...ooo..oXooXo..ooo...",
	"..ooXo..oXooXo..oXoo..",
	".ooXXo..oXooXo..oXXoo.",
	"ooXXXooooXooXooooXXXoo",
	"oXXXXXXXoXooXoXXXXXXXo",
	"ooXXXooooXooXooooXXXoo",
	".ooXXo..oXooXo..oXXoo.",
	"..ooXo..oXooXo..oXoo..",
	"...ooo..oXooXo..ooo...",
	"........oXooXo........",
	"........oXooXo........",
	"........oXooXo........",
	"........oXooXo........",
	"........oooooo........",
};

constexpr const char *art_splitv[] = {
	".......ooo.......",
	"......ooXoo......",
	".....ooXXXoo.....",
	"....ooXXXXXoo....",
	"...ooXXXXXXXoo...",
	"...oXXXXXXXXXo...",
	"...oooooXooooo...",
	".......oXo.......",
	"ooooooooooooooooo",
	"oXXXXXXXXXXXXXXXo",
	"ooooooooooooooooo",
	"oXXXXXXXXXXXXXXXo",
	"ooooooooooooooooo",
	".......oXo.......",
	".......oXo.......",
	".......oXo.......",
	"...oooooXooooo...",
	"...oXXXXXXXXXo...",
	"...ooXXXXXXXoo...",
	"....ooXXXXXoo....",
	".....ooXXXoo.....",
	"......ooXoo......",
	".......ooo.......",
};

constexpr const char *art_forbidden[] = {
	"........oooo........",
	".....ooooXXoooo.....",
	"...oooXXXXXXXXooo...",
	"..ooXXXXXooXXXXXoo..",
	"..oXXXooooooooXXXo..",
	".ooXXXXoo....ooXXoo.",
	".oXXoXXXoo....ooXXo.",
	".oXXooXXXoo....oXXo.",
	"ooXXoooXXXoo...oXXoo",
	"oXXoo.ooXXXoo..ooXXo",
	"oXXoo..ooXXXoo.ooXXo",
	"ooXXo...ooXXXoooXXoo",
	".oXXo....ooXXXooXXo.",
	".oXXoo....ooXXXoXXo.",
	".ooXXoo....ooXXXXoo.",
	"..oXXXooooooooXXXo..",
	"..ooXXXXXooXXXXXoo..",
	"...oooXXXXXXXXooo...",
	".....ooooXXoooo.....",
	"........oooo........",
};

// The hot spot (5, 0) is the middle of the top edge row, just above the tip.
constexpr const char *art_uparrow[] = {
	"....ooo....",
	"...ooXoo...",
	"..ooXXXoo..",
	".ooXXXXXoo.",
	"ooXXXXXXXoo",
	"oXXXXXXXXXo",
	"ooooXXXoooo",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...oXXXo...",
	"...ooooo...",
};

// clang-format on

constexpr bitmap_t bitmaps[CURSOR_COUNT] = {
    from_art(art_wait),	     from_art(art_cross),   from_art(art_ibeam),  from_art(art_sizev),
    from_art(art_sizeh),     from_art(art_sizeb),   from_art(art_sizef),  from_art(art_sizeall),
    from_art(art_arrow),     from_art(art_hand),    from_art(art_splith), from_art(art_splitv),
    from_art(art_forbidden), from_art(art_uparrow),
};

// Offset from the image's top-left corner to the pixel that has to lie on the pointer.
struct hotspot {
	int dx;
	int dy;
};

// Indexed by cursor code, so the entries must keep the order of the CURSOR_ constants, as those of
// bitmaps must.
constexpr hotspot hotspots[CURSOR_COUNT] = {
    {7, 12},  {9, 9}, {5, 9}, {5, 10}, {10, 5}, {7, 7}, {7, 7},
    {10, 10}, {0, 0}, {6, 0}, {10, 8}, {8, 10}, {9, 9}, {5, 0},
};

// The order in which a driver builds the images; the arrow, the default
// shape, comes second.
constexpr int build_order[CURSOR_COUNT] = {0, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13};

// Null until the server and its window exist; the callers then leave without drawing or building
// anything.
s_surface_t *screen(void)
{
	return (server != nullptr && server->window != nullptr) ? server->window->surface : nullptr;
}

// The part of (x, y, w, h) on the screen; 0 when nothing is left.
int clip_screen(const s_surface_t *s, s_rect_t *r)
{
	// An s_rect_t holds position and size, so this covers columns 0 to width - 1 and rows 0 to
	// height - 1.
	s_rect_t all = {0, 0, s->width, s->height};
	s_rect_t out;
	// A nonzero result means the two do not overlap; r is then left as the caller passed it.
	if (s_rect_intersect(r, &all, &out) != 0) {
		return 0;
	}
	*r = out;
	return 1;
}

} // namespace

void s_server_cursor_init(void)
{
	s_cursor_t *cur = &server->cursor;
	// The loop below drops the image pointers without freeing them, so running it on an enabled
	// cursor would leak the images.
	if (cur->enabled == 1) {
		return;
	}
	cur->x = 0;
	cur->y = 0;
	for (int i = 0; i < CURSOR_COUNT; i++) {
		cur->img[i].pixbuf = nullptr;
		cur->img[i].alpha = nullptr;
	}
	cur->enabled = 1;
}

void s_server_cursor_free(void)
{
	s_cursor_t *cur = &server->cursor;
	if (!cur->enabled) {
		return;
	}
	for (int i = 0; i < CURSOR_COUNT; i++) {
		s_free(cur->img[i].alpha);
		s_free(cur->img[i].pixbuf);
		// Cleared because current may still point at this slot: it refers to the slot, not to the
		// pixels, and put and draw test these pointers before using them.
		cur->img[i].alpha = nullptr;
		cur->img[i].pixbuf = nullptr;
	}
	cur->enabled = 0;
}

void s_server_cursor_select(int code)
{
	if (code >= 0 && code < CURSOR_COUNT) {
		// Only the pointer changes; nothing is redrawn until the cursor is next moved. An image
		// rebuilt later in the same slot is picked up without selecting it again.
		server->cursor.current = &server->cursor.img[code];
	}
}

void s_server_cursor_set_image(int code, int edge, int body, const uint32_t *bitmap)
{
	s_surface_t *s = screen();
	if (code < 0 || code >= CURSOR_COUNT || bitmap == nullptr || s == nullptr) {
		return;
	}
	s_image_t *img = &server->cursor.img[code];
	img->w = CURSOR_SIZE;
	img->h = CURSOR_SIZE;
	// Frees what the slot held, so a shape can be rebuilt at will. It also means that
	// s_server_cursor_init must have set the pointers before the first build.
	s_free(img->pixbuf);
	s_free(img->alpha);
	img->alpha = (uint8_t *)s_malloc(CURSOR_SIZE * CURSOR_SIZE);
	// Sized for the screen's pixel format at this moment. s_server_cursor_draw steps through the
	// image with the screen's current bytesperpixel, so the images have to be built again if that
	// changes.
	img->pixbuf = (uint8_t *)s_calloc(CURSOR_SIZE * CURSOR_SIZE, s->bytesperpixel);
	s_surface_t pix;
	// Wraps pixbuf as a surface so that s_pixel_set can write in the screen's format; the memory
	// still belongs to the image.
	s_surface_init(&pix, CURSOR_SIZE, CURSOR_SIZE, s->bitsperpixel, img->pixbuf);
	for (int r = 0; r < CURSOR_SIZE; r++) {
		for (int c = 0; c < CURSOR_SIZE; c++) {
			uint32_t bit = 0x80000000u >> c;
			int in_body = (bitmap[r] & bit) != 0;
			int in_mask = (bitmap[CURSOR_SIZE + r] & bit) != 0;
			// Opacity comes from the mask alone: a body bit without its mask bit would get a
			// colour but stay transparent.
			img->alpha[r * CURSOR_SIZE + c] = in_mask ? 1 : 0;
			// Body is tested first because body pixels are set in the mask too and would otherwise
			// be painted as edge.
			if (in_body) {
				s_pixel_set(&pix, c, r, body);
			} else if (in_mask) {
				s_pixel_set(&pix, c, r, edge);
			}
		}
	}
}

void s_server_cursor_move(int x, int y)
{
	s_cursor_t *cur = &server->cursor;
	s_surface_t *s = screen();
	if (!cur->enabled || cur->current == nullptr || s == nullptr) {
		return;
	}
	int w = cur->current->w;
	int h = cur->current->h;
	int ox = cur->x;
	int oy = cur->y;
	int ux = ox < x ? ox : x;
	int uy = oy < y ? oy : y;
	// The smallest rectangle holding the old and the new place. Moving a 32 x 32 image from (10,
	// 10) to (14, 7) gives x 10, y 7, width 14 + 32 - 10 = 36 and height 10 + 32 - 7 = 35.
	s_rect_t u = {ux, uy, (ox > x ? ox : x) + w - ux, (oy > y ? oy : y) + h - uy};
	if (!clip_screen(s, &u)) {
		return;
	}
	s_rect_t old = {ox, oy, w, h};
	// The old place is given up in the matrix while cur->x and cur->y still describe it. The new
	// position is stored before the redraw is requested, because put and draw take their place
	// from it.
	s_server_matrix_clear(&old);
	cur->x = x;
	cur->y = y;
	s_server_pri_set(SURFACE_REDRAW, &u);
}

// Has to run before s_server_cursor_draw in an update, which copies only the pixels claimed here.
// The window under the pointer is sampled first, since the claim would cover it with
// MATRIX_CURSOR. The result, cursor.under, is what a button press uses to choose the window to
// raise.
void s_server_cursor_put(void)
{
	s_cursor_t *cur = &server->cursor;
	s_surface_t *s = screen();
	if (!cur->enabled || s == nullptr) {
		return;
	}
	const s_mouse_t *mouse = server->window->event->mouse;
	if (mouse->x >= 0 && mouse->x < s->width && mouse->y >= 0 && mouse->y < s->height) {
		// The matrix is stored row by row: on a screen 1024 wide, pointer (5, 2) reads entry 2 *
		// 1024 + 5 = 2053.
		int b = s->matrix[(size_t)mouse->y * s->width + mouse->x];
		// A pixel the update did not rebuild still shows the cursor; the
		// window under it is the one sampled last time. One that no window
		// took is still unassigned here and becomes background later on.
		if (b == MATRIX_DIRTY) {
			cur->under = MATRIX_NONE;
		} else if (b != MATRIX_CURSOR) {
			cur->under = b;
		}
	} else {
		cur->under = MATRIX_NONE;
	}
	// Comes after the sampling, so that under stays current even when there is no image to show.
	if (cur->current == nullptr || cur->current->alpha == nullptr) {
		return;
	}
	s_rect_t all = {0, 0, s->width, s->height};
	// Left at its full size, unlike in s_server_cursor_draw, because alpha describes the whole 32
	// x 32 image; the screen's bounds are passed separately.
	s_rect_t r = {cur->x, cur->y, CURSOR_SIZE, CURSOR_SIZE};
	s_server_matrix_add_mask(MATRIX_CURSOR, &all, &r, cur->current->alpha);
	s_server_matrix_publish(&r);
}

void s_server_cursor_draw(void)
{
	s_cursor_t *cur = &server->cursor;
	s_surface_t *s = screen();
	// Testing pixbuf covers alpha as well, since the two are set and cleared together.
	if (!cur->enabled || s == nullptr || cur->current == nullptr ||
	    cur->current->pixbuf == nullptr || s->screen_buf == nullptr) {
		return;
	}
	s_rect_t r = {cur->x, cur->y, CURSOR_SIZE, CURSOR_SIZE};
	if (!clip_screen(s, &r)) {
		return;
	}
	// Clipped to the screen, the image block starts (xo, yo) into the image.
	int xo = r.x - cur->x;
	// With the cursor at (-5, -3), clipping leaves (0, 0, 27, 29), so xo is 5 and yo is 3, and
	// both pointers below start 3 * 32 + 5 = 101 pixels into the image.
	int yo = r.y - cur->y;
	const uint8_t *src =
	    cur->current->pixbuf + (size_t)(yo * CURSOR_SIZE + xo) * s->bytesperpixel;
	const uint8_t *mask = cur->current->alpha + yo * CURSOR_SIZE + xo;
	// The last argument stays CURSOR_SIZE even when r.w is smaller, because the rows of the image
	// are still 32 pixels apart.
	s_screen_box_put_masked(s, MATRIX_CURSOR, r.x, r.y, r.w, r.h, src, mask, CURSOR_SIZE);
}

// The 64 words are part of the constant table, so the caller must not free them.
// s_server_cursor_set_image ignores the null given for an unknown code.
const uint32_t *s_server_cursor_bitmap(int code)
{
	if (code < 0 || code >= CURSOR_COUNT) {
		return nullptr;
	}
	return bitmaps[code].data();
}

void s_server_cursor_hotspot(int code, int *dx, int *dy)
{
	hotspot h = {0, 0};
	if (code >= 0 && code < CURSOR_COUNT) {
		h = hotspots[code];
	}
	*dx = h.dx;
	*dy = h.dy;
}

// Needs the server's window with its event and mouse in place. It can be called again: init then
// does nothing and each image is replaced.
void s_server_cursor_setup(void)
{
	s_server_cursor_init();
	for (int code : build_order) {
		// Edge white, body black, in every pixel format.
		s_server_cursor_set_image(code, 0xFFFFFF, 0, s_server_cursor_bitmap(code));
	}
	// A shape has to be current before the move below, which returns early without one.
	s_server_mouse_set_cursor(CURSOR_ARROW);
	const s_mouse_t *mouse = server->window->event->mouse;
	// The pointer position serves as the corner without a correction, because the arrow's hot spot
	// is (0, 0).
	s_server_cursor_move(mouse->x, mouse->y);
}

void s_server_cursor_pointer_draw(void)
{
	const s_mouse_t *mouse = server->window->event->mouse;
	int dx;
	int dy;
	s_server_cursor_hotspot(mouse->cursor, &dx, &dy);
	// With the cross at pointer (100, 50) the corner goes to (91, 41). Near the left or top edge
	// it may be negative, which the drawing clips.
	s_server_cursor_move(mouse->x - dx, mouse->y - dy);
}

void s_server_cursor_pointer_set(int cursor)
{
	// Stored before the redraw, because s_server_cursor_pointer_draw looks up the hot spot by this
	// code, while the image comes from the selection on the next line. Both must name the same
	// shape for it to sit right on the pointer.
	server->window->event->mouse->cursor = cursor;
	s_server_cursor_select(cursor);
	s_server_mouse_draw();
}

// Window forms: geometry from the theme's image sizes, the compose walk,
// drawing through the matrix and title rendering.
#include "server/form.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/font.h"
#include "lib/pixel.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/window.h"

namespace
{

int valid_id(int id)
{
	return id >= 0 && id < S_SERVER_CLIENTS_MAX;
}

s_surface_t *screen(void)
{
	return server->window->surface;
}

// Before the first theme load every image is empty: no form to walk.
int theme_ready(void)
{
	return server->theme.form_img[0][FORM_MENU_BACK].w > 0 &&
	       server->theme.form_img[1][FORM_MENU_BACK].w > 0;
}

} // namespace

int s_server_form_state(int id)
{
	int top = s_server_pos_id(0);
	if (top < 0 || !valid_id(id)) {
		return 0;
	}
	if (top == id) {
		return 1;
	}
	return (server->client[top].type & WINDOW_TEMP) && s_server_window_owns(id, top);
}

void s_server_form_extents(int state, int *left, int *top, int *right, int *bottom)
{
	const s_image_t *img = server->theme.form_img[state ? 1 : 0];
	*left = img[FORM_LEFT].w;
	*top = img[FORM_MENU_BACK].h;
	*right = img[FORM_RIGHT].w;
	*bottom = img[FORM_BOTTOM].h;
}

namespace
{

s_rect_t rect(int x, int y, int w, int h)
{
	return s_rect_t{x, y, w, h};
}

// The window rectangle around buf, the form's images on every side; a window
// below the theme's minimum size grows its buf to it.
void place_window(s_server_client_t *c, const s_theme_t *t, const s_image_t *I)
{
	s_rect_t &win = c->win;
	win.x = c->buf.x - I[FORM_LEFT].w;
	win.y = c->buf.y - I[FORM_MENU_BACK].h;
	win.w = c->buf.w + I[FORM_LEFT].w + I[FORM_RIGHT].w;
	win.h = c->buf.h + I[FORM_MENU_BACK].h + I[FORM_BOTTOM].h;
	if (win.w < t->form_min_w) {
		c->buf.w += t->form_min_w - win.w;
		win.w = t->form_min_w;
	}
	if (win.h < t->form_min_h) {
		c->buf.h += t->form_min_h - win.h;
		win.h = t->form_min_h;
	}
}

// The title bar from left to right: its left end, the menu button's back,
// the text between its two caps (as wide as the title unless the theme
// stretches it), the fill up to the buttons and the right end.
void place_title(s_server_client_t *c, const s_theme_t *t, int s, const s_image_t *I,
		 const s_image_t *B)
{
	s_rect_t *p = c->part;
	const s_rect_t &win = c->win;
	int right = B[THEME_BUTTON_HIDE].w + B[THEME_BUTTON_CLOSE].w +
		    (c->resizeable == 1 ? B[THEME_BUTTON_MAXIMIZE].w : 0);
	int x_end = win.x + win.w;
	p[FORM_TITLE_LEFT] = rect(win.x, win.y, I[FORM_TITLE_LEFT].w, I[FORM_TITLE_LEFT].h);
	p[FORM_MENU_BACK] =
	    rect(win.x + I[FORM_TITLE_LEFT].w, win.y, B[THEME_BUTTON_MENU].w, I[FORM_MENU_BACK].h);
	p[FORM_TITLE_PRE] = rect(p[FORM_MENU_BACK].x + B[THEME_BUTTON_MENU].w, win.y,
				 I[FORM_TITLE_PRE].w, I[FORM_TITLE_PRE].h);

	int room = win.w - I[FORM_TITLE_LEFT].w - I[FORM_TITLE_RIGHT].w - B[THEME_BUTTON_MENU].w -
		   I[FORM_TITLE_PRE].w - I[FORM_TITLE_POST].w - right;
	int text_w = room;
	if (t->title_stretch == 0 && room >= c->title_img[s].w) {
		text_w = c->title_img[s].w;
	}
	p[FORM_TITLE_TEXT] =
	    rect(p[FORM_TITLE_PRE].x + I[FORM_TITLE_PRE].w, win.y, text_w, I[FORM_TITLE_TEXT].h);

	int post_x = t->title_stretch == 0
			 ? p[FORM_TITLE_TEXT].x + p[FORM_TITLE_TEXT].w
			 : x_end - I[FORM_TITLE_POST].w - right - I[FORM_TITLE_RIGHT].w;
	p[FORM_TITLE_POST] = rect(post_x, win.y, I[FORM_TITLE_POST].w, I[FORM_TITLE_POST].h);

	int fill_x = win.w < t->title_min_w ? p[FORM_TITLE_PRE].x : post_x + I[FORM_TITLE_POST].w;
	p[FORM_TITLE_FILL] =
	    rect(fill_x, win.y, (x_end - I[FORM_TITLE_RIGHT].w) - fill_x, I[FORM_TITLE_FILL].h);
	p[FORM_TITLE_RIGHT] = rect(x_end - I[FORM_TITLE_RIGHT].w, win.y, I[FORM_TITLE_RIGHT].w,
				   I[FORM_TITLE_RIGHT].h);
}

// The sides below the title bar and the bottom with its corners.
void place_borders(s_server_client_t *c, const s_image_t *I)
{
	s_rect_t *p = c->part;
	const s_rect_t &win = c->win;
	int x_end = win.x + win.w;
	p[FORM_LEFT] = rect(win.x, win.y + I[FORM_TITLE_LEFT].h, I[FORM_LEFT].w,
			    win.h - I[FORM_TITLE_LEFT].h - I[FORM_BOTTOM_LEFT].h);
	p[FORM_RIGHT] =
	    rect(x_end - I[FORM_RIGHT].w, win.y + I[FORM_TITLE_RIGHT].h, I[FORM_RIGHT].w,
		 win.h - I[FORM_TITLE_RIGHT].h - I[FORM_BOTTOM_RIGHT].h);
	p[FORM_BOTTOM_LEFT] = rect(win.x, win.y + win.h - I[FORM_BOTTOM_LEFT].h,
				   I[FORM_BOTTOM_LEFT].w, I[FORM_BOTTOM_LEFT].h);
	p[FORM_BOTTOM] =
	    rect(win.x + I[FORM_BOTTOM_LEFT].w, win.y + win.h - I[FORM_BOTTOM].h,
		 win.w - I[FORM_BOTTOM_LEFT].w - I[FORM_BOTTOM_RIGHT].w, I[FORM_BOTTOM].h);
	p[FORM_BOTTOM_RIGHT] =
	    rect(x_end - I[FORM_BOTTOM_RIGHT].w, win.y + win.h - I[FORM_BOTTOM_RIGHT].h,
		 I[FORM_BOTTOM_RIGHT].w, I[FORM_BOTTOM_RIGHT].h);
}

// The buttons: close at the title's right end, maximize before it (placed
// even when hidden), hide before whichever is shown, the menu at the left.
void place_buttons(s_server_client_t *c, const s_image_t *I, const s_image_t *B)
{
	s_rect_t *p = c->part;
	const s_rect_t &win = c->win;
	int x_end = win.x + win.w;
	p[FORM_BUTTON_CLOSE] = rect(x_end - I[FORM_TITLE_RIGHT].w - B[THEME_BUTTON_CLOSE].w, win.y,
				    B[THEME_BUTTON_CLOSE].w, B[THEME_BUTTON_CLOSE].h);
	p[FORM_BUTTON_MAXIMIZE] = rect(p[FORM_BUTTON_CLOSE].x - B[THEME_BUTTON_MAXIMIZE].w, win.y,
				       B[THEME_BUTTON_MAXIMIZE].w, B[THEME_BUTTON_MAXIMIZE].h);
	int hide_x = c->resizeable == 1 ? p[FORM_BUTTON_MAXIMIZE].x - B[THEME_BUTTON_HIDE].w
					: p[FORM_BUTTON_CLOSE].x - B[THEME_BUTTON_HIDE].w;
	p[FORM_BUTTON_HIDE] = rect(hide_x, win.y, B[THEME_BUTTON_HIDE].w, B[THEME_BUTTON_HIDE].h);
	p[FORM_BUTTON_MENU] = rect(win.x + I[FORM_TITLE_LEFT].w, win.y, B[THEME_BUTTON_MENU].w,
				   B[THEME_BUTTON_MENU].h);
}

} // namespace

int s_server_form_geometry(int id)
{
	if (!valid_id(id) || s_server_id_pos(id) < 0) {
		return 0;
	}
	s_server_client_t *c = &server->client[id];
	if (c->type & WINDOW_NOFORM) {
		return 0;
	}
	const s_theme_t *t = &server->theme;
	int s = s_server_form_state(id);
	const s_image_t *I = t->form_img[s];
	const s_image_t *B = t->button_img[s];
	place_window(c, t, I);
	place_title(c, t, s, I, B);
	place_borders(c, I);
	place_buttons(c, I, B);
	return 0;
}

namespace
{

// Every strip holds enough tiles for this many pixels: a run across a
// screen is a few pieces, not one per tile.
const int STRIP_PIXELS = 256;

// The tiled images and their axis: across, or else down.
const struct {
	int index;
	bool across;
} tiled[] = {{FORM_MENU_BACK, true}, {FORM_TITLE_TEXT, true}, {FORM_TITLE_FILL, true},
	     {FORM_BOTTOM, true},    {FORM_LEFT, false},      {FORM_RIGHT, false}};

// The tile repeated along the axis into out; nothing for an empty tile.
void strip_make(const s_image_t *tile, bool across, s_image_t *out)
{
	if (tile->pixbuf == nullptr || tile->alpha == nullptr || tile->w <= 0 || tile->h <= 0) {
		return;
	}
	const size_t bpp = (size_t)screen()->bytesperpixel;
	const int t = across ? tile->w : tile->h;
	const int n = std::max(1, (STRIP_PIXELS + t - 1) / t);
	out->w = across ? tile->w * n : tile->w;
	out->h = across ? tile->h : tile->h * n;
	const size_t w = (size_t)out->w, tw = (size_t)tile->w;
	out->pixbuf = (uint8_t *)s_malloc(w * (size_t)out->h * bpp);
	out->alpha = (uint8_t *)s_malloc(w * (size_t)out->h);
	for (int y = 0; y < out->h; y++) {
		const size_t from = (size_t)(y % tile->h) * tw;
		for (size_t x = 0; x < w; x += tw) {
			memcpy(out->pixbuf + ((size_t)y * w + x) * bpp, tile->pixbuf + from * bpp,
			       tw * bpp);
			memcpy(out->alpha + (size_t)y * w + x, tile->alpha + from, tw);
		}
	}
}

// One piece of a form walk: an image with its top-left corner on the
// screen, and the part of it that is put (a run of a strip is clipped to
// the run).
struct walk_piece {
	s_rect_t clip;
	int x, y;
	s_image_t *img;
};

struct walk {
	const s_rect_t *clip;
	int state; // 0 or 1: the images of that form state
	std::vector<walk_piece> *out;

	void put(const s_rect_t &c, int x, int y, s_image_t *img) const
	{
		out->push_back({c, x, y, img});
	}
	// Pieces that miss the clip are left out: the walk runs over the screen.
	void at(int x, int y, s_image_t *img) const
	{
		s_rect_t where = {x, y, img->w, img->h}, c;
		if (s_rect_intersect(&where, clip, &c) == 0) {
			put(c, x, y, img);
		}
	}
	// Tiles 0..n-1 of image index from (x, y) on, along x or y; only those
	// that can meet the clip. The tiles do not overlap, so each run of as
	// many as the strip holds is one piece of the strip, clipped to the run.
	void run(int x, int y, bool across, int index, int n) const
	{
		s_image_t *img = &server->theme.form_img[state][index];
		s_image_t *s = &server->theme.form_strip[state][index];
		const int t = across ? img->w : img->h;
		int lo, hi;
		if (across) {
			tile_range(x, t, n, clip->x, clip->w, &lo, &hi);
		} else {
			tile_range(y, t, n, clip->y, clip->h, &lo, &hi);
		}
		const int per = s->pixbuf == nullptr ? 1 : (across ? s->w : s->h) / t;
		for (int k = lo; k <= hi; k += per) {
			const int tiles = std::min(per, hi - k + 1);
			const int px = across ? x + k * t : x;
			const int py = across ? y : y + k * t;
			if (per == 1) {
				at(px, py, img);
				continue;
			}
			s_rect_t span = {px, py, across ? tiles * t : img->w,
					 across ? img->h : tiles * t};
			s_rect_t c;
			if (s_rect_intersect(&span, clip, &c) == 0) {
				put(c, px, py, s);
			}
		}
	}
	// Tiles from the start, then one tile that ends flush with the next
	// part when the length is not a multiple; drawn last, it lies over
	// the end of the tile before it.
	void across(const s_rect_t &part, int index, int next_x) const
	{
		s_image_t *img = &server->theme.form_img[state][index];
		run(part.x, part.y, true, index, part.w / img->w);
		if (part.w > 0 && part.w % img->w != 0) {
			at(next_x - img->w, part.y, img);
		}
	}
	void down(const s_rect_t &part, int index, int next_y) const
	{
		s_image_t *img = &server->theme.form_img[state][index];
		run(part.x, part.y, false, index, part.h / img->h);
		if (part.h > 0 && part.h % img->h != 0) {
			at(part.x, next_y - img->h, img);
		}
	}
	// Tiles k (0..n-1) at start + k * t that overlap [from, from + len).
	static void tile_range(int start, int t, int n, int from, int len, int *lo, int *hi)
	{
		*lo = floor_div(from - start - t, t) + 1;
		*hi = floor_div(from + len - start - 1, t);
		if (*lo < 0) {
			*lo = 0;
		}
		if (*hi > n - 1) {
			*hi = n - 1;
		}
	}
	static int floor_div(int a, int b)
	{
		int q = a / b;
		return (a % b != 0 && a < 0) ? q - 1 : q;
	}
};

// The pieces of the form of window c in state s that lie on the screen, in
// the order they are put.
void walk_make(const s_server_client_t *c, int s, std::vector<walk_piece> *out)
{
	s_image_t *I = server->theme.form_img[s];
	const s_rect_t *p = c->part;
	const s_rect_t all = {0, 0, screen()->width, screen()->height};
	const walk w{&all, s, out};

	out->clear();
	w.at(p[FORM_TITLE_LEFT].x, p[FORM_TITLE_LEFT].y, &I[FORM_TITLE_LEFT]);
	// As many tiles as it takes to reach the end of the part, the last
	// one in full.
	const int menu_t = I[FORM_MENU_BACK].w;
	w.run(p[FORM_MENU_BACK].x, p[FORM_MENU_BACK].y, true, FORM_MENU_BACK,
	      p[FORM_MENU_BACK].w > 0 ? (p[FORM_MENU_BACK].w + menu_t - 1) / menu_t : 0);
	if (c->win.w >= server->theme.title_min_w) {
		w.at(p[FORM_TITLE_PRE].x, p[FORM_TITLE_PRE].y, &I[FORM_TITLE_PRE]);
		w.across(p[FORM_TITLE_TEXT], FORM_TITLE_TEXT, p[FORM_TITLE_POST].x);
		w.at(p[FORM_TITLE_POST].x, p[FORM_TITLE_POST].y, &I[FORM_TITLE_POST]);
	}
	w.across(p[FORM_TITLE_FILL], FORM_TITLE_FILL, p[FORM_TITLE_RIGHT].x);
	w.at(p[FORM_TITLE_RIGHT].x, p[FORM_TITLE_RIGHT].y, &I[FORM_TITLE_RIGHT]);
	w.down(p[FORM_LEFT], FORM_LEFT, p[FORM_BOTTOM_LEFT].y);
	w.down(p[FORM_RIGHT], FORM_RIGHT, p[FORM_BOTTOM_RIGHT].y);
	w.at(p[FORM_BOTTOM_LEFT].x, p[FORM_BOTTOM_LEFT].y, &I[FORM_BOTTOM_LEFT]);
	w.across(p[FORM_BOTTOM], FORM_BOTTOM, p[FORM_BOTTOM_RIGHT].x);
	w.at(p[FORM_BOTTOM_RIGHT].x, p[FORM_BOTTOM_RIGHT].y, &I[FORM_BOTTOM_RIGHT]);
}

// What a walk was made from: it stays good while these are the same.
struct walk_key {
	int load;
	int width, height;
	s_rect_t win;
	s_rect_t part[S_SERVER_FORM_PARTS];
};

struct form_walk {
	bool made = false;
	walk_key key;
	std::vector<walk_piece> pieces;
};

} // namespace

// A window's title bar as its form draw leaves it, in the screen's pixel
// format, with a mask of the pixels the draw puts: one row of the bar is then
// one put, not one per image that the bar is made of.
struct form_band {
	bool made = false;
	walk_key key;
	int resizeable, bpp, title; // title: the window's title count when made
	s_rect_t r;		    // the bar on the screen
	std::vector<uint8_t> pixels, mask;
	std::vector<uint8_t> walked; // the pixels the walk alone puts, for the matrix
};

struct s_form_walks_s {
	form_walk walk[S_SERVER_CLIENTS_MAX][THEME_FORM_STATES];
	form_band band[S_SERVER_CLIENTS_MAX][THEME_FORM_STATES];
	int title[S_SERVER_CLIENTS_MAX]; // counts the renderings of each title
};

namespace
{

walk_key walk_key_of(const s_server_client_t *c)
{
	walk_key key;
	memset(&key, 0, sizeof(key));
	key.load = server->theme.load;
	key.width = screen()->width;
	key.height = screen()->height;
	key.win = c->win;
	memcpy(key.part, c->part, sizeof(key.part));
	return key;
}

// A window's form is walked once per change of its parts, not once per
// piece of every update that meets it.
// The theme's kept walks and title bars, made when first asked for.
s_form_walks_s *walks(void)
{
	s_theme_t *t = &server->theme;
	if (t->walks == nullptr) {
		t->walks = new s_form_walks_s;
	}
	return t->walks;
}

const std::vector<walk_piece> &walk_get(int id, int s)
{
	const s_server_client_t *c = &server->client[id];
	walk_key key = walk_key_of(c);
	form_walk &w = walks()->walk[id][s];
	if (!w.made || memcmp(&w.key, &key, sizeof(key)) != 0) {
		walk_make(c, s, &w.pieces);
		w.key = key;
		w.made = true;
	}
	return w.pieces;
}

} // namespace

void s_server_form_strips(void)
{
	s_theme_t *t = &server->theme;
	for (int s = 0; s < THEME_FORM_STATES; s++) {
		for (const auto &k : tiled) {
			strip_make(&t->form_img[s][k.index], k.across, &t->form_strip[s][k.index]);
		}
	}
}

void s_server_form_compose(int state, int id, int value, const s_rect_t *clip,
			   s_server_form_piece_t piece)
{
	if (!valid_id(id) || !theme_ready()) {
		return;
	}
	// The pieces lie on the screen; most miss the clip.
	const int64_t x1 = (int64_t)clip->x + clip->w, y1 = (int64_t)clip->y + clip->h;
	for (const walk_piece &p : walk_get(id, state ? 1 : 0)) {
		const s_rect_t &r = p.clip;
		if (r.x >= x1 || r.y >= y1 || r.x + r.w <= clip->x || r.y + r.h <= clip->y) {
			continue;
		}
		s_rect_t c;
		if (s_rect_intersect(&r, clip, &c) == 0) {
			piece(value, &c, p.x, p.y, p.img);
		}
	}
}

void s_server_form_walks_free(void)
{
	delete server->theme.walks;
	server->theme.walks = nullptr;
}

void s_server_form_put_image(int value, const s_rect_t *clip, int x, int y, const s_image_t *img)
{
	s_surface_t *s = screen();
	if (img->pixbuf == nullptr || img->alpha == nullptr || s->screen_buf == nullptr) {
		return;
	}
	s_rect_t all = {0, 0, s->width, s->height};
	s_rect_t where = {x, y, img->w, img->h};
	s_rect_t a, r;
	if (s_rect_intersect(&where, clip, &a) != 0 || s_rect_intersect(&a, &all, &r) != 0) {
		return;
	}
	size_t start = (size_t)(r.y - y) * (size_t)img->w + (size_t)(r.x - x);
	s_screen_box_put_masked(s, value, r.x, r.y, r.w, r.h,
				img->pixbuf + start * (size_t)s->bytesperpixel, img->alpha + start,
				img->w);
}

namespace
{

void draw_piece(int value, const s_rect_t *clip, int x, int y, s_image_t *img)
{
	s_server_form_put_image(value, clip, x, y, img);
}

void matrix_piece(int value, const s_rect_t *clip, int x, int y, s_image_t *image)
{
	s_rect_t r = {x, y, image->w, image->h};
	s_server_matrix_add_mask(value, clip, &r, image->alpha);
}

void matrix_piece_dirty(int value, const s_rect_t *clip, int x, int y, s_image_t *image)
{
	s_rect_t r = {x, y, image->w, image->h};
	s_server_matrix_add_mask_dirty(value, clip, &r, image->alpha);
}

// A shown window with a form, and the part of rect it covers.
int form_clip(int id, const s_rect_t *rect, s_rect_t *clip)
{
	if (!valid_id(id) || !theme_ready()) {
		return -1;
	}
	// The cheap tests first: every update calls this for every window.
	const s_server_client_t *c = &server->client[id];
	if ((c->type & WINDOW_NOFORM) || s_rect_intersect(rect, &c->win, clip) != 0 ||
	    s_server_id_pos(id) < 0) {
		return -1;
	}
	return 0;
}

} // namespace

void s_server_form_matrix(int id, const s_rect_t *rect)
{
	s_rect_t clip;
	if (form_clip(id, rect, &clip) == 0) {
		s_server_form_compose(s_server_form_state(id), id, id, &clip, matrix_piece);
	}
}

namespace
{

bool image_opaque(const s_image_t *img)
{
	if (img->alpha == nullptr || img->w <= 0 || img->h <= 0) {
		return false;
	}
	for (int i = 0; i < img->w * img->h; i++) {
		if (img->alpha[i] == 0) {
			return false;
		}
	}
	return true;
}

// Whether the form of state s is opaque but for its four corner images,
// with the corners at least as large as the borders beside them (what the
// bands of s_server_form_opaque rely on). Worked out once per theme load.
bool edges_opaque(int s)
{
	static const s_server_t *for_server = nullptr;
	static int for_load = -1;
	static bool opaque[2];
	const s_theme_t *t = &server->theme;
	if (for_server != server || for_load != t->load) {
		for (int k = 0; k < 2; k++) {
			const s_image_t *I = t->form_img[k];
			bool ok = true;
			for (int i : {1, 2, 3, 4, 5, 7, 8, 10}) {
				ok = ok && image_opaque(&I[i]);
			}
			ok = ok && I[FORM_BOTTOM_LEFT].w >= I[FORM_LEFT].w &&
			     I[FORM_BOTTOM_RIGHT].w >= I[FORM_RIGHT].w &&
			     I[FORM_BOTTOM_LEFT].h >= I[FORM_BOTTOM].h &&
			     I[FORM_BOTTOM_RIGHT].h >= I[FORM_BOTTOM].h;
			opaque[k] = ok;
		}
		for_server = server;
		for_load = t->load;
	}
	return opaque[s ? 1 : 0];
}

} // namespace

int s_server_form_opaque(int id, s_rect_t *out)
{
	if (!valid_id(id)) {
		return 0;
	}
	const s_server_client_t *c = &server->client[id];
	int n = 0;
	out[n++] = c->buf;
	if ((c->type & WINDOW_NOFORM) || !theme_ready() || s_server_id_pos(id) < 0) {
		return n;
	}
	int s = s_server_form_state(id);
	if (!edges_opaque(s)) {
		return n;
	}
	const s_image_t *I = server->theme.form_img[s];
	const s_rect_t &w = c->win;
	int top = std::max(I[FORM_TITLE_LEFT].h, I[FORM_TITLE_RIGHT].h);
	int bottom = std::max(I[FORM_BOTTOM_LEFT].h, I[FORM_BOTTOM_RIGHT].h);
	int bar = std::min({I[FORM_MENU_BACK].h, I[FORM_TITLE_PRE].h, I[FORM_TITLE_TEXT].h,
			    I[FORM_TITLE_POST].h, I[FORM_TITLE_FILL].h});
	// The side borders with the drawable area between them, the title bar
	// between its ends, the bottom border with the drawable area above it
	// between the bottom corners.
	if (I[FORM_MENU_BACK].h <= top) {
		out[n++] = {w.x, w.y + top, w.w, w.h - top - bottom};
	}
	if (c->part[FORM_TITLE_TEXT].w >= 0 && c->part[FORM_TITLE_FILL].w >= 0) {
		out[n++] = {w.x + I[FORM_TITLE_LEFT].w, w.y,
			    w.w - I[FORM_TITLE_LEFT].w - I[FORM_TITLE_RIGHT].w, bar};
	}
	if (w.h - bottom >= I[FORM_MENU_BACK].h) {
		out[n++] = {w.x + I[FORM_BOTTOM_LEFT].w, w.y + w.h - bottom,
			    w.w - I[FORM_BOTTOM_LEFT].w - I[FORM_BOTTOM_RIGHT].w, bottom};
	}
	return n;
}

namespace
{

// Everything a form draw puts, in order, each image through put within c.
void draw_sequence(int id, int s, const s_rect_t &c, s_server_form_piece_t put)
{
	s_theme_t *t = &server->theme;
	s_server_client_t *cl = &server->client[id];
	s_server_form_compose(s, id, id, &c, put);

	const s_rect_t *p = cl->part;
	s_image_t *B = t->button_img[s];
	put(id, &c, p[FORM_BUTTON_MENU].x, p[FORM_BUTTON_MENU].y, &B[THEME_BUTTON_MENU]);
	put(id, &c, p[FORM_BUTTON_HIDE].x, p[FORM_BUTTON_HIDE].y, &B[THEME_BUTTON_HIDE]);
	put(id, &c, p[FORM_BUTTON_CLOSE].x, p[FORM_BUTTON_CLOSE].y, &B[THEME_BUTTON_CLOSE]);
	if (cl->resizeable == 1) {
		put(id, &c, p[FORM_BUTTON_MAXIMIZE].x, p[FORM_BUTTON_MAXIMIZE].y,
		    &B[THEME_BUTTON_MAXIMIZE]);
	}

	if (cl->win.w > t->title_min_w) {
		const s_image_t *T = &t->form_img[s][FORM_TITLE_TEXT];
		const s_rect_t &text = p[FORM_TITLE_TEXT];
		s_rect_t area = {text.x, text.y, text.w, T->bbox.h};
		s_rect_t tc;
		if (s_rect_intersect(&c, &area, &tc) == 0) {
			int y = text.y + t->title_yoff[s] - cl->title_top[s] +
				(T->bbox.h - cl->title_height[s]) / 2;
			put(id, &tc, text.x, y, &cl->title_img[s]);
		}
	}
}

// The band a draw_sequence into a band writes to; the server draws on one
// thread.
thread_local form_band *band_target = nullptr;

// Calls f(from, to) for every pixel of img (its corner at x, y) within clip
// and the band whose alpha is set: from indexes the image, to the band.
template <typename F>
void band_cells(const form_band &b, const s_rect_t *clip, int x, int y, const s_image_t *img,
		const F &f)
{
	s_rect_t where = {x, y, img->w, img->h};
	s_rect_t a, r;
	if (img->alpha == nullptr || s_rect_intersect(&where, clip, &a) != 0 ||
	    s_rect_intersect(&a, &b.r, &r) != 0) {
		return;
	}
	for (int row = r.y; row < r.y + r.h; row++) {
		const size_t from = (size_t)(row - y) * (size_t)img->w + (size_t)(r.x - x);
		const size_t to = (size_t)(row - b.r.y) * (size_t)b.r.w + (size_t)(r.x - b.r.x);
		for (int i = 0; i < r.w; i++) {
			if (img->alpha[from + i] != 0) {
				f(from + i, to + i);
			}
		}
	}
}

// The pixels a walk piece puts into the matrix, into the band's walked.
void band_walked(int, const s_rect_t *clip, int x, int y, s_image_t *img)
{
	form_band &b = *band_target;
	band_cells(b, clip, x, y, img, [&](size_t, size_t to) { b.walked[to] = 1; });
}

// What s_server_form_put_image puts on the screen, into the band instead,
// without the matrix.
void band_piece(int, const s_rect_t *clip, int x, int y, s_image_t *img)
{
	form_band &b = *band_target;
	if (img->pixbuf == nullptr) {
		return;
	}
	const size_t bpp = (size_t)b.bpp;
	band_cells(b, clip, x, y, img, [&](size_t from, size_t to) {
		memcpy(&b.pixels[to * bpp], img->pixbuf + from * bpp, bpp);
		b.mask[to] = 1;
	});
}

// The title bar of window id in state s: the rows above its drawable area,
// on the screen. Made again when anything it is drawn from changed.
const form_band &band_get(int id, int s)
{
	s_theme_t *t = &server->theme;
	const s_server_client_t *c = &server->client[id];
	form_band &b = walks()->band[id][s];
	walk_key key = walk_key_of(c);
	const int bpp = screen()->bytesperpixel;
	const int title = t->walks->title[id];
	if (b.made && memcmp(&b.key, &key, sizeof(key)) == 0 && b.resizeable == c->resizeable &&
	    b.bpp == bpp && b.title == title) {
		return b;
	}
	b.made = true;
	b.key = key;
	b.resizeable = c->resizeable;
	b.bpp = bpp;
	b.title = title;
	const int top = std::clamp(t->form_img[s][FORM_MENU_BACK].h, 0, std::max(c->win.h, 0));
	s_rect_t bar = {c->win.x, c->win.y, c->win.w, top};
	s_rect_t all = {0, 0, screen()->width, screen()->height};
	if (s_rect_intersect(&bar, &all, &b.r) != 0) {
		b.r = {0, 0, 0, 0};
	}
	b.pixels.assign((size_t)b.r.w * (size_t)b.r.h * (size_t)bpp, 0);
	b.mask.assign((size_t)b.r.w * (size_t)b.r.h, 0);
	b.walked.assign((size_t)b.r.w * (size_t)b.r.h, 0);
	if (b.r.w > 0) {
		band_target = &b;
		draw_sequence(id, s, b.r, band_piece);
		s_server_form_compose(s, id, id, &b.r, band_walked);
		band_target = nullptr;
	}
	return b;
}

// The rows of c below the band; c lies within the window on the screen, and
// the band spans the window's width there from its top row on.
void below_band(const form_band &b, s_rect_t &c)
{
	const int below = b.r.y + b.r.h;
	if (b.r.h > 0 && c.y < below) {
		c.h = c.y + c.h - below;
		c.y = below;
	}
}

} // namespace

void s_server_form_draw(int id, const s_rect_t *rect)
{
	s_rect_t part, c;
	// Only what lies on the screen: a client may make its window far
	// larger than the screen, and the frame is walked tile by tile.
	s_surface_t *scr = screen();
	s_rect_t all = {0, 0, scr->width, scr->height};
	if (form_clip(id, rect, &part) != 0 || s_rect_intersect(&part, &all, &c) != 0 ||
	    scr->screen_buf == nullptr) {
		return;
	}
	int s = s_server_form_state(id);
	// The title bar from the band, the rows below it piece by piece. The
	// band spans the window's width on the screen, so what is left of c
	// is the rows below it.
	const form_band &b = band_get(id, s);
	s_rect_t in_bar;
	if (s_rect_intersect(&c, &b.r, &in_bar) == 0) {
		const size_t at =
		    (size_t)(in_bar.y - b.r.y) * (size_t)b.r.w + (size_t)(in_bar.x - b.r.x);
		s_screen_box_put_masked(scr, id, in_bar.x, in_bar.y, in_bar.w, in_bar.h,
					b.pixels.data() + at * (size_t)b.bpp, b.mask.data() + at,
					b.r.w);
		below_band(b, c);
	}
	if (c.h > 0 && c.w > 0) {
		draw_sequence(id, s, c, draw_piece);
	}
}

void s_server_form_matrix_dirty(int id, const s_rect_t *rect)
{
	s_rect_t clip, all = {0, 0, screen()->width, screen()->height}, c;
	if (form_clip(id, rect, &clip) != 0 || s_rect_intersect(&clip, &all, &c) != 0) {
		return;
	}
	// The title bar at once from the band, the rows below it piece by piece.
	int s = s_server_form_state(id);
	const form_band &b = band_get(id, s);
	s_rect_t in_bar;
	if (s_rect_intersect(&c, &b.r, &in_bar) == 0) {
		s_server_matrix_add_mask_dirty(id, &in_bar, &b.r, b.walked.data());
		below_band(b, c);
	}
	if (c.h > 0 && c.w > 0) {
		s_server_form_compose(s, id, id, &c, matrix_piece_dirty);
	}
}

namespace
{

// A buffer surface in the screen's pixel format.
void buffer_surface(s_surface_t *out, int w, int h, uint8_t *buf)
{
	const s_surface_t *scr = screen();
	memset(out, 0, sizeof(*out));
	s_surface_init(out, w, h, scr->bitsperpixel, buf);
}

} // namespace

namespace
{

// The title bar under a text of w x h pixels, from row yo of the tile T:
// tiles from the right end leftwards, the last one flush with the left.
void title_backdrop(s_surface_t *surface, const s_image_t *T, int yo, int w, int h)
{
	int rows = h < T->h - yo ? h : T->h - yo;
	if (rows <= 0) {
		return;
	}
	for (int k = w / T->w - 1; k >= 0; k--) {
		s_box_put_part(surface, k * T->w, 0, T->w, rows, T->w, T->h, T->pixbuf, 0, yo);
	}
	if (w % T->w != 0) {
		s_box_put_part(surface, w - T->w, 0, T->w, rows, T->w, T->h, T->pixbuf, 0, yo);
	}
}

// The title image of form state s: the text in the state's font over the
// title bar, in the screen's pixel format, with the text's coverage as alpha.
void title_render_state(s_server_client_t *c, int s, s_font_t *f, const char *title)
{
	const s_image_t *T = &server->theme.form_img[s][FORM_TITLE_TEXT];
	s_font_set_str(f, title);
	s_font_get_glyph(f);
	s_image_t *g = f->img;
	s_image_make_alpha(g);
	s_image_get_bbox(g);
	int w = g->w;
	int h = g->h;

	uint8_t *buf =
	    (uint8_t *)s_calloc((size_t)(w * h) * (size_t)screen()->bytesperpixel + 1, 1);
	s_surface_t surface;
	buffer_surface(&surface, w, h, buf);

	// The bar from the row of the tile that the text will sit on when drawn.
	int yo = server->theme.title_yoff[s] - g->bbox.y + (T->bbox.h - g->bbox.h) / 2;
	title_backdrop(&surface, T, yo < 0 ? 0 : yo, w, h);
	s_box_put_rgba(&surface, 0, 0, w, h, g->rgba);

	s_image_t *img = &c->title_img[s];
	s_free(img->pixbuf);
	s_free(img->alpha);
	img->pixbuf = buf;
	img->alpha = (uint8_t *)s_malloc((size_t)(w * h) + 1);
	memcpy(img->alpha, g->alpha, (size_t)(w * h));
	img->w = w;
	img->h = h;
	c->title_top[s] = g->bbox.y;
	c->title_height[s] = g->bbox.h;

	s_image_uninit(f->img);
	s_image_init(&f->img);
}

} // namespace

int s_server_title_render(int id, const char *title)
{
	if (!valid_id(id) || title == nullptr || !theme_ready()) {
		return 0;
	}
	s_server_client_t *c = &server->client[id];
	if (c->type & WINDOW_NOFORM) {
		return 0;
	}
	// The images already hold this text in this theme's fonts: a refresh
	// of the screen does not render every title again.
	if (c->title_drawn != nullptr && c->title_theme == server->theme.load &&
	    strcmp(c->title_drawn, title) == 0) {
		return 0;
	}
	for (int s = 0; s < THEME_FORM_STATES; s++) {
		if (server->theme.font[s] != nullptr) {
			title_render_state(c, s, server->theme.font[s], title);
		}
	}
	if (server->theme.walks != nullptr) {
		server->theme.walks->title[id]++;
	}
	char *text = s_strdup(title);
	s_free(c->title_drawn);
	c->title_drawn = text;
	c->title_theme = server->theme.load;
	return 0;
}

// Random window sets and random operations on them, with forms, layers and
// popups: after every operation the matrix and the screen equal those of a
// reference painter that composes the whole screen from scratch, pixel by
// pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/list.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"
#include "server/window.h"
#include "tests/support/server_record.h"

namespace
{

bool inside(const s_rect_t &r, int x, int y)
{
	return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// What the client of id would have drawn in its drawable area.
uint16_t client_pixel(int id)
{
	return (uint16_t)(0xF000 | id);
}

// One window's form as the reference sees it: per pixel of win, whether a
// form image piece is opaque there (that is what enters the matrix) and the
// colour the form draw leaves (pieces, then buttons, then the title).
struct FormPicture {
	s_rect_t win{};
	std::vector<uint8_t> opaque;
	std::vector<uint16_t> colour;

	void put(const s_image_t *img, int x0, int y0, const s_rect_t &clip, bool enters_matrix)
	{
		if (img->pixbuf == nullptr || img->alpha == nullptr) {
			return;
		}
		const uint16_t *px = (const uint16_t *)img->pixbuf;
		for (int y = 0; y < img->h; y++) {
			for (int x = 0; x < img->w; x++) {
				int sx = x0 + x, sy = y0 + y;
				if (img->alpha[y * img->w + x] == 0 || !inside(clip, sx, sy)) {
					continue;
				}
				size_t i = (size_t)(sy - win.y) * win.w + (sx - win.x);
				colour[i] = px[y * img->w + x];
				if (enters_matrix) {
					opaque[i] = 1;
				}
			}
		}
	}
};

// The form image pieces where the theme tiles them, worked out here from the
// parts alone: single images at their part; tiled parts from their start,
// with a last tile that ends flush with the next part; the menu back in whole
// tiles. The server's walk puts runs of tiles as strips through clips; this
// is what it has to match.
struct Piece {
	int x, y;
	const s_image_t *img;
};

std::vector<Piece> reference_pieces(const s_server_client_t &c, const s_image_t *I)
{
	const s_rect_t *p = c.part;
	std::vector<Piece> out;
	auto one = [&](int i) { out.push_back({p[i].x, p[i].y, &I[i]}); };
	auto across = [&](int i, int next_x) {
		const int t = I[i].w;
		for (int x = 0; x + t <= p[i].w; x += t) {
			out.push_back({p[i].x + x, p[i].y, &I[i]});
		}
		if (p[i].w > 0 && p[i].w % t != 0) {
			out.push_back({next_x - t, p[i].y, &I[i]});
		}
	};
	auto down = [&](int i, int next_y) {
		const int t = I[i].h;
		for (int y = 0; y + t <= p[i].h; y += t) {
			out.push_back({p[i].x, p[i].y + y, &I[i]});
		}
		if (p[i].h > 0 && p[i].h % t != 0) {
			out.push_back({p[i].x, next_y - t, &I[i]});
		}
	};
	one(FORM_TITLE_LEFT);
	for (int x = 0; x < p[FORM_MENU_BACK].w; x += I[FORM_MENU_BACK].w) {
		out.push_back({p[FORM_MENU_BACK].x + x, p[FORM_MENU_BACK].y, &I[FORM_MENU_BACK]});
	}
	if (c.win.w >= server->theme.title_min_w) {
		one(FORM_TITLE_PRE);
		across(FORM_TITLE_TEXT, p[FORM_TITLE_POST].x);
		one(FORM_TITLE_POST);
	}
	across(FORM_TITLE_FILL, p[FORM_TITLE_RIGHT].x);
	one(FORM_TITLE_RIGHT);
	down(FORM_LEFT, p[FORM_BOTTOM_LEFT].y);
	down(FORM_RIGHT, p[FORM_BOTTOM_RIGHT].y);
	one(FORM_BOTTOM_LEFT);
	across(FORM_BOTTOM, p[FORM_BOTTOM_RIGHT].x);
	one(FORM_BOTTOM_RIGHT);
	return out;
}

FormPicture form_picture(int id)
{
	const s_server_client_t &c = server->client[id];
	const s_theme_t &t = server->theme;
	FormPicture f;
	f.win = c.win;
	f.opaque.assign((size_t)std::max(0, c.win.w) * std::max(0, c.win.h), 0);
	f.colour.assign(f.opaque.size(), 0);
	int s = s_server_form_state(id);
	if (t.form_img[s][FORM_MENU_BACK].w > 0) {
		for (const Piece &p : reference_pieces(c, t.form_img[s])) {
			f.put(p.img, p.x, p.y, c.win, true);
		}
	}
	const s_rect_t *p = c.part;
	const s_image_t *B = t.button_img[s];
	f.put(&B[3], p[FORM_BUTTON_MENU].x, p[FORM_BUTTON_MENU].y, c.win, false);
	f.put(&B[2], p[FORM_BUTTON_HIDE].x, p[FORM_BUTTON_HIDE].y, c.win, false);
	f.put(&B[0], p[FORM_BUTTON_CLOSE].x, p[FORM_BUTTON_CLOSE].y, c.win, false);
	if (c.resizeable == 1) {
		f.put(&B[1], p[FORM_BUTTON_MAXIMIZE].x, p[FORM_BUTTON_MAXIMIZE].y, c.win, false);
	}
	if (c.win.w > t.title_min_w) {
		const s_image_t *T = &t.form_img[s][FORM_TITLE_TEXT];
		const s_rect_t &text = p[FORM_TITLE_TEXT];
		s_rect_t area = {text.x, text.y, text.w, T->bbox.h}, clip;
		if (s_rect_intersect(&area, &c.win, &clip) == 0) {
			int y = text.y + t.title_yoff[s] - c.title_top[s] +
				(T->bbox.h - c.title_height[s]) / 2;
			f.put(&c.title_img[s], text.x, y, clip, false);
		}
	}
	return f;
}

// Windows in painter's order: layers below, normal, above, each from the
// bottom of the stacking order up.
std::vector<int> painter_order()
{
	std::vector<int> out;
	for (int layer = -1; layer <= 1; layer++) {
		for (int pos = S_SERVER_CLIENTS_MAX - 1; pos >= 0; pos--) {
			int id = server->pri[pos];
			if (id >= 0 && server->client[id].always_on_top == layer) {
				out.push_back(id);
			}
		}
	}
	return out;
}

std::string dump()
{
	std::string out = "\n";
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
		int id = server->pri[pos];
		const s_server_client_t &c = server->client[id];
		char line[200];
		snprintf(line, sizeof(line),
			 "pos %d id %d type %x pid %d layer %d state %d win %d,%d %dx%d\n", pos, id,
			 c.type, c.pid, c.always_on_top, s_server_form_state(id), c.win.x, c.win.y,
			 c.win.w, c.win.h);
		out += line;
	}
	return out;
}

// A seed and a screen size: the wide and the tall screens hold windows whose
// tiled parts are longer than one of the server's strips.
struct Case {
	unsigned seed;
	int width, height;
};

void PrintTo(const Case &c, std::ostream *os)
{
	*os << "seed " << c.seed << ", " << c.width << " x " << c.height;
}

class ComposeProperty : public ::testing::TestWithParam<Case>
{
      protected:
	static void SetUpTestSuite()
	{
		// The title fonts are found from the build's tests folder.
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
	}
	void TearDown() override
	{
		s_server_theme_free();
	}

	// Checks the matrix and every pixel against the reference; then paints
	// the drawable areas as their clients would after their exposes.
	void check(int step, const char *op)
	{
		const int W = rec.width(), H = rec.height();
		std::vector<int> owner((size_t)W * H, MATRIX_NONE);
		std::vector<FormPicture> forms(S_SERVER_CLIENTS_MAX);
		for (int id : painter_order()) {
			const s_server_client_t &c = server->client[id];
			if (!(c.type & WINDOW_NOFORM)) {
				forms[id] = form_picture(id);
			}
			const FormPicture &f = forms[id];
			for (int y = 0; y < H; y++) {
				for (int x = 0; x < W; x++) {
					bool form = !f.opaque.empty() && inside(f.win, x, y) &&
						    f.opaque[(size_t)(y - f.win.y) * f.win.w +
							     (x - f.win.x)];
					if (form || inside(c.buf, x, y)) {
						owner[(size_t)y * W + x] = id;
					}
				}
			}
		}
		ASSERT_EQ(s_server_matrix_dirty(), 0) << "step " << step << " " << op;
		// what clients draw through, chunks included, says the same
		ASSERT_EQ(s_server_matrix_unpublished(), 0) << "step " << step << " " << op;
		for (int y = 0; y < H; y++) {
			for (int x = 0; x < W; x++) {
				int o = owner[(size_t)y * W + x];
				ASSERT_EQ(rec.matrix(x, y), o)
				    << "step " << step << " " << op << " at " << x << "," << y;
				uint16_t want;
				if (o == MATRIX_NONE) {
					want = 0;
				} else if (inside(server->client[o].buf, x, y)) {
					want = client_pixel(o);
				} else {
					const FormPicture &f = forms[o];
					want = f.colour[(size_t)(y - f.win.y) * f.win.w +
							(x - f.win.x)];
				}
				// A drawable area is only checked after its client drew it.
				if (o != MATRIX_NONE && inside(server->client[o].buf, x, y)) {
					continue;
				}
				ASSERT_EQ(rec.pixel(x, y), want)
				    << "step " << step << " " << op << " at " << x << "," << y
				    << " owner " << o << dump();
			}
		}
		for (int y = 0; y < H; y++) {
			for (int x = 0; x < W; x++) {
				int o = owner[(size_t)y * W + x];
				if (o != MATRIX_NONE && inside(server->client[o].buf, x, y)) {
					rec.set_pixel(x, y, client_pixel(o));
				}
			}
		}
	}

	ServerRecord rec{GetParam().width, GetParam().height};
};

const int kWindows = 14;

TEST_P(ComposeProperty, EveryOperationLeavesTheReferencePicture)
{
	s_server_theme_load(nullptr);
	std::mt19937 rng(GetParam().seed);
	auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
	const int W = rec.width(), H = rec.height();
	auto random_rect = [&]() {
		return s_rect_t{pick(-40, W - 10), pick(-30, H - 10), pick(1, W * 2 / 3),
				pick(1, H * 2 / 3)};
	};
	const char *titles[] = {"A", "Window", "A much longer title than fits in here",
				"Quilm Windowing System"};
	// A new window: framed or not, a popup of a random parent now and then.
	auto create = [&](int id) {
		int kind = pick(0, 9);
		int type = kind < 5   ? WINDOW_MAIN
			   : kind < 8 ? WINDOW_MAIN | WINDOW_NOFORM
				      : WINDOW_TEMP | WINDOW_NOFORM;
		rec.slot(id, type, random_rect());
		server->client[id].soc = -1;
		s_server_client_t &c = server->client[id];
		c.pid = (type & WINDOW_TEMP) ? pick(0, kWindows - 1) : -1;
		if (c.pid == id) {
			c.pid = -1;
		}
		c.always_on_top = pick(0, 5) == 0 ? pick(-1, 1) : 0;
		c.resizeable = pick(0, 3) != 0;
		// REQ_NEW: the whole window from the requested place and size
		s_server_window_new_geometry(id);
		s_free(c.title);
		c.title = s_strdup(titles[pick(0, 3)]);
		s_server_title_render(id, c.title);
	};
	int windows = pick(3, kWindows);
	for (int id = 0; id < windows; id++) {
		create(id);
		s_server_pri_set(SURFACE_FOCUS, id);
	}
	ASSERT_NO_FATAL_FAILURE(check(-1, "start"));
	for (int step = 0; step < 250; step++) {
		int id = pick(0, windows - 1);
		s_server_client_t &c = server->client[id];
		const char *op = "";
		switch (pick(0, 9)) {
		case 0:
		case 1:
		case 2:
			op = "raise";
			s_server_pri_set(SURFACE_FOCUS, id);
			break;
		case 3:
			op = "hide";
			s_server_window_hide(id);
			break;
		case 4: {
			op = "geometry";
			s_rect_t r = random_rect();
			if (pick(0, 1)) {
				// a small move, as a drag makes
				r = c.win;
				r.x += pick(-12, 12);
				r.y += pick(-12, 12);
			}
			s_server_window_set_geometry(id, &r);
			break;
		}
		case 5:
			op = "layer";
			c.always_on_top = pick(-1, 1);
			s_server_pri_set(SURFACE_FOCUS, id);
			break;
		case 6:
			op = "close";
			if (s_server_id_pos(id) >= 0) {
				s_server_window_close(id);
				create(id);
			}
			break;
		case 7: {
			op = "title";
			s_free(c.title);
			c.title = s_strdup(titles[pick(0, 3)]);
			s_server_title_render(id, c.title);
			if (s_server_id_pos(id) >= 0) {
				s_server_form_geometry(id);
				s_list_t list;
				s_list_init(&list);
				s_rect_difference(&c.win, &c.buf, &list);
				while (list.count > 0) {
					s_rect_t *r = (s_rect_t *)s_list_get(&list, 0);
					s_list_remove(&list, 0);
					s_server_pri_set(SURFACE_REDRAW, r);
					s_free(r);
				}
			}
			break;
		}
		case 8: {
			op = "redraw";
			s_rect_t r = random_rect();
			s_server_pri_set(SURFACE_REDRAW, &r);
			break;
		}
		default: {
			op = "refresh";
			s_rect_t all = {0, 0, rec.width(), rec.height()};
			s_server_pri_set(SURFACE_REFRESH, &all);
			break;
		}
		}
		ASSERT_NO_FATAL_FAILURE(check(step, op));
	}
}

INSTANTIATE_TEST_SUITE_P(Seeds, ComposeProperty,
			 ::testing::Values(Case{1, 240, 180}, Case{7, 240, 180}, Case{42, 240, 180},
					   Case{2024, 240, 180}, Case{99991, 240, 180},
					   Case{3, 640, 120}, Case{5, 160, 400}),
			 [](const ::testing::TestParamInfo<Case> &info) {
				 const Case &c = info.param;
				 return "seed" + std::to_string(c.seed) + "_" +
					std::to_string(c.width) + "x" + std::to_string(c.height);
			 });

} // namespace

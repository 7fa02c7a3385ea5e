// Form geometry, the compose walk with its tiling, and form drawing through
// the matrix, on a server record set up directly with the built-in theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "server/form.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"
#include "server/window.h"
#include "tests/support/server_harness.h"
#include "tests/support/server_record.h"

namespace
{

// A piece of the walk and the pixels it can put: its image ∩ its clip.
struct Piece {
	int x, y;
	const s_image_t *img;
	s_rect_t r;
};
std::vector<Piece> pieces;

void record_piece(int, const s_rect_t *clip, int x, int y, s_image_t *img)
{
	s_rect_t where = {x, y, img->w, img->h}, r;
	if (s_rect_intersect(&where, clip, &r) == 0) {
		pieces.push_back({x, y, img, r});
	}
}

class Forms : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
	}

	void TearDown() override
	{
		s_server_theme_free();
	}

	// A shown main window with buf and title, composed with the theme.
	int window(int id, const s_rect_t &buf, const char *title, int resizeable = 1)
	{
		rec.slot(id, WINDOW_MAIN, buf);
		server->client[id].resizeable = resizeable;
		s_free(server->client[id].title);
		server->client[id].title = s_strdup(title);
		if (server->theme.form_img[1][1].w == 0) {
			s_server_theme_load(nullptr);
		}
		s_server_pri_set(SURFACE_FOCUS, id);
		// The form reaches out of buf only now: compose everything afresh.
		rec.refresh();
		return id;
	}

	s_server_client_t &c(int id)
	{
		return server->client[id];
	}

	const s_image_t *form_img(int i)
	{
		return &server->theme.form_img[1][i];
	}

	std::vector<Piece> walk(int id)
	{
		pieces.clear();
		s_rect_t all = {0, 0, rec.width(), rec.height()};
		s_server_form_compose(s_server_form_state(id), id, id, &all, record_piece);
		return pieces;
	}

	const s_image_t *strip(int i)
	{
		return &server->theme.form_strip[1][i];
	}

	// Pieces of part image i: the image itself or its strip.
	std::vector<Piece> of(const std::vector<Piece> &ps, int i)
	{
		std::vector<Piece> out;
		for (const Piece &p : ps) {
			if (p.img == form_img(i) || p.img == strip(i)) {
				out.push_back(p);
			}
		}
		return out;
	}

	// Pixels that only anti-aliased text makes: near black.
	int dark_pixels(const s_rect_t &r)
	{
		int n = 0;
		for (int y = r.y; y < r.y + r.h; y++) {
			for (int x = r.x; x < r.x + r.w; x++) {
				uint16_t p = rec.pixel(x, y);
				n += (p >> 11) < 8 && ((p >> 5) & 0x3f) < 16 && (p & 0x1f) < 8;
			}
		}
		return n;
	}

	ServerRecord rec;
};

TEST_F(Forms, WindowIsItsDrawableAreaWidenedByTheBorders)
{
	int id = window(3, {50, 40, 100, 80}, "Frame");
	EXPECT_EQ(c(id).win, (s_rect_t{47, 19, 106, 104}));
	EXPECT_EQ(c(id).buf, (s_rect_t{50, 40, 100, 80}));
	for (int state = 0; state < 2; state++) {
		int l, t, r, b;
		s_server_form_extents(state, &l, &t, &r, &b);
		EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{3, 21, 3, 3}));
	}
}

TEST_F(Forms, SmallWindowGrowsToTheMinimumForm)
{
	int id = window(2, {10, 30, 10, 2}, "Tiny");
	EXPECT_EQ(c(id).win, (s_rect_t{7, 9, 75, 27}));
	EXPECT_EQ(c(id).buf, (s_rect_t{10, 30, 69, 3}));
}

TEST_F(Forms, PartsOfTheBuiltInTheme)
{
	int id = window(1, {23, 41, 194, 100}, "Parts");
	const s_rect_t *p = c(id).part;
	// win = (20, 20, 200, 124)
	EXPECT_EQ(p[FORM_TITLE_LEFT], (s_rect_t{20, 20, 5, 21}));
	EXPECT_EQ(p[FORM_MENU_BACK], (s_rect_t{25, 20, 14, 21}));
	EXPECT_EQ(p[FORM_TITLE_PRE], (s_rect_t{39, 20, 2, 21}));
	EXPECT_EQ(p[FORM_TITLE_TEXT].x, 41);
	EXPECT_EQ(p[FORM_TITLE_TEXT].w, c(id).title_img[1].w);
	EXPECT_EQ(p[FORM_TITLE_POST].x, 41 + c(id).title_img[1].w);
	EXPECT_EQ(p[FORM_TITLE_FILL].x, p[FORM_TITLE_POST].x + 2);
	EXPECT_EQ(p[FORM_TITLE_FILL].x + p[FORM_TITLE_FILL].w, 215);
	EXPECT_EQ(p[FORM_TITLE_RIGHT], (s_rect_t{215, 20, 5, 21}));
	EXPECT_EQ(p[FORM_LEFT], (s_rect_t{20, 41, 3, 98}));
	EXPECT_EQ(p[FORM_RIGHT], (s_rect_t{217, 41, 3, 98}));
	EXPECT_EQ(p[FORM_BOTTOM_LEFT], (s_rect_t{20, 139, 5, 5}));
	EXPECT_EQ(p[FORM_BOTTOM], (s_rect_t{25, 141, 190, 3}));
	EXPECT_EQ(p[FORM_BOTTOM_RIGHT], (s_rect_t{215, 139, 5, 5}));
	EXPECT_EQ(p[FORM_BUTTON_CLOSE], (s_rect_t{198, 20, 17, 21}));
	EXPECT_EQ(p[FORM_BUTTON_MAXIMIZE], (s_rect_t{181, 20, 17, 21}));
	EXPECT_EQ(p[FORM_BUTTON_HIDE], (s_rect_t{164, 20, 17, 21}));
	EXPECT_EQ(p[FORM_BUTTON_MENU], (s_rect_t{25, 20, 14, 21}));
}

// The title area by window width: below the threshold it is not composed,
// at it the pieces are but the text is not, above it both.
struct TitleCase {
	int win_w;
	bool pieces;
	bool text;
};

class TitleWidth : public Forms, public ::testing::WithParamInterface<TitleCase>
{
};

TEST_P(TitleWidth, TitleAreaAndText)
{
	const TitleCase &t = GetParam();
	int id = window(4, {33, 51, t.win_w - 6, 60}, "Hello title text");
	ASSERT_EQ(c(id).win.w, t.win_w);
	auto ps = walk(id);
	EXPECT_EQ(of(ps, FORM_TITLE_PRE).size(), t.pieces ? 1u : 0u);
	EXPECT_EQ(of(ps, FORM_TITLE_POST).size(), t.pieces ? 1u : 0u);
	EXPECT_EQ(!of(ps, FORM_TITLE_TEXT).empty(), t.pieces);
	if (!t.pieces) {
		// The filler runs from after the menu button to the right end.
		EXPECT_EQ(c(id).part[FORM_TITLE_FILL].x, 30 + 5 + 14);
		EXPECT_EQ(c(id).part[FORM_TITLE_FILL].w, t.win_w - 5 - 14 - 5);
	}
	// Between the menu button and the hide button, rows of the text.
	const s_rect_t *p = c(id).part;
	s_rect_t between = {p[FORM_MENU_BACK].x + 14, 30 + 3,
			    p[FORM_BUTTON_HIDE].x - (p[FORM_MENU_BACK].x + 14), 15};
	EXPECT_EQ(dark_pixels(between) > 0, t.text);
}

INSTANTIATE_TEST_SUITE_P(Widths, TitleWidth,
			 ::testing::Values(TitleCase{75, false, false}, TitleCase{80, false, false},
					   TitleCase{81, true, false}, TitleCase{82, true, true},
					   TitleCase{160, true, true}));

TEST_F(Forms, LongTitleFillsTheRoomAndShortOneLeavesFiller)
{
	int id = window(5, {23, 41, 94, 60}, "A title much longer than the room it gets");
	const s_rect_t *p = c(id).part;
	int room = c(id).win.w - 5 - 5 - 14 - 2 - 2 - 51;
	EXPECT_EQ(p[FORM_TITLE_TEXT].w, room);
	EXPECT_EQ(p[FORM_TITLE_FILL].x, p[FORM_BUTTON_HIDE].x);

	int other = window(6, {23, 141, 194, 60}, "Short");
	p = c(other).part;
	EXPECT_LT(p[FORM_TITLE_TEXT].w, 60);
	EXPECT_EQ(p[FORM_TITLE_TEXT].w, c(other).title_img[1].w);
	EXPECT_LT(p[FORM_TITLE_FILL].x, p[FORM_BUTTON_HIDE].x);
}

TEST_F(Forms, StretchedTitleTakesTheWholeRoom)
{
	int id = window(5, {23, 41, 194, 60}, "Short");
	server->theme.title_stretch = 1;
	s_server_form_geometry(id);
	const s_rect_t *p = c(id).part;
	const s_rect_t &win = c(id).win;
	EXPECT_EQ(p[FORM_TITLE_TEXT].w, win.w - 5 - 5 - 14 - 2 - 2 - 51);
	EXPECT_EQ(p[FORM_TITLE_POST].x, win.x + win.w - 2 - 51 - 5);
	EXPECT_EQ(p[FORM_TITLE_FILL].x, p[FORM_BUTTON_HIDE].x);
}

TEST_F(Forms, FixedSizeMovesTheHideButtonAndWidensTheTitleRoom)
{
	int id = window(7, {23, 41, 120, 60}, "A title much longer than the room it gets");
	s_rect_t hide = c(id).part[FORM_BUTTON_HIDE];
	s_rect_t text = c(id).part[FORM_TITLE_TEXT];
	c(id).resizeable = 0;
	s_server_form_geometry(id);
	EXPECT_EQ(c(id).part[FORM_BUTTON_HIDE].x, hide.x + 17);
	EXPECT_EQ(c(id).part[FORM_TITLE_TEXT].w, text.w + 17);
	// The maximise part is still computed, but no button is drawn there.
	EXPECT_EQ(c(id).part[FORM_BUTTON_MAXIMIZE].x, hide.x + 17);
}

// Tiled parts are covered without gaps and the last tile ends where the
// next part begins, whatever the length; also where a run of tiles is longer
// than one strip.
TEST_F(Forms, TilesEndFlushWithTheNextPart)
{
	for (int w : {120, 121, 122, 123, 290, 291}) {
		int id = window(8, {23, 41, w - 6, 60}, "Tiles");
		const s_rect_t *p = c(id).part;
		auto ps = walk(id);
		struct Tiled {
			int part;
			int next_x;
		} tiled[] = {{FORM_TITLE_TEXT, p[FORM_TITLE_POST].x},
			     {FORM_TITLE_FILL, p[FORM_TITLE_RIGHT].x},
			     {FORM_BOTTOM, p[FORM_BOTTOM_RIGHT].x}};
		for (const Tiled &t : tiled) {
			const s_rect_t &r = p[t.part];
			std::vector<int> covered(r.w, 0);
			int last_end = 0;
			for (const Piece &pc : of(ps, t.part)) {
				EXPECT_GE(pc.r.x, r.x);
				EXPECT_LE(pc.r.x + pc.r.w, r.x + r.w);
				EXPECT_EQ(pc.r.y, r.y);
				EXPECT_EQ(pc.r.h, form_img(t.part)->h);
				for (int x = pc.r.x; x < pc.r.x + pc.r.w && x - r.x < r.w; x++) {
					covered[x - r.x] = 1;
				}
				last_end = std::max(last_end, pc.r.x + pc.r.w);
			}
			for (int x = 0; x < r.w; x++) {
				EXPECT_EQ(covered[x], 1) << "gap at " << r.x + x << " width " << w;
			}
			EXPECT_EQ(last_end, t.next_x) << "part " << t.part << " width " << w;
		}
		// The side borders are covered row by row down to the corners,
		// each row once.
		for (int part : {FORM_LEFT, FORM_RIGHT}) {
			const s_rect_t &r = p[part];
			std::vector<int> rows(r.h, 0);
			for (const Piece &pc : of(ps, part)) {
				EXPECT_EQ(pc.r.x, r.x);
				EXPECT_EQ(pc.r.w, r.w);
				for (int y = pc.r.y; y < pc.r.y + pc.r.h; y++) {
					ASSERT_TRUE(y >= r.y && y < r.y + r.h) << "row " << y;
					rows[y - r.y]++;
				}
			}
			for (int y = 0; y < r.h; y++) {
				EXPECT_EQ(rows[y], 1) << "part " << part << " row " << r.y + y;
			}
		}
	}
}

// The matrix and the drawing take the same pieces: the form draws exactly the
// pixels the matrix gives its window, transparent corners included.
TEST_F(Forms, DrawingCoversExactlyTheFormPixelsOfTheMatrix)
{
	window(9, {60, 60, 100, 70}, "Below");
	int id = window(10, {100, 90, 120, 60}, "Above");
	const uint16_t sentinel = 0x1234;
	for (auto &px : rec.framebuffer) {
		px = sentinel;
	}
	rec.updates();
	for (int other : {9, 10}) {
		s_server_form_draw(other, &c(other).win);
	}
	EXPECT_TRUE(rec.updates().empty()) << "form drawing pushes nothing";

	auto in_form = [&](int w, int x, int y) {
		const s_rect_t &win = c(w).win;
		const s_rect_t &buf = c(w).buf;
		bool in_win = x >= win.x && y >= win.y && x < win.x + win.w && y < win.y + win.h;
		bool in_buf = x >= buf.x && y >= buf.y && x < buf.x + buf.w && y < buf.y + buf.h;
		return in_win && !in_buf;
	};
	int owned = 0;
	int wrong = 0;
	for (int y = 0; y < rec.height(); y++) {
		for (int x = 0; x < rec.width(); x++) {
			int m = rec.matrix(x, y);
			bool expected = (m == 9 || m == 10) && in_form(m, x, y);
			bool drawn = rec.pixel(x, y) != sentinel;
			owned += expected;
			wrong += expected != drawn;
		}
	}
	EXPECT_GT(owned, 2 * (106 + 126) * 3);
	EXPECT_EQ(wrong, 0);
	// The rounded top corners stay with what lies below.
	EXPECT_NE(rec.matrix(c(id).win.x, c(id).win.y), id);
	EXPECT_NE(rec.matrix(c(id).win.x + c(id).win.w - 1, c(id).win.y), id);
	EXPECT_EQ(rec.matrix(c(id).win.x + 10, c(id).win.y), id);
}

TEST_F(Forms, ActiveAndInactiveFormsDiffer)
{
	int low = window(11, {20, 30, 120, 60}, "Same");
	int high = window(12, {180, 30, 120, 60}, "Same");
	EXPECT_EQ(s_server_form_state(high), 1);
	EXPECT_EQ(s_server_form_state(low), 0);
	int differ = 0;
	for (int y = 9; y < 30; y++) {
		for (int x = 0; x < 126; x++) {
			differ += rec.pixel(17 + x, y) != rec.pixel(177 + x, y);
		}
	}
	EXPECT_GT(differ, 126 * 10);
}

TEST_F(Forms, OwnerOfTheTemporaryWindowOnTopStaysActive)
{
	int owner = window(14, {20, 30, 120, 60}, "Owner");
	int other = window(15, {180, 30, 120, 60}, "Other");
	rec.slot(16, WINDOW_TEMP | WINDOW_NOFORM, {40, 60, 50, 50});
	server->client[16].pid = owner;
	s_server_pri_set(SURFACE_FOCUS, 16);
	EXPECT_EQ(s_server_form_state(owner), 1);
	EXPECT_EQ(s_server_form_state(other), 0);
	EXPECT_EQ(s_server_form_state(16), 1);
}

TEST_F(Forms, NothingForWindowsWithoutAForm)
{
	rec.slot(13, WINDOW_MAIN | WINDOW_NOFORM, {30, 30, 50, 50});
	server->client[13].title = s_strdup("No form");
	s_server_theme_load(nullptr);
	s_server_pri_set(SURFACE_FOCUS, 13);
	EXPECT_EQ(c(13).win, (s_rect_t{30, 30, 50, 50}));
	EXPECT_EQ(rec.matrix(30, 30), 13);
	EXPECT_EQ(rec.matrix(29, 29), MATRIX_NONE);
	EXPECT_EQ(c(13).title_img[1].pixbuf, nullptr);
}

} // namespace

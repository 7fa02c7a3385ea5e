// Window frames end to end: the real server on the headless driver, raw
// protocol clients, pointer input injected through the driver, and the
// screen compared with reference pictures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/pixel.h"
#include "server/cursor.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/window.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"

namespace
{

constexpr int W = 320;
constexpr int H = 240;
constexpr int B4 = 4; // the pointer button the form handlers answer
constexpr int KEY_ALT_L = 0x37;

class FormsLive : public ::testing::Test
{
      protected:
	// Fonts are found through the share folder relative to the working
	// directory.
	static void SetUpTestSuite()
	{
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
	}

	void SetUp() override
	{
		ASSERT_TRUE(h.started());
	}

	void TearDown() override
	{
		for (auto &c : clients) {
			c->close();
		}
		h.sync();
	}

	// A new client with a shown window; buf gives the window's position and
	// its drawable size.
	int open(const s_rect_t &buf, const char *title, int resizeable = 1, int on_top = 0,
		 int type = WINDOW_MAIN)
	{
		clients.push_back(std::make_unique<RawClient>());
		RawClient &c = *clients.back();
		DisplayInfo info;
		EXPECT_TRUE(c.display(&info));
		s_protocol_new_reply_t reply;
		EXPECT_TRUE(c.create(type, -1, buf, &reply));
		if (title != nullptr) {
			EXPECT_TRUE(c.send_title(title));
		}
		if (resizeable != 1 || on_top != 0) {
			EXPECT_TRUE(
			    c.send_configure(REQ_CONFIGURE, 0, reply.win, resizeable, on_top));
		}
		EXPECT_TRUE(c.send(REQ_SHOW));
		EXPECT_TRUE(h.sync());
		ids.push_back(info.id);
		return info.id;
	}

	RawClient &client(int id)
	{
		for (size_t i = 0; i < ids.size(); i++) {
			if (ids[i] == id) {
				return *clients[i];
			}
		}
		return *clients.front();
	}

	s_rect_t win(int id)
	{
		s_rect_t r{};
		h.run([&] { r = server->client[id].win; });
		return r;
	}
	s_rect_t part(int id, int k)
	{
		s_rect_t r{};
		h.run([&] { r = server->client[id].part[k]; });
		return r;
	}
	int top()
	{
		int id = -2;
		h.run([&] { id = s_server_pos_id(0); });
		return id;
	}
	int cursor()
	{
		int c = -1;
		h.run([&] { c = server->window->event->mouse->cursor; });
		return c;
	}
	int moving()
	{
		int m = -1;
		h.run([&] { m = server->moving; });
		return m;
	}
	int outline_bytes()
	{
		int n = -1;
		h.run([&] {
			const s_surface_t *s = server->window->surface;
			n = 0;
			for (int i = 0; i < s->width * s->height; i++) {
				n += s->matrix[i] == MATRIX_OUTLINE;
			}
		});
		return n;
	}

	// What a client does on an expose: its drawable area in its colour.
	void paint_clients()
	{
		h.run([&] {
			s_surface_t *s = server->window->surface;
			for (int pos = 0; s_server_pos_id(pos) >= 0; pos++) {
				int id = s_server_pos_id(pos);
				const s_server_client_t &c = server->client[id];
				if (c.type & WINDOW_DESKTOP) {
					// A wallpaper: a vertical teal gradient.
					for (int y = 0; y < c.buf.h; y++) {
						int col = s_color_pack(s, 40 + y / 6, 96 + y / 4,
								       128 + y / 5);
						s_screen_box_fill(s, id, c.buf.x, c.buf.y + y,
								  c.buf.w, 1, col);
					}
					continue;
				}
				int col = id % 2 ? s_color_pack(s, 250, 250, 246)
						 : s_color_pack(s, 236, 240, 248);
				s_screen_box_fill(s, id, c.buf.x, c.buf.y, c.buf.w, c.buf.h, col);
			}
		});
	}

	ScreenImage screen()
	{
		ScreenImage img;
		img.w = W;
		img.h = H;
		img.pixels = h.capture();
		return img;
	}

	// The title areas (between the menu and the right-hand buttons), where
	// FreeType versions may render the text differently.
	std::vector<LooseArea> text_areas()
	{
		std::vector<LooseArea> out;
		for (int id : ids) {
			s_rect_t pre = part(id, FORM_TITLE_PRE);
			s_rect_t hide = part(id, FORM_BUTTON_HIDE);
			if (pre.w > 0 && hide.x > pre.x) {
				out.push_back({{pre.x, pre.y, hide.x - pre.x, pre.h}, 0.5});
			}
		}
		return out;
	}

	void drain()
	{
		for (auto &c : clients) {
			c->drain();
		}
	}

	// The window list's messages since the last drain, by code.
	int count(int id, int code)
	{
		h.sync();
		int n = 0;
		for (const ServerMessage &m : client(id).drain()) {
			n += m.code == code;
		}
		return n;
	}

	// Centre of a form part, and of the button image's visible box on it.
	static void centre(const s_rect_t &r, int *x, int *y)
	{
		*x = r.x + r.w / 2;
		*y = r.y + r.h / 2;
	}

	// A point of an edge's handler strip: the part's middle, but within
	// the top four rows for the top edge and the top corners.
	void grab(int id, int k, int *x, int *y)
	{
		s_rect_t p = part(id, k);
		*x = p.x + p.w / 2;
		bool top_row =
		    k == FORM_TITLE_FILL || k == FORM_TITLE_LEFT || k == FORM_TITLE_RIGHT;
		*y = top_row ? p.y + 2 : p.y + p.h / 2;
	}

	// The screen after everything is composed afresh.
	std::vector<uint16_t> refreshed()
	{
		h.run([] {
			s_surface_t *s = server->window->surface;
			s_rect_t all = {0, 0, s->width, s->height};
			s_server_matrix_clear_all();
			s_server_pri_set(SURFACE_REFRESH, &all);
		});
		return h.capture();
	}

	ServerHarness h;
	std::vector<std::unique_ptr<RawClient>> clients;
	std::vector<int> ids;
};

std::string ref(const char *name)
{
	return std::string(QUILM_TEST_DATA) + "/ref/" + name;
}

TEST_F(FormsLive, CloseButtonActsOnlyWhenReleasedOnIt)
{
	int id = open({60, 40, 160, 100}, "Close me");
	int x, y;
	centre(part(id, FORM_BUTTON_CLOSE), &x, &y);
	ASSERT_TRUE(h.mouse(x, y, 0));
	auto normal = h.capture();

	ASSERT_TRUE(h.mouse(x, y, B4));
	EXPECT_NE(h.capture(), normal) << "the button is drawn pressed";
	ASSERT_TRUE(h.mouse(x - 60, y + 40, B4));
	ASSERT_TRUE(h.mouse(x - 60, y + 40, 0));
	EXPECT_EQ(count(id, REQ_CLOSE), 0);
	EXPECT_EQ(top(), id);

	// Press and release on it: the client is told to close.
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x, y, 0));
	EXPECT_EQ(count(id, REQ_CLOSE), 1);
}

TEST_F(FormsLive, PressedButtonReturnsToNormalWhenThePointerLeaves)
{
	int id = open({60, 40, 160, 100}, "Buttons");
	int x, y;
	centre(part(id, FORM_BUTTON_CLOSE), &x, &y);
	ASSERT_TRUE(h.mouse(x - 60, y + 40, 0));
	paint_clients();
	auto normal = h.capture();
	ASSERT_TRUE(h.mouse(x, y, 0));
	ASSERT_TRUE(h.mouse(x, y, B4));
	paint_clients();
	auto pressed = h.capture();
	ASSERT_TRUE(h.mouse(x - 60, y + 40, B4));
	paint_clients();
	EXPECT_EQ(h.capture(), normal);
	// Back over it with the button still held: pressed again.
	ASSERT_TRUE(h.mouse(x, y, B4));
	paint_clients();
	EXPECT_EQ(h.capture(), pressed);
	ASSERT_TRUE(h.mouse(x - 60, y + 40, B4));
	ASSERT_TRUE(h.mouse(x - 60, y + 40, 0));
	EXPECT_EQ(count(id, REQ_CLOSE), 0);
}

TEST_F(FormsLive, MaximizeButtonFillsTheScreen)
{
	int id = open({60, 40, 160, 100}, "Maximise");
	int x, y;
	centre(part(id, FORM_BUTTON_MAXIMIZE), &x, &y);
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x, y, 0));
	EXPECT_EQ(win(id), (s_rect_t{0, 0, W, H}));

	// The button at its new place is drawn normal, as a fresh composition
	// draws it.
	ASSERT_TRUE(h.mouse(10, 120, 0));
	paint_clients();
	auto now = h.capture();
	EXPECT_EQ(refreshed(), now);
}

TEST_F(FormsLive, LeftEdgeDragStopsAtTheScreenAndTheMinimumWidth)
{
	int id = open({40, 50, 150, 100}, "Left edge");
	ASSERT_EQ(win(id), (s_rect_t{40, 50, 156, 124}));
	s_rect_t left = part(id, FORM_LEFT);
	int y = left.y + left.h / 2;

	ASSERT_TRUE(h.mouse(41, y, 0));
	EXPECT_EQ(cursor(), CURSOR_SIZEH);
	ASSERT_TRUE(h.mouse(41, y, B4));
	EXPECT_EQ(moving(), 1);
	ASSERT_TRUE(h.mouse(-80, y - 30, B4)); // pulled far past the screen's edge
	EXPECT_GT(outline_bytes(), 0);
	ASSERT_TRUE(h.mouse(-80, y, 0));
	EXPECT_EQ(moving(), 0);
	EXPECT_EQ(win(id), (s_rect_t{0, 50, 196, 124}));

	ASSERT_TRUE(h.mouse(1, y, 0));
	ASSERT_TRUE(h.mouse(1, y, B4));
	ASSERT_TRUE(h.mouse(310, y, B4)); // far past the minimum width
	ASSERT_TRUE(h.mouse(310, y, 0));
	EXPECT_EQ(win(id), (s_rect_t{121, 50, 75, 124}));
	EXPECT_EQ(outline_bytes(), 0);
}

// Each edge and corner: where to grab it, and how 10 pixels right and 10 down
// change the rectangle.
struct EdgeCase {
	const char *name;
	int part;
	int cursor;
	s_rect_t change;   // x, y, w, h deltas after 10 pixels right and down
	s_rect_t far_back; // win after pulling far up and left
	s_rect_t far_on;   // win after pulling far down and right
};

class EdgeDrags : public FormsLive, public ::testing::WithParamInterface<EdgeCase>
{
};

TEST_P(EdgeDrags, ResizeFollowsThePointer)
{
	const EdgeCase &e = GetParam();
	int id = open({80, 60, 120, 80}, "Edges");
	s_rect_t before = win(id);
	s_rect_t p = part(id, e.part);
	// A point of the handler strip: the part's middle, but within the top
	// four rows for the top edge and the top corners.
	int x = p.x + p.w / 2;
	int y =
	    (e.part == FORM_TITLE_FILL || e.part == FORM_TITLE_LEFT || e.part == FORM_TITLE_RIGHT)
		? p.y + 2
		: p.y + p.h / 2;
	ASSERT_TRUE(h.mouse(x, y, 0));
	EXPECT_EQ(cursor(), e.cursor);
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x + 10, y + 10, B4));
	ASSERT_TRUE(h.mouse(x + 10, y + 10, 0));
	s_rect_t after = win(id);
	EXPECT_EQ(after, (s_rect_t{before.x + e.change.x, before.y + e.change.y,
				   before.w + e.change.w, before.h + e.change.h}));
	EXPECT_EQ(outline_bytes(), 0);
	EXPECT_EQ(cursor(), CURSOR_ARROW);
}

// The pointer range keeps the pulled edges on the screen and the window at
// its minimum size, whichever way it is pulled.
TEST_P(EdgeDrags, PointerRangeLimitsTheRectangle)
{
	const EdgeCase &e = GetParam();
	for (int dir : {-1, 1}) {
		int id = open({80, 60, 120, 80}, "Edges");
		ASSERT_EQ(win(id), (s_rect_t{80, 60, 126, 104}));
		int x, y;
		grab(id, e.part, &x, &y);
		ASSERT_TRUE(h.mouse(x, y, 0));
		ASSERT_TRUE(h.mouse(x, y, B4));
		ASSERT_TRUE(h.mouse(x + dir * 1000, y + dir * 1000, B4));
		ASSERT_TRUE(h.mouse(x + dir * 1000, y + dir * 1000, 0));
		EXPECT_EQ(win(id), dir < 0 ? e.far_back : e.far_on) << "direction " << dir;
		clients.back()->close();
		clients.pop_back();
		ids.pop_back();
		h.sync();
		// The range is the whole screen again.
		ASSERT_TRUE(h.mouse(319, 239, 0));
		int px = -1, py = -1;
		h.run([&] {
			px = server->window->event->mouse->x;
			py = server->window->event->mouse->y;
		});
		EXPECT_EQ(px, 319);
		EXPECT_EQ(py, 239);
	}
}

INSTANTIATE_TEST_SUITE_P(All, EdgeDrags,
			 // clang-format off
    ::testing::Values(
	EdgeCase{"top", FORM_TITLE_FILL, CURSOR_SIZEV, {0, 10, 0, -10},
		 {80, 0, 126, 164}, {80, 137, 126, 27}},
	EdgeCase{"top_left", FORM_TITLE_LEFT, CURSOR_SIZEF, {10, 10, -10, -10},
		 {0, 0, 206, 164}, {131, 137, 75, 27}},
	EdgeCase{"left", FORM_LEFT, CURSOR_SIZEH, {10, 0, -10, 0},
		 {0, 60, 206, 104}, {131, 60, 75, 104}},
	EdgeCase{"bottom_left", FORM_BOTTOM_LEFT, CURSOR_SIZEB, {10, 0, -10, 10},
		 {0, 60, 206, 27}, {131, 60, 75, 180}},
	EdgeCase{"bottom", FORM_BOTTOM, CURSOR_SIZEV, {0, 0, 0, 10},
		 {80, 60, 126, 27}, {80, 60, 126, 180}},
	EdgeCase{"bottom_right", FORM_BOTTOM_RIGHT, CURSOR_SIZEF, {0, 0, 10, 10},
		 {80, 60, 75, 27}, {80, 60, 240, 180}},
	EdgeCase{"right", FORM_RIGHT, CURSOR_SIZEH, {0, 0, 10, 0},
		 {80, 60, 75, 104}, {80, 60, 240, 104}},
	EdgeCase{"top_right", FORM_TITLE_RIGHT, CURSOR_SIZEB, {0, 10, 10, -10},
		 {80, 0, 75, 164}, {80, 137, 240, 27}}),
			 // clang-format on
			 [](const ::testing::TestParamInfo<EdgeCase> &i) {
				 return std::string(i.param.name);
			 });

TEST_F(FormsLive, TitleDragMovesAndLeavesNoOutline)
{
	int under = open({10, 10, 200, 150}, "Below");
	int id = open({100, 60, 120, 80}, "Moving");
	paint_clients();
	s_rect_t fill = part(id, FORM_TITLE_TEXT);
	int x = fill.x + 2;
	int y = fill.y + 12;
	ASSERT_TRUE(h.mouse(x, y, 0));
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x - 30, y + 20, B4));
	ASSERT_TRUE(h.mouse(x - 50, y + 40, B4));
	EXPECT_GT(outline_bytes(), 0);
	ASSERT_TRUE(h.mouse(x - 50, y + 40, 0));
	EXPECT_EQ(win(id), (s_rect_t{50, 100, 126, 104}));
	EXPECT_EQ(top(), id);
	EXPECT_EQ(outline_bytes(), 0);
	paint_clients();
	EXPECT_EQ(h.capture(), refreshed()) << "outline pixels left on the screen";
	(void)under;
}

// A drag that a form handler starts runs its own loop on the press: the top
// window still gets the press first, then every move and the release once.
TEST_F(FormsLive, TitleAndEdgeDragsSendEachPointerEventOnceInOrder)
{
	const struct {
		const char *what;
		int part;
	} drags[] = {{"title move", FORM_TITLE_TEXT}, {"right edge", FORM_RIGHT}};
	for (const auto &d : drags) {
		SCOPED_TRACE(d.what);
		int id = open({100, 60, 120, 80}, "Dragged");
		// The slot of the window before is taken again: its client is this one.
		RawClient &c = *clients.back();
		int x, y;
		if (d.part == FORM_TITLE_TEXT) {
			s_rect_t text = part(id, FORM_TITLE_TEXT);
			x = text.x + 2;
			y = text.y + 12;
		} else {
			grab(id, d.part, &x, &y);
		}
		ASSERT_TRUE(h.mouse(x, y, 0));
		ASSERT_TRUE(h.sync());
		c.drain();
		ASSERT_TRUE(h.mouse(x, y, B4));
		ASSERT_EQ(moving(), 1);
		ASSERT_TRUE(h.mouse(x - 10, y + 5, B4));
		ASSERT_TRUE(h.mouse(x - 10, y + 5, 0));
		ASSERT_EQ(moving(), 0);
		ASSERT_TRUE(h.sync());
		std::vector<int> kinds;
		for (const ServerMessage &m : c.drain()) {
			if (m.code == REQ_EVENT && (m.event_type & EVENT_POINTER)) {
				kinds.push_back(m.event_type & (POINTER_PRESSED | POINTER_MOVED |
								POINTER_RELEASED));
			}
		}
		EXPECT_EQ(kinds,
			  (std::vector<int>{POINTER_PRESSED, POINTER_MOVED, POINTER_RELEASED}));
		c.close();
		ASSERT_TRUE(h.sync());
	}
}

// Alt_L with button 4 moves the window from anywhere, whatever the two
// lock toggles (Caps Lock 0x39, Num Lock 0x44) are, as for every key
// combination.
TEST_F(FormsLive, AltWithButtonMovesFromAnywhere)
{
	const struct {
		const char *what;
		std::vector<int> locks;
	} cases[] = {{"no lock", {}},
		     {"caps lock", {0x39}},
		     {"num lock", {0x44}},
		     {"both locks", {0x39, 0x44}}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		int id = open({100, 60, 120, 80}, "Alt move");
		// Each lock key toggles on its press.
		for (int k : c.locks) {
			ASSERT_TRUE(h.key(KEY_PRESSED, k));
			ASSERT_TRUE(h.key(KEY_RELEASED, k));
		}
		ASSERT_TRUE(h.mouse(150, 120, 0));
		ASSERT_TRUE(h.key(KEY_PRESSED, KEY_ALT_L));
		ASSERT_TRUE(h.mouse(150, 120, B4));
		EXPECT_EQ(moving(), 1);
		EXPECT_EQ(cursor(), CURSOR_SIZEALL);
		ASSERT_TRUE(h.mouse(130, 110, B4));
		ASSERT_TRUE(h.mouse(130, 110, 0));
		ASSERT_TRUE(h.key(KEY_RELEASED, KEY_ALT_L));
		EXPECT_EQ(win(id), (s_rect_t{80, 50, 126, 104}));
		// Toggled back off for the next case.
		for (int k : c.locks) {
			ASSERT_TRUE(h.key(KEY_PRESSED, k));
			ASSERT_TRUE(h.key(KEY_RELEASED, k));
		}
		clients.back()->close();
		ASSERT_TRUE(h.sync());
	}
}

TEST_F(FormsLive, FixedSizeWindowHasNoMaximizeNorResizeEdges)
{
	int id = open({100, 60, 120, 80}, "Fixed", 0);
	s_rect_t fill = part(id, FORM_TITLE_FILL);
	s_rect_t max = part(id, FORM_BUTTON_MAXIMIZE);
	int mx, my;
	centre(max, &mx, &my);
	// The hide button takes the maximise button's place; it does nothing.
	EXPECT_EQ(part(id, FORM_BUTTON_HIDE).x, part(id, FORM_BUTTON_CLOSE).x - 17);
	ASSERT_TRUE(h.mouse(mx, my, 0));
	ASSERT_TRUE(h.mouse(mx, my, B4));
	ASSERT_TRUE(h.mouse(mx, my, 0));
	EXPECT_EQ(win(id), (s_rect_t{100, 60, 126, 104}));

	// The top four rows do nothing; below them the title bar moves it.
	int x = fill.x + 5;
	ASSERT_TRUE(h.mouse(x, fill.y + 2, 0));
	EXPECT_EQ(cursor(), CURSOR_ARROW);
	ASSERT_TRUE(h.mouse(x, fill.y + 2, B4));
	EXPECT_EQ(moving(), 0);
	ASSERT_TRUE(h.mouse(x, fill.y + 12, 0));
	ASSERT_TRUE(h.mouse(x, fill.y + 12, 0));
	ASSERT_TRUE(h.mouse(x, fill.y + 12, B4));
	ASSERT_TRUE(h.mouse(x + 10, fill.y + 22, B4));
	ASSERT_TRUE(h.mouse(x + 10, fill.y + 22, 0));
	EXPECT_EQ(win(id), (s_rect_t{110, 70, 126, 104}));

	s_rect_t left = part(id, FORM_LEFT);
	ASSERT_TRUE(h.mouse(left.x + 1, left.y + 10, 0));
	EXPECT_EQ(cursor(), CURSOR_ARROW);
}

TEST_F(FormsLive, CoveredEdgeKeepsTheArrow)
{
	int cover = open({150, 20, 100, 60}, "Cover", 1, 1);
	int id = open({20, 40, 140, 100}, "Covered");
	ASSERT_EQ(top(), id);
	s_rect_t right = part(id, FORM_RIGHT);
	ASSERT_GE(right.x, win(cover).x);
	// From the free left edge (resize shape) onto the right edge where the
	// always-on-top window covers it, and along it: the arrow.
	s_rect_t left = part(id, FORM_LEFT);
	ASSERT_TRUE(h.mouse(left.x + 1, left.y + 20, 0));
	EXPECT_EQ(cursor(), CURSOR_SIZEH);
	ASSERT_TRUE(h.mouse(right.x + 1, right.y + 20, 0));
	ASSERT_TRUE(h.mouse(right.x + 1, right.y + 21, 0));
	EXPECT_EQ(cursor(), CURSOR_ARROW);
	// Below the covering window the right edge is free again.
	ASSERT_TRUE(h.mouse(right.x + 1, right.y + right.h - 2, 0));
	ASSERT_LT(win(cover).y + win(cover).h, right.y + right.h - 2);
	EXPECT_EQ(cursor(), CURSOR_SIZEH);
}

TEST_F(FormsLive, ClientsAreServedDuringADrag)
{
	int id = open({100, 60, 120, 80}, "Dragged");
	s_rect_t text = part(id, FORM_TITLE_TEXT);
	ASSERT_TRUE(h.mouse(text.x + 2, text.y + 12, 0));
	ASSERT_TRUE(h.mouse(text.x + 2, text.y + 12, B4));
	ASSERT_EQ(moving(), 1);
	RawClient other;
	DisplayInfo info;
	ASSERT_TRUE(other.display(&info));
	EXPECT_EQ(info.surface.screen_width, W);
	EXPECT_EQ(moving(), 1);
	ASSERT_TRUE(h.mouse(text.x + 2, text.y + 12, 0));
	EXPECT_EQ(moving(), 0);
	other.close();
}

TEST_F(FormsLive, AnUpdateThatChangesTheTopEndsTheDragWhereItIs)
{
	int id = open({100, 60, 120, 80}, "Dragged");
	s_rect_t text = part(id, FORM_TITLE_TEXT);
	int x = text.x + 2, y = text.y + 12;
	ASSERT_TRUE(h.mouse(x, y, 0));
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x - 20, y + 10, B4));
	ASSERT_EQ(moving(), 1);
	int other = open({10, 150, 60, 40}, "Shown meanwhile");
	EXPECT_EQ(moving(), 0);
	EXPECT_EQ(win(id), (s_rect_t{80, 70, 126, 104}));
	EXPECT_EQ(outline_bytes(), 0);
	EXPECT_EQ(top(), other);
	// The release that follows moves nothing.
	ASSERT_TRUE(h.mouse(x - 40, y + 20, B4));
	ASSERT_TRUE(h.mouse(x - 40, y + 20, 0));
	EXPECT_EQ(win(id), (s_rect_t{80, 70, 126, 104}));
}

// Hiding the window ends its drag too, and the finish still applies the
// rectangle reached; a window closed meanwhile has nothing to move, even
// when a new window takes its slot before the release.
TEST_F(FormsLive, ADragEndedByHidingItsWindowKeepsTheRectangleReached)
{
	int id = open({100, 60, 120, 80}, "Hidden meanwhile");
	RawClient &c = *clients.back();
	s_rect_t text = part(id, FORM_TITLE_TEXT);
	int x = text.x + 2, y = text.y + 12;
	ASSERT_TRUE(h.mouse(x, y, 0));
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x - 20, y + 10, B4));
	ASSERT_EQ(moving(), 1);
	ASSERT_TRUE(c.send(REQ_HIDE));
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(moving(), 0);
	EXPECT_EQ(win(id), (s_rect_t{80, 70, 126, 104}));
	EXPECT_EQ(outline_bytes(), 0);
	ASSERT_TRUE(h.mouse(x - 20, y + 10, 0));
	EXPECT_EQ(win(id), (s_rect_t{80, 70, 126, 104}));
}

TEST_F(FormsLive, ADragWhoseWindowClosesMovesNoNewcomerInItsSlot)
{
	int id = open({100, 60, 120, 80}, "Closed meanwhile");
	s_rect_t text = part(id, FORM_TITLE_TEXT);
	int x = text.x + 2, y = text.y + 12;
	ASSERT_TRUE(h.mouse(x, y, 0));
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x - 20, y + 10, B4));
	ASSERT_EQ(moving(), 1);
	clients.back()->close();
	ASSERT_TRUE(h.sync());
	// The newcomer is hidden: nothing that shows a window ends the drag.
	RawClient newcomer;
	int nid = raw_connect(newcomer);
	ASSERT_EQ(nid, id);
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(newcomer.create(WINDOW_MAIN, -1, {30, 40, 50, 60}, &reply));
	ASSERT_TRUE(h.sync());
	s_rect_t before = win(nid);
	ASSERT_TRUE(h.mouse(x - 20, y + 10, 0));
	EXPECT_EQ(moving(), 0);
	EXPECT_EQ(win(nid), before);
	newcomer.close();
}

// Random pointer sessions over three framed windows (bounded by count):
// whatever is pressed, dragged and released, no drag is left running, no
// outline is left behind, and the screen is what a fresh composition gives.
TEST_F(FormsLive, RandomPointerSessionsLeaveAConsistentScreen)
{
	h.run([] { s_server_matrix_debug = 1; });
	open({20, 30, 120, 80}, "One");
	open({90, 70, 140, 90}, "Two", 0);
	open({160, 40, 100, 60}, "Three");
	uint32_t seed = 12345;
	auto next = [&](int n) {
		seed = seed * 1103515245u + 12345u;
		return (int)((seed >> 8) % (uint32_t)n);
	};
	int changed = 0;
	for (int session = 0; session < 60; session++) {
		// Press near a frame of the window on top, wander, release.
		int id = top();
		s_rect_t w = win(id);
		int x = w.x + next(w.w + 6) - 3;
		int y = w.y + next(30) - 3;
		if (next(2) == 0) {
			y = w.y + w.h - 3 + next(6);
		}
		ASSERT_TRUE(h.mouse(x, y, 0));
		ASSERT_TRUE(h.mouse(x, y, B4));
		for (int step = next(5); step > 0; step--) {
			x += next(61) - 30;
			y += next(61) - 30;
			ASSERT_TRUE(h.mouse(x, y, B4));
		}
		ASSERT_TRUE(h.mouse(x, y, 0));
		changed += !(win(id) == w);
		// A closed window's client is gone for good: open another.
		for (size_t i = 0; i < ids.size(); i++) {
			for (const ServerMessage &m : clients[i]->drain()) {
				if (m.code == REQ_CLOSE) {
					clients[i]->close();
				}
			}
		}
		h.sync();
		while (top() < 0) {
			open({40, 40, 100, 60}, "Again");
		}
		ASSERT_EQ(moving(), 0) << "session " << session;
		ASSERT_EQ(outline_bytes(), 0) << "session " << session;
	}
	EXPECT_GT(changed, 10) << "the sessions should move and resize windows";
	paint_clients();
	auto now = h.capture();
	EXPECT_EQ(refreshed(), now);
	h.run([] { s_server_matrix_debug = 0; });
}

// Pictures: exact where the pixels are the theme's, tolerant over the text.
class Pictures : public FormsLive
{
      protected:
	void scene()
	{
		open({0, 0, W, H}, nullptr, 1, -1, WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM);
		open({14, 18, 180, 120}, "Quilm Windowing System");
		open({120, 86, 170, 110}, "Notes");
		h.mouse(230, 60, 0);
		paint_clients();
	}
};

TEST_F(Pictures, TwoWindowsActiveAndInactive)
{
	scene();
	std::string msg = screen_compare(ref("two_windows.png"), screen(), text_areas());
	EXPECT_EQ(msg, "");
}

TEST_F(Pictures, DragInProgress)
{
	scene();
	int id = ids.back();
	s_rect_t text = part(id, FORM_TITLE_TEXT);
	ASSERT_TRUE(h.mouse(text.x + 4, text.y + 12, 0));
	ASSERT_TRUE(h.mouse(text.x + 4, text.y + 12, B4));
	ASSERT_TRUE(h.mouse(text.x - 20, text.y - 20, B4));
	ASSERT_TRUE(h.mouse(text.x - 36, text.y - 40, B4));
	paint_clients();
	std::string msg = screen_compare(ref("drag.png"), screen(), text_areas());
	EXPECT_EQ(msg, "");
	ASSERT_TRUE(h.mouse(text.x - 36, text.y - 40, 0));
}

TEST_F(Pictures, MaximizedWindow)
{
	scene();
	int id = ids.back();
	int x, y;
	centre(part(id, FORM_BUTTON_MAXIMIZE), &x, &y);
	ASSERT_TRUE(h.mouse(x, y, B4));
	ASSERT_TRUE(h.mouse(x, y, 0));
	ASSERT_TRUE(h.mouse(160, 120, 0));
	paint_clients();
	std::string msg = screen_compare(ref("maximized.png"), screen(), text_areas());
	EXPECT_EQ(msg, "");
}

} // namespace

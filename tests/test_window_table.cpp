// The window table: slots, stacking order, window rectangles, hiding,
// closing and the temporary-window rules, on a server record set up directly
// and through the running server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include "lib/client.h"
#include "lib/protocol.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/window.h"
#include "tests/support/server_harness.h"
#include "tests/support/server_record.h"

namespace
{

// Compares all four fields exactly, so two empty rectangles at different corners do not count as
// the same.
bool same(const s_rect_t &a, const s_rect_t &b)
{
	return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The built-in theme's size constants.
void theme_sizes()
{
	// These writes go through the global server record, so the tests build their ServerRecord
	// before they call this.
	server->theme.form_min_w = 75;
	server->theme.form_min_h = 27;
	server->theme.title_min_w = 81;
}

// Lets an expected order be written inside EXPECT_EQ: the preprocessor would split a bare braced
// list at its commas, while the parentheses of this call keep it in one macro argument.
std::vector<int> ids(std::initializer_list<int> l)
{
	return std::vector<int>(l);
}

} // namespace

TEST(WindowTable, SlotsTakeTheLowestFreeId)
{
	ServerRecord rec;
	EXPECT_EQ(s_server_window_slot_new(), 0);
	EXPECT_EQ(s_server_window_slot_new(), 1);
	EXPECT_EQ(s_server_window_slot_new(), 2);
	// Frees slot 1 while 0 and 2 stay taken, so the next call has to fill the gap with 1 and not
	// go on to 3.
	server->id[1] = -1;
	EXPECT_EQ(s_server_window_slot_new(), 1);
	for (int i = 3; i < S_SERVER_CLIENTS_MAX; i++) {
		ASSERT_EQ(s_server_window_slot_new(), i);
	}
	// With 0 to S_SERVER_CLIENTS_MAX - 1 all taken, the answer is -1, not an id past the end of
	// the table.
	EXPECT_EQ(s_server_window_slot_new(), -1);
}

TEST(WindowTable, PositionLookups)
{
	ServerRecord rec;
	rec.slot(4, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 10, 10});
	rec.slot(7, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 10, 10});
	// Position 0 is the top. Window 7 is raised last, so it gets position 0 and pushes 4 down to
	// position 1.
	s_server_pri_set(SURFACE_FOCUS, 4);
	s_server_pri_set(SURFACE_FOCUS, 7);
	EXPECT_EQ(s_server_id_pos(7), 0);
	EXPECT_EQ(s_server_id_pos(4), 1);
	// Id 5 was not raised and -1 is no id; both give -1. The reverse lookup does the same for the
	// first empty position, 2, and for a negative one.
	EXPECT_EQ(s_server_id_pos(5), -1);
	EXPECT_EQ(s_server_id_pos(-1), -1);
	EXPECT_EQ(s_server_pos_id(0), 7);
	EXPECT_EQ(s_server_pos_id(1), 4);
	EXPECT_EQ(s_server_pos_id(2), -1);
	EXPECT_EQ(s_server_pos_id(-3), -1);
}

TEST(WindowTable, RaisingMovesOnlyTheEntriesAbove)
{
	ServerRecord rec;
	for (int id : {0, 1, 2, 3}) {
		rec.slot(id, WINDOW_MAIN | WINDOW_NOFORM, {id * 10, 0, 10, 10});
	}
	for (int id : {0, 1, 2, 3}) {
		s_server_pri_set(SURFACE_FOCUS, id);
	}
	EXPECT_EQ(rec.order(5), ids({3, 2, 1, 0, -1}));
	// Window 1 comes from position 2: 3 and 2 were above it and slide down one place each, while 0
	// below it stays where it is. Raising it again changes nothing, since no entry is above it.
	s_server_pri_set(SURFACE_FOCUS, 1);
	EXPECT_EQ(rec.order(5), ids({1, 3, 2, 0, -1}));
	s_server_pri_set(SURFACE_FOCUS, 1);
	EXPECT_EQ(rec.order(5), ids({1, 3, 2, 0, -1}));
	// From the bottom position the same rule moves the whole order: 1, 3 and 2 each go down one
	// place.
	s_server_pri_set(SURFACE_FOCUS, 0);
	EXPECT_EQ(rec.order(5), ids({0, 1, 3, 2, -1}));
}

TEST(WindowTable, RaisingIntoAFullOrderDropsTheBottom)
{
	ServerRecord rec(32, 32);
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		// The order is written by hand here, not built by raising, which is why
		// s_server_window_order_index() has to run before the raise below uses it.
		server->pri[i] = i;
		rec.slot(i, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 1, 1});
	}
	// Leaves the last position empty, so that windows 0 to 248 are shown and 249 can still be
	// added.
	server->pri[S_SERVER_CLIENTS_MAX - 1] = -1;
	s_server_window_order_index();
	rec.slot(249, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 1, 1});
	// 249 entries shown; one more fills the order, and the next one drops
	// what was at the bottom.
	s_server_window_raise(249);
	EXPECT_EQ(server->pri[0], 249);
	// Window 249 went in at the top and moved the others down by one, so 248 now sits in the last
	// position.
	EXPECT_EQ(server->pri[S_SERVER_CLIENTS_MAX - 1], 248);
	server->pri[0] = 0;
	for (int i = 1; i < S_SERVER_CLIENTS_MAX; i++) {
		server->pri[i] = i;
	}
	s_server_window_order_index();
	// Taking out the top entry moves the other 249 up one place and leaves -1 at the bottom.
	// Raising 0 again moves them back down, which puts 249 in the last position once more.
	s_server_window_remove(0);
	EXPECT_EQ(server->pri[0], 1);
	EXPECT_EQ(server->pri[S_SERVER_CLIENTS_MAX - 1], -1);
	s_server_window_raise(0);
	EXPECT_EQ(server->pri[0], 0);
	EXPECT_EQ(server->pri[S_SERVER_CLIENTS_MAX - 1], 249);
}

TEST(WindowTable, HideAndClosePackTheOrder)
{
	ServerRecord rec;
	for (int id : {0, 1, 2}) {
		rec.slot(id, WINDOW_MAIN | WINDOW_NOFORM, {id * 10, 0, 10, 10});
		s_server_pri_set(SURFACE_FOCUS, id);
	}
	// Starts from 2, 1, 0 and takes out the middle entry, so 0 has to move up: a -1 between shown
	// windows would end the order too early.
	s_server_window_hide(1);
	EXPECT_EQ(rec.order(3), ids({2, 0, -1}));
	// A hidden window keeps its slot.
	EXPECT_EQ(server->client[1].type, WINDOW_MAIN | WINDOW_NOFORM);
	// Hiding a window that is already hidden must leave the order as it is.
	s_server_window_hide(1);
	EXPECT_EQ(rec.order(3), ids({2, 0, -1}));

	// Gives the slot a heap string, so the close has a title to drop. Afterwards the slot has to
	// read as unused: type 0, no title, soc and pid -1, and resizeable back at 1.
	server->client[2].title = strdup("x");
	s_server_window_close(2);
	EXPECT_EQ(rec.order(3), ids({0, -1, -1}));
	EXPECT_EQ(server->client[2].type, 0);
	EXPECT_EQ(server->client[2].title, nullptr);
	EXPECT_EQ(server->client[2].soc, -1);
	EXPECT_EQ(server->client[2].pid, -1);
	EXPECT_EQ(server->client[2].resizeable, 1);

	// Closing a window that is not shown leaves its slot alone.
	s_server_window_close(1);
	EXPECT_EQ(server->client[1].type, WINDOW_MAIN | WINDOW_NOFORM);
	EXPECT_EQ(rec.order(2), ids({0, -1}));
}

TEST(WindowTable, HideClearsNegativeSizes)
{
	ServerRecord rec;
	rec.slot(3, WINDOW_MAIN | WINDOW_NOFORM, {10, 10, 20, 20});
	s_server_pri_set(SURFACE_FOCUS, 3);
	// Written straight into the slot, past the functions that bound sizes. Hiding still has to
	// take the window out of the order and leave a width of 0.
	server->client[3].win.w = -4;
	s_server_window_hide(3);
	EXPECT_EQ(server->client[3].win.w, 0);
	EXPECT_EQ(s_server_id_pos(3), -1);
}

struct NewGeometryCase {
	const char *name;
	int type;
	s_rect_t asked; // whole-window position, drawable size
	// A width of -1 marks a window with a form. The test then works out the expected size itself,
	// because it depends on the form's extents.
	s_rect_t win;	// expected whole window
};

TEST(WindowTable, NewWindowsArePlaced)
{
	const int M = WINDOW_MAIN;
	const int N = WINDOW_MAIN | WINDOW_NOFORM;
	// The screen is 320 x 240. A window without a form keeps its corner up to 320, 240 and goes to
	// 0 past that. With a form the last corner that stays is 239, 213, which is 320 - 81 and 240 -
	// 27 with the sizes from theme_sizes(), so a y of 214 goes to 0 while its x of 10 stays.
	const NewGeometryCase cases[] = {
	    {"formed far right goes left", M, {300, 10, 100, 100}, {0, 10, -1, -1}},
	    {"noform far right stays", N, {300, 10, 10, 10}, {300, 10, 10, 10}},
	    {"noform past the screen", N, {321, 241, 10, 10}, {0, 0, 10, 10}},
	    {"noform at the edge stays", N, {320, 240, 10, 10}, {320, 240, 10, 10}},
	    {"negative corner", N, {-5, -7, 10, 10}, {0, 0, 10, 10}},
	    {"noform negative size", N, {5, 5, -3, -1}, {5, 5, 0, 0}},
	    {"formed tiny grows", M, {10, 10, 10, 2}, {10, 10, -1, -1}},
	    {"formed low goes up", M, {10, 214, 100, 100}, {10, 0, -1, -1}},
	    {"formed at the limit stays", M, {239, 213, 100, 100}, {239, 213, -1, -1}},
	    // Sizes from a client are bounded before any arithmetic.
	    {"noform huge",
	     N,
	     {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
	     {0, 0, 1 << 29, 1 << 29}},
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		ServerRecord rec;
		theme_sizes();
		rec.slot(5, tc.type, tc.asked);
		ASSERT_EQ(s_server_window_new_geometry(5), 0);
		s_server_client_t *c = &server->client[5];
		int l, t, r, b;
		s_server_form_extents(1, &l, &t, &r, &b);
		s_rect_t win = tc.win;
		if (win.w < 0) {
			// Formed: the drawable size widened by the form, at least the
			// theme's minimum.
			win.w = std::max(tc.asked.w + l + r, 75);
			win.h = std::max(tc.asked.h + t + b, 27);
		}
		EXPECT_TRUE(same(c->win, win))
		    << c->win.x << "," << c->win.y << "," << c->win.w << "," << c->win.h;
		s_rect_t buf = win;
		// Without a form the drawable area is the whole window. With one it is what the four sides
		// leave over, so a window grown to the minimum size has a larger drawable area than was
		// asked for.
		if (!(tc.type & WINDOW_NOFORM)) {
			buf = {win.x + l, win.y + t, win.w - l - r, win.h - t - b};
		}
		EXPECT_TRUE(same(c->buf, buf));
		ASSERT_NE(c->title, nullptr);
		EXPECT_STREQ(c->title, "Quilm Windowing System");
		// Placing a window does not show it: it has no position in the order until it is raised.
		EXPECT_EQ(s_server_id_pos(5), -1);
	}
}

TEST(WindowTable, NewGeometryReplacesTheTitle)
{
	ServerRecord rec;
	rec.slot(0, WINDOW_MAIN, {0, 0, 100, 100});
	// The slot already holds a heap string here, so the call has to put the default title in place
	// of an old one, not just fill an empty field.
	server->client[0].title = strdup("old");
	s_server_window_new_geometry(0);
	EXPECT_STREQ(server->client[0].title, "Quilm Windowing System");
}

struct SetGeometryCase {
	const char *name;
	int type;
	bool shown;
	s_rect_t frame; // win minus buf on each side: left, top, right, bottom
	s_rect_t wanted;
	s_rect_t win;
};

TEST(WindowTable, SetGeometryKeepsFivePixelsOnScreen)
{
	const int M = WINDOW_MAIN;
	const int N = WINDOW_MAIN | WINDOW_NOFORM;
	const s_rect_t none = {0, 0, 0, 0};
	const s_rect_t frame = {3, 21, 3, 3};
	// The window's x is held between 5 - width and 320 - 5, and y between 5 - height and 240 - 5.
	// For 100 x 50 that is -95 to 315 and -45 to 235. For a hidden window with a negative corner
	// the frame's two sides are added first: -10 + (3 + 3) = -4 and -30 + (21 + 3) = -6. Sizes are
	// cut to 1 << 29, which keeps the sums for the huge cases within an int.
	const SetGeometryCase cases[] = {
	    {"far left", N, true, none, {-200, 10, 100, 50}, {-95, 10, 100, 50}},
	    {"far right", N, true, none, {400, 10, 100, 50}, {315, 10, 100, 50}},
	    {"far up", N, true, none, {10, -300, 100, 50}, {10, -45, 100, 50}},
	    {"far down", N, true, none, {10, 400, 100, 50}, {10, 235, 100, 50}},
	    {"exactly five left", N, true, none, {-95, 10, 100, 50}, {-95, 10, 100, 50}},
	    {"six from the right", N, true, none, {314, 10, 100, 50}, {314, 10, 100, 50}},
	    {"formed minimum size", M, true, frame, {20, 20, 10, 10}, {20, 20, 75, 27}},
	    {"noform any size", N, true, none, {20, 20, 1, 2}, {20, 20, 1, 2}},
	    {"noform no negative size", N, true, none, {20, 20, -4, -4}, {20, 20, 0, 0}},
	    {"hidden negative corner adds the frame",
	     M,
	     false,
	     frame,
	     {-10, -30, 100, 100},
	     {-4, -6, 100, 100}},
	    {"shown negative corner stays",
	     M,
	     true,
	     frame,
	     {-10, -30, 100, 100},
	     {-10, -30, 100, 100}},
	    {"huge far right", N, true, none, {INT32_MAX, 0, 100, 50}, {315, 0, 100, 50}},
	    {"huge everything",
	     N,
	     true,
	     none,
	     {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
	     {5 - (1 << 29), 5 - (1 << 29), 1 << 29, 1 << 29}},
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		ServerRecord rec;
		theme_sizes();
		s_server_client_t *c = &server->client[2];
		rec.slot(2, tc.type, {50, 60, 100, 80});
		// Builds the whole window around the drawable area. With the frame 3, 21, 3, 3 it becomes
		// 47, 39, 106, 104; with no frame it equals the drawable area.
		c->win = {50 - tc.frame.x, 60 - tc.frame.y, 100 + tc.frame.x + tc.frame.w,
			  80 + tc.frame.y + tc.frame.h};
		if (tc.shown) {
			s_server_pri_set(SURFACE_FOCUS, 2);
		}
		s_rect_t old_win = c->win;
		s_rect_t old_buf = c->buf;
		// The call works through a pointer and tc is const, so it gets a copy.
		s_rect_t wanted = tc.wanted;
		s_server_window_set_geometry(2, &wanted);
		EXPECT_TRUE(same(c->win, tc.win))
		    << c->win.x << "," << c->win.y << "," << c->win.w << "," << c->win.h;
		// The drawable area moves and grows with the window.
		s_rect_t buf = {old_buf.x + tc.win.x - old_win.x, old_buf.y + tc.win.y - old_win.y,
				old_buf.w + tc.win.w - old_win.w, old_buf.h + tc.win.h - old_win.h};
		// The frame's thickness has to survive the change. In the formed minimum case the window
		// goes from 47, 39, 106, 104 to 20, 20, 75, 27, so the drawable area goes from 50, 60,
		// 100, 80 to 23, 41, 69, 3.
		EXPECT_TRUE(same(c->buf, buf));
		EXPECT_EQ(s_server_matrix_dirty(), 0);
	}
}

TEST(WindowTable, SetGeometryOfAHiddenWindowChangesOnlyTheSlot)
{
	ServerRecord rec;
	rec.slot(1, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 50, 50});
	rec.slot(2, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 50, 50});
	// Window 2 is left out of the order on purpose; it has a slot but no place on the screen.
	s_server_pri_set(SURFACE_FOCUS, 1);
	s_rect_t r = {10, 10, 50, 50};
	s_server_window_set_geometry(2, &r);
	EXPECT_TRUE(same(server->client[2].win, r));
	EXPECT_EQ(rec.matrix(5, 5), 1);
	// The point 55, 55 lies inside the new rectangle of window 2 and outside window 1, so it would
	// show 2 if the hidden window had been entered in the matrix.
	EXPECT_EQ(rec.matrix(55, 55), MATRIX_NONE);
	EXPECT_EQ(s_server_id_pos(2), -1);
}

struct WalkCase {
	const char *name;
	// type and parent of ids 0..4
	int type[5];
	int pid[5];
	int owner, temp;
	int owns; // expected s_server_window_owns(owner, temp)
	int root; // expected s_server_window_temp_root(temp)
};

TEST(WindowTable, TemporaryWindowOwnersAndRoots)
{
	const int M = WINDOW_MAIN, C = WINDOW_CHILD, T = WINDOW_TEMP, D = WINDOW_DESKTOP;
	// The walk goes from a temporary window to its parent for as long as it meets temporary
	// windows. Submenu 2 goes to 1 and then 0, so both 1 and 0 own it and 0 is its root. A child
	// window ends the walk and is the root itself; a desktop can own a popup but gives no root.
	// The walk also has to end when parents form a loop or when pid, such as 400, is no slot.
	const WalkCase cases[] = {
	    {"popup of a main window", {M, T, 0, 0, 0}, {-1, 0, -1, -1, -1}, 0, 1, 1, 0},
	    {"submenu owned by the main window", {M, T, T, 0, 0}, {-1, 0, 1, -1, -1}, 0, 2, 1, 0},
	    {"submenu owned by its popup", {M, T, T, 0, 0}, {-1, 0, 1, -1, -1}, 1, 2, 1, 0},
	    {"popup does not own itself", {M, T, 0, 0, 0}, {-1, 0, -1, -1, -1}, 1, 1, 0, 0},
	    {"unrelated window", {M, T, M, 0, 0}, {-1, 0, -1, -1, -1}, 2, 1, 0, 0},
	    {"a child window stops the walk", {M, C, T, 0, 0}, {-1, 0, 1, -1, -1}, 0, 2, 0, 1},
	    {"the child owns", {M, C, T, 0, 0}, {-1, 0, 1, -1, -1}, 1, 2, 1, 1},
	    {"no root", {D, T, 0, 0, 0}, {-1, 0, -1, -1, -1}, 0, 1, 1, -1},
	    {"parent loop ends", {T, T, 0, 0, 0}, {1, 0, -1, -1, -1}, 3, 1, 0, -1},
	    {"parent out of range", {M, T, 0, 0, 0}, {-1, 400, -1, -1, -1}, 0, 1, 0, -1},
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		ServerRecord rec;
		for (int i = 0; i < 5; i++) {
			rec.slot(i, tc.type[i], {0, 0, 1, 1});
			server->client[i].pid = tc.pid[i];
		}
		EXPECT_EQ(s_server_window_owns(tc.owner, tc.temp), tc.owns);
		EXPECT_EQ(s_server_window_temp_root(tc.temp), tc.root);
	}
}

// Main window 0, its popup 1, the popup's submenu 2, an unrelated window 3.
class TempWindows : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		rec.slot(0, WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 100, 100});
		rec.slot(1, WINDOW_TEMP | WINDOW_NOFORM, {10, 10, 30, 30});
		rec.slot(2, WINDOW_TEMP | WINDOW_NOFORM, {40, 10, 30, 30});
		rec.slot(3, WINDOW_MAIN | WINDOW_NOFORM, {150, 0, 100, 100});
		server->client[1].pid = 0;
		server->client[2].pid = 1;
		// Submenu 2 gets a slot but is not raised, so each test starts from the order 1, 0, 3.
		s_server_pri_set(SURFACE_FOCUS, 3);
		s_server_pri_set(SURFACE_FOCUS, 0);
		s_server_pri_set(SURFACE_FOCUS, 1);
	}
	// gtest builds a new fixture object for each test, so each one starts with a record of its
	// own.
	ServerRecord rec;
};

TEST_F(TempWindows, RaisingAnUnrelatedWindowRaisesThePopupsRootFirst)
{
	ASSERT_EQ(rec.order(3), ids({1, 0, 3}));
	// Throws away the updates that SetUp() caused, so the next call returns just those of the
	// raise under test.
	rec.updates();
	s_server_pri_set(SURFACE_FOCUS, 3);
	// Popup 1 is on top and does not belong to 3, so its root 0 goes up first, giving 0, 1, 3, and
	// then 3 goes on top of that.
	EXPECT_EQ(rec.order(4), ids({3, 0, 1, -1}));
	std::vector<s_rect_t> pushed = rec.updates();
	ASSERT_EQ(pushed.size(), 2u);
	EXPECT_TRUE(same(pushed[0], server->client[0].win));
	EXPECT_TRUE(same(pushed[1], server->client[3].win));
}

TEST_F(TempWindows, ASubmenuOfThePopupRaisesNothingElse)
{
	rec.updates();
	// Window 2 belongs to the popup on top, so the root stays where it is and a single rectangle
	// is updated.
	s_server_pri_set(SURFACE_FOCUS, 2);
	EXPECT_EQ(rec.order(5), ids({2, 1, 0, 3, -1}));
	std::vector<s_rect_t> pushed = rec.updates();
	ASSERT_EQ(pushed.size(), 1u);
	EXPECT_TRUE(same(pushed[0], server->client[2].win));
}

TEST_F(TempWindows, RaisingThePopupOnTopRaisesItsRootFirst)
{
	rec.updates();
	s_server_pri_set(SURFACE_FOCUS, 1);
	// The order ends as it began, after passing through 0, 1, 3. The two updates below are what
	// show that the root was raised.
	EXPECT_EQ(rec.order(4), ids({1, 0, 3, -1}));
	// The root went up in between: its whole window was recomposed, then
	// the popup's.
	std::vector<s_rect_t> pushed = rec.updates();
	ASSERT_EQ(pushed.size(), 2u);
	EXPECT_TRUE(same(pushed[0], server->client[0].win));
	EXPECT_TRUE(same(pushed[1], server->client[1].win));
}

TEST_F(TempWindows, RaisingTheOwnerKeepsTheOrderOfTheRest)
{
	rec.updates();
	s_server_pri_set(SURFACE_FOCUS, 0);
	EXPECT_EQ(rec.order(4), ids({0, 1, 3, -1}));
	// The point 20, 20 lies in both the main window and its popup, and shows the main window now
	// that it is on top.
	EXPECT_EQ(rec.matrix(20, 20), 0);
	EXPECT_EQ(rec.updates().size(), 1u);
}

TEST(WindowTable, APopupThatIsItsOwnRootIsRaisedOnce)
{
	ServerRecord rec;
	// With both type bits set, the search for this popup's root ends at the window itself.
	rec.slot(0, WINDOW_TEMP | WINDOW_MAIN | WINDOW_NOFORM, {0, 0, 10, 10});
	rec.slot(1, WINDOW_MAIN | WINDOW_NOFORM, {20, 0, 10, 10});
	s_server_pri_set(SURFACE_FOCUS, 0);
	s_server_pri_set(SURFACE_FOCUS, 1);
	s_server_pri_set(SURFACE_FOCUS, 0);
	// The window is already on top here, so it is both the window to raise and the root to raise
	// first; the order must still hold it once.
	s_server_pri_set(SURFACE_FOCUS, 0);
	EXPECT_EQ(rec.order(3), ids({0, 1, -1}));
}

// Through the running server, with its built-in theme.
struct PlacedCase {
	const char *name;
	int type;
	s_rect_t asked;
	s_rect_t buf, win;
};

TEST(WindowTableServer, NewWindowsAreFramedAndPlaced)
{
	ServerHarness h;
	ASSERT_TRUE(h.started());
	// The built-in form takes 3 pixels left, right and below, and 21 above. The second case is
	// thus 106 x 74 and, too far right at 300, goes to x 0 with its drawable area at 3, 31. The
	// first grows to 75 x 27, which leaves 75 - 6 = 69 by 27 - 24 = 3 to draw in.
	const PlacedCase cases[] = {
	    {"tiny", WINDOW_MAIN, {10, 10, 10, 2}, {13, 31, 69, 3}, {10, 10, 75, 27}},
	    {"far right", WINDOW_MAIN, {300, 10, 100, 50}, {3, 31, 100, 50}, {0, 10, 106, 74}},
	    {"noform far right",
	     WINDOW_MAIN | WINDOW_NOFORM,
	     {300, 10, 100, 50},
	     {300, 10, 100, 50},
	     {300, 10, 100, 50}},
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		// Each case connects with a client of its own, while the server runs on through all of
		// them.
		RawClient c;
		DisplayInfo info;
		ASSERT_TRUE(c.display(&info));
		s_protocol_new_reply_t reply;
		ASSERT_TRUE(c.create(tc.type, -1, tc.asked, &reply));
		EXPECT_TRUE(same(reply.buf, tc.buf)) << rect_str(reply.buf);
		EXPECT_TRUE(same(reply.win, tc.win)) << rect_str(reply.win);
	}
}

TEST(WindowTableServer, ConfiguringTheCurrentDrawableAreaKeepsTheWindow)
{
	ServerHarness h;
	ASSERT_TRUE(h.started());
	RawClient c;
	DisplayInfo info;
	ASSERT_TRUE(c.display(&info));
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(c.create(WINDOW_MAIN, -1, {40, 30, 100, 50}, &reply));
	ASSERT_TRUE(c.send(REQ_SHOW));
	ASSERT_TRUE(h.sync());
	c.drain();
	// This request names the drawable area, not the whole window. Sending back the area the server
	// itself reported must change nothing; taken as the whole window, it would make the window
	// smaller by the form on each side.
	ASSERT_TRUE(c.send_configure(REQ_CONFIGURE_NOFORM, WINDOW_NOFORM, reply.buf, 1, 0));
	ASSERT_TRUE(h.sync());
	s_rect_t buf{}, win{};
	// The record is read inside run() and copied out, so the checks below work on the copies.
	h.run([&] {
		buf = server->client[info.id].buf;
		win = server->client[info.id].win;
	});
	EXPECT_TRUE(same(buf, reply.buf)) << rect_str(buf);
	EXPECT_TRUE(same(win, reply.win)) << rect_str(win);

	// Far off to the left, 5 pixels of the window stay on the screen.
	ASSERT_TRUE(c.send_configure(REQ_CONFIGURE, 0, {-200, 30, 106, 74}, 1, 0));
	ASSERT_TRUE(h.sync());
	h.run([&] { win = server->client[info.id].win; });
	EXPECT_TRUE(same(win, {-101, 30, 106, 74})) << rect_str(win);
	// The window is 106 wide, so its x stops at 5 - 106 = -101. It then covers columns up to 4,
	// and column 5 is the first one outside it.
	EXPECT_EQ(h.matrix_at(4, 40), info.id);
	EXPECT_EQ(h.matrix_at(5, 40), MATRIX_NONE);
}

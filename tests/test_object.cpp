/*
 * Tests how a tree of drawing objects is composed into the 16-bit back buffer of its root. Each
 * test fills child objects with a flat colour number, then moves, shows, hides or releases them.
 * The result is checked pixel by pixel against a list of painted rectangles, and through the
 * window rectangles and child lists the objects keep. Children share the root's mutex, which the
 * tests hold when they call s_object_update directly but not when they call move, show or hide.
 */
#include <cstdint>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/object.h"

namespace
{

constexpr int kR = 100; // root size

// The surface lives in the fixture and is attached before the root is created. Its 16-bit depth
// matches the uint16_t reads in at(). Children a test leaves behind go with the root in TearDown.
struct Tree : testing::Test {
	s_surface_t ws = {};
	s_window_t window;
	s_object_t *root = nullptr;

	void SetUp() override
	{
		s_surface_init(&ws, 1, 1, 16, nullptr);
		window.surface = &ws;
		ASSERT_EQ(s_object_init(&window, &root, kR, kR, nullptr), 0);
	}
	void TearDown() override
	{
		s_object_uninit(root);
	}

	// The colour goes into the child's own buffer. Its window rectangle is still empty, so the
	// root shows nothing of it until s_object_move gives it a place.
	s_object_t *child(s_object_t *parent, int w, int h, int color)
	{
		s_object_t *o = nullptr;
		EXPECT_EQ(s_object_init(&window, &o, w, h, parent), 0);
		s_box_fill(o->surface, 0, 0, w, h, color);
		return o;
	}

	int at(int x, int y) const
	{
		return ((const uint16_t *)root->surface->backbuf)[y * kR + x];
	}

	// The root must show exactly these rectangles painted in order over 0.
	void expect_root(const std::vector<std::pair<s_rect_t, int>> &paint) const
	{
		for (int y = 0; y < kR; y++) {
			for (int x = 0; x < kR; x++) {
				int want = 0;
				for (const auto &[r, c] : paint) {
					if (x >= r.x && y >= r.y && x < r.x + r.w &&
					    y < r.y + r.h) {
						// A later entry overwrites an earlier one, so lists run from bottom to
						// top: with 1 at (0,0) and 2 at (10,10), both 30 square, pixel (15,15)
						// must be 2.
						want = c;
					}
				}
				// A failed ASSERT returns from this helper at the first wrong pixel; the calling
				// test itself carries on.
				ASSERT_EQ(at(x, y), want) << x << "," << y;
			}
		}
	}
};

TEST_F(Tree, InitPlacesRootAndChildren)
{
	const s_surface_t *s = root->surface;
	EXPECT_EQ(s->width, kR);
	EXPECT_EQ(s->bitsperpixel, 16);
	EXPECT_EQ(s->mode, DRAW_TO_BUFFER);
	EXPECT_TRUE(s->win.x == 0 && s->win.y == 0 && s->win.w == kR && s->win.h == kR);
	EXPECT_EQ(at(50, 50), 0);
	EXPECT_EQ(s->matrix[kR * kR - 1], 1);

	s_object_t *a = child(root, 30, 20, 5);
	EXPECT_EQ(a->parent, root);
	EXPECT_EQ(a->mutex, root->mutex);
	EXPECT_EQ(s_list_get(root->children, 0), a);
	EXPECT_TRUE(a->surface->win.w == 0 && a->surface->buf.w == 0);
}

TEST_F(Tree, MoveClampsAndRepaintsWhatItUncovers)
{
	s_object_t *below = child(root, 20, 20, 2);
	s_object_t *a = child(root, 50, 50, 1);
	s_object_move(below, 5, 5, 20, 20);
	// The 80 x 80 asked for is cut to the object's own 50 x 50.
	s_object_move(a, 10, 10, 80, 80);
	const s_rect_t &w = a->surface->win;
	EXPECT_TRUE(w.x == 10 && w.y == 10 && w.w == 50 && w.h == 50);
	expect_root({{{5, 5, 20, 20}, 2}, {{10, 10, 50, 50}, 1}});

	// The old place covered columns and rows 10 to 24 of the lower object, which must come back as
	// 2.
	s_object_move(a, 40, 45, 50, 50);
	expect_root({{{5, 5, 20, 20}, 2}, {{40, 45, 50, 50}, 1}});
	EXPECT_EQ(a->surface->buf.x, 40);

	// a smaller size shows only part of the object
	s_object_move(a, 0, 0, 10, -3);
	EXPECT_EQ(a->surface->win.h, 0);
	expect_root({{{5, 5, 20, 20}, 2}});

	// the root does not move
	s_object_move(root, 5, 5, 10, 10);
	EXPECT_EQ(root->surface->win.w, kR);
}

TEST_F(Tree, ShowAndHideChangeTheStackingOrder)
{
	s_object_t *a = child(root, 30, 30, 1);
	s_object_t *b = child(root, 30, 30, 2);
	s_object_move(a, 0, 0, 30, 30);
	s_object_move(b, 10, 10, 30, 30);
	expect_root({{{0, 0, 30, 30}, 1}, {{10, 10, 30, 30}, 2}});

	s_object_show(a);
	// The last list entry is the topmost, so showing moves a from index 0 to 1.
	EXPECT_EQ(s_list_get(root->children, 1), a);
	expect_root({{{10, 10, 30, 30}, 2}, {{0, 0, 30, 30}, 1}});

	// already on top: nothing changes order
	s_object_show(a);
	EXPECT_EQ(root->children->count, 2);
	EXPECT_EQ(s_list_get(root->children, 1), a);

	s_object_hide(a);
	EXPECT_EQ(root->children->count, 1);
	expect_root({{{10, 10, 30, 30}, 2}});
	s_object_hide(a); // hidden twice: no effect
	EXPECT_EQ(root->children->count, 1);

	s_object_show(b);
	s_object_show(a);
	EXPECT_EQ(s_list_get(root->children, 1), a);
	expect_root({{{10, 10, 30, 30}, 2}, {{0, 0, 30, 30}, 1}});
	// a hidden object is released like any other
	s_object_hide(b);
	s_object_uninit(b);
	EXPECT_EQ(root->children->count, 1);
}

TEST_F(Tree, MaskDecidesWhatIsPainted)
{
	s_object_t *under = child(root, 40, 40, 3);
	s_object_t *holes = child(root, 40, 40, 4);
	// The mask has one byte per pixel, and zero bytes let the object below show through.
	memset(holes->surface->matrix, 0, 40 * 40);
	s_object_move(under, 0, 0, 40, 40);
	s_object_move(holes, 0, 0, 40, 40);
	expect_root({{{0, 0, 40, 40}, 3}});

	// a window in the mask: rows 10..19, columns 5..14
	for (int y = 10; y < 20; y++) {
		// Rows are 40 bytes apart, so row 10 starts its opaque run at byte 405.
		memset(holes->surface->matrix + y * 40 + 5, 1, 10);
	}
	s_thread_mutex_lock(root->mutex);
	s_object_update(holes, &holes->surface->win);
	s_thread_mutex_unlock(root->mutex);
	expect_root({{{0, 0, 40, 40}, 3}, {{5, 10, 10, 10}, 4}});
}

TEST_F(Tree, ChildrenFollowOnlyTheirOwnParent)
{
	s_object_t *p = child(root, 80, 80, 1);
	s_object_t *a = child(p, 40, 40, 2);
	s_object_t *g = child(a, 30, 30, 3);
	s_object_move(p, 10, 10, 80, 80);
	// Positions are relative to the parent: 10 + 5 puts a at 15, and 15 + 20 puts g at 35.
	s_object_move(a, 5, 5, 40, 40);
	s_object_move(g, 20, 20, 30, 30);
	EXPECT_EQ(a->surface->win.x, 15);
	EXPECT_EQ(g->surface->win.x, 35);
	// g is clipped by a (15..54), not by p
	expect_root({{{10, 10, 80, 80}, 1}, {{15, 15, 40, 40}, 2}, {{35, 35, 20, 20}, 3}});

	s_object_move(p, 0, 0, 80, 80);
	EXPECT_EQ(a->surface->win.x, 5);
	EXPECT_EQ(g->surface->win.x, 35); // grandchild stays until its parent moves
	// The same relative position again, but it carries g along: 5 + 20 = 25.
	s_object_move(a, 5, 5, 40, 40);
	EXPECT_EQ(g->surface->win.x, 25);
	EXPECT_EQ(g->surface->win.y, 25);
	expect_root({{{0, 0, 80, 80}, 1}, {{5, 5, 40, 40}, 2}, {{25, 25, 20, 20}, 3}});

	// releasing a subtree unlists it and repaints nothing
	s_object_uninit(a);
	EXPECT_EQ(p->children->count, 0);
	// The old pixel stays until the root is updated explicitly below.
	EXPECT_EQ(at(30, 30), 3);
	s_thread_mutex_lock(root->mutex);
	s_object_update(root, &root->surface->win);
	s_thread_mutex_unlock(root->mutex);
	expect_root({{{0, 0, 80, 80}, 1}});
}

} // namespace

/*
 * Keeps a tree of drawable objects, each with its own back buffer and mask, and composes them onto
 * the root's surface. Showing, hiding or moving an object changes the tree or its rectangles, then
 * repaints the affected area from the root down. Sibling order is stacking order, the last child
 * lying on top. One mutex, made by the root and shared by its descendants, guards the tree;
 * painting expects it to be held already.
 */
#include "lib/object.h"

#include <cstring>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"

namespace
{

void s_object_free(s_object_t *object)
{
	s_free(object->surface->matrix);
	s_free(object->surface->backbuf);
	s_free(object->surface);
	s_free(object->children);
	s_free(object);
}

void s_object_paint(s_object_t *root, s_object_t *o, const s_rect_t *rect)
{
	s_rect_t i;
	if (s_rect_intersect(rect, &o->surface->win, &i) != 0) {
		return;
	}
	// The root has no parent and is the target itself, so only its descendants are copied.
	if (o->parent != NULL) {
		s_rect_t i2;
		if (s_rect_intersect(&i, &o->parent->surface->win, &i2) != 0) {
			return;
		}
		s_surface_t *s = o->surface;
		// win is in root coordinates, so the difference is the offset into the back buffer: win.x
		// 10 clipped to 15 starts at source column 5.
		s_box_put_part_masked(root->surface, i2.x, i2.y, i2.w, i2.h, s->width, s->height,
				      s->backbuf, s->matrix, i2.x - s->win.x, i2.y - s->win.y);
	}
	for (int pos = 0; !s_list_eol(o->children, pos); pos++) {
		s_object_paint(root, (s_object_t *)s_list_get(o->children, pos), rect);
	}
}

} // namespace

int s_object_init(struct s_window_s *window, s_object_t **object, int w, int h, s_object_t *parent)
{
	s_object_t *o = (s_object_t *)s_calloc(1, sizeof(s_object_t));
	o->children = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(o->children);
	o->surface = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
	s_surface_t *s = o->surface;
	s_surface_init(s, w, h, window->surface->bitsperpixel, NULL);
	size_t pixels = (size_t)(w > 0 ? w : 0) * (size_t)(h > 0 ? h : 0);
	// The extra byte keeps the size above zero for an empty object.
	s->backbuf = (uint8_t *)s_calloc(1, pixels * s->bytesperpixel + 1);
	s->matrix = (uint8_t *)s_malloc(pixels + 1);
	// A mask of ones lets every pixel through until someone changes it.
	memset(s->matrix, 1, pixels);
	o->parent = parent;

	if (parent != NULL) {
		s->buf = {0, 0, 0, 0};
		s->win = {0, 0, 0, 0};
		o->mutex = parent->mutex;
		s_thread_mutex_lock(o->mutex);
		s_list_add(parent->children, o, -1);
		s_thread_mutex_unlock(o->mutex);
	} else {
		s->buf = {0, 0, w, h};
		s->win = {0, 0, w, h};
		if (s_thread_mutex_init(&o->mutex) != 0) {
			s_object_free(o);
			*object = NULL;
			return 1;
		}
	}
	*object = o;
	return 0;
}

int s_object_uninit(s_object_t *object)
{
	s_thread_mutex_t mutex = object->mutex;
	s_thread_mutex_lock(mutex);
	if (object->parent != NULL) {
		s_list_t *siblings = object->parent->children;
		s_list_remove(siblings, s_list_get_pos(siblings, object));
	}
	while (!s_list_eol(object->children, 0)) {
		s_object_t *child = (s_object_t *)s_list_get(object->children, 0);
		// Unlinked first, so the child's own search for itself gives -1 and its removal does
		// nothing.
		s_list_remove(object->children, 0);
		// the child takes the (non-recursive) mutex itself
		s_thread_mutex_unlock(mutex);
		s_object_uninit(child);
		s_thread_mutex_lock(mutex);
	}
	s_thread_mutex_unlock(mutex);
	if (object->parent == NULL) {
		s_thread_mutex_destroy(mutex);
	}
	s_object_free(object);
	return 0;
}

int s_object_update(s_object_t *object, const s_rect_t *rect)
{
	s_object_t *root = object;
	while (root->parent != NULL) {
		root = root->parent;
	}
	s_box_fill(root->surface, rect->x, rect->y, rect->w, rect->h, 0);
	s_object_paint(root, root, rect);
	return 0;
}

int s_object_move(s_object_t *object, int x, int y, int w, int h)
{
	if (object->parent == NULL) {
		return 0;
	}
	s_thread_mutex_lock(object->mutex);
	s_surface_t *s = object->surface;
	s_rect_t old = s->win;
	// The size cannot exceed the surface's, which is what the back buffer and mask were allocated
	// for.
	w = w < 0 ? 0 : (w > s->width ? s->width : w);
	h = h < 0 ? 0 : (h > s->height ? s->height : h);
	const s_rect_t &pwin = object->parent->surface->win;
	// win is absolute, buf relative to the parent: with the parent at 10, x 5 gives win.x 15 and
	// buf.x 5.
	s->win = {pwin.x + x, pwin.y + y, w, h};
	s->buf = {x, y, w, h};
	for (int pos = 0; !s_list_eol(object->children, pos); pos++) {
		s_surface_t *cs = ((s_object_t *)s_list_get(object->children, pos))->surface;
		cs->win.x = s->win.x + cs->buf.x;
		cs->win.y = s->win.y + cs->buf.y;
	}
	s_list_t diff;
	s_list_init(&diff);
	s_rect_difference(&old, &s->win, &diff);
	while (!s_list_eol(&diff, 0)) {
		s_rect_t *r = (s_rect_t *)s_list_get(&diff, 0);
		// This frees only the list node; the rectangle is still needed for the repaint and is
		// freed after it.
		s_list_remove(&diff, 0);
		s_object_update(object, r);
		s_free(r);
	}
	s_object_update(object, &s->win);
	s_thread_mutex_unlock(object->mutex);
	return 0;
}

int s_object_show(s_object_t *object)
{
	s_thread_mutex_lock(object->mutex);
	if (object->parent != NULL) {
		s_list_t *siblings = object->parent->children;
		int pos = s_list_get_pos(siblings, object);
		// A negative position means the object was hidden, so it is linked again; otherwise it
		// moves to the end, on top.
		if (pos < 0) {
			s_list_add(siblings, object, -1);
		} else if (pos != siblings->count - 1) {
			s_list_remove(siblings, pos);
			s_list_add(siblings, object, -1);
		}
	}
	s_object_update(object, &object->surface->win);
	s_thread_mutex_unlock(object->mutex);
	return 0;
}

int s_object_hide(s_object_t *object)
{
	s_thread_mutex_lock(object->mutex);
	if (object->parent != NULL) {
		s_list_t *siblings = object->parent->children;
		// The parent pointer stays set, so the repaint still finds the root and a later show can
		// link the object again.
		s_list_remove(siblings, s_list_get_pos(siblings, object));
	}
	s_object_update(object, &object->surface->win);
	s_thread_mutex_unlock(object->mutex);
	return 0;
}

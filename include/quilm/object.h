/// @file
/// The object tree: a client-side compositor of rectangular objects, each with
/// its own pixels and mask, painted children over parents into the root.
#pragma once

#include <quilm/list.h>
#include <quilm/rect.h>
#include <quilm/surface.h>
#include <quilm/thread.h>

struct s_window_s;

typedef struct s_object_s {
	s_list_t *children;	///< painting order: later is on top
	s_thread_mutex_t mutex; ///< the tree's, made by the root
	s_surface_t *surface;	///< pixels, matrix = mask, buf (parent-relative), win (root)
	struct s_object_s *parent;
} s_object_t;

/// A w x h object in the window's pixel format; a child is appended to its
/// parent and placed nowhere until moved. 0, or 1 when a root's mutex cannot
/// be made.
int s_object_init(struct s_window_s *window, s_object_t **object, int w, int h, s_object_t *parent);
/// Unlists the object and releases it with its children; nothing is repainted.
int s_object_uninit(s_object_t *object);
/// Places a child at (x, y) of its parent, at most its own size; repaints.
int s_object_move(s_object_t *object, int x, int y, int w, int h);
/// Puts the object on top of its siblings and repaints it.
int s_object_show(s_object_t *object);
/// Unlists the object (it keeps its children) and repaints its area.
int s_object_hide(s_object_t *object);
/// Repaints rect (root coordinates) of the tree; the caller holds the mutex.
int s_object_update(s_object_t *object, const s_rect_t *rect);

/*
 * Builds a window with four buttons that act on a tree of nine objects and copies the tree's
 * picture into that window. The array of objects hangs in the client record's data, and the button
 * handlers find their objects there by index. A handler changes objects first and calls refresh
 * last, since the window shows only what was copied from the root. object_main keeps the array
 * pointer from before the loop and releases the tree after it.
 */
#include "apps/object/object.h"

#include <cstdlib>
#include <ctime>
#include "apps/demo/demo.h"
#include "lib/alloc.h"
#include "lib/draw.h"
#include "lib/object.h"
#include "lib/surface.h"
#include "lib/window.h"

namespace
{

constexpr int ROOT_SIZE = 500;
constexpr int CHILD_SIZE = 100;
constexpr int GRANDCHILD_SIZE = 20;

// Valid only after object_window has stored the array, which it does once the whole tree is built.
s_object_t **objects_of(s_window_t *window)
{
	return (s_object_t **)window->client->data;
}

// The root's pixels into the window.
void refresh(s_window_t *window)
{
	s_surface_t *root = objects_of(window)[0]->surface;
	// The offset (10, 50) matches the room object_window leaves around the root: 20 more in width,
	// 60 more in height.
	s_box_put(window->surface, 10, 50, root->width, root->height, root->backbuf);
}

// Anywhere within (w, h) of the parent, at most the object's own size.
void move_random(s_object_t *object, int w, int h)
{
	// One call at a time: the order of the random numbers is x, y, w, h.
	int x = rand() % w;
	int y = rand() % h;
	// The size is drawn independently of the position, so x + ow may exceed w: with w = 500, both
	// lie in 0 to 499.
	int ow = rand() % w;
	int oh = rand() % h;
	s_object_move(object, x, y, ow, oh);
}

void button1(s_window_t *window, s_event_t *, s_handler_t *)
{
	refresh(window);
}

void button2(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_object_t **o = objects_of(window);
	const s_surface_t *root = o[0]->surface;
	for (int i = 1; i <= 4; i++) {
		move_random(o[i], root->width, root->height);
		if (i == 1) {
			// Objects 5 to 8 are children of object 1, so they are placed by its size, not the
			// root's, and only after it has moved.
			for (int j = 5; j <= 8; j++) {
				move_random(o[j], o[1]->surface->width, o[1]->surface->height);
			}
		}
	}
	refresh(window);
}

void button3(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_object_t **o = objects_of(window);
	// One number picks a child of the root and a child of object 1: k = 2 shows objects 3 and 7.
	int k = rand() % 4;
	s_object_show(o[k + 1]);
	s_object_show(o[k + 5]);
	refresh(window);
}

void button4(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_object_t *o1 = objects_of(window)[1];
	s_surface_t *s = o1->surface;
	// Fill and update share one hold of the mutex, so no other holder meets the new pixels without
	// their update.
	s_thread_mutex_lock(o1->mutex);
	int r = rand() % 255;
	int g = rand() % 255;
	int b = rand() % 255;
	// Leaves a 10-pixel rim in the old colour: a 100 x 100 surface gets an 80 x 80 box.
	s_box_fill(s, 10, 10, s->width - 20, s->height - 20, s_color_pack(s, r, g, b));
	s_object_update(o1, &s->win);
	s_thread_mutex_unlock(o1->mutex);
	refresh(window);
}

s_object_t *filled(s_window_t *window, int size, s_object_t *parent, int r, int g, int b)
{
	s_object_t *o;
	s_object_init(window, &o, size, size, parent);
	s_surface_t *s = o->surface;
	s_box_fill(s, 0, 0, size, size, s_color_pack(s, r, g, b));
	return o;
}

} // namespace

s_window_t *object_window(const char *name)
{
	s_window_t *window = demo_window(400, 300, "Demo - %s", name);
	const s_handler_cb_t press[4] = {button1, button2, button3, button4};
	for (int n = 1; n <= 4; n++) {
		demo_button_draw(window, n);
		s_handler_t *handler = demo_button_handler(n, 4);
		// Buttons count from 1, the table from 0.
		handler->mouse.on_press = press[n - 1];
		s_handler_add(window, handler);
	}

	s_object_t **o = (s_object_t **)s_calloc(OBJECT_DEMO_COUNT, sizeof(s_object_t *));
	s_object_init(window, &o[0], ROOT_SIZE, ROOT_SIZE, nullptr);
	// A parent must exist before its children, so object 1 comes before 5 to 8, whatever their
	// indices.
	o[1] = filled(window, CHILD_SIZE, o[0], 255, 0, 0);
	o[5] = filled(window, GRANDCHILD_SIZE, o[1], 0, 0, 0);
	o[6] = filled(window, GRANDCHILD_SIZE, o[1], 0, 255, 0);
	o[7] = filled(window, GRANDCHILD_SIZE, o[1], 0, 0, 255);
	o[8] = filled(window, GRANDCHILD_SIZE, o[1], 255, 255, 255);
	o[2] = filled(window, CHILD_SIZE, o[0], 0, 255, 0);
	o[3] = filled(window, CHILD_SIZE, o[0], 0, 0, 255);
	o[4] = filled(window, CHILD_SIZE, o[0], 255, 255, 255);
	window->client->data = o;

	const s_surface_t *root = o[0]->surface;
	const s_rect_t buf = window->surface->buf;
	s_window_set_geometry(window, WINDOW_NOFORM, buf.x, buf.y, root->width + 20,
			      root->height + 60);
	s_surface_t *s = window->surface;
	// From row 40, 520 high for a root of 500, so the fill ends at the window height of 560.
	s_box_fill(s, 0, 40, root->width + 20, root->height + 20, s_color_pack(s, 222, 222, 222));
	return window;
}

void object_release(s_object_t **objects)
{
	// The array goes last, because the root is read from it.
	s_object_uninit(objects[0]);
	s_free(objects);
}

int object_main(int, char *argv[])
{
	srand((unsigned int)time(nullptr));
	s_window_t *window = object_window(argv[0]);
	s_object_t **objects = objects_of(window);
	s_window_show(window);
	s_client_main(window);
	object_release(objects);
	return 0;
}

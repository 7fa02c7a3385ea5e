// Demonstration of the object tree: nine objects painted into one window.
#pragma once

struct s_window_s;
struct s_object_s;

// The tree of the demo: the root, its four children, and four children of
// the first of them.
#define OBJECT_DEMO_COUNT 9

// Entry of the built-in application "object".
int object_main(int argc, char *argv[]);
// The demo's window with its buttons and tree, not shown or run yet; the
// array of the OBJECT_DEMO_COUNT objects is in the client record's data.
struct s_window_s *object_window(const char *name);
// Releases the tree and its array once the window's loop has ended.
void object_release(struct s_object_s **objects);

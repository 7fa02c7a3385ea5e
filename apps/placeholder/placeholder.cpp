/*
 * Opens one titled window with a plain grey fill and runs its loop; a failed client set-up also
 * returns 0, only without a window.
 */
#include "apps/placeholder/placeholder.h"

#include "lib/client.h"
#include "lib/draw.h"
#include "lib/surface.h"
#include "lib/window.h"

int placeholder_main(const char *title, int w, int h)
{
	s_window_t *window;
	if (s_client_init(&window) != 0) {
		return 0;
	}
	s_window_new(window, WINDOW_MAIN, nullptr);
	s_window_set_title(window, "%s", title);
	s_window_set_geometry(window, 0, 60, 60, w, h);
	s_surface_t *s = window->surface;
	s_box_fill(s, 0, 0, s->width, s->height, s_color_pack(s, 222, 222, 222));
	s_window_show(window);
	s_client_main(window);
	return 0;
}

// The one built-in theme. Images are converted to the screen's format once
// per load, so drawing a form is only masked copies.
#include "server/theme.h"

#include <cstring>
#include "lib/font.h"
#include "lib/image.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme_data.h"

namespace
{

void image_free(s_image_t *img)
{
	s_image_free_pixbuf(img);
	s_image_free_alpha(img);
	s_image_free_rgba(img);
	s_image_frames_uninit(img);
}

// Converts an image whose rgba pixels are already filled in. Both conversions need those pixels,
// so rgba is released last; server->window->surface must exist by then, as it sets the pixel
// format.
void image_prepare(s_image_t *img)
{
	s_image_make_pixbuf(server->window->surface, img);
	s_image_make_alpha(img);
	s_image_free_rgba(img);
}

} // namespace

int s_server_theme_free(void)
{
	s_theme_t *t = &server->theme;
	for (int s = 0; s < 2; s++) {
		// The pointer is cleared after release, so a second call does not hand the same font over
		// again.
		s_font_uninit(t->font[s]);
		t->font[s] = nullptr;
		for (int i = 0; i < THEME_FORM_IMAGES; i++) {
			image_free(&t->form_img[s][i]);
			image_free(&t->form_strip[s][i]);
		}
	}
	for (int s = 0; s < 3; s++) {
		for (int i = 0; i < THEME_BUTTON_IMAGES; i++) {
			image_free(&t->button_img[s][i]);
		}
	}
	s_server_form_walks_free();
	return 0;
}

int s_server_theme_load(const char *)
{
	// The old buffers must go before the memset below wipes the only pointers to them.
	s_server_theme_free();
	s_theme_t *t = &server->theme;
	// The load count survives the wipe and goes up by one, so it differs after each load.
	int load = t->load;
	memset(t, 0, sizeof(*t));
	t->load = load + 1;

	t->title_stretch = 0;
	t->title_yoff[0] = 1;
	t->title_yoff[1] = 1;
	t->form_min_h = 27;
	t->title_min_w = 81;
	t->form_min_w = 75;
	for (int s = 0; s < 2; s++) {
		for (int i = 0; i < THEME_FORM_IMAGES; i++) {
			s_server_theme_data_form(s, i, &t->form_img[s][i]);
			image_prepare(&t->form_img[s][i]);
		}
	}
	s_server_form_strips();
	// Button state 0 uses the inactive palette, the other two the active one.
	for (int s = 0; s < 3; s++) {
		for (int i = 0; i < THEME_BUTTON_IMAGES; i++) {
			s_server_theme_data_button(s, i, &t->button_img[s][i]);
			image_prepare(&t->button_img[s][i]);
		}
	}
	for (int s = 0; s < 2; s++) {
		// A font that cannot be opened leaves the titles empty.
		if (s_font_init(&t->font[s], "arial.ttf") == 0) {
			// Slice 3 has the title bar's height, 21 rows, which gives a font size of 13.
			s_font_set_size(t->font[s], t->form_img[s][3].h - 8);
		} else {
			t->font[s] = nullptr;
		}
	}

	s_surface_t *screen = server->window->surface;
	// Frames on screen still show the old images, so the refresh covers the full surface.
	s_rect_t all = {0, 0, screen->width, screen->height};
	s_server_matrix_clear_all();
	s_server_pri_set(SURFACE_REFRESH, &all);
	return 0;
}

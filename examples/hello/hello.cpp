// A first Quilm application: a framed window with a title, a filled box and
// a line of text. A click on the box changes its colour; Escape closes it.
#include <quilm/quilm.h>

static const int colors[2][3] = {{0x33, 0x66, 0x99}, {0xcc, 0x33, 0x33}};
static int current = 0;

static void draw_box(s_window_t *window)
{
	s_surface_t *s = window->surface;
	const int *c = colors[current];
	s_box_fill(s, 20, 20, 80, 50, s_color_pack(s, c[0], c[1], c[2]));
}

static void on_click(s_window_t *window, s_event_t *, s_handler_t *)
{
	current = 1 - current;
	draw_box(window);
}

static void on_event(s_window_t *window, s_event_t *event)
{
	if ((event->type & EVENT_KEY) && (event->type & KEY_PRESSED) && event->key->ascii == 27)
		s_client_quit(window);
}

int main()
{
	s_window_t *window;
	s_client_init(&window); // QUILM_DISPLAY, or the default Unix socket
	s_window_new(window, WINDOW_MAIN, nullptr);
	s_window_set_title(window, "Hello");
	s_window_set_geometry(window, 0, 40, 40, 200, 140); // with its frame
	s_surface_t *s = window->surface;
	s_box_fill(s, 0, 0, s->width, s->height, s_color_pack(s, 255, 255, 255));
	draw_box(window);

	s_font_t *font;
	if (s_font_init(&font, "arial.ttf") == 0) {
		s_font_set_size(font, 12);
		s_font_set_str(font, "Hello from a process of its own");
		s_font_get_glyph(font);
		s_box_put_rgba(s, 10, 85, font->img->w, font->img->h, font->img->rgba);
		s_font_uninit(font);
	}

	s_handler_t *box;
	s_handler_init(&box);
	box->type = HANDLER_POINTER;
	box->mouse.x = 20, box->mouse.y = 20, box->mouse.w = 80, box->mouse.h = 50;
	box->mouse.button = 4; // the main (left) button
	box->mouse.on_click = on_click;
	s_handler_add(window, box);
	s_client_atevent(window, on_event);

	s_window_show(window);
	s_client_main(window); // returns once the window has closed
	return 0;
}

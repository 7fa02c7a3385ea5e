/*
 * Shows a small centred dialog with two square buttons: one sends REQ_CLOSE, the other only quits
 * this client. The picture is painted before the window is shown, and the pointer handlers are
 * separate rectangles laid over the painted squares, so positions must be changed in both places.
 * An event callback raises the dialog again when the focus changes.
 */
#include "apps/logout/logout.h"

#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/font.h"
#include "lib/handler.h"
#include "lib/protocol.h"
#include "lib/socket.h"
#include "lib/surface.h"
#include "lib/window.h"

namespace
{

constexpr int DIALOG_W = 300;
constexpr int DIALOG_H = 100;

// Renders text at size 16 in black with a font of its own and blends it at
// (x, y); returns the text image's width and height.
void text_put(s_surface_t *s, const char *text, int x, int y, int *w = nullptr, int *h = nullptr)
{
	s_font_t *font;
	if (s_font_init(&font, "arial.ttf") != 0) {
		return;
	}
	s_font_set_size(font, 16);
	s_font_set_rgb(font, 0, 0, 0);
	s_font_set_str(font, text);
	s_font_get_glyph(font);
	s_image_t *img = font->img;
	s_box_put_rgba(s, x, y, img->w, img->h, img->rgba);
	if (w != nullptr) {
		*w = img->w;
	}
	if (h != nullptr) {
		*h = img->h;
	}
	s_font_uninit(font);
}

// Stays on top: raised again whenever another window takes the focus.
void logout_atevent(s_window_t *window, s_event_t *event)
{
	if ((event->type & EVENT_CONFIGURE) && event->expose != nullptr &&
	    (event->expose->change & CHANGED_FOCUS) && window->client->pri > 0) {
		s_window_show(window);
	}
}

void logout_shutdown(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_socket_request(window, REQ_CLOSE);
}

void logout_cancel(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_client_quit(window);
}

// The area matches the 35 x 35 squares painted at y 48 in logout_main; x must equal the square's
// left edge.
void button_add(s_window_t *window, int x, s_handler_cb_t on_release)
{
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_POINTER;
	h->mouse.x = x;
	h->mouse.y = 48;
	h->mouse.w = 35;
	h->mouse.h = 35;
	h->mouse.button = 4;
	h->mouse.on_release = on_release;
	s_handler_add(window, h);
}

} // namespace

int logout_main(int, char *[])
{
	s_window_t *window;
	if (s_client_init(&window) != 0) {
		return 0;
	}
	s_window_new(window, WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM, nullptr);
	s_window_set_resizeable(window, 0);
	s_window_set_always_on_top(window, 1);
	s_window_set_title(window, "Quilm logout");

	s_surface_t *s = window->surface;
	// Centring needs the surface's initial size, so it comes before width and height are
	// overwritten below. A 1024 x 768 surface gives (362, 334).
	s_window_set_geometry(window, WINDOW_NOFORM, (s->width - DIALOG_W) / 2,
			      (s->height - DIALOG_H) / 2, DIALOG_W, DIALOG_H);
	s->width = DIALOG_W;
	s->height = DIALOG_H;
	s_free(s->backbuf);
	s->backbuf = (uint8_t *)s_calloc((size_t)DIALOG_W * DIALOG_H * s->bytesperpixel + 1, 1);

	s_client_atevent(window, logout_atevent);

	s_box_fill(s, 0, 0, DIALOG_W, DIALOG_H, s_color_pack(s, 0, 0, 0));
	// Rows 2 to 97 leave a two-pixel black border. The colour runs from (250, 250, 255) at the top
	// to (8, 8, 255) at the bottom.
	for (int i = 2; i <= 97; i++) {
		int e = i * 255 / 100;
		s_box_fill(s, 2, i, 296, 1, s_color_pack(s, 255 - e, 255 - e, 255));
	}
	// These stay 0 if the font cannot be loaded, because text_put then returns without writing
	// them, and the underline gets no width.
	int tw = 0;
	int th = 0;
	text_put(s, "Close Quilm Windowing System...", 18, 13, &tw, &th);
	s_box_fill(s, 18, th + 17, tw, 2, s_color_pack(s, 0, 0, 0));

	s_box_fill(s, 40, 48, 35, 35, s_color_pack(s, 0, 0, 0));
	s_box_fill(s, 42, 50, 31, 31, s_color_pack(s, 255, 30, 30));
	text_put(s, "Shutdown", 80, 60);
	s_box_fill(s, 175, 48, 35, 35, s_color_pack(s, 0, 0, 0));
	s_box_fill(s, 177, 50, 31, 31, s_color_pack(s, 30, 255, 30));
	text_put(s, "Cancel", 215, 60);

	button_add(window, 40, logout_shutdown);
	button_add(window, 175, logout_cancel);

	s_window_show(window);
	s_client_main(window);
	return 0;
}

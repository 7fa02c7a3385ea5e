// Window requests: client-side effect first, then one request.

#include "lib/window.h"

#include <cstdio>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/protocol.h"
#include "lib/socket.h"
#include "lib/surface.h"

int s_window_new(s_window_t *window, int type, s_window_t *parent)
{
	if ((type & (WINDOW_MAIN | WINDOW_TEMP | WINDOW_CHILD)) == 0) {
		return 1;
	}

	s_surface_t *surface = window->surface;
	window->type = type;
	if (surface->width <= 0) {
		surface->width = surface->screen_width;
	}
	if (surface->height <= 0) {
		surface->height = surface->screen_height;
	}

	window->parent = (type & (WINDOW_TEMP | WINDOW_CHILD)) ? parent : nullptr;
	int r = s_socket_request(window, REQ_NEW);

	// The back buffer is made whatever the answer, so drawing stays safe.
	s_free(surface->backbuf);
	surface->backbuf = (uint8_t *)s_calloc(
	    (size_t)surface->width * surface->height * surface->bytesperpixel + 1, 1);
	surface->mode = DRAW_TO_BUFFER;

	if (!(surface->need_expose & NEED_EXPOSE_SEND_PIXELS) && window->parent != nullptr) {
		surface->matrix = window->parent->surface->matrix;
		surface->matrix_chunks = window->parent->surface->matrix_chunks;
		surface->screen_buf = window->parent->surface->screen_buf;
	}
	return r;
}

char *s_window_vformat(int *size, const char *format, va_list ap)
{
	int n = 1;
	char *buf = (char *)s_malloc(n);
	for (;;) {
		va_list aq;
		va_copy(aq, ap);
		int r = vsnprintf(buf, n, format, aq);
		va_end(aq);
		if (r >= 0 && r < n) {
			break;
		}
		n = r >= 0 ? r + 1 : n * 2;
		buf = (char *)s_realloc(buf, n);
	}
	*size = n;
	return buf;
}

int s_window_set_title(s_window_t *window, const char *format, ...)
{
	int size;
	va_list ap;

	s_free(window->client->title);
	window->client->title = nullptr;
	va_start(ap, format);
	window->client->title = s_window_vformat(&size, format, ap);
	va_end(ap);
	return s_socket_request(window, REQ_TITLE);
}

int s_window_show(s_window_t *window)
{
	// On before the request: the expose the server answers with may be
	// handled on the event thread before this call returns, and it draws
	// only a surface that already draws to the screen. The matrix keeps
	// the screen safe until the server has given the window its pixels.
	window->surface->mode |= DRAW_TO_SCREEN;
	return s_socket_request(window, REQ_SHOW);
}

int s_window_hide(s_window_t *window)
{
	int r = s_socket_request(window, REQ_HIDE);
	window->surface->mode &= ~DRAW_TO_SCREEN;
	return r;
}

int s_window_set_geometry(s_window_t *window, int form, int x, int y, int w, int h)
{
	// The rectangle goes as its own argument: a waiting server message
	// handled before the write rewrites buf with the old geometry.
	s_rect_t rect = {x, y, w, h};
	window->surface->buf = rect;
	return s_socket_request(
	    window, (form & WINDOW_NOFORM) ? REQ_CONFIGURE_NOFORM : REQ_CONFIGURE, &rect);
}

int s_window_set_resizeable(s_window_t *window, int resizeable)
{
	window->client->resizeable = resizeable;
	return s_socket_request(window, REQ_CONFIGURE_NOFORM, (s_rect_t *)nullptr);
}

int s_window_set_always_on_top(s_window_t *window, int always_on_top)
{
	window->client->always_on_top = always_on_top;
	return s_socket_request(window, REQ_CONFIGURE_NOFORM, (s_rect_t *)nullptr);
}

int s_window_form_draw(s_window_t *window)
{
	if (window->type & WINDOW_NOFORM) {
		return 0;
	}
	return s_socket_request(window, REQ_FORMDRAW);
}

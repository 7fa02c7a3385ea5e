// The frameless form: no extents, no parts, nothing drawn.
#include "server/form.h"

#include "lib/client.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/window.h"

static int valid_id(int id)
{
	return id >= 0 && id < S_SERVER_CLIENTS_MAX;
}

int s_server_form_state(int id)
{
	int top = s_server_pos_id(0);
	if (top < 0 || !valid_id(id)) {
		return 0;
	}
	if (top == id) {
		return 1;
	}
	return (server->client[top].type & WINDOW_TEMP) && s_server_window_owns(id, top);
}

void s_server_form_extents(int, int *left, int *top, int *right, int *bottom)
{
	*left = 0;
	*top = 0;
	*right = 0;
	*bottom = 0;
}

int s_server_form_geometry(int id)
{
	if (!valid_id(id) || s_server_id_pos(id) < 0) {
		return 0;
	}
	s_server_client_t *c = &server->client[id];
	if (c->type & WINDOW_NOFORM) {
		return 0;
	}
	int l, t, r, b;
	s_server_form_extents(s_server_form_state(id), &l, &t, &r, &b);
	c->win.x = c->buf.x - l;
	c->win.y = c->buf.y - t;
	c->win.w = c->buf.w + l + r;
	c->win.h = c->buf.h + t + b;
	if (c->win.w < server->theme.form_min_w) {
		c->buf.w += server->theme.form_min_w - c->win.w;
		c->win.w = server->theme.form_min_w;
	}
	if (c->win.h < server->theme.form_min_h) {
		c->buf.h += server->theme.form_min_h - c->win.h;
		c->win.h = server->theme.form_min_h;
	}
	return 0;
}

void s_server_form_compose(int, int, int, const s_rect_t *, s_server_form_piece_t)
{
	// A frameless form has no pieces.
}

static void matrix_piece(int value, const s_rect_t *clip, int x, int y, s_image_t *image)
{
	s_rect_t r = {x, y, image->w, image->h};
	s_server_matrix_add_mask(value, clip, &r, image->alpha);
}

void s_server_form_matrix(int id, const s_rect_t *rect)
{
	if (!valid_id(id)) {
		return;
	}
	// The cheap tests first: every update calls this for every window.
	s_server_client_t *c = &server->client[id];
	s_rect_t clip;
	if ((c->type & WINDOW_NOFORM) || s_rect_intersect(rect, &c->win, &clip) != 0 ||
	    s_server_id_pos(id) < 0) {
		return;
	}
	s_server_form_compose(s_server_form_state(id), id, id, &clip, matrix_piece);
}

void s_server_form_draw(int, const s_rect_t *)
{
	// Nothing to draw without form images.
}

int s_server_title_render(int, const char *)
{
	// A frameless form shows no title.
	return 0;
}

void s_server_form_handlers_add(int)
{
	// No form parts to carry handlers.
}

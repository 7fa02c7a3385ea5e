// The window table and the stacking order.
#include "server/window.h"

#include <cstring>
#include <initializer_list>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/protocol.h"
#include "server/form.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/socket.h"

namespace
{

int valid_id(int id)
{
	return id >= 0 && id < S_SERVER_CLIENTS_MAX;
}

// pri[pos] := id, with its position indexed.
void order_put(int pos, int id)
{
	server->pri[pos] = id;
	if (valid_id(id)) {
		server->pri_pos[id] = pos;
	}
}

const char *const default_title = "Quilm Windowing System";

// Bounds every walk along the parents: parent ids come from clients and may
// form a loop.
const int walk_max = S_SERVER_CLIENTS_MAX;

// Rectangles come from clients: their fields are kept within this bound so
// that the rectangle arithmetic (sums of a few fields) cannot overflow.
const int coord_max = 1 << 29;

// Clamping to 1 << 29 leaves room for three fields in one sum: 3 * 536870912 is 1610612736, still
// below the 32-bit limit of 2147483647.
void rect_bound(s_rect_t *r)
{
	for (int32_t *v : {&r->x, &r->y, &r->w, &r->h}) {
		if (*v > coord_max) {
			*v = coord_max;
		} else if (*v < -coord_max) {
			*v = -coord_max;
		}
	}
}

} // namespace

int s_server_id_pos(int id)
{
	if (!valid_id(id)) {
		return -1;
	}
	// Asked for every window and piece of every update: looked up, not
	// searched. A position the order no longer holds the id at is stale.
	int pos = server->pri_pos[id];
	return pos >= 0 && pos < S_SERVER_CLIENTS_MAX && server->pri[pos] == id ? pos : -1;
}

void s_server_window_order_index(void)
{
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		server->pri_pos[id] = -1;
	}
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
		int id = server->pri[pos];
		// An id listed twice keeps its topmost position, the one a search from the top would find
		// first.
		if (valid_id(id) && server->pri_pos[id] < 0) {
			server->pri_pos[id] = pos;
		}
	}
}

// Finds each id again by a plain search from the top and counts the ids for which s_server_id_pos
// answers differently. The cost grows with the square of the table size.
int s_server_window_order_unindexed(void)
{
	int wrong = 0;
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		int pos = -1;
		for (int p = 0; p < S_SERVER_CLIENTS_MAX && server->pri[p] >= 0; p++) {
			if (server->pri[p] == id) {
				pos = p;
				break;
			}
		}
		wrong += s_server_id_pos(id) != pos;
	}
	return wrong;
}

int s_server_pos_id(int pos)
{
	if (pos < 0 || pos >= S_SERVER_CLIENTS_MAX) {
		return -1;
	}
	return server->pri[pos];
}

int s_server_window_slot_new(void)
{
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		if (server->id[id] != 1) {
			server->id[id] = 1;
			return id;
		}
	}
	return -1;
}

// The caller must pass a valid id, since it is not checked here. server->id[id] is left as it is,
// so s_server_window_slot_new still counts the slot as taken.
void s_server_window_slot_reset(int id)
{
	s_server_client_t *c = &server->client[id];
	s_free(c->title);
	s_free(c->title_drawn);
	for (int s = 0; s < 2; s++) {
		s_free(c->title_img[s].pixbuf);
		s_free(c->title_img[s].alpha);
	}
	memset(c, 0, sizeof(*c));
	// Zero would be a valid descriptor and a valid parent id, so both need -1: in_use tests soc >=
	// 0, and the parent walks stop at a negative pid.
	c->soc = -1;
	c->pid = -1;
	c->resizeable = 1;
	c->always_on_top = 0;
	c->type = 0;
}

int s_server_window_new_geometry(int id)
{
	if (!valid_id(id)) {
		return -1;
	}
	s_server_client_t *c = &server->client[id];
	s_surface_t *screen = server->window->surface;
	const s_theme_t *theme = &server->theme;
	int noform = c->type & WINDOW_NOFORM;
	int pos = s_server_id_pos(id);
	rect_bound(&c->buf);
	int l, t, r, b;
	// A window not yet in the stacking order has position -1 and is measured with the same extents
	// as the top window.
	s_server_form_extents(pos <= 0 ? 1 : 0, &l, &t, &r, &b);

	c->win.x = c->buf.x;
	c->win.y = c->buf.y;
	if (noform) {
		c->win.w = c->buf.w;
		c->win.h = c->buf.h;
	} else {
		c->win.w = c->buf.w + l + r;
		c->win.h = c->buf.h + t + b;
	}
	if (c->win.x < 0) {
		c->win.x = 0;
	}
	if (c->win.y < 0) {
		c->win.y = 0;
	}
	if (noform) {
		if (c->win.w < 0) {
			c->win.w = 0;
		}
		if (c->win.h < 0) {
			c->win.h = 0;
		}
		if (c->win.x > screen->width) {
			c->win.x = 0;
		}
		if (c->win.y > screen->height) {
			c->win.y = 0;
		}
		// Without a form the drawable area and the whole window are the same rectangle,
		// corrections included.
		c->buf = c->win;
	} else {
		if (c->win.w < theme->form_min_w) {
			c->win.w = theme->form_min_w;
		}
		if (c->win.h < theme->form_min_h) {
			c->win.h = theme->form_min_h;
		}
		if (c->win.x > screen->width - theme->title_min_w) {
			c->win.x = 0;
		}
		if (c->win.y > screen->height - theme->form_min_h) {
			c->win.y = 0;
		}
		// Derived back from the corrected window, so a raised minimum enlarges the drawable area.
		// With l and r of 4, a minimum width of 100 and a requested width of 20, win.w goes from
		// 28 to 100 and buf.w becomes 92.
		c->buf.x = c->win.x + l;
		c->buf.y = c->win.y + t;
		c->buf.w = c->win.w - l - r;
		c->buf.h = c->win.h - t - b;
	}

	s_free(c->title);
	c->title = s_strdup(default_title);
	s_server_title_render(id, c->title);
	return 0;
}

int s_server_window_set_geometry(int id, s_rect_t *rect)
{
	if (!valid_id(id)) {
		return -1;
	}
	s_server_client_t *c = &server->client[id];
	s_surface_t *screen = server->window->surface;
	s_rect_t old = c->win;
	// Works on a copy: the caller's rectangle does not receive the corrected values.
	s_rect_t r = *rect;
	rect_bound(&r);
	int fw = c->win.w - c->buf.w;
	int fh = c->win.h - c->buf.h;

	if (r.x < 0 && r.y < 0 && s_server_id_pos(id) < 0) {
		r.x += fw;
		r.y += fh;
	}
	int min_w = (c->type & WINDOW_NOFORM) ? fw : server->theme.form_min_w;
	int min_h = (c->type & WINDOW_NOFORM) ? fh : server->theme.form_min_h;
	if (r.w < min_w) {
		r.w = min_w;
	}
	if (r.h < min_h) {
		r.h = min_h;
	}
	// A window 100 wide asked to x = -200 would end at -100, so x becomes -95 and its last 5
	// columns stay on the screen.
	if (r.x + r.w <= 5) {
		r.x = 5 - r.w;
	}
	if (r.y + r.h <= 5) {
		r.y = 5 - r.h;
	}
	if (r.x >= screen->width - 5) {
		r.x = screen->width - 5;
	}
	if (r.y >= screen->height - 5) {
		r.y = screen->height - 5;
	}

	// Applying the differences keeps the frame around the drawable area unchanged: a window
	// widened from 200 to 250 gets 50 more in buf.w. This needs old, taken before c->win is
	// replaced.
	c->buf.x += r.x - old.x;
	c->buf.y += r.y - old.y;
	c->buf.w += r.w - old.w;
	c->buf.h += r.h - old.h;
	c->win = r;
	s_server_pri_set(SURFACE_CHANGED, id, &old, &r);
	return 0;
}

void s_server_window_raise(int id)
{
	int pos = s_server_id_pos(id);
	if (pos < 0) {
		// A full order drops its bottom entry.
		pos = S_SERVER_CLIENTS_MAX - 1;
		int dropped = server->pri[pos];
		if (valid_id(dropped)) {
			server->pri_pos[dropped] = -1;
		}
	}
	// Runs from the bottom up so that each entry is read before it is overwritten. Raising 2 in
	// the order 4, 7, 2 gives 2, 4, 7; entries below the old position stay put.
	for (int p = pos; p > 0; p--) {
		order_put(p, server->pri[p - 1]);
	}
	order_put(0, id);
}

void s_server_window_remove(int id)
{
	int pos = s_server_id_pos(id);
	if (pos < 0) {
		return;
	}
	server->pri_pos[id] = -1;
	for (int p = pos; p < S_SERVER_CLIENTS_MAX - 1; p++) {
		order_put(p, server->pri[p + 1]);
	}
	// The shift leaves the last place to be emptied; a negative entry is what ends the walks over
	// the order.
	server->pri[S_SERVER_CLIENTS_MAX - 1] = -1;
}

namespace
{

// A window that has left the screen has no negative size.
s_rect_t leaving_rect(s_server_client_t *c)
{
	if (c->win.w < 0) {
		c->win.w = 0;
	}
	if (c->win.h < 0) {
		c->win.h = 0;
	}
	return c->win;
}

} // namespace

int s_server_window_hide(int id)
{
	if (!valid_id(id) || s_server_id_pos(id) < 0) {
		return 0;
	}
	s_server_client_t *c = &server->client[id];
	s_rect_t r = leaving_rect(c);
	// The window leaves the order before its area is recomposed. Its slot keeps geometry, type and
	// title, unlike in s_server_window_close.
	s_server_window_remove(id);
	s_server_pri_set(SURFACE_CLOSE, &r, c->type);
	s_rect_t zero = {0, 0, 0, 0};
	s_server_socket_request(REQ_EXPOSE, id, &zero);
	return 0;
}

int s_server_window_close(int id)
{
	if (!valid_id(id) || s_server_id_pos(id) < 0) {
		return 0;
	}
	s_server_client_t *c = &server->client[id];
	// Rectangle and type are copied first because the slot reset zeroes them, and the
	// recomposition still needs both.
	s_rect_t r = leaving_rect(c);
	int type = c->type;
	s_server_window_slot_reset(id);
	s_server_window_remove(id);
	s_server_pri_set(SURFACE_CLOSE, &r, type);
	return 0;
}

int s_server_window_owns(int owner, int temp)
{
	if (!valid_id(temp)) {
		return 0;
	}
	int cur = server->client[temp].pid;
	for (int n = 0; n < walk_max && valid_id(cur); n++) {
		// The owner is compared before the type is tested, so a WINDOW_MAIN or WINDOW_CHILD window
		// can itself be the owner. If 9 has parent 5, a temporary window with main window 2 as
		// parent, both 5 and 2 own 9.
		if (cur == owner) {
			return 1;
		}
		if (server->client[cur].type & (WINDOW_MAIN | WINDOW_CHILD)) {
			return 0;
		}
		cur = server->client[cur].pid;
	}
	return 0;
}

int s_server_window_temp_root(int temp)
{
	int cur = temp;
	for (int n = 0; n < walk_max && valid_id(cur); n++) {
		if (server->client[cur].type & (WINDOW_MAIN | WINDOW_CHILD)) {
			return cur;
		}
		cur = server->client[cur].pid;
	}
	return -1;
}

void s_server_window_close_temps(int id)
{
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		// Matches direct children only, and just sends the request; the slots are not changed
		// here.
		if (server->client[i].pid == id && (server->client[i].type & WINDOW_TEMP)) {
			s_server_socket_request(REQ_CLOSE, i);
		}
	}
}

namespace
{

int in_use(int id)
{
	return valid_id(id) && server->client[id].soc >= 0;
}

int has_desktop_child(int id)
{
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		if (in_use(i) && server->client[i].pid == id &&
		    (server->client[i].type & WINDOW_DESKTOP)) {
			return 1;
		}
	}
	return 0;
}

} // namespace

int s_server_window_is_desktop_main(int id)
{
	return in_use(id) && (server->client[id].type & WINDOW_MAIN) && has_desktop_child(id);
}

int s_server_window_is_desktop(int id)
{
	// Climbs from the window to its parents, so a submenu 8 opened from menu 6 of desktop window 1
	// is found at the third step. The step limit ends the walk if the parents form a loop.
	for (int w = id, steps = 0; in_use(w) && steps < walk_max; steps++) {
		if ((server->client[w].type & WINDOW_DESKTOP) ||
		    s_server_window_is_desktop_main(w)) {
			return 1;
		}
		w = server->client[w].pid;
	}
	return 0;
}

void s_server_window_desktop_broadcast(void)
{
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		// A reset slot has type 0 and is therefore skipped.
		if (server->client[i].type & WINDOW_DESKTOP) {
			s_server_socket_request(REQ_DESKTOP, i);
		}
	}
}

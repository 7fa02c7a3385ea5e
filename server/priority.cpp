// The single entry for changes of the screen's composition, and the update
// that recomposes the changed rectangles.
#include "server/priority.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/debug.h"
#include "lib/handler.h"
#include "lib/list.h"
#include "lib/protocol.h"
#include "server/cursor.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/video/video.h"
#include "server/window.h"

namespace
{

// Nesting depth of updates: an update may run inside another one when a
// client that cannot be written to is disconnected while exposes go out.
int update_depth = 0;

int valid_id(int id)
{
	return id >= 0 && id < S_SERVER_CLIENTS_MAX;
}

// The form handlers belong to the top window only; the update adds them
// again for the new one.
void form_handlers_del(void)
{
	if (server->window->handlers == nullptr) {
		return;
	}
	for (int i = 0; i < S_SERVER_FORM_HANDLERS; i++) {
		if (server->form_handler[i] != nullptr) {
			s_handler_del(server->window, server->form_handler[i]);
		}
	}
}

// Temporary windows on top: raising the window that owns the top popup
// closes its popups; raising anything else but a submenu of the top popup
// first brings the popup's root up, which closes them too.
void temp_rules(int id)
{
	int top = s_server_pos_id(0);
	if (top < 0 || !(server->client[top].type & WINDOW_TEMP)) {
		return;
	}
	if (s_server_window_owns(id, top)) {
		s_server_window_close_temps(id);
		return;
	}
	if ((server->client[id].type & WINDOW_TEMP) && server->client[id].pid == top) {
		return;
	}
	int root = s_server_window_temp_root(top);
	// A popup that is its own root has nothing above it to raise.
	if (root >= 0 && root != top && root != id) {
		s_server_pri_set(SURFACE_FOCUS, root);
	}
}

} // namespace

int s_server_pri_set(int flag, ...)
{
	int id = -1;
	const s_rect_t *rect_a = nullptr;
	const s_rect_t *rect_b = nullptr;
	int left_type = 0;

	va_list ap;
	va_start(ap, flag);
	switch (flag) {
	case SURFACE_CLOSE:
		rect_a = va_arg(ap, s_rect_t *);
		left_type = va_arg(ap, int);
		break;
	case SURFACE_FOCUS:
		id = va_arg(ap, int);
		break;
	case SURFACE_REDRAW:
	case SURFACE_REFRESH:
		rect_a = va_arg(ap, s_rect_t *);
		break;
	case SURFACE_CHANGED:
		id = va_arg(ap, int);
		rect_a = va_arg(ap, s_rect_t *);
		rect_b = va_arg(ap, s_rect_t *);
		break;
	default:
		break;
	}
	va_end(ap);

	if ((flag == SURFACE_FOCUS || flag == SURFACE_CHANGED) && !valid_id(id)) {
		debugf(DEBUG_FATAL | DEBUG_SERVER, "What an id [%d] ?!!", id);
		return -1;
	}
	if (flag == SURFACE_CHANGED && s_server_id_pos(id) < 0) {
		return 0;
	}
	if (flag != SURFACE_REDRAW) {
		form_handlers_del();
	}
	if (flag == SURFACE_FOCUS) {
		temp_rules(id);
	}

	s_server_pri_set_(flag, id, rect_a, rect_b);

	if (flag != SURFACE_REDRAW) {
		server->moving = 0;
		s_server_mouse_set_cursor(CURSOR_ARROW);
	}
	if ((flag == SURFACE_FOCUS && !(server->client[id].type & WINDOW_TEMP)) ||
	    (flag == SURFACE_CLOSE && !(left_type & WINDOW_TEMP))) {
		s_server_window_desktop_broadcast();
	}
	return 0;
}

namespace
{

// Appends r to the list, clipped to the screen; nothing when it is off it.
void changed_add(s_list_t *list, const s_rect_t *r)
{
	s_surface_t *s = server->window->surface;
	s_rect_t all = {0, 0, s->width, s->height};
	s_rect_t c;
	if (r != nullptr && s_rect_intersect(r, &all, &c) == 0) {
		s_rect_list_add(list, c.x, c.y, c.w, c.h);
	}
}

// Drains a list of allocated rectangles.
void rect_list_free(s_list_t *list)
{
	while (list->count > 0) {
		s_free(s_list_get(list, 0));
		s_list_remove(list, 0);
	}
}

// The frame of window id (win minus buf) minus cut, appended to the list.
void frame_add(s_list_t *list, int id, const s_rect_t *cut)
{
	if (!valid_id(id)) {
		return;
	}
	s_server_client_t *c = &server->client[id];
	s_list_t frame = {0, nullptr};
	s_rect_difference(&c->win, &c->buf, &frame);
	s_list_node_t *node = frame.first;
	for (int i = 0; i < frame.count; i++, node = node->next) {
		s_list_t rest = {0, nullptr};
		s_rect_difference((s_rect_t *)node->element, cut, &rest);
		s_list_node_t *piece = rest.first;
		for (int k = 0; k < rest.count; k++, piece = piece->next) {
			changed_add(list, (s_rect_t *)piece->element);
		}
		rect_list_free(&rest);
	}
	rect_list_free(&frame);
}

void changed_rects(s_list_t *list, int flag, int id, const s_rect_t *rect_a, const s_rect_t *rect_b)
{
	switch (flag) {
	case SURFACE_CLOSE:
		frame_add(list, s_server_pos_id(0), rect_a);
		changed_add(list, rect_a);
		break;
	case SURFACE_FOCUS:
		s_server_window_raise(id);
		frame_add(list, s_server_pos_id(1), &server->client[id].win);
		changed_add(list, &server->client[id].win);
		break;
	case SURFACE_REDRAW:
	case SURFACE_REFRESH:
		changed_add(list, rect_a);
		break;
	case SURFACE_CHANGED: {
		s_list_t gone = {0, nullptr};
		s_rect_difference(rect_a, rect_b, &gone);
		s_list_node_t *node = gone.first;
		for (int i = 0; i < gone.count; i++, node = node->next) {
			changed_add(list, (s_rect_t *)node->element);
		}
		rect_list_free(&gone);
		changed_add(list, rect_b);
		break;
	}
	default:
		debugf(DEBUG_FATAL | DEBUG_SERVER, "Unknown surface changed flag");
		break;
	}
}

// The form state of every shown window, as s_server_form_state gives it,
// with the top window looked at once.
void form_states(int *state)
{
	int top = s_server_pos_id(0);
	bool temp = top >= 0 && (server->client[top].type & WINDOW_TEMP);
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
		int w = server->pri[pos];
		state[pos] = w == top || (temp && s_server_window_owns(w, top));
	}
}

// A popup on top keeps its owners active: raising or closing one changes
// the form state of windows that are neither the new nor the previous top.
// Their frames (less cut) join the changed rectangles; their ids go to
// extra. Returns how many.
int state_changes(s_list_t *list, int flag, const s_rect_t *cut, int *extra)
{
	int state[S_SERVER_CLIENTS_MAX];
	form_states(state);
	// The rectangles already hold the frames of these positions.
	int handled = flag == SURFACE_FOCUS ? 2 : 1;
	int n = 0;
	for (int pos = handled; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
		int w = server->pri[pos];
		const s_server_client_t *c = &server->client[w];
		if (!(c->type & WINDOW_NOFORM) && state[pos] != c->form_drawn) {
			frame_add(list, w, cut);
			extra[n++] = w;
		}
	}
	return n;
}

void form_states_keep(void)
{
	int state[S_SERVER_CLIENTS_MAX];
	form_states(state);
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
		server->client[server->pri[pos]].form_drawn = state[pos];
	}
}

// Form geometry wherever the form's state or size may have changed.
void forms_update(int flag, int id)
{
	switch (flag) {
	case SURFACE_CLOSE:
		s_server_form_geometry(s_server_pos_id(0));
		break;
	case SURFACE_FOCUS:
		s_server_form_geometry(s_server_pos_id(1));
		s_server_form_geometry(s_server_pos_id(0));
		break;
	case SURFACE_REFRESH:
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			if (server->id[i] == 1) {
				s_server_title_render(i, server->client[i].title);
				s_server_form_geometry(i);
			}
		}
		break;
	case SURFACE_CHANGED:
		s_server_form_geometry(id);
		break;
	default:
		break;
	}
}

// 1 when a and b share pixels; the same test as s_rect_intersect, inline
// because the update asks it for every window and rectangle.
inline bool rects_meet(const s_rect_t &a, const s_rect_t &b)
{
	return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && (int64_t)a.x < (int64_t)b.x + b.w &&
	       (int64_t)b.x < (int64_t)a.x + a.w && (int64_t)a.y < (int64_t)b.y + b.h &&
	       (int64_t)b.y < (int64_t)a.y + a.h;
}

// A window puts bytes into the matrix only within its drawable area and its
// form, both inside win for a normalised window; buf is asked as well so
// that nothing depends on that.
inline bool window_meets(int id, const s_rect_t &r)
{
	const s_server_client_t *c = &server->client[id];
	return rects_meet(c->win, r) || rects_meet(c->buf, r);
}

// The shown windows that meet the changed rectangles, in stacking order (top
// first): the only ones the update has to look at. Returns their number.
int update_windows(const s_rect_t *rects, int count, int *ids)
{
	if (count == 0) {
		return 0;
	}
	int64_t x0 = rects[0].x, y0 = rects[0].y;
	int64_t x1 = x0 + rects[0].w, y1 = y0 + rects[0].h;
	for (int i = 1; i < count; i++) {
		x0 = std::min<int64_t>(x0, rects[i].x);
		y0 = std::min<int64_t>(y0, rects[i].y);
		x1 = std::max<int64_t>(x1, (int64_t)rects[i].x + rects[i].w);
		y1 = std::max<int64_t>(y1, (int64_t)rects[i].y + rects[i].h);
	}
	int n = 0;
	for (int pos = 0; pos < S_SERVER_CLIENTS_MAX; pos++) {
		int id = server->pri[pos];
		if (!valid_id(id)) {
			break;
		}
		// The rects_meet test of buf, then win, against the box; the
		// edges first, since most windows fail there.
		const s_rect_t *r = &server->client[id].buf;
		for (int k = 0; k < 2; k++, r = &server->client[id].win) {
			if (r->y < y1 && r->y + (int64_t)r->h > y0 && r->x < x1 &&
			    r->x + (int64_t)r->w > x0 && r->w > 0 && r->h > 0) {
				ids[n++] = id;
				break;
			}
		}
	}
	return n;
}

// Appends the parts of p outside cut (up to four) to out.
void cut_away(const s_rect_t &p, const s_rect_t &cut, std::vector<s_rect_t> &out)
{
	if (!rects_meet(p, cut)) {
		out.push_back(p);
		return;
	}
	int64_t x0 = std::max<int64_t>(p.x, cut.x);
	int64_t x1 = std::min<int64_t>((int64_t)p.x + p.w, (int64_t)cut.x + cut.w);
	int64_t y0 = std::max<int64_t>(p.y, cut.y);
	int64_t y1 = std::min<int64_t>((int64_t)p.y + p.h, (int64_t)cut.y + cut.h);
	if (y0 > p.y) {
		out.push_back({p.x, p.y, p.w, (int)(y0 - p.y)});
	}
	if (y1 < (int64_t)p.y + p.h) {
		out.push_back({p.x, (int)y1, p.w, (int)((int64_t)p.y + p.h - y1)});
	}
	if (x0 > p.x) {
		out.push_back({p.x, (int)y0, (int)(x0 - p.x), (int)(y1 - y0)});
	}
	if (x1 < (int64_t)p.x + p.w) {
		out.push_back({(int)x1, (int)y0, (int)((int64_t)p.x + p.w - x1), (int)(y1 - y0)});
	}
}

} // namespace

// The matrix over the changed rectangles, from the top window down: each
// window writes only bytes that no window above it took, which is what
// painting the layers below, normal and above, each from the bottom of the
// stacking order up, leaves. What a window surely covers is cut from the
// area still to paint, so windows hidden there are not looked at.
// Where a window may own bytes of changed rectangle i: the pieces of it
// that were still to paint when the window's turn came.
struct s_server_pri_piece {
	int rect;
	int id;
	s_rect_t r;
};

namespace
{

void matrix_rebuild(const s_rect_t *rects, int count, const int *ids, int n,
		    std::vector<s_server_pri_piece> &pieces)
{
	int order[S_SERVER_CLIENTS_MAX];
	int m = 0;
	for (int layer = 1; layer >= -1; layer--) {
		for (int k = 0; k < n; k++) {
			if (server->client[ids[k]].always_on_top == layer) {
				order[m++] = ids[k];
			}
		}
	}
	std::vector<s_rect_t> left, next;
	for (int i = 0; i < count; i++) {
		left.assign(1, rects[i]);
		for (int k = 0; k < m && !left.empty(); k++) {
			int id = order[k];
			if (!window_meets(id, rects[i])) {
				continue;
			}
			bool touched = false;
			for (const s_rect_t &p : left) {
				if (window_meets(id, p)) {
					s_server_form_matrix_dirty(id, &p);
					s_server_matrix_add_window_dirty(id, &p);
					pieces.push_back({i, id, p});
					touched = true;
				}
			}
			if (!touched) {
				continue;
			}
			s_rect_t opaque[4];
			int cuts = s_server_form_opaque(id, opaque);
			for (int j = 0; j < cuts; j++) {
				next.clear();
				for (const s_rect_t &p : left) {
					cut_away(p, opaque[j], next);
				}
				left.swap(next);
			}
		}
	}
}

} // namespace

void s_server_pri_set_(int flag, int id, const s_rect_t *rect_a, const s_rect_t *rect_b)
{
	update_depth++;
	int old_top = s_server_pos_id(0);
	s_list_t list = {0, nullptr};
	changed_rects(&list, flag, id, rect_a, rect_b);
	int extra[S_SERVER_CLIENTS_MAX];
	int extras = 0;
	if (flag == SURFACE_FOCUS || flag == SURFACE_CLOSE) {
		const s_rect_t *cut = flag == SURFACE_FOCUS ? &server->client[id].win : rect_a;
		extras = state_changes(&list, flag, cut, extra);
	}

	// The changed rectangles, in an array that the loops below index.
	const int count = list.count;
	std::vector<s_rect_t> rects(count);
	s_list_node_t *node = list.first;
	for (int i = 0; i < count; i++, node = node->next) {
		rects[i] = *(const s_rect_t *)node->element;
	}
	rect_list_free(&list);

	for (int i = 0; i < count; i++) {
		s_server_matrix_clear(&rects[i]);
	}
	forms_update(flag, id);
	for (int k = 0; k < extras; k++) {
		s_server_form_geometry(extra[k]);
	}
	if (flag == SURFACE_FOCUS || flag == SURFACE_CLOSE || flag == SURFACE_REFRESH) {
		form_states_keep();
	}

	int ids[S_SERVER_CLIENTS_MAX];
	int n = update_windows(rects.data(), count, ids);
	std::vector<s_server_pri_piece> pieces;
	matrix_rebuild(rects.data(), count, ids, n, pieces);
	// By rectangle, then by falling id, as the forms are drawn below.
	std::stable_sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) {
		return a.rect != b.rect ? a.rect < b.rect : a.id > b.id;
	});
	// A window that took no piece owns no byte of the rectangles: only
	// the others need their ownership looked up.
	{
		bool took[S_SERVER_CLIENTS_MAX] = {};
		for (const s_server_pri_piece &pc : pieces) {
			took[pc.id] = true;
		}
		int kept = 0;
		for (int k = 0; k < n; k++) {
			if (took[ids[k]]) {
				ids[kept++] = ids[k];
			}
		}
		n = kept;
	}

	int top = s_server_pos_id(0);
	if (top >= 0) {
		s_server_form_handlers_add(top);
	}
	s_server_cursor_put();
	s_server_cursor_draw();

	// Only the windows found above can own bytes of the rebuilt rectangles;
	// owners[i * n + k] tells whether the k-th of them, taken by falling id,
	// owns some in rectangle i.
	std::sort(ids, ids + n, [](int a, int b) { return a > b; });
	std::vector<uint8_t> owners((size_t)count * n);
	if (n > 0) {
		int flags[S_SERVER_CLIENTS_MAX];
		for (int i = 0; i < count; i++) {
			memset(flags, 0, sizeof(flags));
			s_server_matrix_ids_until(&rects[i], flags, n);
			for (int k = 0; k < n; k++) {
				owners[(size_t)i * n + k] = flags[ids[k]] != 0;
			}
		}
	}

	for (int i = 0; i < count; i++) {
		for (int k = 0; k < n; k++) {
			if (owners[(size_t)i * n + k]) {
				s_server_socket_request(REQ_EXPOSE, ids[k], &rects[i]);
			}
		}
	}
	// Each form is drawn only over the pieces where its window can show:
	// the rest of the rectangle belongs to windows above it.
	int old_top_exposed = 0;
	size_t at = 0;
	for (int i = 0; i < count; i++) {
		for (int k = 0; k < n; k++) {
			while (at < pieces.size() && pieces[at].rect == i &&
			       pieces[at].id > ids[k]) {
				at++;
			}
			if (!owners[(size_t)i * n + k]) {
				continue;
			}
			for (;
			     at < pieces.size() && pieces[at].rect == i && pieces[at].id == ids[k];
			     at++) {
				s_server_form_draw(ids[k], &pieces[at].r);
			}
			if (ids[k] == old_top) {
				old_top_exposed = 1;
			}
		}
		while (at < pieces.size() && pieces[at].rect == i) {
			at++;
		}
	}
	// The previous top learns its new stacking position; a hidden one has
	// been told by the hide, a closed one has no connection left.
	if (old_top >= 0 && !old_top_exposed && s_server_pos_id(0) != old_top &&
	    s_server_id_pos(old_top) >= 0) {
		s_rect_t zero = {0, 0, 0, 0};
		s_server_socket_request(REQ_EXPOSE, old_top, &zero);
	}

	for (int i = 0; i < count; i++) {
		s_server_matrix_background(&rects[i]);
		if (flag == SURFACE_REFRESH) {
			s_server_matrix_background_all(&rects[i]);
		}
		s_server_surface_update(&rects[i]);
	}

	update_depth--;
	if (update_depth == 0 && s_server_matrix_debug) {
		int dirty = s_server_matrix_dirty();
		if (dirty != 0) {
			debugf(DEBUG_FATAL | DEBUG_SERVER,
			       "%d matrix bytes left MATRIX_DIRTY after an update", dirty);
		}
	}
}

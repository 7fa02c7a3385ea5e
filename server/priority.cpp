// The single entry for changes of the screen's composition, and the update
// that recomposes the changed rectangles.
#include "server/priority.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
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

// Extends the span [at, at + len) by the span [r_at, r_at + r_len) when the
// two touch end to end; whether they did.
bool span_join(int32_t &at, int32_t &len, int32_t r_at, int32_t r_len)
{
	if ((int64_t)at + len == r_at) {
		len += r_len;
		return true;
	}
	if ((int64_t)r_at + r_len == at) {
		at = r_at;
		len += r_len;
		return true;
	}
	return false;
}

// Appends r to out, joined to the last entry where the two make one
// rectangle: cutting leaves runs of slices of the same strip next to each
// other, and every window below would test each slice.
void piece_push(std::vector<s_rect_t> &out, const s_rect_t &r)
{
	if (!out.empty()) {
		s_rect_t &l = out.back();
		if ((l.x == r.x && l.w == r.w && span_join(l.y, l.h, r.y, r.h)) ||
		    (l.y == r.y && l.h == r.h && span_join(l.x, l.w, r.x, r.w))) {
			return;
		}
	}
	out.push_back(r);
}

// Appends the parts of p outside cut (up to four) to out.
void cut_away(const s_rect_t &p, const s_rect_t &cut, std::vector<s_rect_t> &out)
{
	if (!rects_meet(p, cut)) {
		piece_push(out, p);
		return;
	}
	int64_t x0 = std::max<int64_t>(p.x, cut.x);
	int64_t x1 = std::min<int64_t>((int64_t)p.x + p.w, (int64_t)cut.x + cut.w);
	int64_t y0 = std::max<int64_t>(p.y, cut.y);
	int64_t y1 = std::min<int64_t>((int64_t)p.y + p.h, (int64_t)cut.y + cut.h);
	if (y0 > p.y) {
		piece_push(out, {p.x, p.y, p.w, (int)(y0 - p.y)});
	}
	if (y1 < (int64_t)p.y + p.h) {
		piece_push(out, {p.x, (int)y1, p.w, (int)((int64_t)p.y + p.h - y1)});
	}
	if (x0 > p.x) {
		piece_push(out, {p.x, (int)y0, (int)(x0 - p.x), (int)(y1 - y0)});
	}
	if (x1 < (int64_t)p.x + p.w) {
		piece_push(out, {(int)x1, (int)y0, (int)((int64_t)p.x + p.w - x1), (int)(y1 - y0)});
	}
}

// Where a window may own bytes of changed rectangle rect: a piece of it
// that was still to paint when the window's turn came.
struct piece {
	int rect;
	int id;
	s_rect_t r;
};

// One update, step by step.
struct update {
	int flag;
	int id;
	int old_top;
	std::vector<s_rect_t> rects; // the changed rectangles, on the screen
	std::vector<piece> pieces;   // by rectangle, then by falling id
	// The windows that can own bytes of the rectangles, by falling id, and
	// owners[i * n + k]: whether the k-th of them owns some in rectangle i.
	int ids[S_SERVER_CLIENTS_MAX];
	int n = 0;
	std::vector<uint8_t> owners;
};

// The changed rectangles: what the change uncovers or covers, with the
// frames whose form state it changes; their windows' ids go to extra.
// Returns how many of those.
int changed_area(update &u, const s_rect_t *rect_a, const s_rect_t *rect_b, int *extra)
{
	s_list_t list = {0, nullptr};
	changed_rects(&list, u.flag, u.id, rect_a, rect_b);
	int extras = 0;
	if (u.flag == SURFACE_FOCUS || u.flag == SURFACE_CLOSE) {
		const s_rect_t *cut = u.flag == SURFACE_FOCUS ? &server->client[u.id].win : rect_a;
		extras = state_changes(&list, u.flag, cut, extra);
	}
	u.rects.resize(list.count);
	s_list_node_t *node = list.first;
	for (int i = 0; i < list.count; i++, node = node->next) {
		u.rects[i] = *(const s_rect_t *)node->element;
	}
	rect_list_free(&list);
	return extras;
}

// The rectangles' matrix bytes to MATRIX_DIRTY, and the form geometry and
// states brought up to date before the matrix is rebuilt from them.
void forms_prepare(const update &u, const int *extra, int extras)
{
	for (const s_rect_t &r : u.rects) {
		s_server_matrix_clear(&r);
	}
	forms_update(u.flag, u.id);
	for (int k = 0; k < extras; k++) {
		s_server_form_geometry(extra[k]);
	}
	if (u.flag == SURFACE_FOCUS || u.flag == SURFACE_CLOSE || u.flag == SURFACE_REFRESH) {
		form_states_keep();
	}
}

// The smallest rectangle round a and b.
s_rect_t rect_join(const s_rect_t &a, const s_rect_t &b)
{
	int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
	int64_t x1 = std::max<int64_t>((int64_t)a.x + a.w, (int64_t)b.x + b.w);
	int64_t y1 = std::max<int64_t>((int64_t)a.y + a.h, (int64_t)b.y + b.h);
	return {(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0)};
}

// The area still to paint over a changed rectangle, and scratch lists.
// The pieces' edges are kept apart as well, for left_meets.
struct area_left {
	std::vector<s_rect_t> left, next, frag, frag_next;
	std::vector<int32_t> x0, y0, x1, y1;
	std::vector<int> near; // indexes of the pieces a window's bounds meet
	s_rect_t bounds;       // those bounds
	std::vector<s_rect_t> clips;
};

// The edges of the pieces left, after every change of them.
void edges_keep(area_left &a)
{
	const size_t n = a.left.size();
	a.x0.resize(n);
	a.y0.resize(n);
	a.x1.resize(n);
	a.y1.resize(n);
	for (size_t i = 0; i < n; i++) {
		const s_rect_t &p = a.left[i];
		a.x0[i] = p.x;
		a.y0[i] = p.y;
		a.x1[i] = p.x + p.w;
		a.y1[i] = p.y + p.h;
	}
}

// Whether window id can meet some piece left: a test of its bounds against
// every piece at once, without branches, that rules out the many windows
// below the visible ones (which meet none) before they are looked at piece
// by piece; the pieces its bounds meet go to near. The pieces lie on the
// screen, so clamping the window's edges to the int range changes no answer.
bool left_meets(area_left &a, int id)
{
	const s_server_client_t *c = &server->client[id];
	int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
	for (const s_rect_t *r : {&c->win, &c->buf}) {
		if (r->w > 0 && r->h > 0) {
			x0 = std::min<int64_t>(x0, r->x);
			y0 = std::min<int64_t>(y0, r->y);
			x1 = std::max<int64_t>(x1, (int64_t)r->x + r->w);
			y1 = std::max<int64_t>(y1, (int64_t)r->y + r->h);
		}
	}
	if (x0 >= x1) {
		return false;
	}
	auto clamp = [](int64_t v) {
		return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
	};
	const int32_t wx0 = clamp(x0), wy0 = clamp(y0), wx1 = clamp(x1), wy1 = clamp(y1);
	a.bounds = {wx0, wy0, (int)std::min<int64_t>((int64_t)wx1 - wx0, INT32_MAX),
		    (int)std::min<int64_t>((int64_t)wy1 - wy0, INT32_MAX)};
	const size_t n = a.x0.size();
	const int32_t *px0 = a.x0.data(), *py0 = a.y0.data(), *px1 = a.x1.data(),
		      *py1 = a.y1.data();
	// every index is written, the count moves on only past those that meet
	a.near.resize(n);
	int *near = a.near.data();
	size_t hits = 0;
	for (size_t i = 0; i < n; i++) {
		near[hits] = (int)i;
		hits += (px0[i] < wx1) & (wx0 < px1[i]) & (py0[i] < wy1) & (wy0 < py1[i]);
	}
	a.near.resize(hits);
	return hits != 0;
}

// left less what window id surely covers. Only the pieces that meet the
// covered rectangles' bounds are cut, each on its own.
void left_cut(int id, area_left &a)
{
	std::vector<s_rect_t> &left = a.left, &next = a.next;
	std::vector<s_rect_t> &frag = a.frag, &frag_next = a.frag_next;
	s_rect_t opaque[4];
	int cuts = s_server_form_opaque(id, opaque);
	s_rect_t bounds = opaque[0];
	for (int j = 1; j < cuts; j++) {
		bounds = rect_join(bounds, opaque[j]);
	}
	// The pieces the cut misses stay where they are; the rest of those it
	// meets follow them.
	next.clear();
	size_t kept = 0;
	for (size_t i = 0; i < left.size(); i++) {
		const s_rect_t p = left[i];
		if (!rects_meet(p, bounds)) {
			left[kept++] = p;
			continue;
		}
		std::vector<s_rect_t> *from = &frag, *to = &frag_next;
		from->assign(1, p);
		for (int j = 0; j < cuts && !from->empty(); j++) {
			to->clear();
			for (const s_rect_t &f : *from) {
				cut_away(f, opaque[j], *to);
			}
			std::swap(from, to);
		}
		for (const s_rect_t &f : *from) {
			piece_push(next, f);
		}
	}
	left.resize(kept);
	for (const s_rect_t &f : next) {
		piece_push(left, f);
	}
	edges_keep(a);
}

// The matrix over changed rectangle i, from the top window down: each
// window writes only bytes that no window above it took, which is what
// painting the layers below, normal and above, each from the bottom of the
// stacking order up, leaves. What a window surely covers is cut from the
// area still to paint; once nothing is left, the windows below are not
// looked at. Windows that take a piece join ids, once (took).
void matrix_rebuild_rect(update &u, int i, bool *took, area_left &a)
{
	std::vector<s_rect_t> &left = a.left;
	const s_rect_t &rect = u.rects[i];
	left.assign(1, rect);
	edges_keep(a);
	for (int layer = 1; layer >= -1 && !left.empty(); layer--) {
		for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && !left.empty(); pos++) {
			int id = server->pri[pos];
			if (!valid_id(id)) {
				break;
			}
			if (server->client[id].always_on_top != layer || !window_meets(id, rect) ||
			    !left_meets(a, id)) {
				continue;
			}
			// Pieces the window meets that nearly fill the rectangle
			// round them are put as one: there, the bytes outside the
			// pieces are taken already or lie outside the window, and the
			// form is walked and put once instead of once per piece.
			std::vector<s_rect_t> &clips = a.clips;
			clips.clear();
			for (int k : a.near) {
				s_rect_t p;
				if (!window_meets(id, left[k]) ||
				    s_rect_intersect(&left[k], &a.bounds, &p) != 0) {
					continue;
				}
				bool joined = false;
				for (s_rect_t &c : clips) {
					s_rect_t j = rect_join(c, p);
					int64_t both = (int64_t)c.w * c.h + (int64_t)p.w * p.h;
					if ((int64_t)j.w * j.h - both <= both / 8) {
						c = j;
						joined = true;
						break;
					}
				}
				if (!joined) {
					clips.push_back(p);
				}
			}
			if (clips.empty()) {
				continue;
			}
			for (const s_rect_t &c : clips) {
				s_server_form_matrix_dirty(id, &c);
				s_server_matrix_add_window_dirty(id, &c);
				u.pieces.push_back({i, id, c});
			}
			if (!took[id]) {
				took[id] = true;
				u.ids[u.n++] = id;
			}
			left_cut(id, a);
		}
	}
}

// The matrix over every changed rectangle; the windows that took a piece
// are the only ones that can own bytes there.
void matrix_rebuild(update &u)
{
	bool took[S_SERVER_CLIENTS_MAX] = {};
	area_left area;
	for (int i = 0; i < (int)u.rects.size(); i++) {
		matrix_rebuild_rect(u, i, took, area);
	}
	// By rectangle, then by falling id, as the forms are drawn.
	std::stable_sort(u.pieces.begin(), u.pieces.end(), [](const piece &a, const piece &b) {
		return a.rect != b.rect ? a.rect < b.rect : a.id > b.id;
	});
	std::sort(u.ids, u.ids + u.n, [](int a, int b) { return a > b; });
}

// The top window's form handlers, and the cursor over the rebuilt matrix;
// clients see the new bytes before anything is drawn over them.
void pointer_layer(const update &u)
{
	int top = s_server_pos_id(0);
	if (top >= 0) {
		s_server_form_handlers_add(top);
	}
	s_server_cursor_put();
	for (const s_rect_t &r : u.rects) {
		s_server_matrix_publish(&r);
	}
	s_server_cursor_draw();
}

// Which of the candidate windows own bytes of which rectangle.
void owners_find(update &u)
{
	const int count = (int)u.rects.size();
	u.owners.assign((size_t)count * u.n, 0);
	if (u.n == 0) {
		return;
	}
	int flags[S_SERVER_CLIENTS_MAX];
	for (int i = 0; i < count; i++) {
		memset(flags, 0, sizeof(flags));
		s_server_matrix_ids_until(&u.rects[i], flags, u.n);
		for (int k = 0; k < u.n; k++) {
			u.owners[(size_t)i * u.n + k] = flags[u.ids[k]] != 0;
		}
	}
}

// Every window that owns bytes of a rectangle is asked to draw it.
void exposes_send(const update &u)
{
	for (int i = 0; i < (int)u.rects.size(); i++) {
		for (int k = 0; k < u.n; k++) {
			if (u.owners[(size_t)i * u.n + k]) {
				s_server_socket_request(REQ_EXPOSE, u.ids[k], &u.rects[i]);
			}
		}
	}
}

// Each form is drawn only over the pieces where its window can show: the
// rest of the rectangle belongs to windows above it. Returns 1 when the
// previous top owns bytes of some rectangle (it has had an expose).
int forms_draw(const update &u)
{
	int old_top_exposed = 0;
	size_t at = 0;
	const std::vector<piece> &pieces = u.pieces;
	for (int i = 0; i < (int)u.rects.size(); i++) {
		for (int k = 0; k < u.n; k++) {
			while (at < pieces.size() && pieces[at].rect == i &&
			       pieces[at].id > u.ids[k]) {
				at++;
			}
			if (!u.owners[(size_t)i * u.n + k]) {
				continue;
			}
			for (; at < pieces.size() && pieces[at].rect == i &&
			       pieces[at].id == u.ids[k];
			     at++) {
				s_server_form_draw(u.ids[k], &pieces[at].r);
			}
			if (u.ids[k] == u.old_top) {
				old_top_exposed = 1;
			}
		}
		while (at < pieces.size() && pieces[at].rect == i) {
			at++;
		}
	}
	return old_top_exposed;
}

// The previous top learns its new stacking position; a hidden one has been
// told by the hide, a closed one has no connection left.
void old_top_tell(int old_top, int exposed)
{
	if (old_top >= 0 && !exposed && s_server_pos_id(0) != old_top &&
	    s_server_id_pos(old_top) >= 0) {
		s_rect_t zero = {0, 0, 0, 0};
		s_server_socket_request(REQ_EXPOSE, old_top, &zero);
	}
}

// What no window took becomes background; the rectangles go to the display.
void screen_push(const update &u)
{
	for (s_rect_t r : u.rects) {
		s_server_matrix_background(&r);
		if (u.flag == SURFACE_REFRESH) {
			s_server_matrix_background_all(&r);
		}
		s_server_surface_update(&r);
	}
}

// With the debug check on, an update that leaves a byte dirty is fatal.
void dirty_check(void)
{
	if (s_server_matrix_debug) {
		int dirty = s_server_matrix_dirty();
		if (dirty != 0) {
			debugf(DEBUG_FATAL | DEBUG_SERVER,
			       "%d matrix bytes left MATRIX_DIRTY after an update", dirty);
		}
		int unindexed = s_server_window_order_unindexed();
		if (unindexed != 0) {
			debugf(DEBUG_FATAL | DEBUG_SERVER,
			       "%d windows' stacking positions out of step after an update",
			       unindexed);
		}
		int unpublished = s_server_matrix_unpublished();
		if (unpublished != 0) {
			debugf(DEBUG_FATAL | DEBUG_SERVER,
			       "%d matrix bytes not shared with the clients after an update",
			       unpublished);
		}
	}
}

} // namespace

void s_server_pri_set_(int flag, int id, const s_rect_t *rect_a, const s_rect_t *rect_b)
{
	update_depth++;
	update u;
	u.flag = flag;
	u.id = id;
	u.old_top = s_server_pos_id(0);
	int extra[S_SERVER_CLIENTS_MAX];
	int extras = changed_area(u, rect_a, rect_b, extra);
	forms_prepare(u, extra, extras);
	matrix_rebuild(u);
	pointer_layer(u);
	owners_find(u);
	exposes_send(u);
	old_top_tell(u.old_top, forms_draw(u));
	screen_push(u);
	update_depth--;
	if (update_depth == 0) {
		dirty_check();
	}
}

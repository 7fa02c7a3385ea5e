// Form handlers of the top window, and the move and resize drags. The drag
// loop runs inside a handler callback and turns the server's own event loop
// meanwhile, so clients keep being served while the outline moves.
#include "server/form_handlers.h"

#include "lib/client.h"
#include "lib/eventloop.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/list.h"
#include "lib/alloc.h"
#include "lib/pixel.h"
#include "server/cursor.h"
#include "server/event.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme_data.h"
#include "server/video/video.h"
#include "server/window.h"

namespace
{

// Handler numbers.
constexpr int H_MENU = 0;
constexpr int H_HIDE = 1;
constexpr int H_CLOSE = 2;
constexpr int H_MAXIMIZE = 3;
// The numbers index server->form_handler, and the init and add functions below tell the groups
// apart by range tests, so buttons, move areas and edges have to stay in this order.
constexpr int H_MOVE_FIRST = 4; // 4..7 over TITLE_PRE, _TEXT, _POST, _FILL
constexpr int H_TOP_FIRST = 8;	// 8..12 over MENU_BACK, TITLE_PRE.. _FILL
constexpr int H_TOP_LEFT = 13;
constexpr int H_TOP_RIGHT = 14;
constexpr int H_LEFT = 15;
constexpr int H_RIGHT = 16;
constexpr int H_BOTTOM = 17;
constexpr int H_BOTTOM_LEFT = 18;
constexpr int H_BOTTOM_RIGHT = 19;

constexpr int FORM_BUTTON_MASK = 4;

s_surface_t *screen()
{
	return server->window->surface;
}

// Linear search for the handler's slot. An unlisted handler gives -1, which button_show ignores,
// while edge_cursor and edge_drag treat it as the top edge through their default case.
int handler_index(const s_handler_t *h)
{
	for (int i = 0; i < S_SERVER_FORM_HANDLERS; i++) {
		if (server->form_handler[i] == h) {
			return i;
		}
	}
	return -1;
}

// Handler 0..3 to the theme's button image and the form part it sits on.
constexpr int button_image[4] = {THEME_BUTTON_MENU, THEME_BUTTON_HIDE, THEME_BUTTON_CLOSE,
				 THEME_BUTTON_MAXIMIZE};
// Parallel to button_image: entry i of both tables belongs to handler i, so they have to be
// changed together.
constexpr int button_part[4] = {FORM_BUTTON_MENU, FORM_BUTTON_HIDE, FORM_BUTTON_CLOSE,
				FORM_BUTTON_MAXIMIZE};

// Redraws one button of the window on top. The bounds test also protects the two four-entry
// tables, and the part is read afresh on each call, so a button that has just moved is drawn at
// its new place.
void button_show(int handler, int state)
{
	int top = s_server_pos_id(0);
	if (top < 0 || handler < 0 || handler > H_MAXIMIZE) {
		return;
	}
	s_rect_t part = server->client[top].part[button_part[handler]];
	s_server_form_put_image(top, &part, part.x, part.y,
				&server->theme.button_img[state][button_image[handler]]);
	s_server_surface_update(&part);
}

void button_press(s_window_t *, s_event_t *, s_handler_t *h)
{
	button_show(handler_index(h), THEME_BUTTON_PRESSED);
}

// Shows the button pressed again when the pointer comes back with the mouse button held, but only
// if the press began inside this same area. With x 100 and w 20, a press at 119 counts and one at
// 120 does not.
void button_held_over(s_window_t *, s_event_t *event, s_handler_t *h)
{
	const s_handler_mouse_t &m = h->mouse;
	int px = event->mouse->press_x;
	int py = event->mouse->press_y;
	if (px >= m.x && px < m.x + m.w && py >= m.y && py < m.y + m.h) {
		button_show(handler_index(h), THEME_BUTTON_PRESSED);
	}
}

void button_normal(s_window_t *, s_event_t *, s_handler_t *h)
{
	// Image set 1 is the one for the active form state, which fits because these handlers belong
	// to the window on top.
	button_show(handler_index(h), 1);
}

void button_release(s_window_t *, s_event_t *, s_handler_t *h)
{
	int i = handler_index(h);
	if (i == H_CLOSE) {
		s_server_window_close_top();
		// No redraw after a close: position 0 may by now hold another window, and button_show
		// would paint that window's button.
		return;
	}
	if (i == H_MAXIMIZE) {
		s_server_window_maximize();
	}
	// After a maximize this draws at the button's new position, since button_show looks the part
	// up again.
	button_show(i, 1);
}

// Edge handlers: their resize shape, and the drag a press starts.
int edge_cursor(int i)
{
	switch (i) {
	case H_TOP_LEFT:
	case H_BOTTOM_RIGHT:
		return CURSOR_SIZEF;
	case H_TOP_RIGHT:
	case H_BOTTOM_LEFT:
		return CURSOR_SIZEB;
	case H_LEFT:
	case H_RIGHT:
		return CURSOR_SIZEH;
	default:
		return CURSOR_SIZEV;
	}
}

int edge_drag(int i)
{
	switch (i) {
	case H_TOP_LEFT:
		return FORM_DRAG_TOP_LEFT;
	case H_TOP_RIGHT:
		return FORM_DRAG_TOP_RIGHT;
	case H_LEFT:
		return FORM_DRAG_LEFT;
	case H_RIGHT:
		return FORM_DRAG_RIGHT;
	case H_BOTTOM:
		return FORM_DRAG_BOTTOM;
	case H_BOTTOM_LEFT:
		return FORM_DRAG_BOTTOM_LEFT;
	case H_BOTTOM_RIGHT:
		return FORM_DRAG_BOTTOM_RIGHT;
	default:
		return FORM_DRAG_TOP;
	}
}

// A window on top that covers the edge at the pointer (an always-on-top
// one) keeps the arrow.
void edge_over(s_window_t *, s_event_t *, s_handler_t *h)
{
	int top = s_server_pos_id(0);
	if (top >= 0 && server->cursor.under == top) {
		s_server_mouse_set_cursor(edge_cursor(handler_index(h)));
	} else {
		s_server_mouse_set_cursor(CURSOR_ARROW);
	}
}

void edge_leave(s_window_t *, s_event_t *, s_handler_t *)
{
	s_server_mouse_set_cursor(CURSOR_ARROW);
}

void edge_press(s_window_t *, s_event_t *, s_handler_t *h)
{
	s_server_window_drag(edge_drag(handler_index(h)));
}

void move_press(s_window_t *, s_event_t *, s_handler_t *)
{
	s_server_window_drag(FORM_DRAG_MOVE);
}

void move_start(void)
{
	s_server_window_drag(FORM_DRAG_MOVE);
}

// Changes only the pointer rectangle of handler i; the callbacks set by
// s_server_form_handlers_init stay as they are.
void area(int i, int x, int y, int w, int h)
{
	s_handler_mouse_t &m = server->form_handler[i]->mouse;
	m.x = x;
	m.y = y;
	m.w = w;
	m.h = h;
}

// Drag flags: how the pointer's motion changes the rectangle.
constexpr int X_ADD = 0x01;
constexpr int Y_ADD = 0x02;
constexpr int W_ADD = 0x04;
constexpr int W_SUB = 0x08;
constexpr int H_ADD = 0x10;
constexpr int H_SUB = 0x20;

// One row per drag: the cursor shown while it lasts, and the flags that say which fields of the
// rectangle follow the pointer.
struct drag_kind {
	int cursor;
	int flags;
};

// Indexed directly by the drag kind, so the rows must keep the order of the FORM_DRAG_ values. A
// drag of the left or top edge pairs an ADD on the position with a SUB on the size, which holds
// the opposite edge still: with dx = -10, x 100 and w 300 become 90 and 310, and the right edge
// stays at 400.
constexpr drag_kind drags[] = {
    {CURSOR_SIZEALL, X_ADD | Y_ADD},		   // move
    {CURSOR_SIZEV, Y_ADD | H_SUB},		   // top
    {CURSOR_SIZEF, X_ADD | Y_ADD | W_SUB | H_SUB}, // top-left
    {CURSOR_SIZEH, X_ADD | W_SUB},		   // left
    {CURSOR_SIZEB, X_ADD | W_SUB | H_ADD},	   // bottom-left
    {CURSOR_SIZEV, H_ADD},			   // bottom
    {CURSOR_SIZEF, W_ADD | H_ADD},		   // bottom-right
    {CURSOR_SIZEH, W_ADD},			   // right
    {CURSOR_SIZEB, Y_ADD | W_ADD | H_SUB},	   // top-right
};

// The pointer may go only where the edges it pulls stay within the screen
// and the window keeps its minimum size.
void drag_ranges(int kind, const s_rect_t &r, int mx, int my)
{
	const s_theme_t *t = &server->theme;
	const int sw = screen()->width;
	const int sh = screen()->height;
	s_window_t *w = server->window;
	// Each limit is the pointer position at which the pulled edge meets its bound, keeping the
	// offset between pointer and edge. With r.y 100, r.h 300, form_min_h 80 and my 102, the top
	// range is 2 to 322: at 2 the window has y 0 and height 400, at 322 it has y 320 and height
	// 80.
	const int top_y0 = my - r.y, top_y1 = my + r.h - t->form_min_h;
	const int bottom_y0 = my - r.h + t->form_min_h, bottom_y1 = sh - (r.y + r.h - my);
	const int left_x0 = mx - r.x, left_x1 = mx + r.w - t->form_min_w;
	const int right_x0 = mx - r.w + t->form_min_w, right_x1 = sw - (r.x + r.w - mx);
	switch (kind) {
	case FORM_DRAG_TOP:
		// A drag of a single edge pins the other axis to the pointer's present position.
		s_server_mouse_set_x_range(w, mx, mx);
		s_server_mouse_set_y_range(w, top_y0, top_y1);
		break;
	case FORM_DRAG_TOP_LEFT:
		s_server_mouse_set_x_range(w, left_x0, left_x1);
		s_server_mouse_set_y_range(w, top_y0, top_y1);
		break;
	case FORM_DRAG_LEFT:
		s_server_mouse_set_x_range(w, left_x0, left_x1);
		s_server_mouse_set_y_range(w, my, my);
		break;
	case FORM_DRAG_BOTTOM_LEFT:
		s_server_mouse_set_x_range(w, left_x0, left_x1);
		s_server_mouse_set_y_range(w, bottom_y0, bottom_y1);
		break;
	case FORM_DRAG_BOTTOM:
		s_server_mouse_set_x_range(w, mx, mx);
		s_server_mouse_set_y_range(w, bottom_y0, bottom_y1);
		break;
	case FORM_DRAG_BOTTOM_RIGHT:
		s_server_mouse_set_x_range(w, right_x0, right_x1);
		s_server_mouse_set_y_range(w, bottom_y0, bottom_y1);
		break;
	case FORM_DRAG_RIGHT:
		s_server_mouse_set_x_range(w, right_x0, right_x1);
		s_server_mouse_set_y_range(w, my, my);
		break;
	case FORM_DRAG_TOP_RIGHT:
		s_server_mouse_set_x_range(w, right_x0, right_x1);
		s_server_mouse_set_y_range(w, top_y0, top_y1);
		break;
	default: // the move keeps the whole screen
		break;
	}
}

// The four lines of r: top, left, bottom, right.
void outline_lines(const s_rect_t &r, s_rect_t lines[4])
{
	// The lines lie inside r, hence the -1 on the far sides: x 10 and w 50 put the right line at x
	// 59. Neighbouring lines share their corner pixels.
	lines[0] = {r.x, r.y, r.w, 1};
	lines[1] = {r.x, r.y, 1, r.h};
	lines[2] = {r.x, r.y + r.h - 1, r.w, 1};
	lines[3] = {r.x + r.w - 1, r.y, 1, r.h};
}

// Returns true when some of the rectangle is on the screen; out is to be used only then.
bool clip_screen(const s_rect_t &in, s_rect_t *out)
{
	s_rect_t all = {0, 0, screen()->width, screen()->height};
	return s_rect_intersect(&in, &all, out) == 0;
}

void restore(s_rect_t *piece)
{
	s_rect_t c;
	if (!clip_screen(*piece, &c)) {
		return;
	}
	// The outline's matrix bytes are cleared before the redraw is requested, so that the area no
	// longer counts as outline when the windows there are drawn again.
	s_server_matrix_clear(&c);
	s_server_pri_set(SURFACE_REDRAW, &c);
}

} // namespace

void s_server_outline_draw(const s_rect_t *r)
{
	s_surface_t *s = screen();
	if (s->screen_buf == nullptr) {
		return;
	}
	const int colour = s_color_pack(s, 222, 222, 222);
	s_rect_t lines[4];
	outline_lines(*r, lines);
	for (s_rect_t &line : lines) {
		s_rect_t c;
		// The matrix is written directly below, one byte per pixel in rows of the screen's width,
		// so an unclipped line would write outside its row or the buffer.
		if (!clip_screen(line, &c)) {
			continue;
		}
		for (int y = c.y; y < c.y + c.h; y++) {
			uint8_t *m = s->matrix + (size_t)y * (size_t)s->width + (size_t)c.x;
			for (int x = 0; x < c.w; x++) {
				m[x] = MATRIX_OUTLINE;
			}
		}
		// The matrix bytes come first because the fill is made with MATRIX_OUTLINE as its matrix
		// value; the update then covers just this line's clipped rectangle.
		s_server_matrix_publish(&c);
		s_screen_box_fill(s, MATRIX_OUTLINE, c.x, c.y, c.w, c.h, colour);
		s_server_surface_update(&c);
	}
}

// Restores what the old outline covered. With a next outline, each line is compared only with its
// own counterpart, so pixels that both share are left alone and do not flicker; with a null next
// all four lines are restored.
void s_server_outline_erase(const s_rect_t *old, const s_rect_t *next)
{
	s_rect_t was[4];
	s_rect_t now[4];
	outline_lines(*old, was);
	if (next != nullptr) {
		outline_lines(*next, now);
	}
	for (int i = 0; i < 4; i++) {
		if (next == nullptr) {
			restore(&was[i]);
			continue;
		}
		s_list_t pieces = {0, nullptr};
		// A piece may still cross a different line of the next outline, for example at a corner.
		// Restoring it damages that line, so the caller has to draw the next outline after this
		// call, not before.
		s_rect_difference(&was[i], &now[i], &pieces);
		while (pieces.count > 0) {
			s_rect_t *piece = (s_rect_t *)s_list_get(&pieces, 0);
			// The piece is taken off the list before use and freed here, after restore has
			// finished with it.
			s_list_remove(&pieces, 0);
			restore(piece);
			s_free(piece);
		}
	}
}

// Runs a whole move or resize of the window on top and returns when it is over. Only the local
// rectangle r and its outline follow the pointer; the window itself gets its new geometry once, at
// the end.
void s_server_window_drag(int kind)
{
	int id = s_server_pos_id(0);
	if (id < 0 || kind < FORM_DRAG_MOVE || kind > FORM_DRAG_TOP_RIGHT) {
		return;
	}
	s_window_t *w = server->window;
	s_mouse_t *m = w->event->mouse;
	// A copy, and id is kept as well: clients are served during the loop, so another window may be
	// on top by the time the drag ends.
	s_rect_t r = server->client[id].win;
	const drag_kind &d = drags[kind];

	// The press that started the drag goes first: the loop below handles
	// the moves and the release.
	s_server_event_send_pending();
	// The loop runs only while this is 1, so code called from the wait can end the drag by
	// changing it.
	server->moving = 1;
	s_server_mouse_set_cursor(d.cursor);
	s_server_outline_draw(&r);
	// The limits are computed from the starting rectangle and pointer position, so they are set
	// once, before any motion is applied.
	drag_ranges(kind, r, m->x, m->y);

	// Whether the slot still holds the window the drag began with: a pass
	// serves one descriptor, so a close and a new client in the same slot
	// are seen in two passes.
	const int soc = server->client[id].soc;
	bool same = true;
	int x0 = m->x;
	int y0 = m->y;
	while (w->running > 0 && m->buttons != 0 && server->moving == 1) {
		s_socket_listen_wait(w, -1);
		// Once false it stays false: a later client in this slot could be given the same
		// descriptor number, and a single comparison at the end would take it for the dragged
		// window.
		same = same && server->client[id].soc == soc;
		// The wait also returns for events other than pointer motion; the outline is then left as
		// it is.
		if (m->x == x0 && m->y == y0) {
			continue;
		}
		s_rect_t old = r;
		const int dx = m->x - x0;
		const int dy = m->y - y0;
		if (d.flags & X_ADD) {
			r.x += dx;
		}
		if (d.flags & Y_ADD) {
			r.y += dy;
		}
		if (d.flags & W_ADD) {
			r.w += dx;
		}
		if (d.flags & W_SUB) {
			r.w -= dx;
		}
		if (d.flags & H_ADD) {
			r.h += dy;
		}
		if (d.flags & H_SUB) {
			r.h -= dy;
		}
		// The deltas are per pass, not from the start of the drag, so the reference point moves
		// along with the rectangle.
		x0 = m->x;
		y0 = m->y;
		s_server_outline_erase(&old, &r);
		s_server_outline_draw(&r);
	}

	// The whole outline goes before the window is given its geometry.
	s_server_outline_erase(&r, nullptr);
	// Every finish applies the rectangle, to a hidden window too; a window
	// closed during the drag has nothing left to move.
	if (same && server->client[id].soc == soc) {
		s_server_window_set_geometry(id, &r);
	}
	// Lifts the limits set by drag_ranges, whether or not the window was still there to be
	// resized.
	s_server_mouse_set_x_range(w, 0, screen()->width - 1);
	s_server_mouse_set_y_range(w, 0, screen()->height - 1);
	server->moving = 0;
}

// Gives the window on top the full screen as its outer rectangle, frame included, through the same
// call that finishes a drag.
void s_server_window_maximize(void)
{
	int top = s_server_pos_id(0);
	if (top < 0) {
		return;
	}
	s_rect_t all = {0, 0, screen()->width, screen()->height};
	s_server_window_set_geometry(top, &all);
}

// Sets type and callbacks once per handler, skipping empty slots. The HANDLER_POINTER type set on
// slot 0 is also what s_server_form_handlers_add tests to see that this has run.
void s_server_form_handlers_init(void)
{
	for (int i = 0; i < S_SERVER_FORM_HANDLERS; i++) {
		s_handler_t *h = server->form_handler[i];
		if (h == nullptr) {
			continue;
		}
		h->type = HANDLER_POINTER;
		s_handler_mouse_t &m = h->mouse;
		m.button = FORM_BUTTON_MASK;
		if (i <= H_MAXIMIZE) {
			m.on_press = button_press;
			m.on_held_over = button_held_over;
			m.on_leave = button_normal;
			m.on_held_leave = button_normal;
			m.on_release = button_release;
		} else if (i < H_TOP_FIRST) {
			m.on_press = move_press;
		} else {
			m.on_over = edge_over;
			m.on_leave = edge_leave;
			m.on_press = edge_press;
		}
	}
	// Gives the event code a way to start the same move drag without a press on one of the title
	// handlers.
	s_server_event_move_start = move_start;
}

// Places the handler areas over the parts of window id and adds those that apply to it. The parts
// must be up to date, so s_server_form_geometry has to run before this.
void s_server_form_handlers_add(int id)
{
	if (id < 0 || id >= S_SERVER_CLIENTS_MAX || server->form_handler[0] == nullptr ||
	    server->form_handler[0]->type != HANDLER_POINTER) {
		return;
	}
	const s_server_client_t *c = &server->client[id];
	if (c->type & WINDOW_NOFORM) {
		return;
	}
	const s_theme_t *t = &server->theme;
	// Image set 1, the active form, supplies the bounding boxes, so areas follow the visible
	// pixels of the images instead of their full size.
	const s_image_t *I = t->form_img[1];
	const s_image_t *B = t->button_img[1];
	const s_rect_t *p = c->part;
	const bool titled = c->win.w > t->title_min_w;
	const bool resize = c->resizeable != 0;

	auto button = [&](int i, int part, const s_image_t &img) {
		area(i, p[part].x + img.bbox.x, p[part].y + img.bbox.y, img.bbox.w, img.bbox.h);
	};
	button(H_MENU, FORM_BUTTON_MENU, B[THEME_BUTTON_MENU]);
	button(H_HIDE, FORM_BUTTON_HIDE, B[THEME_BUTTON_HIDE]);
	button(H_CLOSE, FORM_BUTTON_CLOSE, B[THEME_BUTTON_CLOSE]);
	button(H_MAXIMIZE, FORM_BUTTON_MAXIMIZE, B[THEME_BUTTON_MAXIMIZE]);
	for (int k = 0; k < 4; k++) {
		const s_rect_t &part = p[FORM_TITLE_PRE + k];
		const s_image_t &img = I[FORM_TITLE_PRE + k];
		// The move areas leave the top 4 visible rows to the resize strip set in the next loop.
		// With part.y 50, bbox.y 2 and bbox.h 24, the strip takes rows 52 to 55 and the move area
		// rows 56 to 75.
		area(H_MOVE_FIRST + k, part.x, part.y + img.bbox.y + 4, part.w, img.bbox.h - 4);
	}
	for (int k = 0; k < 5; k++) {
		// Both loops step through consecutive FORM_ part indexes, MENU_BACK to TITLE_FILL here,
		// and depend on that numbering.
		const s_rect_t &part = p[FORM_MENU_BACK + k];
		area(H_TOP_FIRST + k, part.x, part.y + I[FORM_MENU_BACK + k].bbox.y, part.w, 4);
	}
	const s_image_t &tl = I[FORM_TITLE_LEFT];
	area(H_TOP_LEFT, p[FORM_TITLE_LEFT].x + tl.bbox.x, p[FORM_TITLE_LEFT].y + tl.bbox.y,
	     tl.bbox.w, tl.bbox.h);
	const s_image_t &tr = I[FORM_TITLE_RIGHT];
	area(H_TOP_RIGHT, p[FORM_TITLE_RIGHT].x, p[FORM_TITLE_RIGHT].y + tr.bbox.y, tr.bbox.w,
	     tr.bbox.h);
	area(H_LEFT, p[FORM_LEFT].x + I[FORM_LEFT].bbox.x, p[FORM_LEFT].y, I[FORM_LEFT].bbox.w,
	     p[FORM_LEFT].h);
	area(H_RIGHT, p[FORM_RIGHT].x, p[FORM_RIGHT].y, I[FORM_RIGHT].bbox.w, p[FORM_RIGHT].h);
	area(H_BOTTOM, p[FORM_BOTTOM].x, p[FORM_BOTTOM].y, p[FORM_BOTTOM].w, I[FORM_BOTTOM].bbox.h);
	const s_image_t &bl = I[FORM_BOTTOM_LEFT];
	area(H_BOTTOM_LEFT, p[FORM_BOTTOM_LEFT].x + bl.bbox.x, p[FORM_BOTTOM_LEFT].y, bl.bbox.w,
	     bl.bbox.h);
	const s_image_t &br = I[FORM_BOTTOM_RIGHT];
	area(H_BOTTOM_RIGHT, p[FORM_BOTTOM_RIGHT].x, p[FORM_BOTTOM_RIGHT].y, br.bbox.w, br.bbox.h);

	for (int i = 0; i < S_SERVER_FORM_HANDLERS; i++) {
		bool add;
		if (i <= H_CLOSE) {
			add = true;
		} else if (i == H_MAXIMIZE) {
			// The maximize button needs resizeable to be exactly 1, as in the drawing and layout
			// code, while the edges accept any value other than 0.
			add = c->resizeable == 1;
		} else if (i < H_MOVE_FIRST + 3) {
			add = titled;
		} else if (i == H_MOVE_FIRST + 3) {
			// The fill can always be used to move the window: when the window is narrower than
			// title_min_w, place_title starts the fill where the title text's left cap would be,
			// so it covers the space of the text parts.
			add = true;
		} else if (i == H_TOP_FIRST || i == H_TOP_FIRST + 4) {
			add = resize;
		} else if (i < H_TOP_FIRST + 4) {
			// The strips over the title text and its caps need a window wide enough to show them;
			// those over the menu back and the fill, tested above, do not.
			add = resize && titled;
		} else {
			add = resize;
		}
		if (add) {
			s_handler_add(server->window, server->form_handler[i]);
		}
	}
}

/*
 * Runs the taskbar: a start button with nested menus, a row of task buttons, and a clock with a
 * date pop-up. taskbar_start builds one record and stores it in the window's client data word;
 * menus and the pop-up carry the same pointer, so the callbacks share it. EVENT_DESKTOP replaces
 * the task list and repaints the buttons, a timer repaints the clock, and a menu choice starts a
 * program or opens a submenu. A mutex and condition guard the start button's open mark and menu
 * window, and taskbar_atexit ends the child windows before it frees the record.
 */
#include "apps/desktop/taskbar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include "apps/desktop/desktop.h"
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/protocol.h"
#include "lib/socket.h"
#include "lib/surface.h"
#include "lib/timer.h"
#include "lib/window.h"

namespace
{

// Must equal the TASKBAR_HEIGHT that desktop.cpp leaves free, or the bar and the desktop overlap
// or leave a gap.
constexpr int BAR_HEIGHT = 30;
// Keeps a few tasks from stretching over the whole row.
constexpr int BUTTON_WIDTH_MAX = 125;
// Counted in bytes without the terminator, so buffers for a title need one more.
constexpr int TITLE_CHARS_MAX = 49;
constexpr int CLOCK_WIDTH = 75;
constexpr int MENU_WIDTH = 150;
constexpr int MENU_ROW = 22;
constexpr int MENU_ICON = 18;
// How long a press waits for the open menu it has asked to close.
constexpr int MENU_CLOSE_WAIT = 10000;

// A pixel block in the format of another surface, drawn into privately and
// then copied out in one piece.
struct Block {
	s_surface_t s{};
	// Owned by the block and freed with it; s only draws into it.
	uint8_t *buf;

	Block(const s_surface_t *like, int w, int h)
	{
		// Zeroed, so pixels that no drawing reaches have a defined value. The extra byte keeps the
		// size above zero for an empty block.
		buf = (uint8_t *)s_calloc((size_t)w * h * like->bytesperpixel + 1, 1);
		s_surface_init(&s, w, h, like->bitsperpixel, buf);
	}
	~Block()
	{
		s_free(buf);
	}
	// A copy would share buf, and both destructors would free it.
	Block(const Block &) = delete;
	Block &operator=(const Block &) = delete;
};

int rgb(const s_surface_t *s, int r, int g, int b)
{
	return s_color_pack(s, r, g, b);
}

char *path_in(const char *dir, const char *file)
{
	size_t n = strlen(DESKTOP_SHARE) + strlen(dir) + strlen(file) + 3;
	char *path = (char *)s_malloc(n);
	snprintf(path, n, "%s/%s/%s", DESKTOP_SHARE, dir, file);
	return path;
}

// The caller owns the image and releases it with s_image_uninit.
s_image_t *image_load(const char *dir, const char *file)
{
	char *path = path_in(dir, file);
	s_image_t *img;
	s_image_init(&img);
	s_image_img(path, img);
	s_free(path);
	return img;
}

// Copies rows from_row.. of the pattern's column 0 to column x from row y:
// rows of them, or fewer when the pattern is shorter.
void pattern_column(s_surface_t *s, int x, int y, int rows, const s_image_t *img, int from_row)
{
	// With a 30-row pattern and from_row 3 at most 27 rows are copied; a from_row past the end
	// leaves nothing to do.
	rows = std::min(rows, img->h - from_row);
	if (rows <= 0 || img->w <= 0) {
		return;
	}
	// Reads pixbuf, not rgba, so s_image_make_pixbuf must have been run on the image for a surface
	// of this format.
	s_box_put_part(s, x, y, 1, rows, img->w, img->h, img->pixbuf, 0, from_row);
}

// Replaces the rendered text by an empty image. The fonts of the task list and the clock live as
// long as the bar and are used again for each drawing.
void font_reset(s_font_t *font)
{
	s_image_uninit(font->img);
	s_image_init(&font->img);
}

// ---- task list ----

void task_draw(s_taskbar_t *tb, s_surface_t *s, s_desktop_client_t *task, int X, int Y, int w,
	       int h)
{
	s_taskbar_progs_t *p = &tb->progs;
	char title[TITLE_CHARS_MAX + 1];
	taskbar_title(task->title, title, sizeof(title));
	s_font_set_str(p->font, title);
	s_font_set_size(p->font, h - 8);
	s_font_get_glyph(p->font);
	s_image_get_bbox(p->font->img);

	// The grey box shows as a one-pixel edge around the face painted next. For w = 100 it covers X
	// + 2 to X + 97 and the face X + 3 to X + 96, so neighbouring buttons stay four columns apart.
	s_box_fill(s, X + 2, Y, w - 4, h, rgb(s, 123, 121, 115));
	bool top = task->pri == 0;
	const s_image_t *face = top ? p->btn_top : p->btn_other;
	for (int col = X + w - 4; col >= X + 3; col--) {
		pattern_column(s, col, Y + 1, h - 2, face, 0);
	}
	// The front task's title sits one pixel further right and down, which makes its button look
	// pressed.
	int tx = top ? X + 7 : X + 6;
	int ty = top ? Y + 6 : Y + 5;
	s_image_t *img = p->font->img;
	// A long title is cut at the button's width less 12 columns, so it does not run into the next
	// button.
	s_box_put_part_rgba(s, tx, ty, std::min(img->w, w - 12), img->h, img->w, img->h, img->rgba,
			    0, 0);
	font_reset(p->font);
}

void tasks_draw(s_taskbar_t *tb)
{
	s_taskbar_progs_t *p = &tb->progs;
	s_surface_t *ts = tb->window->surface;
	int n = p->tasks->count;
	int bw = taskbar_button_width(p->w, n);
	// The row is composed in private and copied once, so the screen does not show it half drawn.
	Block b(ts, p->w, p->h);
	for (int i = 0; i <= p->w; i++) {
		// Starting at pattern row p->y continues the bar's background without a seam, since
		// background_draw also puts pattern row r on bar row r.
		pattern_column(&b.s, i, 0, p->h, p->bg, p->y);
	}
	for (int j = 0; j < n; j++) {
		s_desktop_client_t *task = (s_desktop_client_t *)s_list_get(p->tasks, j);
		task_draw(tb, &b.s, task, j * bw, 0, bw, p->h);
	}
	s_box_put(ts, p->x, p->y, p->w, p->h, b.buf);
}

void tasks_clear(s_taskbar_progs_t *p)
{
	while (!s_list_eol(p->tasks, 0)) {
		s_desktop_client_t *c = (s_desktop_client_t *)s_list_get(p->tasks, 0);
		// Unlinked before it is freed, so the list does not hold a dangling pointer in between.
		s_list_remove(p->tasks, 0);
		s_free(c->title);
		s_free(c);
	}
}

void taskbar_atevent(s_window_t *window, s_event_t *event)
{
	if (!(event->type & EVENT_DESKTOP) || event->desktop == nullptr) {
		return;
	}
	s_taskbar_t *tb = (s_taskbar_t *)window->client->data;
	// The bar itself and the desktop window above it get no button; their records stay in the
	// event's list.
	int own = window->client->id;
	int parent = window->parent != nullptr ? window->parent->client->id : -1;
	tasks_clear(&tb->progs);
	s_list_t *list = event->desktop->clients;
	int pos = 0;
	// pos moves on only past a skipped entry. Removing one brings the next to the same position,
	// so stepping then would miss it.
	while (!s_list_eol(list, pos)) {
		s_desktop_client_t *c = (s_desktop_client_t *)s_list_get(list, pos);
		if (c->id == own || c->id == parent) {
			pos++;
			continue;
		}
		// The record is moved, not copied: from here on the bar owns it, and tasks_clear frees it
		// at the next update or at the end.
		s_list_remove(list, pos);
		s_list_add(tb->progs.tasks, c, -1);
	}
	tasks_draw(tb);
}

void tasks_raise(s_window_t *window, s_event_t *event, s_handler_t *)
{
	s_taskbar_t *tb = (s_taskbar_t *)window->client->data;
	s_taskbar_progs_t *p = &tb->progs;
	int n = p->tasks->count;
	// Turns the screen column into one within the button row: with the window at 0 and the row at
	// 30, a mouse at 180 gives 150, which is task 1 when the buttons are 125 wide.
	int rel = event->mouse->x - window->surface->buf.x - p->x;
	int at = taskbar_task_at(rel, n, taskbar_button_width(p->w, n));
	if (at < 0) {
		return;
	}
	s_desktop_client_t *task = (s_desktop_client_t *)s_list_get(p->tasks, at);
	if (task != nullptr) {
		// The server is asked to act on the client; nothing is repainted here. The buttons change
		// when an EVENT_DESKTOP brings a new list.
		s_socket_request(window, REQ_DESKTOP, (int)task->id);
	}
}

// ---- clock and date pop-up ----

void clock_draw(s_taskbar_t *tb)
{
	s_taskbar_clock_t *c = &tb->clock;
	s_surface_t *ts = tb->window->surface;
	struct tm tm;
	taskbar_local_time(&tm);
	char text[16];
	taskbar_clock_text(&tm, text, sizeof(text));
	s_font_set_str(c->font, text);
	s_font_get_glyph(c->font);

	Block b(ts, c->w, c->h);
	// Three fills make a sunken frame: the white one leaves a dark line at the top and left, the
	// light grey one leaves a white line at the right and bottom.
	s_box_fill(&b.s, 0, 0, c->w, c->h, rgb(ts, 96, 96, 96));
	s_box_fill(&b.s, 1, 1, c->w - 1, c->h - 1, rgb(ts, 255, 255, 255));
	s_box_fill(&b.s, 1, 1, c->w - 2, c->h - 2, rgb(ts, 220, 220, 220));
	s_image_t *img = c->font->img;
	s_box_put_part_rgba(&b.s, 3, 4, std::min(img->w, c->w - 6), img->h, img->w, img->h,
			    img->rgba, 0, 0);
	s_box_put(ts, c->x, c->y, c->w, c->h, b.buf);
	font_reset(c->font);
}

void clock_tick(s_window_t *window, s_timer_t *)
{
	clock_draw((s_taskbar_t *)window->client->data);
}

void popup_atevent(s_window_t *popup, s_event_t *event)
{
	if (!(event->type & EVENT_POINTER)) {
		return;
	}
	s_taskbar_t *tb = (s_taskbar_t *)popup->client->data;
	const s_taskbar_clock_t *c = &tb->clock;
	// Both coordinates are made relative to the bar's area, so the test below is against the clock
	// and not the pop-up: the pop-up goes away once the pointer leaves the clock.
	int x = event->mouse->x - tb->window->surface->buf.x;
	int y = event->mouse->y - tb->window->surface->buf.y;
	if (x < c->x || x > c->x + c->w || y < c->y || y > c->y + c->h) {
		s_client_quit(popup);
	}
}

void popup_atexit(s_window_t *popup)
{
	s_taskbar_t *tb = (s_taskbar_t *)popup->client->data;
	// Lets date_popup open the next one.
	tb->clock.open = 0;
}

void date_popup(s_window_t *window, s_event_t *event, s_handler_t *)
{
	s_taskbar_t *tb = (s_taskbar_t *)window->client->data;
	// Coming over the clock again while the pop-up is open must not add a second one.
	if (tb->clock.open) {
		return;
	}
	struct tm tm;
	taskbar_local_time(&tm);
	char text[64];
	taskbar_date_text(&tm, text, sizeof(text));

	s_font_t *font;
	// Opened before the window is made, so a failure leaves nothing to undo and the clock
	// unmarked.
	if (s_font_init(&font, "arial.ttf") != 0) {
		return;
	}
	s_window_t *popup;
	s_client_init(&popup);
	s_window_new(popup, WINDOW_TEMP | WINDOW_NOFORM, window);
	s_window_set_always_on_top(popup, 1);

	s_font_set_size(font, 12);
	s_font_set_rgb(font, 0, 0, 0);
	s_font_set_str(font, text);
	s_font_get_glyph(font);
	s_image_get_bbox(font->img);
	int bw = font->img->bbox.w;
	int bh = font->img->bbox.h;
	// The lower right corner lands at the pointer: a 120 x 10 text with the mouse at (1000, 750)
	// gives a 128 x 18 window at (872, 732).
	s_window_set_geometry(popup, 0, event->mouse->x - bw - 8, event->mouse->y - bh - 8, bw + 8,
			      bh + 8);
	s_surface_t *s = popup->surface;
	int w = s->buf.w;
	int h = s->buf.h;
	s_box_fill(s, 0, 0, w, h, rgb(s, 0, 0, 0));
	s_box_fill(s, 1, 1, w - 2, h - 2, rgb(s, 255, 255, 222));
	s_box_put_rgba(s, 4, 4, font->img->w, font->img->h, font->img->rgba);
	s_font_uninit(font);

	// Set before the loop starts, because both callbacks read the record through it.
	popup->client->data = tb;
	s_client_atevent(popup, popup_atevent);
	s_client_atexit(popup, popup_atexit);
	// Marked open before the pop-up's loop runs: a pop-up that closes at
	// once must not leave the mark behind.
	tb->clock.open = 1;
	s_window_show(popup);
	s_client_main(popup);
}

// ---- start menu ----

void menu_open(s_window_t *caller, s_taskbar_t *tb, s_list_t *entries, int a, int b);

void menu_choice(s_window_t *menu, s_event_t *, s_handler_t *handler)
{
	s_taskbar_menu_t *entry = (s_taskbar_menu_t *)handler->data;
	if (entry->is_program) {
		desktop_self_system(entry->command);
		return;
	}
	s_taskbar_t *tb = (s_taskbar_t *)menu->client->data;
	const s_rect_t &r = menu->surface->buf;
	// The submenu overlaps its parent by 12 columns. Its lower edge is tied to the bottom of the
	// chosen row, which the handler gives relative to the window, hence the added r.y.
	menu_open(menu, tb, entry->children, r.x + r.w - 12,
		  r.y + handler->mouse.y + handler->mouse.h);
}

// The start button as it looks without a menu: pattern and icon.
void start_draw_released(s_taskbar_t *tb)
{
	s_taskbar_start_t *st = &tb->start;
	s_surface_t *ts = tb->window->surface;
	const s_image_t *bg = tb->progs.bg;
	int w = st->w + bg->w + 2;
	// Two rows more than the button, because start_draw_pressed paints that far and its frame has
	// to be covered.
	int h = st->h + 2;
	Block b(ts, w, h);
	for (int i = 0; i <= st->w + 2; i++) {
		pattern_column(&b.s, i, 0, h, bg, st->y);
	}
	s_box_put_rgba(&b.s, 0, 0, st->img->w, st->img->h, st->img->rgba);
	s_box_put(ts, st->x, st->y, w, h, b.buf);
}

void start_draw_pressed(s_taskbar_t *tb)
{
	s_taskbar_start_t *st = &tb->start;
	s_surface_t *ts = tb->window->surface;
	Block saved(ts, st->w, st->h);
	// The button's present pixels are kept and put back one pixel right and down. The fills in
	// between leave a grey line at the top and left and a white one at the right and bottom.
	s_box_get(ts, st->x, st->y, st->w, st->h, saved.buf);
	s_box_fill(ts, st->x, st->y, st->w + 2, st->h + 2, rgb(ts, 115, 117, 115));
	s_box_fill(ts, st->x + 1, st->y + 1, st->w + 1, st->h + 1, rgb(ts, 255, 255, 255));
	s_box_put(ts, st->x + 1, st->y + 1, st->w, st->h, saved.buf);
}

void menu_atexit(s_window_t *menu)
{
	s_taskbar_t *tb = (s_taskbar_t *)menu->client->data;
	// Only a menu opened from the bar resets the start button. A submenu's parent is a menu made
	// without WINDOW_CHILD, so it stops here.
	if (menu->parent == nullptr || !(menu->parent->type & WINDOW_CHILD)) {
		return;
	}
	// Done before open is cleared: a start_press waiting for that paints the pressed button next,
	// and a later redraw would wipe it out.
	start_draw_released(tb);
	s_taskbar_start_t *st = &tb->start;
	s_thread_mutex_lock(st->mutex);
	st->open = 0;
	st->menu_window = nullptr;
	// Wakes the presses waiting in start_press, which then test open again.
	s_thread_cond_broadcast(st->cond);
	s_thread_mutex_unlock(st->mutex);
}

void menu_entry_draw(s_window_t *menu, s_font_t *font, s_taskbar_menu_t *entry, int i)
{
	s_surface_t *s = menu->surface;
	// The line the row's text is placed by: 22 for the first entry, 44 for the second.
	int l = MENU_ROW * (i + 1);
	if (entry->icon != nullptr && entry->icon[0] != '\0') {
		s_image_t *img = image_load("img/icons", entry->icon);
		s_image_get_bbox(img);
		// The icon is blended over a grey ground first, because s_box_scale works on pixels in the
		// surface's format, without transparency. The result is then brought to 18 x 18.
		Block b(s, img->w, img->h);
		s_box_fill(&b.s, 0, 0, img->w, img->h, rgb(s, 197, 198, 199));
		s_box_put_rgba(&b.s, 0, 0, img->w, img->h, img->rgba);
		Block scaled(s, MENU_ICON, MENU_ICON);
		s_box_scale(s, img->w, img->h, b.buf, MENU_ICON, MENU_ICON, scaled.buf);
		s_box_put(s, 4, l - 14, MENU_ICON, MENU_ICON, scaled.buf);
		s_image_uninit(img);
	}

	s_font_set_str(font, entry->name);
	s_font_get_glyph(font);
	s_image_t *label = font->img;
	s_image_get_bbox(label);
	// Placed by the font's ymax and not by the label's own height, so rows stay evenly spaced
	// whatever letters they hold.
	s_box_put_rgba(s, 30, l - font->ymax, label->w, label->h, label->rgba);

	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_POINTER;
	h->mouse.x = 30;
	h->mouse.y = l + label->bbox.y - label->h;
	// The same width for each row, so a short name is as easy to hit as a long one.
	h->mouse.w = 100;
	h->mouse.h = label->h;
	h->mouse.button = 4;
	h->mouse.on_press = menu_choice;
	// Borrowed from the start menu's tree, which taskbar_atexit frees only after the menus have
	// ended.
	h->data = entry;
	s_handler_add(menu, h);

	if (!entry->is_program) {
		s_font_set_str(font, ">");
		s_font_get_glyph(font);
		s_image_t *mark = font->img;
		// The mark of a submenu is right-aligned, ending at column 140 whatever its width.
		s_box_put_rgba(s, 140 - mark->w, l - font->ymax, mark->w, mark->h, mark->rgba);
	}
}

// Opens a menu of entries whose last row is row b - 2 of the screen, its
// left edge at column a. The caller marks a top-level menu open.
void menu_open(s_window_t *caller, s_taskbar_t *tb, s_list_t *entries, int a, int b)
{
	s_window_t *menu;
	s_client_init(&menu);
	s_window_new(menu, WINDOW_TEMP | WINDOW_NOFORM, caller);
	// Only the top-level menu is recorded, as it is the one start_press asks to close.
	if (caller == tb->window) {
		s_thread_mutex_lock(tb->start.mutex);
		tb->start.menu_window = menu;
		s_thread_mutex_unlock(tb->start.mutex);
	}
	int n = entries->count;
	// Three entries with b = 738 give a top of 738 - 66 - 14 = 658 and a height of 79, so the last
	// row is 736.
	s_window_set_geometry(menu, 0, a, b - MENU_ROW * n - 14, MENU_WIDTH, MENU_ROW * n + 13);
	s_surface_t *s = menu->surface;
	int w = s->buf.w;
	int h = s->buf.h;
	s_box_fill(s, 0, 0, w, h, rgb(s, 0, 0, 0));
	s_box_fill(s, 1, 1, w - 2, h - 2, rgb(s, 255, 255, 255));
	s_box_fill(s, 1, 1, 24, h - 2, rgb(s, 197, 198, 189));

	s_font_t *font;
	// Without the font the menu still opens, but empty: entries get neither text nor handler.
	if (s_font_init(&font, "arial.ttf") == 0) {
		s_font_set_size(font, 13);
		s_font_set_rgb(font, 0, 0, 0);
		for (int i = 0; i < n; i++) {
			menu_entry_draw(menu, font, (s_taskbar_menu_t *)s_list_get(entries, i), i);
		}
		s_font_uninit(font);
	}
	s_client_atexit(menu, menu_atexit);
	menu->client->data = tb;
	s_window_show(menu);
	s_client_main(menu);
}

void start_press(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_taskbar_t *tb = (s_taskbar_t *)window->client->data;
	s_taskbar_start_t *st = &tb->start;
	s_thread_mutex_lock(st->mutex);
	if (st->open && st->menu_window != nullptr) {
		// The server closes the menu for this press as well; asking it
		// here too means the wait ends even when the server did not.
		s_client_quit(st->menu_window);
	}
	// The wait gives up the mutex, so menu_atexit can take it and clear open. The loop tests open
	// again after each wake-up, since waking alone does not mean the menu has gone; a result of 1
	// with open still set gives up.
	while (st->open) {
		if (s_thread_cond_timedwait(st->cond, st->mutex, MENU_CLOSE_WAIT) == 1 &&
		    st->open) {
			debugf(DEBUG_CLIENT, "The start menu did not close; not opening another");
			s_thread_mutex_unlock(st->mutex);
			return;
		}
	}
	// The bar may have ended during the wait; no menu is opened on it then.
	if (window->running <= 0) {
		s_thread_mutex_unlock(st->mutex);
		return;
	}
	// Claimed under the same lock that saw it clear, so two presses cannot both go on to open a
	// menu. menu_window follows in menu_open.
	st->open = 1;
	s_thread_mutex_unlock(st->mutex);

	start_draw_pressed(tb);
	// The bar's top left corner: the menu stands on the bar, flush with its left edge.
	menu_open(window, tb, st->menu, window->surface->buf.x, window->surface->buf.y);
}

// ---- set-up and tear-down ----

void menu_entry_free(s_taskbar_menu_t *e)
{
	// Frees the entries below first; the two functions call each other down the tree.
	taskbar_menu_free(e->children);
	s_free(e->name);
	s_free(e->icon);
	s_free(e->command);
	s_free(e->parent);
	s_free(e);
}

// The submenu named name, depth first through the menu as built so far.
s_taskbar_menu_t *submenu_find(s_list_t *list, const char *name)
{
	for (int pos = 0; !s_list_eol(list, pos); pos++) {
		s_taskbar_menu_t *e = (s_taskbar_menu_t *)s_list_get(list, pos);
		// Programs never match, even with the same name, and of two submenus with one name the
		// first found wins.
		if (!e->is_program && strcmp(e->name, name) == 0) {
			return e;
		}
		s_taskbar_menu_t *found = submenu_find(e->children, name);
		if (found != nullptr) {
			return found;
		}
	}
	return nullptr;
}

// An entry of value icon|command|parent; null without a name or with fewer
// than two separators.
s_taskbar_menu_t *menu_entry_parse(const char *name, const char *value)
{
	// In "a.png|demo|Games" the bars are at 5 and 10: the icon is cut at 5, the command is copied
	// from 6 and cut after 10 - 5 - 1 = 4 characters, and the rest is the parent.
	const char *bar1 = strchr(value, '|');
	const char *bar2 = bar1 != nullptr ? strchr(bar1 + 1, '|') : nullptr;
	if (name[0] == '\0' || bar2 == nullptr) {
		return nullptr;
	}
	s_taskbar_menu_t *e = (s_taskbar_menu_t *)s_calloc(1, sizeof(s_taskbar_menu_t));
	e->name = s_strdup(name);
	e->icon = s_strdup(value);
	e->icon[bar1 - value] = '\0';
	e->command = s_strdup(bar1 + 1);
	e->command[bar2 - bar1 - 1] = '\0';
	e->parent = s_strdup(bar2 + 1);
	// An entry with an empty command is a submenu.
	e->is_program = e->command[0] != '\0';
	// Programs get an empty list too, so searching and freeing need no special case.
	e->children = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(e->children);
	return e;
}

void image_free(s_image_t *img)
{
	if (img != nullptr) {
		s_image_uninit(img);
	}
}

void taskbar_atexit(s_window_t *window)
{
	s_taskbar_t *tb = (s_taskbar_t *)window->client->data;
	// The callback is registered in taskbar_place, before the record exists, so there may be
	// nothing to free.
	if (tb == nullptr) {
		return;
	}
	// Menus and the pop-up use the record on their own threads: end them
	// before it goes.
	s_children_uninit(window);
	window->client->data = nullptr;

	tasks_clear(&tb->progs);
	s_free(tb->progs.tasks);
	image_free(tb->progs.bg);
	image_free(tb->progs.btn_top);
	image_free(tb->progs.btn_other);
	s_font_uninit(tb->progs.font);
	s_font_uninit(tb->clock.font);
	image_free(tb->start.img);
	taskbar_menu_free(tb->start.menu);
	// Destroyed only now, because menu_atexit still locks and signals them while the menus end.
	s_thread_cond_destroy(tb->start.cond);
	s_thread_mutex_destroy(tb->start.mutex);
	delete tb;
}

// The handler is added without a callback; the caller sets one on the returned pointer and must do
// so before the window's loop runs.
s_handler_t *handler_add(s_window_t *window, int x, int y, int w, int h)
{
	s_handler_t *hd;
	s_handler_init(&hd);
	hd->type = HANDLER_POINTER;
	hd->mouse.x = x;
	hd->mouse.y = y;
	hd->mouse.w = w;
	hd->mouse.h = h;
	hd->mouse.button = 4;
	s_handler_add(window, hd);
	return hd;
}

} // namespace

int taskbar_button_width(int w, int n)
{
	if (n <= 0) {
		return 0;
	}
	// A row of 913 gives 10 tasks 91 each and leaves 3 columns free; 3 tasks would get 304 and are
	// held at 125.
	return std::min(w / n, BUTTON_WIDTH_MAX);
}

int taskbar_task_at(int rel, int n, int bw)
{
	// Three buttons of 125 answer for 1 to 374: 374 gives task 2, while 0 and 375 give -1. An
	// empty row, with width 0, is refused before the division.
	if (n <= 0 || bw <= 0 || rel <= 0 || rel >= n * bw) {
		return -1;
	}
	return rel / bw;
}

void taskbar_title(const char *title, char *buf, size_t size)
{
	if (size == 0) {
		return;
	}
	size_t n = title != nullptr ? strnlen(title, TITLE_CHARS_MAX) : 0;
	// The smaller of the title limit and the buffer decides, with one byte kept for the
	// terminator. A null title comes out empty.
	n = std::min(n, size - 1);
	memcpy(buf, title != nullptr ? title : "", n);
	buf[n] = '\0';
}

// Returns 0 for Sunday to 6 for Saturday, by adding keys for century, year and month to the day.
// For 15 March 2024 the century gives 5 + 1, the year 24 + 6, the month 3: 6 + 30 + 3 + 15 = 54,
// and 54 % 7 = 5, a Friday.
int taskbar_weekday(int year, int month, int day)
{
	static constexpr int month_key[12] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
	bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
	int yy = year % 100;
	int m = month_key[(month - 1) % 12];
	// The year's share already counts the leap day, which has not come yet in January and
	// February.
	if (leap && month <= 2) {
		m -= 1;
	}
	int c = year / 100;
	int k = 0;
	// The cases span centuries 14 to 25, of which 15, 19 and 23 take the default 0.
	switch (c) {
	case 14:
	case 18:
	case 22:
		k = 2;
		break;
	case 16:
	case 20:
	case 24:
		k = 5;
		break;
	case 17:
	case 21:
	case 25:
		k = 4;
		break;
	default:
		break;
	}
	if (c % 4 == 0) {
		k += 1;
	}
	return (k + yy + yy / 4 + m + day) % 7;
}

void taskbar_clock_text(const struct tm *tm, char *buf, size_t size)
{
	// The colon shows on odd seconds and is a blank on even ones, so it blinks with the tick:
	// 09:05:07 reads "09:05 ".
	snprintf(buf, size, (tm->tm_sec % 2) ? "%02d:%02d " : "%02d %02d ", tm->tm_hour,
		 tm->tm_min);
}

void taskbar_date_text(const struct tm *tm, char *buf, size_t size)
{
	static const char *const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
					   "Thursday", "Friday", "Saturday"};
	static const char *const months[] = {"January",	  "February", "March",	  "April",
					     "May",	  "June",     "July",	  "August",
					     "September", "October",  "November", "December"};
	int year = tm->tm_year + 1900;
	int month = tm->tm_mon + 1;
	// tm_mon counts from 0 and indexes the names directly, so it must lie in 0 to 11. A tm_year of
	// 124, tm_mon of 2 and tm_mday of 15 give "Friday 15 March 2024".
	snprintf(buf, size, "%s %d %s %d", days[taskbar_weekday(year, month, tm->tm_mday)],
		 tm->tm_mday, months[tm->tm_mon], year);
}

void taskbar_local_time(struct tm *tm)
{
	// Milliseconds become seconds. localtime_r fills the caller's struct, so threads do not share
	// a result.
	time_t now = (time_t)(s_gettimeofday() / 1000);
	localtime_r(&now, tm);
}

s_list_t *taskbar_menu_read(s_config_t *cfg)
{
	s_list_t *menu = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(menu);
	for (int c = 0; !s_list_eol(cfg->category, c); c++) {
		s_config_cat_t *cat = (s_config_cat_t *)s_list_get(cfg->category, c);
		if (strcmp(cat->name, "taskbar_prog") != 0) {
			continue;
		}
		for (int v = 0; !s_list_eol(cat->variable, v); v++) {
			s_config_var_t *var = (s_config_var_t *)s_list_get(cat->variable, v);
			s_taskbar_menu_t *e = menu_entry_parse(var->name, var->value);
			if (e == nullptr) {
				continue;
			}
			// Searches just the entries read so far: a submenu has to stand before its entries in
			// the configuration. An entry whose parent is not found goes to the top level.
			s_taskbar_menu_t *parent =
			    e->parent[0] != '\0' ? submenu_find(menu, e->parent) : nullptr;
			s_list_add(parent != nullptr ? parent->children : menu, e, -1);
		}
	}
	return menu;
}

void taskbar_menu_free(s_list_t *menu)
{
	if (menu == nullptr) {
		return;
	}
	while (!s_list_eol(menu, 0)) {
		s_taskbar_menu_t *e = (s_taskbar_menu_t *)s_list_get(menu, 0);
		s_list_remove(menu, 0);
		menu_entry_free(e);
	}
	s_free(menu);
}

namespace
{

// Docks the window along the bottom edge and gives it a back buffer of its own size.
void taskbar_place(s_window_t *window)
{
	s_surface_t *s = window->surface;
	// The screen's size, taken before the surface is cut down to the bar's own below.
	int W = s->width;
	int H = s->height;
	s_window_set_geometry(window, WINDOW_NOFORM, 0, H - BAR_HEIGHT, W, BAR_HEIGHT);
	s_window_set_always_on_top(window, 1);
	s_window_set_resizeable(window, 0);
	s_client_atevent(window, taskbar_atevent);
	s_client_atexit(window, taskbar_atexit);
	s->width = s->buf.w;
	s->height = s->buf.h;
	s_free(s->backbuf);
	s->backbuf = (uint8_t *)s_calloc((size_t)s->width * s->height * s->bytesperpixel + 1, 1);
}

// Sets up the task buttons' area: its place, font, images and the empty task list.
void tasks_setup(s_taskbar_progs_t *p, s_surface_t *s)
{
	p->x = 30;
	p->y = 3;
	// On a screen 1024 wide this is 913: the row covers columns 30 to 942, and the clock starts at
	// 946.
	p->w = s->width - 24 - CLOCK_WIDTH - 12;
	p->h = 24;
	if (s_font_init(&p->font, "arial.ttf") != 0) {
		debugf(DEBUG_FATAL | DEBUG_CLIENT, "Cannot open the taskbar's font arial.ttf");
	}
	p->bg = image_load("img/widget", "taskbar.png");
	p->btn_top = image_load("img/widget", "button4.png");
	p->btn_other = image_load("img/widget", "button3.png");
	// Converts the patterns to the surface's format once, as pattern_column reads them from there
	// at each repaint.
	s_image_make_pixbuf(s, p->bg);
	s_image_make_pixbuf(s, p->btn_top);
	s_image_make_pixbuf(s, p->btn_other);
	p->tasks = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(p->tasks);
}

// Paints the bar's frame and its background pattern.
void background_draw(s_surface_t *s, const s_image_t *bg)
{
	int width = s->width;
	int height = s->height;
	s_box_fill(s, 0, 0, width, height, rgb(s, 255, 255, 255));
	// Leaves a white line along the top and left edges.
	s_box_fill(s, 1, 1, width - 1, height - 1, rgb(s, 115, 117, 115));
	for (int i = 1; i <= width; i++) {
		pattern_column(s, i, 1, height - 2, bg, 1);
	}
}

// Places the clock at the right end and the start button at the left, and opens
// the clock's font at the clock's height.
void clock_start_place(s_taskbar_t *tb, int width, int height)
{
	s_taskbar_clock_t *c = &tb->clock;
	// The clock's 75 columns and a margin of 3.
	c->x = width - 78;
	c->y = 3;
	c->w = CLOCK_WIDTH;
	c->h = height - 6;
	s_taskbar_start_t *st = &tb->start;
	st->x = 3;
	st->y = 3;
	st->w = st->h = height - 6;
	if (s_font_init(&c->font, "veramono.ttf") != 0) {
		debugf(DEBUG_FATAL | DEBUG_CLIENT, "Cannot open the clock's font veramono.ttf");
	}
	s_font_set_size(c->font, c->h);
}

// Draws the start button's icon blended over what lies under it.
void start_icon_draw(s_surface_t *s, const s_taskbar_start_t *st)
{
	Block under(s, st->img->w, st->img->h);
	// Reads back what is on the bar, so the background must be drawn before this.
	s_box_get(s, st->x, st->y, st->img->w, st->img->h, under.buf);
	s_box_put_rgba(&under.s, 0, 0, st->img->w, st->img->h, st->img->rgba);
	s_box_put(s, st->x, st->y, st->img->w, st->img->h, under.buf);
}

// Starts the clock's one-second tick and draws it once now.
void clock_start(s_window_t *window, s_taskbar_t *tb)
{
	s_timer_t *timer;
	s_timer_init(&timer);
	timer->cb = clock_tick;
	s_timer_set(window, timer, 1000);
	s_timer_add(window, timer);
	// Otherwise the clock's place would stay bare until the first tick.
	clock_draw(tb);
}

} // namespace

int taskbar_start(s_window_t *window, s_config_t *cfg)
{
	taskbar_place(window);
	s_surface_t *s = window->surface;

	s_taskbar_t *tb = new s_taskbar_t();
	tb->window = window;
	s_thread_mutex_init(&tb->start.mutex);
	s_thread_cond_init(&tb->start.cond);

	tb->start.img = image_load("img/icons", "quilm.png");
	s_image_get_bbox(tb->start.img);
	s_taskbar_progs_t *p = &tb->progs;
	tasks_setup(p, s);
	// Set before the handlers, the timer and the loop, whose callbacks fetch the record from here.
	window->client->data = tb;

	background_draw(s, p->bg);
	clock_start_place(tb, s->width, s->height);

	s_taskbar_clock_t *c = &tb->clock;
	s_taskbar_start_t *st = &tb->start;
	// Tasks react to the release, the start button to the press, and the clock to the pointer
	// passing over it.
	handler_add(window, p->x, p->y, p->w, p->h)->mouse.on_release = tasks_raise;
	handler_add(window, st->x, st->y, st->w, st->h)->mouse.on_press = start_press;
	handler_add(window, c->x, c->y, c->w, c->h)->mouse.on_over = date_popup;

	start_icon_draw(s, st);
	// Read before the window is shown, so the first press finds the menu complete.
	st->menu = taskbar_menu_read(cfg);

	clock_start(window, tb);
	s_window_show(window);
	s_client_main(window);
	return 0;
}

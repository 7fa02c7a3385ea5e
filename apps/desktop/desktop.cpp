/*
 * Builds the desktop shell from one parsed configuration: desktop_main reads it, makes the desktop
 * window and the taskbar as its child, sets both up and runs the desktop's loop. The settings hang
 * from the client's data word, where icon clicks find them and the exit callback frees them. An
 * icon's pointer handler carries the icon's record, and a double click passes its command to
 * desktop_self_system, which looks among the server's built-in applications first and starts a
 * separate process second.
 */
#include "apps/desktop/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "apps/desktop/launch.h"
#include "apps/desktop/taskbar.h"
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/display.h"
#include "lib/draw.h"
#include "lib/font.h"
#include "lib/handler.h"
#include "lib/image.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "server/single.h"

namespace
{

// Height of the strip the taskbar takes at the bottom of the screen.
constexpr int TASKBAR_HEIGHT = 30;
// Icons are centred vertically in a cell this high; labels start below it.
constexpr int ICON_CELL = 32;
constexpr int LABEL_GAP = 35;
constexpr int LABEL_SIZE = 11;

// The 3 counts two slashes and the terminator: "img/icons" and "a.png" need 18 + 9 + 5 + 3 = 35
// bytes. The caller frees the result.
char *path_in(const char *dir, const char *file)
{
	size_t n = strlen(DESKTOP_SHARE) + strlen(dir) + strlen(file) + 3;
	char *path = (char *)s_malloc(n);
	snprintf(path, n, "%s/%s/%s", DESKTOP_SHARE, dir, file);
	return path;
}

// Splits 0x00RRGGBB into its channels, so 0x102030 is packed from 16, 32 and 48 into the pixel
// format of s.
int pack(const s_surface_t *s, int rgb)
{
	return s_color_pack(s, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// Unknown names are ignored and a repeated name keeps its last value. Numbers go through strtol,
// so a value that does not begin with a number counts as 0.
void settings_set(s_desktop_settings_t *st, const char *name, const char *value)
{
	if (strcmp(name, "show_icons") == 0) {
		st->show_icons = (int)strtol(value, nullptr, 10);
	} else if (strcmp(name, "show_desktop") == 0) {
		st->show_desktop = (int)strtol(value, nullptr, 10);
	} else if (strcmp(name, "scale_img") == 0) {
		st->scale_img = (int)strtol(value, nullptr, 10);
	} else if (strcmp(name, "bg_image") == 0) {
		s_free(st->bg_image);
		st->bg_image = s_strdup(value);
	} else if (strcmp(name, "bg_color") == 0) {
		st->bg_color = desktop_color(value);
	} else if (strcmp(name, "text_color") == 0) {
		st->text_color = desktop_color(value);
	}
}

// Blends the wallpaper over the background colour, then scales it over the
// window or places it at the top-left corner.
void draw_wallpaper(s_window_t *window, s_desktop_settings_t *st)
{
	s_surface_t *s = window->surface;
	char *path = path_in("img/wpaper", st->bg_image);
	s_image_t *img;
	s_image_init(&img);
	s_image_img(path, img);
	s_free(path);

	// Rows are packed without padding, and the extra byte keeps the request above zero for an
	// image without pixels.
	uint8_t *buf = (uint8_t *)s_malloc((size_t)img->w * img->h * s->bytesperpixel + 1);
	s_surface_t block{};
	s_surface_init(&block, img->w, img->h, s->bitsperpixel, buf);
	s_box_fill(&block, 0, 0, img->w, img->h, pack(s, st->bg_color));
	s_box_put_rgba(&block, 0, 0, img->w, img->h, img->rgba);
	if (st->scale_img != 0) {
		// Writes the back buffer directly at the surface's size, so desktop_window_setup must have
		// given the surface its own width, height and buffer before this runs.
		s_box_scale(s, img->w, img->h, buf, s->width, s->height, s->backbuf);
	} else {
		s_box_put(s, 0, 0, img->w, img->h, buf);
	}
	s_free(buf);
	s_image_uninit(img);
}

void icon_activate(s_window_t *window, s_event_t *event, s_handler_t *handler)
{
	// Exactly two: the first click of a pair and a third one in a row start nothing.
	if (event->mouse->clicks != 2) {
		return;
	}
	s_desktop_settings_t *st = (s_desktop_settings_t *)window->client->data;
	s_desktop_icon_t *icon = (s_desktop_icon_t *)handler->data;
	// The handler only borrows the icon, so its pointer is looked up in the list before anything
	// is read through it.
	if (s_list_get_pos(st->icons, icon) >= 0) {
		desktop_self_system(icon->command);
	}
}

void draw_icons(s_window_t *window, s_desktop_settings_t *st)
{
	s_surface_t *s = window->surface;
	s_font_t *font;
	if (s_font_init(&font, "arial.ttf") != 0) {
		debugf(DEBUG_CLIENT, "Cannot open arial.ttf: icons are drawn without labels");
	} else {
		s_font_set_size(font, LABEL_SIZE);
		s_font_set_rgb(font, (st->text_color >> 16) & 0xff, (st->text_color >> 8) & 0xff,
			       st->text_color & 0xff);
	}
	for (int pos = 0; !s_list_eol(st->icons, pos); pos++) {
		s_desktop_icon_t *icon = (s_desktop_icon_t *)s_list_get(st->icons, pos);
		char *path = path_in("img/icons", icon->icon);
		s_image_t *img;
		s_image_init(&img);
		s_image_img(path, img);
		s_free(path);
		s_image_get_bbox(img);

		// A 24-row image at y = 100 starts at row 104; a 48-row one gives (32 - 48) / 2 = -8 and
		// starts at 92, above the cell.
		int top = icon->y + (ICON_CELL - img->h) / 2;
		s_box_put_rgba(s, icon->x, top, img->w, img->h, img->rgba);

		if (font != nullptr) {
			s_font_set_str(font, icon->label);
			s_font_get_glyph(font);
			s_image_t *text = font->img;
			// Centres the label under the image: a 50-wide label under a 32-wide image starts 9
			// columns left of it.
			s_box_put_rgba(s, icon->x + (img->w - text->w) / 2, icon->y + LABEL_GAP,
				       text->w, text->h, text->rgba);
		}

		s_handler_t *h;
		s_handler_init(&h);
		h->type = HANDLER_POINTER;
		// The hot area is the image's bounding box, not the whole image; the box is relative to
		// the image and is therefore moved by the place it was drawn at.
		h->mouse.x = icon->x + img->bbox.x;
		h->mouse.y = top + img->bbox.y;
		h->mouse.w = img->bbox.w;
		h->mouse.h = img->bbox.h;
		h->mouse.button = 4;
		h->mouse.on_click = icon_activate;
		h->data = icon;
		s_handler_add(window, h);

		s_image_uninit(img);
	}
	s_font_uninit(font);
}

void desktop_atexit(s_window_t *window)
{
	desktop_settings_free((s_desktop_settings_t *)window->client->data);
	// Cleared so that the client record does not keep a pointer to the freed settings.
	window->client->data = nullptr;
}

} // namespace

void desktop_window_setup(s_window_t *window, s_config_t *cfg)
{
	s_surface_t *s = window->surface;
	// The surface still has the screen's size here, so this must come before it is overwritten
	// below. A 1024 x 768 screen gives a desktop 738 rows high, ending where the taskbar begins.
	s_window_set_geometry(window, WINDOW_NOFORM, 0, 0, s->width, s->height - TASKBAR_HEIGHT);
	s_window_set_always_on_top(window, -1);
	s_window_set_resizeable(window, 0);

	// The buffer covers the drawable area only, not the whole screen.
	s->width = s->buf.w;
	s->height = s->buf.h;
	s_free(s->backbuf);
	s->backbuf = (uint8_t *)s_malloc((size_t)s->width * s->height * s->bytesperpixel + 1);

	s_desktop_settings_t *st = desktop_settings_read(cfg);
	window->client->data = st;
	s_client_atexit(window, desktop_atexit);

	// Painted from back to front: each later layer covers part of the earlier one, so the order
	// decides what is seen.
	s_box_fill(s, 0, 0, s->width, s->height, pack(s, st->bg_color));
	if (st->bg_image != nullptr && st->bg_image[0] != '\0') {
		draw_wallpaper(window, st);
	}
	// Compared with 1, so any other number in the configuration leaves the icons out; show_desktop
	// below works alike.
	if (st->show_icons == 1) {
		draw_icons(window, st);
	}
	if (st->show_desktop == 1) {
		s_window_show(window);
	} else {
		// Tells the server the desktop is set up even so: the applications
		// named with --run wait for that. Hiding a hidden window changes
		// nothing else.
		s_window_hide(window);
	}
}

int desktop_color(const char *value)
{
	// In "0x1E90FF" the digits start after the x; without an x they start at the first character.
	const char *x = strchr(value, 'x');
	const char *digits = x != nullptr ? x + 1 : value;
	// Short values read as if padded with zeros.
	char six[7] = "000000";
	// Digits fill from the left: "0x12" becomes "120000", which is a red of 0x12 and not a blue.
	// Characters after the sixth are ignored.
	for (int i = 0; i < 6 && digits[i] != '\0'; i++) {
		six[i] = digits[i];
	}
	int r = s_image_hex2(six);
	int g = s_image_hex2(six + 2);
	int b = s_image_hex2(six + 4);
	return (r << 16) | (g << 8) | b;
}

s_desktop_icon_t *desktop_icon_parse(const char *label, const char *value)
{
	char *copy = s_strdup(value);
	char *field[4];
	char *p = copy;
	int n = 0;
	field[n++] = p;
	// Cuts the copy in place and stops at four fields. A further bar stays in the last one, where
	// strtol stops at it: "a.png|demo|10|20|5" still gives y = 20.
	while (n < 4 && (p = strchr(p, '|')) != nullptr) {
		*p++ = '\0';
		field[n++] = p;
	}
	s_desktop_icon_t *icon = nullptr;
	if (n == 4 && label[0] != '\0' && field[0][0] != '\0' && field[1][0] != '\0') {
		icon = (s_desktop_icon_t *)s_calloc(1, sizeof(s_desktop_icon_t));
		icon->label = s_strdup(label);
		icon->icon = s_strdup(field[0]);
		icon->command = s_strdup(field[1]);
		icon->x = (int)strtol(field[2], nullptr, 10);
		icon->y = (int)strtol(field[3], nullptr, 10);
	}
	// Freed on both outcomes, as an icon holds copies of its own.
	s_free(copy);
	return icon;
}

void desktop_icon_free(s_desktop_icon_t *icon)
{
	if (icon == nullptr) {
		return;
	}
	s_free(icon->label);
	s_free(icon->icon);
	s_free(icon->command);
	s_free(icon);
}

s_desktop_settings_t *desktop_settings_read(s_config_t *cfg)
{
	s_desktop_settings_t *st =
	    (s_desktop_settings_t *)s_calloc(1, sizeof(s_desktop_settings_t));
	st->icons = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(st->icons);
	// Several categories of the same name add up, since they all fill the same settings.
	for (int c = 0; !s_list_eol(cfg->category, c); c++) {
		s_config_cat_t *cat = (s_config_cat_t *)s_list_get(cfg->category, c);
		bool settings = strcmp(cat->name, "desktop") == 0;
		bool icons = strcmp(cat->name, "desktop_prog") == 0;
		if (!settings && !icons) {
			continue;
		}
		for (int v = 0; !s_list_eol(cat->variable, v); v++) {
			s_config_var_t *var = (s_config_var_t *)s_list_get(cat->variable, v);
			if (settings) {
				settings_set(st, var->name, var->value);
				continue;
			}
			s_desktop_icon_t *icon = desktop_icon_parse(var->name, var->value);
			// A malformed entry is dropped and reading goes on with the next.
			if (icon != nullptr) {
				s_list_add(st->icons, icon, -1);
			}
		}
	}
	return st;
}

void desktop_settings_free(s_desktop_settings_t *st)
{
	if (st == nullptr) {
		return;
	}
	// Takes position 0 until the list is empty, because each removal moves the rest forward.
	while (!s_list_eol(st->icons, 0)) {
		desktop_icon_free((s_desktop_icon_t *)s_list_get(st->icons, 0));
		s_list_remove(st->icons, 0);
	}
	s_free(st->icons);
	s_free(st->bg_image);
	s_free(st);
}

int desktop_self_system(const char *command)
{
	// Only the first word names the application; the rest is not passed on.
	char *name = s_strdup(command);
	char *space = strchr(name, ' ');
	if (space != nullptr) {
		*space = '\0';
	}
	s_single_app_t *app = s_server_single_find(name);
	// The 8 extra bytes leave room for the "unix:" prefix and the terminator.
	char display[DISPLAY_PATH_MAX + 8];
	if (app != nullptr) {
		s_server_single_launch(app);
	} else if (desktop_launch_is_program(command) &&
		   desktop_launch_display(display, sizeof(display))) {
		// Gets the whole command, not just name, so that the program receives its arguments.
		desktop_launch(command, display);
	} else {
		debugf(DEBUG_CLIENT,
		       "Error executing %s. Could not find %s in single application list.", name,
		       name);
	}
	s_free(name);
	return 0;
}

namespace
{

// The reader's own line is one among hundreds in the log: the user also
// gets one line on standard error that says which file and what follows.
void config_failed(s_config_t *cfg)
{
	std::string path = DESKTOP_CONFIG;
	// Null when the folder does not exist; the message then names the relative path. The buffer
	// comes from realpath, hence free and not s_free.
	char *dir = realpath(DESKTOP_SHARE "/cfg", nullptr);
	if (dir != nullptr) {
		path = std::string(dir) + "/desktop.cfg";
		free(dir);
	}
	if (cfg->category->count == 0) {
		fprintf(stderr,
			"quilm: the desktop configuration %s could not be read; the desktop "
			"starts without icons and menu\n",
			path.c_str());
	} else {
		fprintf(stderr,
			"quilm: the desktop configuration %s could not be read to its end; the "
			"desktop starts without the icons and menu entries after the error\n",
			path.c_str());
	}
}

} // namespace

int desktop_main(int, char *[])
{
	s_config_t *cfg;
	s_config_init(&cfg);
	// A failed parse does not stop the desktop: it goes on with the categories read so far,
	// possibly none.
	if (s_config_parse(cfg, DESKTOP_CONFIG) != 0) {
		config_failed(cfg);
	}

	s_window_t *desktop;
	s_window_t *taskbar;
	s_client_init(&desktop);
	s_client_init(&taskbar);
	s_window_new(desktop, WINDOW_MAIN | WINDOW_NOFORM, nullptr);
	s_window_new(taskbar, WINDOW_DESKTOP | WINDOW_CHILD | WINDOW_NOFORM, desktop);

	// The taskbar is started first, because the last step of desktop_window_setup tells the server
	// that the desktop is set up.
	taskbar_start(taskbar, cfg);
	desktop_window_setup(desktop, cfg);
	s_client_main(desktop);

	// The settings and the menu hold copies of their texts, so nothing of theirs points into cfg.
	s_config_uninit(cfg);
	return 0;
}

// The desktop shell: background, wallpaper and program icons in a window
// below every other, the taskbar beneath it, and the launcher both share.
#pragma once

#include "lib/client.h"
#include "lib/config.h"
#include "lib/list.h"

// Where the desktop's files live, relative to the working directory.
#define DESKTOP_SHARE "..//share//desktop"
#define DESKTOP_CONFIG DESKTOP_SHARE "/cfg/desktop.cfg"

// One program icon of the "desktop_prog" category; texts owned.
typedef struct s_desktop_icon_s {
	int x;
	int y;
	char *label;
	char *icon;    // image file under img/icons
	char *command; // the application to start
} s_desktop_icon_t;

// The "desktop" category; zero-filled means black, no wallpaper, no icons,
// not shown.
typedef struct s_desktop_settings_s {
	int show_icons;
	int show_desktop;
	int scale_img;
	char *bg_image; // file under img/wpaper, or null
	int bg_color;	// 0x00RRGGBB
	int text_color;
	s_list_t *icons; // of s_desktop_icon_t, in file order
} s_desktop_settings_t;

// Entry of the built-in application "desktop".
int desktop_main(int argc, char *argv[]);

// Sets the desktop window up from cfg: placed over the screen above the
// taskbar and below every other window, filled, wallpaper and icons drawn,
// shown when the settings say so. The settings go into the client record's
// data word and are freed when the window ends. The loop is not run.
void desktop_window_setup(s_window_t *window, s_config_t *cfg);

// Starts the built-in application named by the first word of command; a
// command that is a program's path ("/..." or "./...") is started as a
// process when the server has a Unix socket (apps/desktop/launch.h); else
// logs that there is no such application. Returns 0.
int desktop_self_system(const char *command);

// A colour value: six hex digits RRGGBB, after the first "x" when there is
// one; missing digits count 0. Returns 0x00RRGGBB.
int desktop_color(const char *value);
// Parses an icon entry (value icon|command|x|y); null when a field is
// missing or the label, icon or command is empty.
s_desktop_icon_t *desktop_icon_parse(const char *label, const char *value);
void desktop_icon_free(s_desktop_icon_t *icon);
// Allocates zeroed settings and fills them from cfg (which may be empty).
s_desktop_settings_t *desktop_settings_read(s_config_t *cfg);
void desktop_settings_free(s_desktop_settings_t *settings);

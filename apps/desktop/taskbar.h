// The taskbar: the desktop's strip along the bottom of the screen with the
// start menu, the task list and the clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include "lib/client.h"
#include "lib/config.h"
#include "lib/font.h"
#include "lib/image.h"
#include "lib/list.h"
#include "lib/thread.h"

// Task list: one button per shown window. Coordinates are relative to the
// taskbar's drawable area.
typedef struct s_taskbar_progs_s {
	int x;
	int y;
	int w;
	int h;
	s_image_t *bg;	      // background pattern, one column used at a time
	s_font_t *font;	      // button titles
	s_image_t *btn_top;   // face of the top window's button
	s_image_t *btn_other; // face of the other buttons
	s_list_t *tasks;      // of s_desktop_client_t, owned
} s_taskbar_progs_t;

typedef struct s_taskbar_clock_s {
	std::atomic<int> open; // 1 while the date pop-up exists
	int x;
	int y;
	int w;
	int h;
	s_font_t *font;
} s_taskbar_clock_t;

typedef struct s_taskbar_menu_s {
	char *name;
	char *icon; // image file under img/icons, may be empty
	char *command;
	char *parent; // name of the submenu it belongs to, may be empty
	int is_program;
	s_list_t *children; // of s_taskbar_menu_t
} s_taskbar_menu_t;

typedef struct s_taskbar_start_s {
	// open and menu_window are guarded by mutex; cond tells a waiting
	// press that the open menu has closed.
	int open;		 // 1 while a start menu is open
	s_window_t *menu_window; // that menu, so that a new press can close it
	s_thread_mutex_t mutex;
	s_thread_cond_t cond;
	int x;
	int y;
	int w;
	int h;
	s_image_t *img;
	s_list_t *menu; // of s_taskbar_menu_t, the top level
} s_taskbar_start_t;

// Kept in the data word of the taskbar, of its menus and of its pop-up.
typedef struct s_taskbar_s {
	s_window_t *window;
	s_taskbar_progs_t progs;
	s_taskbar_clock_t clock;
	s_taskbar_start_t start;
} s_taskbar_t;

// Sets up the taskbar in window (already made by the desktop as its child,
// WINDOW_DESKTOP | WINDOW_CHILD | WINDOW_NOFORM) from the parsed desktop
// configuration cfg, then starts the window's loop on a thread of its own
// (s_client_main) and returns. cfg outlives the taskbar. Returns 0.
int taskbar_start(s_window_t *window, s_config_t *cfg);

// Width of each of n task buttons in a list w pixels wide: w / n, at most
// 125; 0 without tasks.
int taskbar_button_width(int w, int n);
// Index of the task under rel, the pointer's distance from the list's left
// edge, or -1 when there is none.
int taskbar_task_at(int rel, int n, int bw);

// A task button's title: title cut to 49 characters, into buf (at least
// 50 bytes).
void taskbar_title(const char *title, char *buf, size_t size);

// Day of the week (0 Sunday to 6 Saturday) of day.month.year, month 1-12.
int taskbar_weekday(int year, int month, int day);
// "09:05 " on odd seconds, "09 05 " on even ones.
void taskbar_clock_text(const struct tm *tm, char *buf, size_t size);
// "Tuesday 21 December 2004".
void taskbar_date_text(const struct tm *tm, char *buf, size_t size);
// The local time the clock shows, from the system clock (s_gettimeofday).
void taskbar_local_time(struct tm *tm);

// The start menu of the "taskbar_prog" category: the top-level entries,
// submenus holding theirs. Free with taskbar_menu_free.
s_list_t *taskbar_menu_read(s_config_t *cfg);
void taskbar_menu_free(s_list_t *menu);

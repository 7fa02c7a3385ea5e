// The video driver contract: one record of function entries per driver, the
// table of compiled-in drivers, and the server-side calls that forward to it.
#pragma once

#include <cstdint>
#include "lib/rect.h"

struct s_window_s;

// The built-in configuration handed to the driver's init entries; every
// field is an owned, NUL-terminated string.
typedef struct s_video_config_s {
	char *video_driver;
	char *video_mode;
	char *mouse_type;
	char *mouse_device;
} s_video_config_t;

// Pointer state as a driver reports it.
typedef struct s_video_mouse_s {
	int x;
	int y;
	int buttons;
} s_video_mouse_t;

// One key event as a driver reports it; state is KEY_PRESSED or KEY_RELEASED.
typedef struct s_video_kbd_s {
	int state;
	int button;
	int keycode;
	int scancode;
	int ascii;
} s_video_kbd_t;

// Every function entry may be null; the forwarding calls below then skip it.
typedef struct s_video_driver_s {
	const char *name;
	const char *device;
	int (*kbd_init)(s_video_config_t *cfg);
	void (*kbd_update)(s_video_kbd_t *out);
	void (*kbd_uninit)(void);
	void (*kbd_switch)(int n);
	void (*mouse_set_x_range)(int x0, int x1);
	void (*mouse_set_y_range)(int y0, int y1);
	void (*mouse_set_cursor)(int cursor);
	void (*mouse_draw)(void);
	int (*mouse_update)(s_video_mouse_t *out);
	void (*mouse_uninit)(void);
	int (*mouse_init)(s_video_config_t *cfg);
	int (*server_init)(s_video_config_t *cfg);
	void (*server_uninit)(void);
	void (*server_surface_update)(s_rect_t *rect);
	void (*server_hotkey)(void);
	void *driver_data;
} s_video_driver_t;

// The compiled-in drivers, null-terminated.
extern s_video_driver_t *s_video_drivers[];

// Forwarding to the server's driver (server->driver). Each does nothing when
// there is no driver or the entry is empty.
void s_server_mouse_set_x_range(struct s_window_s *window, int x0, int x1);
void s_server_mouse_set_y_range(struct s_window_s *window, int y0, int y1);
void s_server_mouse_set_cursor(int cursor);
void s_server_mouse_draw(void);
// -1 when the entry is empty, else the entry's result.
int s_server_mouse_update(s_video_mouse_t *out);
void s_server_kbd_update(s_video_kbd_t *out);
void s_server_kbd_switch(int n);
void s_server_hotkey(void);
// Clips rect to the screen and hands what is left to the driver.
void s_server_surface_update(s_rect_t *rect);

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

// One driver: its name, the device path sent to clients, and its entries.
// Required: name, device and server_init. An input device comes as a pair:
// mouse_init with mouse_update, kbd_init with kbd_update (an init without its
// update would open a descriptor whose events are never read). Every other
// entry is optional; the forwarding calls below skip an empty one.
// s_video_driver_check() enforces this before the driver starts.
//
// A driver's record is const: the server calls its own copy
// (s_video_driver_copy), which is also where driver_data lives while the
// driver runs (server_init stores its state in server->driver->driver_data).
// In that copy, a driver with a pointer (mouse_init) that leaves
// mouse_set_cursor or mouse_draw empty gets the server's cursor, drawn into
// the screen: s_server_cursor_pointer_set and s_server_cursor_pointer_draw.
// Only a driver with a cursor of its own sets those two entries.
//
// Every entry runs on the server thread, in this order:
//   server_init   sets up the screen and fills the server's screen surface
//                 (format, width, height, screen_buf, backbuf, screen_mem_*,
//                 optionally screen_pitch); >= 0 on success, < 0 stops start-up.
//   mouse_init    opens the pointer; returns a descriptor the server polls
//                 (readable when mouse_update has a state waiting), or -1 for
//                 no pointer. kbd_init likewise for the keyboard.
//   mouse_update  fills the waiting pointer state: 0, non-zero when none.
//   kbd_update    fills the waiting key event.
//   mouse_set_x_range, mouse_set_y_range, mouse_set_cursor, mouse_draw:
//                 pointer limits and cursor drawing, any time after mouse_init.
//   server_surface_update: a clipped screen area changed; push it to the
//                 display unless the display is the framebuffer itself.
//   server_hotkey, kbd_switch: driver hot key, virtual console switch.
//   mouse_set_position: another input source (a VNC viewer) put the pointer
//                 at (x, y), already within the ranges; a driver that tracks
//                 the position itself continues its next move from there.
//                 Needs mouse_init: only a driver's own pointer moves on.
//   mouse_uninit, kbd_uninit: at shutdown, when the descriptors go.
//   server_uninit releases the screen, last.
// A driver's own threads (button polling, host events) never call into the
// server: they only write into the descriptors the init entries returned.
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
	void (*mouse_set_position)(int x, int y);
} s_video_driver_t;

// The compiled-in drivers, null-terminated.
extern const s_video_driver_t *s_video_drivers[];

// Fills *own with drv as the server calls it: the shared cursor entries put
// into the empty ones as the contract above says.
void s_video_driver_copy(s_video_driver_t *own, const s_video_driver_t *drv);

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
// The pointer is at (x, y) by another source than the driver's devices.
void s_server_mouse_set_position(int x, int y);

// 0 when drv keeps the contract above; else logs one line naming the driver
// and the broken rule, and returns -1. s_server_init calls it before
// server_init.
int s_video_driver_check(const s_video_driver_t *drv);

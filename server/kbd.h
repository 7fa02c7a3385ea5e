// Keyboard input: the keyboard device on the server window's poll loop, the
// server's own key combinations, the modifier flags, and the one key table
// that fixes which key gives which code.
#pragma once

#include "lib/event.h"
#include "server/video/video.h"

// Key codes of the keys the server itself reacts to.
#define KEYCODE_BACKSPACE 0x0D
#define KEYCODE_CONTROL_L 0x1C
#define KEYCODE_SHIFT_L 0x29
#define KEYCODE_SHIFT_R 0x35
#define KEYCODE_ALT_L 0x37
#define KEYCODE_CAPS_LOCK 0x39
#define KEYCODE_F1 0x3A
#define KEYCODE_F4 0x3D
#define KEYCODE_F10 0x43
#define KEYCODE_NUM_LOCK 0x44
#define KEYCODE_F11 0x55
#define KEYCODE_F12 0x56
#define KEYCODE_CONTROL_R 0x58
#define KEYCODE_ALT_R 0x5B
#define KEYCODE_MAX 184

// Modifier bits of the keyboard record's flags.
#define KEY_FLAG_NUM_LOCK 0x01
#define KEY_FLAG_CAPS_LOCK 0x02
#define KEY_FLAG_CONTROL_L 0x04
#define KEY_FLAG_CONTROL_R 0x08
#define KEY_FLAG_SHIFT_L 0x10
#define KEY_FLAG_SHIFT_R 0x20
#define KEY_FLAG_ALT_L 0x40
#define KEY_FLAG_ALT_R 0x80

// One key of the table: its code, its name (as scripts and drivers name it),
// and its character without and with shift (0 for none).
typedef struct s_server_key_s {
	int keycode;
	const char *name;
	int ascii;
	int shifted;
} s_server_key_t;

// Starts keyboard input and registers the server's key combinations, unless
// the driver has no keyboard.
void s_server_kbd_init(s_video_config_t *cfg);
// Registers the server's key combinations once per start-up, for keys that
// come from elsewhere when the driver has no keyboard.
void s_server_kbd_combos(void);

// Applies one driver key event to event's keyboard record and ORs the event
// bits into event->type. Codes outside 0..184 leave the state array alone.
void s_server_kbd_step(s_event_t *event, const s_video_kbd_t *reading);

// The key table: the entry of a code or a name (case-insensitive), null when
// there is none; the character a code gives under the modifier flags.
const s_server_key_t *s_server_kbd_key(int keycode);
const s_server_key_t *s_server_kbd_find(const char *name);
int s_server_kbd_ascii(int keycode, int flags);
// A driver key event for a code: button and keycode the code, scancode as
// given, the character for the flags.
void s_server_kbd_reading(s_video_kbd_t *out, int state, int keycode, int scancode, int flags);

// Keyboard input on the server: the device descriptor, the modifier flags and
// lock toggles, the per-key states, and the server's own combinations.
#include "server/kbd.h"

#include <cstring>
#include <strings.h>
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/handler.h"
#include "lib/pollfd.h"
#include "server/event.h"
#include "server/server.h"

namespace
{

// The key table, in code order. The rows follow a PC keyboard, so that the
// combinations the server knows read naturally: left alt + F4 closes the top
// window, control + alt + backspace quits, control + alt + F1..F10 switch
// console, F10, F11 and F12 are the hot keys.
// clang-format off
constexpr s_server_key_t keys[] = {
	{0x00, "Escape", 27, 27},
	{0x01, "1", '1', '!'},
	{0x02, "2", '2', '@'},
	{0x03, "3", '3', '#'},
	{0x04, "4", '4', '$'},
	{0x05, "5", '5', '%'},
	{0x06, "6", '6', '^'},
	{0x07, "7", '7', '&'},
	{0x08, "8", '8', '*'},
	{0x09, "9", '9', '('},
	{0x0A, "0", '0', ')'},
	{0x0B, "Minus", '-', '_'},
	{0x0C, "Equal", '=', '+'},
	{0x0D, "Backspace", 8, 8},
	{0x0E, "Tab", 9, 9},
	{0x0F, "Q", 'q', 'Q'},
	{0x10, "W", 'w', 'W'},
	{0x11, "E", 'e', 'E'},
	{0x12, "R", 'r', 'R'},
	{0x13, "T", 't', 'T'},
	{0x14, "Y", 'y', 'Y'},
	{0x15, "U", 'u', 'U'},
	{0x16, "I", 'i', 'I'},
	{0x17, "O", 'o', 'O'},
	{0x18, "P", 'p', 'P'},
	{0x19, "BracketLeft", '[', '{'},
	{0x1A, "BracketRight", ']', '}'},
	{0x1B, "Return", 13, 13},
	{0x1C, "Control_L", 0, 0},
	{0x1D, "A", 'a', 'A'},
	{0x1E, "S", 's', 'S'},
	{0x1F, "D", 'd', 'D'},
	{0x20, "F", 'f', 'F'},
	{0x21, "G", 'g', 'G'},
	{0x22, "H", 'h', 'H'},
	{0x23, "J", 'j', 'J'},
	{0x24, "K", 'k', 'K'},
	{0x25, "L", 'l', 'L'},
	{0x26, "Semicolon", ';', ':'},
	{0x27, "Apostrophe", '\'', '"'},
	{0x28, "Grave", '`', '~'},
	{0x29, "Shift_L", 0, 0},
	{0x2A, "Backslash", '\\', '|'},
	{0x2B, "Z", 'z', 'Z'},
	{0x2C, "X", 'x', 'X'},
	{0x2D, "C", 'c', 'C'},
	{0x2E, "V", 'v', 'V'},
	{0x2F, "B", 'b', 'B'},
	{0x30, "N", 'n', 'N'},
	{0x31, "M", 'm', 'M'},
	{0x32, "Comma", ',', '<'},
	{0x33, "Period", '.', '>'},
	{0x34, "Slash", '/', '?'},
	{0x35, "Shift_R", 0, 0},
	{0x36, "KP_Multiply", '*', '*'},
	{0x37, "Alt_L", 0, 0},
	{0x38, "Space", ' ', ' '},
	{0x39, "Caps_Lock", 0, 0},
	{0x3A, "F1", 0, 0},
	{0x3B, "F2", 0, 0},
	{0x3C, "F3", 0, 0},
	{0x3D, "F4", 0, 0},
	{0x3E, "F5", 0, 0},
	{0x3F, "F6", 0, 0},
	{0x40, "F7", 0, 0},
	{0x41, "F8", 0, 0},
	{0x42, "F9", 0, 0},
	{0x43, "F10", 0, 0},
	{0x44, "Num_Lock", 0, 0},
	{0x45, "Scroll_Lock", 0, 0},
	{0x46, "KP_7", '7', '7'},
	{0x47, "KP_8", '8', '8'},
	{0x48, "KP_9", '9', '9'},
	{0x49, "KP_Subtract", '-', '-'},
	{0x4A, "KP_4", '4', '4'},
	{0x4B, "KP_5", '5', '5'},
	{0x4C, "KP_6", '6', '6'},
	{0x4D, "KP_Add", '+', '+'},
	{0x4E, "KP_1", '1', '1'},
	{0x4F, "KP_2", '2', '2'},
	{0x50, "KP_3", '3', '3'},
	{0x51, "KP_0", '0', '0'},
	{0x52, "KP_Decimal", '.', '.'},
	{0x53, "Print", 0, 0},
	{0x54, "Less", '<', '>'},
	{0x55, "F11", 0, 0},
	{0x56, "F12", 0, 0},
	{0x57, "KP_Enter", 13, 13},
	{0x58, "Control_R", 0, 0},
	{0x59, "KP_Divide", '/', '/'},
	{0x5A, "Sys_Req", 0, 0},
	{0x5B, "Alt_R", 0, 0},
	{0x5C, "Home", 0, 0},
	{0x5D, "Up", 0, 0},
	{0x5E, "Page_Up", 0, 0},
	{0x5F, "Left", 0, 0},
	{0x60, "Right", 0, 0},
	{0x61, "End", 0, 0},
	{0x62, "Down", 0, 0},
	{0x63, "Page_Down", 0, 0},
	{0x64, "Insert", 0, 0},
	{0x65, "Delete", 127, 127},
	{0x66, "Pause", 0, 0},
	{0x67, "Super_L", 0, 0},
	{0x68, "Super_R", 0, 0},
	{0x69, "Menu", 0, 0},
};
// clang-format on
constexpr int KEY_COUNT = sizeof(keys) / sizeof(keys[0]);

// Runs at compile time through the static_assert below. s_server_kbd_key uses a code directly as
// an array index, so row i has to carry code i; a missing, doubled or swapped row stops the build
// instead of returning the wrong key.
constexpr bool keys_in_code_order(void)
{
	for (int i = 0; i < KEY_COUNT; i++) {
		if (keys[i].keycode != i) {
			return false;
		}
	}
	return true;
}
static_assert(keys_in_code_order(), "the key table is indexed by code");
// The last row has code 0x69 (105), well under 184, so s_server_kbd_step can record a state for
// each key of the table.
static_assert(KEY_COUNT - 1 <= KEYCODE_MAX, "key codes fit the state array");

// Modifier keys: held ones set their bit while down, locks toggle on press.
struct modifier {
	int keycode;
	int bit;
	bool toggle;
};

// Left and right keys have separate bits, so releasing one shift while the other is held leaves
// the other's bit set. A key that should act as a modifier needs a row here; s_server_kbd_step
// knows them from this table alone.
constexpr modifier modifiers[] = {
    {KEYCODE_CONTROL_L, KEY_FLAG_CONTROL_L, false}, {KEYCODE_CONTROL_R, KEY_FLAG_CONTROL_R, false},
    {KEYCODE_SHIFT_L, KEY_FLAG_SHIFT_L, false},	    {KEYCODE_SHIFT_R, KEY_FLAG_SHIFT_R, false},
    {KEYCODE_ALT_L, KEY_FLAG_ALT_L, false},	    {KEYCODE_ALT_R, KEY_FLAG_ALT_R, false},
    {KEYCODE_CAPS_LOCK, KEY_FLAG_CAPS_LOCK, true},  {KEYCODE_NUM_LOCK, KEY_FLAG_NUM_LOCK, true},
};

// Only the left-hand bits, 0x40 and 0x04; the right alt and control keys set other bits.
constexpr int COMBO_FLAGS = KEY_FLAG_ALT_L | KEY_FLAG_CONTROL_L;
// F1 to F10 have consecutive codes, 0x3A to 0x43, so KEYCODE_F1 + n works for n up to 9. The next
// code, 0x44, is Num_Lock, and F11 is at 0x55, so raising this count would bind the wrong key.
constexpr int CONSOLES = 10;

int kbd_in(s_window_t *, int)
{
	s_server_event_parse(EVENT_KEY);
	return 0;
}

// The driver's shutdown hook is optional and runs before the quit request. Losing the keyboard
// descriptor therefore ends the server rather than leaving it without input.
int kbd_close(s_window_t *window, int)
{
	if (server->driver->kbd_uninit != nullptr) {
		server->driver->kbd_uninit();
	}
	s_server_quit(window);
	return 0;
}

void close_top(s_window_t *, s_event_t *, s_handler_t *)
{
	s_server_window_close_front();
}

void quit(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_server_quit(window);
}

void console_switch(s_window_t *window, s_event_t *event, s_handler_t *)
{
	// Consoles count from 1: F3 is 0x3C, and 0x3C - 0x3A + 1 gives 3.
	s_server_kbd_switch(event->key->button - KEYCODE_F1 + 1);
	// Keys held while the console changes are never seen released here.
	s_event_t *working = window->event;
	// This wipes the window's working event, not the event passed in. Flags go along with the key
	// states, so control and alt from the combination itself do not stay set, and the lock bits
	// return to off.
	memset(working->key, 0, sizeof(s_key_t));
	// The record is now empty, so the working event must no longer claim to carry a key press or
	// release.
	working->type &= ~(EVENT_KEY | KEY_RELEASED | KEY_PRESSED);
}

void add_key_handler(int flags, int button,
		     void (*on_press)(s_window_t *, s_event_t *, s_handler_t *))
{
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_KEY;
	h->key.flags = flags;
	h->key.button = button;
	h->key.on_press = on_press;
	s_handler_add(server->window, h);
}

} // namespace

namespace
{

// Whether the server window has the combinations of this start.
bool combos = false;

} // namespace

void s_server_kbd_init(s_video_config_t *cfg)
{
	s_video_driver_t *drv = server->driver;
	// Reset on each start, before the early return below, so that s_server_kbd_combos can still
	// register the combinations when there is no keyboard device.
	combos = false;
	int fd = -1;
	if (drv->kbd_init != nullptr) {
		fd = drv->kbd_init(cfg);
	}
	// A driver without kbd_init leaves fd at -1, so it takes the same path as one whose start
	// failed.
	if (fd < 0) {
		debugf(DEBUG_SERVER, "server->driver->kbd_init(cfg) failed");
		debugf(DEBUG_SERVER, "keyboard support disabled");
		return;
	}

	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = fd;
	pfd->in = kbd_in;
	pfd->close = kbd_close;
	s_pollfd_add(server->window, pfd);
	s_server_kbd_combos();
}

void s_server_kbd_combos(void)
{
	// Both s_server_kbd_init and outside callers may come here; without this guard a second call
	// would add each handler again.
	if (combos) {
		return;
	}
	combos = true;
	add_key_handler(KEY_FLAG_ALT_L, KEYCODE_F4, close_top);
	add_key_handler(COMBO_FLAGS, KEYCODE_BACKSPACE, quit);
	for (int n = 0; n < CONSOLES; n++) {
		add_key_handler(COMBO_FLAGS, KEYCODE_F1 + n, console_switch);
	}
}

// The new flags are worked out from those already in the record, so events must be applied in the
// order they happened, and to the same record, for held modifiers and locks to stay right.
void s_server_kbd_step(s_event_t *event, const s_video_kbd_t *reading)
{
	s_key_t *key = event->key;
	int pressed = reading->state == KEY_PRESSED;
	int flags = key->flags;
	for (const modifier &m : modifiers) {
		if (m.keycode != reading->keycode) {
			continue;
		}
		if (m.toggle) {
			if (pressed) {
				// Locks flip on press and ignore release: with caps lock off, press sets 0x02,
				// release keeps it, and the next press clears it.
				flags ^= m.bit;
			}
		} else if (pressed) {
			flags |= m.bit;
		} else {
			flags &= ~m.bit;
		}
	}
	key->ascii = reading->ascii;
	key->button = reading->button;
	key->keycode = reading->keycode;
	key->scancode = reading->scancode;
	// The bound is the size of the state array, not of the key table: codes 106 to 184 have no
	// table row but still get their state stored.
	if (reading->keycode >= 0 && reading->keycode <= KEYCODE_MAX) {
		key->state[reading->keycode] = reading->state;
	}
	key->flags = flags;
	// The state value doubles as an event bit. Bits are only added here, so the caller has to
	// clear those of an earlier event.
	event->type |= reading->state | EVENT_KEY;
}

const s_server_key_t *s_server_kbd_key(int keycode)
{
	if (keycode < 0 || keycode >= KEY_COUNT) {
		return nullptr;
	}
	return &keys[keycode];
}

// A linear search that ignores case, so "f4" finds the row with code 0x3D. The null test comes
// first because strcasecmp needs a real string.
const s_server_key_t *s_server_kbd_find(const char *name)
{
	if (name == nullptr) {
		return nullptr;
	}
	for (const s_server_key_t &k : keys) {
		if (strcasecmp(k.name, name) == 0) {
			return &k;
		}
	}
	return nullptr;
}

// Returns 0 both for a code outside the table and for a key without a character, so callers cannot
// tell the two apart from the result.
int s_server_kbd_ascii(int keycode, int flags)
{
	const s_server_key_t *k = s_server_kbd_key(keycode);
	if (k == nullptr) {
		return 0;
	}
	int shift = (flags & (KEY_FLAG_SHIFT_L | KEY_FLAG_SHIFT_R)) != 0;
	// Caps lock shifts letters only.
	if ((flags & KEY_FLAG_CAPS_LOCK) && k->ascii >= 'a' && k->ascii <= 'z') {
		// Caps lock inverts shift instead of forcing it: with both on, the A key gives 'a' again,
		// while the 1 key still gives '!'.
		shift = !shift;
	}
	return shift ? k->shifted : k->ascii;
}

// The flags must be those in force for this key, since s_server_kbd_step copies the character
// unchanged. A code outside the table is still passed on, with character 0.
void s_server_kbd_reading(s_video_kbd_t *out, int state, int keycode, int scancode, int flags)
{
	out->state = state;
	out->button = keycode;
	out->keycode = keycode;
	out->scancode = scancode;
	out->ascii = s_server_kbd_ascii(keycode, flags);
}

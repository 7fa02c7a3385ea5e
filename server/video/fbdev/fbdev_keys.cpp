// evdev key mapping. Keys are named by the server's key table, so codes,
// characters and the server's combinations come from that one table; only
// the evdev code to name pairing lives here.
#include "server/video/fbdev/fbdev_keys.h"

#include <linux/input-event-codes.h>
#include "server/kbd.h"

namespace
{

// Maps an evdev key code to the server's key code in two lookups. The code is first searched in
// the constant table below, which gives a key name, and that name is then searched in the server's
// own key table, whose entry holds the final code. There is no state, so calls can come in any
// order. The names are the link between the two tables, so one that is respelled here without its
// partner no longer leads to its key.
struct named_key {
	int code;
	// Points to a string literal, so callers may keep it and must not free it.
	const char *name;
};

// clang-format off
constexpr named_key named[] = {
	{KEY_ESC, "Escape"},
	{KEY_1, "1"}, {KEY_2, "2"}, {KEY_3, "3"}, {KEY_4, "4"}, {KEY_5, "5"},
	{KEY_6, "6"}, {KEY_7, "7"}, {KEY_8, "8"}, {KEY_9, "9"}, {KEY_0, "0"},
	{KEY_MINUS, "Minus"}, {KEY_EQUAL, "Equal"},
	{KEY_BACKSPACE, "Backspace"}, {KEY_TAB, "Tab"},
	{KEY_Q, "Q"}, {KEY_W, "W"}, {KEY_E, "E"}, {KEY_R, "R"}, {KEY_T, "T"},
	{KEY_Y, "Y"}, {KEY_U, "U"}, {KEY_I, "I"}, {KEY_O, "O"}, {KEY_P, "P"},
	{KEY_LEFTBRACE, "BracketLeft"}, {KEY_RIGHTBRACE, "BracketRight"},
	{KEY_ENTER, "Return"}, {KEY_LEFTCTRL, "Control_L"},
	{KEY_A, "A"}, {KEY_S, "S"}, {KEY_D, "D"}, {KEY_F, "F"}, {KEY_G, "G"},
	{KEY_H, "H"}, {KEY_J, "J"}, {KEY_K, "K"}, {KEY_L, "L"},
	{KEY_SEMICOLON, "Semicolon"}, {KEY_APOSTROPHE, "Apostrophe"},
	{KEY_GRAVE, "Grave"}, {KEY_LEFTSHIFT, "Shift_L"}, {KEY_BACKSLASH, "Backslash"},
	{KEY_Z, "Z"}, {KEY_X, "X"}, {KEY_C, "C"}, {KEY_V, "V"}, {KEY_B, "B"},
	{KEY_N, "N"}, {KEY_M, "M"},
	{KEY_COMMA, "Comma"}, {KEY_DOT, "Period"}, {KEY_SLASH, "Slash"},
	{KEY_RIGHTSHIFT, "Shift_R"}, {KEY_KPASTERISK, "KP_Multiply"},
	{KEY_LEFTALT, "Alt_L"}, {KEY_SPACE, "Space"}, {KEY_CAPSLOCK, "Caps_Lock"},
	{KEY_F1, "F1"}, {KEY_F2, "F2"}, {KEY_F3, "F3"}, {KEY_F4, "F4"}, {KEY_F5, "F5"},
	{KEY_F6, "F6"}, {KEY_F7, "F7"}, {KEY_F8, "F8"}, {KEY_F9, "F9"}, {KEY_F10, "F10"},
	{KEY_NUMLOCK, "Num_Lock"}, {KEY_SCROLLLOCK, "Scroll_Lock"},
	{KEY_KP7, "KP_7"}, {KEY_KP8, "KP_8"}, {KEY_KP9, "KP_9"}, {KEY_KPMINUS, "KP_Subtract"},
	{KEY_KP4, "KP_4"}, {KEY_KP5, "KP_5"}, {KEY_KP6, "KP_6"}, {KEY_KPPLUS, "KP_Add"},
	{KEY_KP1, "KP_1"}, {KEY_KP2, "KP_2"}, {KEY_KP3, "KP_3"},
	{KEY_KP0, "KP_0"}, {KEY_KPDOT, "KP_Decimal"},
	{KEY_102ND, "Less"}, {KEY_F11, "F11"}, {KEY_F12, "F12"},
	{KEY_KPENTER, "KP_Enter"}, {KEY_RIGHTCTRL, "Control_R"},
	{KEY_KPSLASH, "KP_Divide"}, {KEY_SYSRQ, "Print"}, {KEY_PRINT, "Print"},
	{KEY_RIGHTALT, "Alt_R"},
	{KEY_HOME, "Home"}, {KEY_UP, "Up"}, {KEY_PAGEUP, "Page_Up"},
	{KEY_LEFT, "Left"}, {KEY_RIGHT, "Right"}, {KEY_END, "End"},
	{KEY_DOWN, "Down"}, {KEY_PAGEDOWN, "Page_Down"},
	{KEY_INSERT, "Insert"}, {KEY_DELETE, "Delete"}, {KEY_PAUSE, "Pause"},
	{KEY_LEFTMETA, "Super_L"}, {KEY_RIGHTMETA, "Super_R"}, {KEY_COMPOSE, "Menu"},
};
// clang-format on

} // namespace

// The first matching row wins. Two codes may share a name, as KEY_SYSRQ and KEY_PRINT both give
// "Print", so a name does not lead back to one code.
const char *s_video_fbdev_key_name(int code)
{
	for (const named_key &k : named) {
		if (k.code == code) {
			return k.name;
		}
	}
	return nullptr;
}

int s_video_fbdev_key(int code)
{
	const s_server_key_t *key = s_server_kbd_find(s_video_fbdev_key_name(code));
	// A missing table entry becomes -1 here, so callers test one value.
	return key != nullptr ? key->keycode : -1;
}

// Host key mapping of the "sdl" driver. Keys are named by the server's key
// table, so codes, characters and the server's combinations come from that one
// table; only the scancode to name pairing lives here.
#include "server/video/sdl/sdl_keys.h"

#include <SDL.h>
#include "server/kbd.h"
#include "server/video/gp2x/gp2x.h"

namespace
{

// Turns a host scancode into what the server should do with it: a joystick direction, a pointer
// button, a key code, or nothing. Two constant tables hold the pairings, one from scancode to key
// name and one for the keys that act as console controls. A lookup tries the console table first;
// any other scancode goes through its name to the server's key table, which supplies the code.
// Nothing here changes at run time, so the calls keep no state and may come in any order.
struct named_key {
	SDL_Scancode scancode;
	// Must be spelt as the server's key table spells it, or the key ends up as SDLVIDEO_KEY_NONE.
	const char *name;
};

// clang-format off
constexpr named_key named[] = {
	{SDL_SCANCODE_ESCAPE, "Escape"},
	{SDL_SCANCODE_1, "1"}, {SDL_SCANCODE_2, "2"}, {SDL_SCANCODE_3, "3"},
	{SDL_SCANCODE_4, "4"}, {SDL_SCANCODE_5, "5"}, {SDL_SCANCODE_6, "6"},
	{SDL_SCANCODE_7, "7"}, {SDL_SCANCODE_8, "8"}, {SDL_SCANCODE_9, "9"},
	{SDL_SCANCODE_0, "0"},
	{SDL_SCANCODE_MINUS, "Minus"}, {SDL_SCANCODE_EQUALS, "Equal"},
	{SDL_SCANCODE_BACKSPACE, "Backspace"}, {SDL_SCANCODE_TAB, "Tab"},
	{SDL_SCANCODE_Q, "Q"}, {SDL_SCANCODE_W, "W"}, {SDL_SCANCODE_E, "E"},
	{SDL_SCANCODE_R, "R"}, {SDL_SCANCODE_T, "T"}, {SDL_SCANCODE_Y, "Y"},
	{SDL_SCANCODE_U, "U"}, {SDL_SCANCODE_I, "I"}, {SDL_SCANCODE_O, "O"},
	{SDL_SCANCODE_P, "P"},
	{SDL_SCANCODE_LEFTBRACKET, "BracketLeft"}, {SDL_SCANCODE_RIGHTBRACKET, "BracketRight"},
	{SDL_SCANCODE_RETURN, "Return"}, {SDL_SCANCODE_LCTRL, "Control_L"},
	{SDL_SCANCODE_A, "A"}, {SDL_SCANCODE_S, "S"}, {SDL_SCANCODE_D, "D"},
	{SDL_SCANCODE_F, "F"}, {SDL_SCANCODE_G, "G"}, {SDL_SCANCODE_H, "H"},
	{SDL_SCANCODE_J, "J"}, {SDL_SCANCODE_K, "K"}, {SDL_SCANCODE_L, "L"},
	{SDL_SCANCODE_SEMICOLON, "Semicolon"}, {SDL_SCANCODE_APOSTROPHE, "Apostrophe"},
	{SDL_SCANCODE_GRAVE, "Grave"}, {SDL_SCANCODE_LSHIFT, "Shift_L"},
	{SDL_SCANCODE_BACKSLASH, "Backslash"},
	{SDL_SCANCODE_Z, "Z"}, {SDL_SCANCODE_X, "X"}, {SDL_SCANCODE_C, "C"},
	{SDL_SCANCODE_V, "V"}, {SDL_SCANCODE_B, "B"}, {SDL_SCANCODE_N, "N"},
	{SDL_SCANCODE_M, "M"},
	{SDL_SCANCODE_COMMA, "Comma"}, {SDL_SCANCODE_PERIOD, "Period"},
	{SDL_SCANCODE_SLASH, "Slash"}, {SDL_SCANCODE_RSHIFT, "Shift_R"},
	{SDL_SCANCODE_KP_MULTIPLY, "KP_Multiply"}, {SDL_SCANCODE_LALT, "Alt_L"},
	{SDL_SCANCODE_SPACE, "Space"}, {SDL_SCANCODE_CAPSLOCK, "Caps_Lock"},
	{SDL_SCANCODE_F1, "F1"}, {SDL_SCANCODE_F2, "F2"}, {SDL_SCANCODE_F3, "F3"},
	{SDL_SCANCODE_F4, "F4"}, {SDL_SCANCODE_F5, "F5"}, {SDL_SCANCODE_F6, "F6"},
	{SDL_SCANCODE_F7, "F7"}, {SDL_SCANCODE_F8, "F8"}, {SDL_SCANCODE_F9, "F9"},
	{SDL_SCANCODE_F10, "F10"},
	{SDL_SCANCODE_NUMLOCKCLEAR, "Num_Lock"}, {SDL_SCANCODE_SCROLLLOCK, "Scroll_Lock"},
	{SDL_SCANCODE_KP_7, "KP_7"}, {SDL_SCANCODE_KP_8, "KP_8"}, {SDL_SCANCODE_KP_9, "KP_9"},
	{SDL_SCANCODE_KP_MINUS, "KP_Subtract"},
	{SDL_SCANCODE_KP_4, "KP_4"}, {SDL_SCANCODE_KP_5, "KP_5"}, {SDL_SCANCODE_KP_6, "KP_6"},
	{SDL_SCANCODE_KP_PLUS, "KP_Add"},
	{SDL_SCANCODE_KP_1, "KP_1"}, {SDL_SCANCODE_KP_2, "KP_2"}, {SDL_SCANCODE_KP_3, "KP_3"},
	{SDL_SCANCODE_KP_0, "KP_0"}, {SDL_SCANCODE_KP_PERIOD, "KP_Decimal"},
	{SDL_SCANCODE_PRINTSCREEN, "Print"}, {SDL_SCANCODE_NONUSBACKSLASH, "Less"},
	{SDL_SCANCODE_F11, "F11"}, {SDL_SCANCODE_F12, "F12"},
	{SDL_SCANCODE_KP_ENTER, "KP_Enter"},
	{SDL_SCANCODE_KP_DIVIDE, "KP_Divide"}, {SDL_SCANCODE_SYSREQ, "Sys_Req"},
	{SDL_SCANCODE_HOME, "Home"}, {SDL_SCANCODE_PAGEUP, "Page_Up"},
	{SDL_SCANCODE_END, "End"}, {SDL_SCANCODE_PAGEDOWN, "Page_Down"},
	{SDL_SCANCODE_INSERT, "Insert"}, {SDL_SCANCODE_DELETE, "Delete"},
	{SDL_SCANCODE_PAUSE, "Pause"}, {SDL_SCANCODE_LGUI, "Super_L"},
	{SDL_SCANCODE_RGUI, "Super_R"}, {SDL_SCANCODE_APPLICATION, "Menu"},
};
// clang-format on

// The console's feel: the arrows are the joystick, right control and right
// alt (next to the arrows on most keyboards) its two pointer buttons.
struct console_key {
	SDL_Scancode scancode;
	// SDLVIDEO_KEY_STICK or SDLVIDEO_KEY_BUTTON; it decides how value is read.
	int kind;
	// The button masks 4 and 1 are separate bits, so one button state can hold both.
	int value;
};

// None of these scancodes is in the named table. Adding one there would not give it a key code,
// since s_video_sdl_key stops at a match here.
constexpr console_key console[] = {
    {SDL_SCANCODE_UP, SDLVIDEO_KEY_STICK, GP2X_PIN_UP},
    {SDL_SCANCODE_DOWN, SDLVIDEO_KEY_STICK, GP2X_PIN_DOWN},
    {SDL_SCANCODE_LEFT, SDLVIDEO_KEY_STICK, GP2X_PIN_LEFT},
    {SDL_SCANCODE_RIGHT, SDLVIDEO_KEY_STICK, GP2X_PIN_RIGHT},
    {SDL_SCANCODE_RCTRL, SDLVIDEO_KEY_BUTTON, 4},
    {SDL_SCANCODE_RALT, SDLVIDEO_KEY_BUTTON, 1},
};

} // namespace

// Linear search for the scancode. The console keys have no entry, so the arrows, right control and
// right alt give null just as an unlisted scancode does.
const char *s_video_sdl_key_name(int scancode)
{
	for (const named_key &k : named) {
		if (k.scancode == scancode) {
			return k.name;
		}
	}
	return nullptr;
}

// The up arrow gives SDLVIDEO_KEY_STICK with GP2X_PIN_UP and never reaches the server's table.
// Keypad 8 is no console key: it gets the name KP_8 and returns SDLVIDEO_KEY_CODE with the keycode
// found under that name.
s_video_sdl_key_t s_video_sdl_key(int scancode)
{
	for (const console_key &k : console) {
		if (k.scancode == scancode) {
			return {k.kind, k.value};
		}
	}
	const s_server_key_t *key = s_server_kbd_find(s_video_sdl_key_name(scancode));
	// A failed lookup becomes a kind of its own. Callers must test kind, because the value 0 alone
	// does not say that nothing was found.
	if (key == nullptr) {
		return {SDLVIDEO_KEY_NONE, 0};
	}
	return {SDLVIDEO_KEY_CODE, key->keycode};
}

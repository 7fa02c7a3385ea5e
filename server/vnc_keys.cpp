// X keysym to key table mapping for VNC viewers.
#include "server/vnc_keys.h"

#include "server/kbd.h"

namespace
{

struct named_keysym {
	uint32_t keysym;
	const char *name;
};

// Keysyms of keys that type nothing printable (X's values; see
// X11/keysymdef.h). Keypad keys are named as the table names them whether
// num lock is on or off at the viewer.
// clang-format off
constexpr named_keysym named[] = {
	{0xFF1B, "Escape"}, {0xFF08, "Backspace"}, {0xFF09, "Tab"}, {0xFE20, "Tab"},
	{0xFF0D, "Return"}, {0xFFE3, "Control_L"}, {0xFFE4, "Control_R"},
	{0xFFE1, "Shift_L"}, {0xFFE2, "Shift_R"}, {0xFFE9, "Alt_L"}, {0xFFE7, "Alt_L"},
	{0xFFEA, "Alt_R"}, {0xFFE8, "Alt_R"}, {0xFE03, "Alt_R"},
	{0xFFE5, "Caps_Lock"},
	{0xFFBE, "F1"}, {0xFFBF, "F2"}, {0xFFC0, "F3"}, {0xFFC1, "F4"}, {0xFFC2, "F5"},
	{0xFFC3, "F6"}, {0xFFC4, "F7"}, {0xFFC5, "F8"}, {0xFFC6, "F9"}, {0xFFC7, "F10"},
	{0xFFC8, "F11"}, {0xFFC9, "F12"},
	{0xFF7F, "Num_Lock"}, {0xFF14, "Scroll_Lock"},
	{0xFFB7, "KP_7"}, {0xFF95, "KP_7"}, {0xFFB8, "KP_8"}, {0xFF97, "KP_8"},
	{0xFFB9, "KP_9"}, {0xFF9A, "KP_9"}, {0xFFB4, "KP_4"}, {0xFF96, "KP_4"},
	{0xFFB5, "KP_5"}, {0xFF9D, "KP_5"}, {0xFFB6, "KP_6"}, {0xFF98, "KP_6"},
	{0xFFB1, "KP_1"}, {0xFF9C, "KP_1"}, {0xFFB2, "KP_2"}, {0xFF99, "KP_2"},
	{0xFFB3, "KP_3"}, {0xFF9B, "KP_3"}, {0xFFB0, "KP_0"}, {0xFF9E, "KP_0"},
	{0xFFAE, "KP_Decimal"}, {0xFF9F, "KP_Decimal"},
	{0xFFAA, "KP_Multiply"}, {0xFFAD, "KP_Subtract"}, {0xFFAB, "KP_Add"},
	{0xFF8D, "KP_Enter"}, {0xFFAF, "KP_Divide"},
	{0xFF61, "Print"}, {0xFF15, "Sys_Req"}, {0xFF13, "Pause"},
	{0xFF50, "Home"}, {0xFF52, "Up"}, {0xFF55, "Page_Up"}, {0xFF51, "Left"},
	{0xFF53, "Right"}, {0xFF57, "End"}, {0xFF54, "Down"}, {0xFF56, "Page_Down"},
	{0xFF63, "Insert"}, {0xFFFF, "Delete"},
	{0xFFEB, "Super_L"}, {0xFFEC, "Super_R"}, {0xFF67, "Menu"},
};
// clang-format on

} // namespace

int s_server_vnc_key(uint32_t keysym)
{
	for (const named_keysym &k : named) {
		if (k.keysym == keysym) {
			const s_server_key_t *key = s_server_kbd_find(k.name);
			return key != nullptr ? key->keycode : -1;
		}
	}
	// Latin-1 keysyms are their characters; the keypad's characters come
	// after the main keys in the table, so a plain '1' is the main key.
	if (keysym < 0x20 || keysym > 0x7E) {
		return -1;
	}
	for (int code = 0; code <= KEYCODE_MAX; code++) {
		const s_server_key_t *key = s_server_kbd_key(code);
		if (key == nullptr) {
			break;
		}
		if (key->ascii == (int)keysym || key->shifted == (int)keysym) {
			return code;
		}
	}
	return -1;
}

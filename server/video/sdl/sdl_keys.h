// Host keys for the "sdl" driver: which SDL scancode gives which code of the
// server's key table, and which keys stand in for the console's joystick and
// its two pointer buttons.
#pragma once

// What a host key does.
#define SDLVIDEO_KEY_NONE 0   // not in the table: ignored
#define SDLVIDEO_KEY_CODE 1   // a key of the table
#define SDLVIDEO_KEY_STICK 2  // a joystick direction (value: GP2X_PIN_* bit)
#define SDLVIDEO_KEY_BUTTON 3 // a pointer button (value: the button mask)

typedef struct s_video_sdl_key_s {
	int kind;  // SDL_KEY_*
	int value; // key code, direction pin or button mask
} s_video_sdl_key_t;

// The meaning of an SDL scancode (SDL_Scancode values); kind SDLVIDEO_KEY_NONE
// for scancodes that mean nothing here.
s_video_sdl_key_t s_video_sdl_key(int scancode);
// The name of the table key a scancode gives (as s_server_kbd_find knows
// it), or null.
const char *s_video_sdl_key_name(int scancode);

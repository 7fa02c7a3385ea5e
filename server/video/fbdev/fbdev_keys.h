// Keys of evdev keyboards for the "fbdev" driver: which evdev key code gives
// which code of the server's key table.
#pragma once

// The server key code (s_server_key_t.keycode) of an evdev KEY_ code, or -1
// for keys the table does not have.
int s_video_fbdev_key(int code);
// The name of the table key an evdev code gives, or null.
const char *s_video_fbdev_key_name(int code);

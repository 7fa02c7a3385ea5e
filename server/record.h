// Recording a session: every pointer and key input the server receives,
// written as an input script for the headless driver, with the real time
// between inputs as wait lines, so that --script plays the session again.
#pragma once

#include <cstdint>
#include "server/video/video.h"

// Starts recording into path (relative to the start folder), replacing it.
// 0, or -1 with a line on standard error.
int s_server_record_open(const char *path);
// The server thread reports each input as the driver gave it (after the
// pointer has been kept on the screen), with the time it arrived.
void s_server_record_pointer(const s_video_mouse_t *reading, int64_t now);
void s_server_record_key(const s_video_kbd_t *reading, int64_t now);
// Ends the recording with the time since the last input; nothing without one.
void s_server_record_close(int64_t now);

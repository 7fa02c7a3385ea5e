// The "headless" video driver: a 320x240 RGB 5-6-5 screen in ordinary memory,
// pointer and key input injected through pipes, screen capture, and requests
// other threads (tests, input scripts) make of the server thread.
#pragma once

#include <cstdint>
#include "lib/rect.h"
#include "server/video/common.h"
#include "server/video/video.h"

extern const s_video_driver_t s_video_headless;

// Queue a pointer reading {x, y, buttons} (buttons: the server's mask, 1 and
// 4 being the two pointer buttons). Any thread; 0, or -1 while the pointer
// device is closed.
int s_video_headless_mouse(int x, int y, int buttons);
// Queue a key event (state KEY_PRESSED or KEY_RELEASED). Any thread; 0, or -1
// while the keyboard device is closed.
int s_video_headless_key(int state, int button, int keycode, int scancode, int ascii);

// Copies up to count pixels of the framebuffer, row by row, into out; returns
// the number copied (0 while there is no screen).
int s_video_headless_capture(uint16_t *out, int count);
// Number of surface updates since the screen was set up; the last updated
// rectangle goes to last when it is not null.
int s_video_headless_updates(s_rect_t *last);
// The last virtual console asked for (0 for none) and the number of driver
// hot-key calls since the screen was set up.
int s_video_headless_console(void);
int s_video_headless_hotkeys(void);

// Requests of a thread other than the server's, answered on the server thread
// through the driver's control pipe once the pointer and key input queued
// before them has been handled. Never call them from the server thread.
// 0 once that input has been handled; -1 while the server is not running.
int s_video_headless_sync(void);
// Syncs, then copies the screen as s_video_headless_capture does: the number
// of pixels copied, or -1 while the server is not running.
int s_video_headless_snapshot(uint16_t *out, int count);
// Syncs, then runs fn(arg) on the server thread, where the window table and
// the matrix may be read: 0 once it has run, -1 while the server is not
// running (fn is then not called).
int s_video_headless_call(void (*fn)(void *arg), void *arg);
// Syncs, then ends the server's loop: 0, or -1 while it is not running.
int s_video_headless_quit(void);

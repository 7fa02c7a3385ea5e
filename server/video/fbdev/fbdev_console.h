// The text console under the "fbdev" driver: a virtual terminal switched to
// graphics with its cursor hidden while Quilm runs, restored however the
// process ends, and console switches that hand the screen over and back.
#pragma once

// Takes over the terminal at path (normally "/dev/tty") when it is a
// virtual terminal: graphics mode, hidden cursor, switches announced to
// Quilm. Restoring is armed for exit, a fatal log line, SIGINT, SIGTERM and
// SIGSEGV. 1 when taken over, 0 when path is no virtual terminal (nothing
// changed).
int s_video_fbdev_console_open(const char *path);
// Gives the terminal back as it was and disarms the handlers. Idempotent.
void s_video_fbdev_console_close(void);
// Text mode and cursor back, async-signal-safe; the handlers stay. Idempotent.
void s_video_fbdev_console_restore(void);
// 1 while the terminal is taken over.
int s_video_fbdev_console_active(void);

// Asks the terminal to show virtual terminal n: 0, or -1.
int s_video_fbdev_console_switch(int n);

// Readable when a console switch left or reached Quilm's terminal; -1 while
// not taken over.
int s_video_fbdev_console_fd(void);
// Handles what the descriptor announced. 1 when the screen came back (the
// whole screen has to be drawn again), 0 otherwise.
int s_video_fbdev_console_handle(void);
// 1 while another terminal is shown (nothing may be drawn on the device).
int s_video_fbdev_console_away(void);

// evdev input of the "fbdev" driver: every event device of a folder (and
// each one plugged in later), classed by what it reports, turned into
// pointer readings and key events on the pipes the server loop polls.
#pragma once

#include "server/video/common.h"
#include "server/video/fbdev/fbdev_convert.h"
#include "server/video/video.h"

// Device classes, by what a device reports; one device may be several.
#define FBDEV_CLASS_RELATIVE 0x1 // mice: relative motion
#define FBDEV_CLASS_ABSOLUTE 0x2 // touchscreens and tablets: screen positions
#define FBDEV_CLASS_KEYBOARD 0x4 // letter keys
#define FBDEV_CLASS_PAD 0x8	 // game pads, joysticks, d-pads

#define FBDEV_INPUT_DEVICES 32

// A touchscreen's raw readings at the display's left, right, top and bottom
// edges (in the display's own orientation, before any rotation of Quilm's
// picture); swap when the panel's x axis runs along the display's height.
typedef struct s_video_fbdev_calibration_s {
	int x_left;
	int x_right;
	int y_top;
	int y_bottom;
	int swap;
} s_video_fbdev_calibration_t;

// Reads a calibration file: four integers (left right top bottom), then
// optionally the word swap; '#' starts a comment. 0, or -1 (logged).
int s_video_fbdev_calibration_read(const char *path, s_video_fbdev_calibration_t *cal);

typedef struct s_video_fbdev_input_s s_video_fbdev_input_t;

// Input over the event devices of dir for a picture placed by layout; cal
// may be null (touchscreens then use their reported ranges). Starts with the
// pointer at (0, 0), the range the whole screen, no device open.
s_video_fbdev_input_t *s_video_fbdev_input_new(const char *dir,
					       const s_video_fbdev_layout_t *layout,
					       const s_video_fbdev_calibration_t *cal);
// Stops the thread if it runs, closes every device and the pipes.
void s_video_fbdev_input_free(s_video_fbdev_input_t *in);

// Opens every "event*" device of the folder not open yet and watches the
// folder for new ones: the number of devices in use.
int s_video_fbdev_input_scan(s_video_fbdev_input_t *in);
// Opens, classes and grabs one device: its classes (0: nothing Quilm uses,
// closed again), or -1 when it cannot be opened (logged with the likely
// cause).
int s_video_fbdev_input_add(s_video_fbdev_input_t *in, const char *path);
// Devices in use that have all bits of cls (0: all devices).
int s_video_fbdev_input_count(s_video_fbdev_input_t *in, int cls);

// One round without the thread: waits at most timeout_ms for input, handles
// it, and makes a joystick turn when one is due. 0, or -1 on a failed poll.
int s_video_fbdev_input_pump(s_video_fbdev_input_t *in, int timeout_ms);
// Runs the rounds on a thread of their own until stopped: 0, or -1.
int s_video_fbdev_input_start(s_video_fbdev_input_t *in);
void s_video_fbdev_input_stop(s_video_fbdev_input_t *in);

// The pointer and key pipes the server polls: open returns the read end.
int s_video_fbdev_input_mouse_open(s_video_fbdev_input_t *in);
int s_video_fbdev_input_kbd_open(s_video_fbdev_input_t *in);
void s_video_fbdev_input_mouse_close(s_video_fbdev_input_t *in);
void s_video_fbdev_input_kbd_close(s_video_fbdev_input_t *in);
// One waiting pointer reading or key event: 0, or -1 when none.
int s_video_fbdev_input_mouse_read(s_video_fbdev_input_t *in, s_video_mouse_t *out);
int s_video_fbdev_input_kbd_read(s_video_fbdev_input_t *in, s_video_common_key_msg_t *out);

// The pointer position (the input thread's next move starts from it) and its
// allowed range (any thread).
void s_video_fbdev_input_position(s_video_fbdev_input_t *in, int x, int y);
void s_video_fbdev_input_x_range(s_video_fbdev_input_t *in, int x0, int x1);
void s_video_fbdev_input_y_range(s_video_fbdev_input_t *in, int y0, int y1);

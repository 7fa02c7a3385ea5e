// The "fbdev" driver: Quilm on a Linux framebuffer device with evdev input.
// A 320 x 240 RGB 5-6-5 device is mapped as Quilm's framebuffer itself; any
// other is drawn from a framebuffer in memory on every update, converted,
// rotated, zoomed and centred, through a hidden page where the device has
// room for two.
#pragma once

#include "server/video/video.h"

#define FBDEV_DEVICE_DEFAULT "/dev/fb0"
#define FBDEV_INPUT_DIR "/dev/input"
#define FBDEV_TTY "/dev/tty"
#define FBDEV_SCALE_MAX 16

extern const s_video_driver_t s_video_fbdev;

// Settings of the next start; each returns 0, or -1 (and changes nothing)
// for a value it does not take.
// The framebuffer device; null: QUILM_FB when set, else /dev/fb0.
int s_video_fbdev_device_set(const char *path);
// 0, 90, 180 or 270 degrees clockwise.
int s_video_fbdev_rotate_set(int degrees);
// A whole zoom factor 1 to FBDEV_SCALE_MAX; 0: the largest that fits.
int s_video_fbdev_scale_set(int scale);
// A touchscreen calibration file (see fbdev_input.h); null for none.
int s_video_fbdev_calibration_set(const char *path);
// Where input devices and the terminal are looked for (tests use folders of
// their own); null restores FBDEV_INPUT_DIR and FBDEV_TTY.
int s_video_fbdev_input_dir_set(const char *dir);
int s_video_fbdev_tty_set(const char *path);

// The device path the next start opens.
const char *s_video_fbdev_device(void);

// What the running driver chose: 1 when the device memory is the
// framebuffer, the zoom, the number of pages (1 or 2) and the page shown.
// Server thread, while the driver runs.
int s_video_fbdev_direct(void);
int s_video_fbdev_zoom(void);
int s_video_fbdev_pages(void);
int s_video_fbdev_page(void);

// The "fbdev" driver. Device access goes through the table of fbdev_sys.h;
// input runs on a thread of its own (fbdev_input.h) that feeds pipes the
// server loop polls, as the console's button thread does.
#include "server/video/fbdev/fbdev.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <new>
#include <sys/ioctl.h>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/pollfd.h"
#include "server/kbd.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/shm.h"
#include "server/video/common.h"
#include "server/video/fbdev/fbdev_console.h"
#include "server/video/fbdev/fbdev_convert.h"
#include "server/video/fbdev/fbdev_input.h"
#include "server/video/fbdev/fbdev_sys.h"

namespace
{

struct options {
	char *device = nullptr;
	int rotate = 0;
	int scale = 0;
	char *calibration = nullptr;
	char *input_dir = nullptr;
	char *tty = nullptr;
};

options opts;

struct fbdev_state {
	int fd = -1;
	uint8_t *map = nullptr;
	size_t map_size = 0;
	struct fb_var_screeninfo var = {};
	struct fb_fix_screeninfo fix = {};
	bool direct = false;
	uint16_t *fb = nullptr; // the framebuffer when it is not the device
	s_video_fbdev_format_t format = {};
	s_video_fbdev_converter_t conv = {};
	s_video_fbdev_layout_t layout = {};
	int pages = 1;
	int page = 0;	      // the page shown
	s_rect_t behind = {}; // drawn on the shown page only
	int64_t flipped = 0;  // when the last pan was asked for
	int frame_ms = 17;
	bool vsync = true; // FBIO_WAITFORVSYNC not yet refused
	bool console = false;
	s_video_fbdev_input_t *input = nullptr;
};

fbdev_state *st = nullptr;

char *replace(char *old, const char *text)
{
	s_free(old);
	return text != nullptr ? s_strdup(text) : nullptr;
}

const char *device_path(void)
{
	if (opts.device != nullptr) {
		return opts.device;
	}
	const char *env = getenv("QUILM_FB");
	return env != nullptr && env[0] != '\0' ? env : FBDEV_DEVICE_DEFAULT;
}

void open_failed(const char *path, int err)
{
	switch (err) {
	case EACCES:
	case EPERM:
		debugf(DEBUG_SERVER,
		       "Cannot open the framebuffer %s: permission denied; add the user to the "
		       "video group (and to the input group for keyboard, mouse and touchscreen)",
		       path);
		break;
	case ENOENT:
	case ENXIO:
	case ENODEV:
		debugf(DEBUG_SERVER,
		       "Cannot open the framebuffer %s: no such device; is the display's driver "
		       "loaded? Another device is named with --fb PATH or QUILM_FB",
		       path);
		break;
	default:
		errno = err;
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot open the framebuffer %s", path);
		break;
	}
}

// Refresh period from the mode's timings; 60 Hz where they are not given.
int frame_ms(const struct fb_var_screeninfo &v)
{
	uint64_t htotal = (uint64_t)v.xres + v.left_margin + v.right_margin + v.hsync_len;
	uint64_t vtotal = (uint64_t)v.yres + v.upper_margin + v.lower_margin + v.vsync_len;
	uint64_t ps = (uint64_t)v.pixclock * htotal * vtotal; // picoseconds a frame
	if (v.pixclock == 0 || ps == 0) {
		return 17;
	}
	uint64_t ms = (ps + 999999999ULL) / 1000000000ULL;
	return ms < 1 ? 1 : (ms > 100 ? 100 : (int)ms);
}

uint8_t *page_base(int page)
{
	return st->map + (size_t)page * st->var.yres * st->fix.line_length +
	       (size_t)st->var.xoffset * st->format.bytes;
}

void release(void)
{
	if (st == nullptr) {
		return;
	}
	const s_video_fbdev_sys_t *sys = s_video_fbdev_sys();
	s_video_fbdev_input_free(st->input);
	if (st->console) {
		s_video_fbdev_console_close();
	}
	if (st->map != nullptr) {
		sys->munmap(st->map, st->map_size);
	}
	if (st->fd >= 0) {
		sys->close(st->fd);
	}
	s_server_shm_free(SHM_FB, st->fb);
	st->~fbdev_state();
	s_free(st);
	st = nullptr;
	server->driver->driver_data = nullptr;
}

// Shows page (its yoffset); false when the device refuses.
bool pan(int page)
{
	struct fb_var_screeninfo v = st->var;
	v.yoffset = (uint32_t)page * st->var.yres;
	return s_video_fbdev_sys()->ioctl(st->fd, FBIOPAN_DISPLAY, &v) == 0;
}

// A pan shows its page from the next vertical sync on: drawing into the
// page left behind must wait for it when that pan was less than a frame ago.
void wait_shown(void)
{
	if (!st->vsync || s_clock_real() - st->flipped >= st->frame_ms) {
		return;
	}
	uint32_t crtc = 0;
	if (s_video_fbdev_sys()->ioctl(st->fd, FBIO_WAITFORVSYNC, &crtc) != 0) {
		st->vsync = false;
	}
}

s_rect_t bounds(const s_rect_t &a, const s_rect_t &b)
{
	if (a.w <= 0 || a.h <= 0) {
		return b;
	}
	if (b.w <= 0 || b.h <= 0) {
		return a;
	}
	int x0 = a.x < b.x ? a.x : b.x;
	int y0 = a.y < b.y ? a.y : b.y;
	int x1 = a.x + a.w > b.x + b.w ? a.x + a.w : b.x + b.w;
	int y1 = a.y + a.h > b.y + b.h ? a.y + a.h : b.y + b.h;
	return {x0, y0, x1 - x0, y1 - y0};
}

void present(const s_rect_t &rect)
{
	int pitch = (int)st->fix.line_length;
	if (st->pages < 2) {
		s_video_fbdev_convert(&st->conv, &st->layout, st->fb, VIDEO_WIDTH, page_base(0),
				      pitch, &rect);
		return;
	}
	// The hidden page lacks what went onto the shown one last time.
	int hidden = 1 - st->page;
	s_rect_t r = bounds(rect, st->behind);
	wait_shown();
	s_video_fbdev_convert(&st->conv, &st->layout, st->fb, VIDEO_WIDTH, page_base(hidden), pitch,
			      &r);
	if (pan(hidden)) {
		st->page = hidden;
		st->behind = rect;
		st->flipped = s_clock_real();
	} else {
		// Refused now: stay on one page from here on, drawn in place.
		debugf(DEBUG_SYSERR | DEBUG_SERVER,
		       "FBIOPAN_DISPLAY failed; drawing without flipping");
		st->pages = 1;
		pan(0);
		s_rect_t all = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
		s_video_fbdev_convert(&st->conv, &st->layout, st->fb, VIDEO_WIDTH, page_base(0),
				      pitch, &all);
	}
}

// Every page black, then the whole screen: the borders around a centred
// picture are never drawn again.
void present_all(void)
{
	if (st->direct) {
		return;
	}
	for (int p = 0; p < st->pages; p++) {
		uint8_t *base = st->map + (size_t)p * st->var.yres * st->fix.line_length;
		memset(base, 0, (size_t)st->var.yres * st->fix.line_length);
	}
	s_rect_t all = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
	st->behind = all;
	present(all);
}

int read_screen(const s_video_fbdev_sys_t *sys, const char *path)
{
	if (sys->ioctl(st->fd, FBIOGET_VSCREENINFO, &st->var) != 0 ||
	    sys->ioctl(st->fd, FBIOGET_FSCREENINFO, &st->fix) != 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "%s is not a framebuffer device", path);
		return -1;
	}
	const struct fb_var_screeninfo &v = st->var;
	st->format.bytes = (int)v.bits_per_pixel / 8;
	st->format.red = {(int)v.red.offset, (int)v.red.length};
	st->format.green = {(int)v.green.offset, (int)v.green.length};
	st->format.blue = {(int)v.blue.offset, (int)v.blue.length};
	// Pixels are words in the processor's order.
	st->format.big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
	bool truecolor =
	    st->fix.type == FB_TYPE_PACKED_PIXELS &&
	    (st->fix.visual == FB_VISUAL_TRUECOLOR || st->fix.visual == FB_VISUAL_DIRECTCOLOR);
	if (!truecolor || v.bits_per_pixel % 8 != 0 ||
	    s_video_fbdev_format_check(&st->format) != 0) {
		debugf(
		    DEBUG_SERVER,
		    "Framebuffer %s has %u bits per pixel without a 16, 24 or 32-bit true-colour "
		    "layout; Quilm cannot draw on it",
		    path, v.bits_per_pixel);
		return -1;
	}
	return 0;
}

// Opens, describes and maps the device: 0, or -1 after a line saying why.
int map_device(const s_video_fbdev_sys_t *sys, const char *path)
{
	st->fd = sys->open(path, O_RDWR);
	if (st->fd < 0) {
		open_failed(path, errno);
		return -1;
	}
	if (read_screen(sys, path) != 0) {
		return -1;
	}
	const struct fb_var_screeninfo &v = st->var;
	st->map_size =
	    st->fix.smem_len != 0 ? st->fix.smem_len : (size_t)st->fix.line_length * v.yres_virtual;
	if (st->map_size < (size_t)st->fix.line_length * v.yres) {
		debugf(DEBUG_SERVER, "Framebuffer %s reports less memory than its screen needs",
		       path);
		return -1;
	}
	st->map = (uint8_t *)sys->mmap(st->map_size, st->fd);
	if (st->map == nullptr) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot map the framebuffer %s", path);
		return -1;
	}
	return 0;
}

// Where Quilm's screen lies on the device: drawn into it directly when the
// device is that screen, else converted, turned and zoomed onto it. 0, or -1
// after a line saying why.
int place_screen(const char *path)
{
	const struct fb_var_screeninfo &v = st->var;
	st->direct = v.xres == VIDEO_WIDTH && v.yres == VIDEO_HEIGHT && opts.rotate == 0 &&
		     s_video_fbdev_format_native(&st->format) &&
		     st->fix.line_length == VIDEO_WIDTH * 2;
	if (s_video_fbdev_layout(&st->layout, VIDEO_WIDTH, VIDEO_HEIGHT, (int)v.xres, (int)v.yres,
				 opts.rotate, st->direct ? 1 : opts.scale) != 0) {
		debugf(DEBUG_SERVER,
		       "Framebuffer %s is %ux%u: too small for Quilm's %dx%d screen%s", path,
		       v.xres, v.yres, VIDEO_WIDTH, VIDEO_HEIGHT,
		       opts.rotate % 180 != 0 ? " turned sideways" : "");
		return -1;
	}
	return 0;
}

// The server's screen: the mapped memory itself, or Quilm's own copy shown
// on one or two device pages.
void set_surface(const char *path)
{
	const struct fb_var_screeninfo &v = st->var;
	// Start from the first page; a device that refuses panning has one.
	bool panned = v.yoffset == 0 || pan(0);
	st->var.yoffset = 0;
	st->frame_ms = frame_ms(v);

	s_surface_t *surface = server->window->surface;
	if (st->direct) {
		s_video_common_rgb565(surface, st->map, VIDEO_WIDTH, VIDEO_HEIGHT);
	} else {
		// Quilm's own copy of the screen: programs outside may share it.
		st->fb = (uint16_t *)s_server_shm_alloc(SHM_FB, VIDEO_WIDTH * VIDEO_HEIGHT *
								    sizeof(uint16_t));
		s_video_common_rgb565(surface, st->fb, VIDEO_WIDTH, VIDEO_HEIGHT);
		s_video_fbdev_converter_init(&st->conv, &st->format);
		bool room = v.yres_virtual >= 2 * v.yres &&
			    st->map_size >= (size_t)st->fix.line_length * v.yres * 2;
		st->pages = room && panned && pan(0) ? 2 : 1;
		present_all();
	}
	debugf(DEBUG_SERVER, "Framebuffer %s: %ux%u, %u bits per pixel, %s%s", path, v.xres, v.yres,
	       v.bits_per_pixel, st->direct ? "drawn directly" : "converted",
	       st->pages == 2 ? ", two pages" : "");
}

// The input devices, read by a thread of their own: 0, or -1.
int start_input(const s_video_fbdev_calibration_t *cal)
{
	st->input = s_video_fbdev_input_new(
	    opts.input_dir != nullptr ? opts.input_dir : FBDEV_INPUT_DIR, &st->layout, cal);
	s_video_fbdev_input_scan(st->input);
	if (s_video_fbdev_input_start(st->input) != 0) {
		debugf(DEBUG_SERVER, "input thread failed");
		return -1;
	}
	return 0;
}

int fbdev_server_init(s_video_config_t *)
{
	const char *path = device_path();
	st = new (s_calloc(1, sizeof(fbdev_state))) fbdev_state;
	server->driver->driver_data = st;

	s_video_fbdev_calibration_t cal;
	bool calibrated = false;
	if (opts.calibration != nullptr) {
		if (s_video_fbdev_calibration_read(opts.calibration, &cal) != 0) {
			release();
			return -1;
		}
		calibrated = true;
	}
	if (map_device(s_video_fbdev_sys(), path) != 0 || place_screen(path) != 0) {
		release();
		return -1;
	}
	set_surface(path);
	st->console = s_video_fbdev_console_open(opts.tty != nullptr ? opts.tty : FBDEV_TTY) == 1;
	if (start_input(calibrated ? &cal : nullptr) != 0) {
		release();
		return -1;
	}
	return 0;
}

void fbdev_server_uninit(void)
{
	release();
}

void fbdev_server_surface_update(s_rect_t *rect)
{
	if (st == nullptr || st->direct || s_video_fbdev_console_away()) {
		return;
	}
	present(*rect);
}

// The screen is back from another terminal: whatever it showed meanwhile
// goes. A mapped framebuffer was drawn over, so it is composed anew.
int console_in(s_window_t *, int)
{
	if (st == nullptr || s_video_fbdev_console_handle() == 0) {
		return 0;
	}
	if (st->direct) {
		s_rect_t all = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
		s_server_pri_set(SURFACE_REFRESH, &all);
	} else {
		present_all();
	}
	return 0;
}

int fbdev_kbd_init(s_video_config_t *)
{
	if (st == nullptr) {
		return -1;
	}
	int fd = s_video_fbdev_input_kbd_open(st->input);
	if (fd >= 0 && s_video_fbdev_console_fd() >= 0) {
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = s_video_fbdev_console_fd();
		pfd->in = console_in;
		s_pollfd_add(server->window, pfd);
	}
	return fd;
}

void fbdev_kbd_update(s_video_kbd_t *out)
{
	s_video_common_key_msg_t msg;
	if (st == nullptr || s_video_fbdev_input_kbd_read(st->input, &msg) != 0) {
		return;
	}
	s_server_kbd_reading(out, msg.state, msg.keycode, msg.scancode,
			     server->window->event->key->flags);
}

void fbdev_kbd_uninit(void)
{
	if (st != nullptr) {
		s_video_fbdev_input_kbd_close(st->input);
	}
}

void fbdev_kbd_switch(int n)
{
	if (s_video_fbdev_console_switch(n) != 0) {
		debugf(DEBUG_SERVER,
		       "No console switch: Quilm was not started on a virtual terminal");
	}
}

int fbdev_mouse_init(s_video_config_t *)
{
	int fd = st != nullptr ? s_video_fbdev_input_mouse_open(st->input) : -1;
	if (fd < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "pipe failed");
		return -1;
	}
	s_video_common_mouse_start();
	const s_mouse_t *mouse = server->window->event->mouse;
	s_video_fbdev_input_position(st->input, mouse->x, mouse->y);
	return fd;
}

int fbdev_mouse_update(s_video_mouse_t *out)
{
	return st == nullptr ? -1 : s_video_fbdev_input_mouse_read(st->input, out);
}

void fbdev_mouse_uninit(void)
{
	if (st != nullptr) {
		s_video_fbdev_input_mouse_close(st->input);
	}
	s_video_common_mouse_stop();
}

void fbdev_mouse_set_x_range(int x0, int x1)
{
	if (st != nullptr) {
		s_video_fbdev_input_x_range(st->input, x0, x1);
	}
}

void fbdev_mouse_set_position(int x, int y)
{
	if (st != nullptr) {
		s_video_fbdev_input_position(st->input, x, y);
	}
}

void fbdev_mouse_set_y_range(int y0, int y1)
{
	if (st != nullptr) {
		s_video_fbdev_input_y_range(st->input, y0, y1);
	}
}

} // namespace

const s_video_driver_t s_video_fbdev = {
    .name = "fbdev",
    .device = "/dev/fb",
    .kbd_init = fbdev_kbd_init,
    .kbd_update = fbdev_kbd_update,
    .kbd_uninit = fbdev_kbd_uninit,
    .kbd_switch = fbdev_kbd_switch,
    .mouse_set_x_range = fbdev_mouse_set_x_range,
    .mouse_set_y_range = fbdev_mouse_set_y_range,
    .mouse_set_cursor = nullptr, // the server's cursor
    .mouse_draw = nullptr,
    .mouse_update = fbdev_mouse_update,
    .mouse_uninit = fbdev_mouse_uninit,
    .mouse_init = fbdev_mouse_init,
    .server_init = fbdev_server_init,
    .server_uninit = fbdev_server_uninit,
    .server_surface_update = fbdev_server_surface_update,
    .server_hotkey = nullptr,
    .driver_data = nullptr,
    .mouse_set_position = fbdev_mouse_set_position,
};

int s_video_fbdev_device_set(const char *path)
{
	opts.device = replace(opts.device, path);
	return 0;
}

int s_video_fbdev_rotate_set(int degrees)
{
	if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
		return -1;
	}
	opts.rotate = degrees;
	return 0;
}

int s_video_fbdev_scale_set(int scale)
{
	if (scale < 0 || scale > FBDEV_SCALE_MAX) {
		return -1;
	}
	opts.scale = scale;
	return 0;
}

int s_video_fbdev_calibration_set(const char *path)
{
	opts.calibration = replace(opts.calibration, path);
	return 0;
}

int s_video_fbdev_input_dir_set(const char *dir)
{
	opts.input_dir = replace(opts.input_dir, dir);
	return 0;
}

int s_video_fbdev_tty_set(const char *path)
{
	opts.tty = replace(opts.tty, path);
	return 0;
}

const char *s_video_fbdev_device(void)
{
	return device_path();
}

int s_video_fbdev_direct(void)
{
	return st != nullptr && st->direct;
}

int s_video_fbdev_zoom(void)
{
	return st != nullptr ? st->layout.zoom : 0;
}

int s_video_fbdev_pages(void)
{
	return st != nullptr ? st->pages : 0;
}

int s_video_fbdev_page(void)
{
	return st != nullptr ? st->page : 0;
}

// evdev input. A device's capabilities and its current axis and key values
// live in a libevdev record built from what the device reports through the
// driver's system-call table; events are read through the same table, so a
// pipe of input_event records stands in for a device in tests.
// Folder listings on 32-bit systems whose file systems hand out 64-bit
// entry offsets (and under 32-bit emulation on a 64-bit host) need the
// large-file calls, or readdir stops at the first entry.
#define _FILE_OFFSET_BITS 64

#include "server/video/fbdev/fbdev_input.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <new>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/event.h"
#include "lib/socket_api.h"
#include "lib/thread.h"
#include "server/kbd.h"
#include "server/video/common.h"
#include "server/video/fbdev/fbdev_keys.h"
#include "server/video/fbdev/fbdev_sys.h"
#include "server/video/gp2x/gp2x.h"

namespace
{

// Stick deflection that counts as a direction, of the half range (as the
// sdl driver's 12000 of 32767).
constexpr int DEADZONE_PERMILLE = 366;
// Bounds one read of a device; anything beyond it stays in the descriptor, which keeps polling
// readable, so the next pump goes on from there and one busy device cannot hold up the others.
constexpr int EVENTS_PER_READ = 64;

// Owns its path, descriptor and libevdev record, which device_free gives back together. The record
// holds the latest axis and key values; the fields below hold what the frame in progress and the
// pointer, stick and keyboard output need beside it.
struct device {
	char *path;
	int fd;
	int classes;
	struct libevdev *dev;
	int dx, dy;	    // relative motion of the frame being read
	bool moved;	    // an absolute axis changed in this frame
	int buttons;	    // pointer buttons held (server mask)
	int dirs;	    // joystick directions held (GP2X_PIN_ bits)
	bool keys[KEY_CNT]; // keys sent as pressed
};

} // namespace

// The lock does not cover devices and count. One thread at a time may touch them: the caller
// before start and after stop, the input thread in between.
struct s_video_fbdev_input_s {
	char *dir;
	s_video_fbdev_layout_t layout;
	s_video_fbdev_calibration_t cal;
	bool calibrated;
	int watch_fd;
	// The first count slots are filled without gaps; removal moves the last device into the hole,
	// so an index does not stay with a device.
	device *devices[FBDEV_INPUT_DEVICES];
	int count;

	s_video_common_stick_t stick; // position and range too
	// In milliseconds of s_clock_real. While set, it shortens the wait in
	// s_video_fbdev_input_pump.
	int64_t next_turn;	      // 0: none due
	// The last pointer state the server knows of, whether sent to it or set by it; an equal state
	// is not sent again.
	s_video_common_mouse_msg_t sent;

	s_thread_mutex_t lock; // guards the pipe ends
	s_video_common_pipe_t mouse;
	s_video_common_pipe_t kbd;
	// A byte written to wake_w ends a poll that has no timeout, which is how stop reaches the
	// thread.
	int wake_r, wake_w;
	s_thread_t thread;
	std::atomic<int> stop;
};

namespace
{

bool has(const device *d, unsigned type, unsigned code)
{
	return libevdev_has_event_code(d->dev, type, code) != 0;
}

// Which classes a device's capabilities make it.
int classify(const device *d)
{
	// Classes add up: a device with both letters and relative axes is keyboard and mouse at once.
	// A result of 0 makes s_video_fbdev_input_add drop the device.
	int c = 0;
	if (has(d, EV_REL, REL_X) && has(d, EV_REL, REL_Y)) {
		c |= FBDEV_CLASS_RELATIVE;
	}
	bool keyboard = has(d, EV_KEY, KEY_Q) && has(d, EV_KEY, KEY_A) && has(d, EV_KEY, KEY_Z);
	if (keyboard) {
		c |= FBDEV_CLASS_KEYBOARD;
	}
	// Some touchscreens report their position only through the multitouch axes, so either pair
	// will do.
	bool xy = (has(d, EV_ABS, ABS_X) && has(d, EV_ABS, ABS_Y)) ||
		  (has(d, EV_ABS, ABS_MT_POSITION_X) && has(d, EV_ABS, ABS_MT_POSITION_Y));
	bool joystick = has(d, EV_KEY, BTN_TRIGGER) || has(d, EV_KEY, BTN_SOUTH) ||
			has(d, EV_KEY, BTN_DPAD_UP) || has(d, EV_ABS, ABS_HAT0X);
	// A stick has X and Y axes as well, so axes alone do not make a touchscreen. BTN_LEFT counts
	// as a sign of one only without joystick buttons or a hat.
	bool screen = has(d, EV_KEY, BTN_TOUCH) || has(d, EV_KEY, BTN_STYLUS) ||
		      libevdev_has_property(d->dev, INPUT_PROP_DIRECT) ||
		      (has(d, EV_KEY, BTN_LEFT) && !joystick);
	if (xy && screen) {
		c |= FBDEV_CLASS_ABSOLUTE;
	} else if (joystick) {
		c |= FBDEV_CLASS_PAD;
	}
	// A handheld's d-pad often comes as four arrow keys without letters.
	if (!keyboard && has(d, EV_KEY, KEY_UP) && has(d, EV_KEY, KEY_DOWN) &&
	    has(d, EV_KEY, KEY_LEFT) && has(d, EV_KEY, KEY_RIGHT)) {
		c |= FBDEV_CLASS_PAD;
	}
	return c;
}

// Each name brings its own leading space, so the text can follow a colon directly. All four
// together take 31 characters and the terminator.
const char *class_names(int c, char *buf, size_t size)
{
	snprintf(buf, size, "%s%s%s%s", (c & FBDEV_CLASS_RELATIVE) ? " mouse" : "",
		 (c & FBDEV_CLASS_ABSOLUTE) ? " touchscreen" : "",
		 (c & FBDEV_CLASS_KEYBOARD) ? " keyboard" : "",
		 (c & FBDEV_CLASS_PAD) ? " pad" : "");
	return buf;
}

// Counts from the lowest bit of the first byte: n = 30 is bit 6 of bits[3].
bool bit(const uint8_t *bits, int n)
{
	return (bits[n / 8] >> (n % 8)) & 1;
}

// The capability record of an open device, asked through the table.
struct libevdev *describe(const s_video_fbdev_sys_t *sys, int fd)
{
	uint8_t types[EV_MAX / 8 + 1] = {};
	// This first query also serves as the test for an evdev device: when it fails there is no
	// record, and the caller closes the descriptor.
	if (sys->ioctl(fd, EVIOCGBIT(0, sizeof(types)), types) < 0) {
		return nullptr;
	}
	// The record is never tied to the descriptor. It is filled by hand here and kept current by
	// handle(), so libevdev makes no system calls of its own.
	struct libevdev *dev = libevdev_new();
	char name[128] = {};
	// One byte less than the buffer is offered, so the zeroed last byte always ends the name.
	if (sys->ioctl(fd, EVIOCGNAME(sizeof(name) - 1), name) >= 0) {
		libevdev_set_name(dev, name);
	}
	uint8_t props[INPUT_PROP_MAX / 8 + 1] = {};
	if (sys->ioctl(fd, EVIOCGPROP(sizeof(props)), props) >= 0) {
		for (int p = 0; p <= INPUT_PROP_MAX; p++) {
			if (bit(props, p)) {
				libevdev_enable_property(dev, p);
			}
		}
	}
	const struct {
		int type;
		int max;
	} kinds[] = {{EV_KEY, KEY_MAX}, {EV_REL, REL_MAX}, {EV_ABS, ABS_MAX}};
	for (const auto &k : kinds) {
		if (!bit(types, k.type)) {
			continue;
		}
		// Sized for keys, the largest of the three code ranges, so one buffer serves every type.
		// It is cleared for each type because the kernel may fill less than the whole.
		uint8_t codes[KEY_MAX / 8 + 1] = {};
		if (sys->ioctl(fd, EVIOCGBIT(k.type, sizeof(codes)), codes) < 0) {
			continue;
		}
		libevdev_enable_event_type(dev, k.type);
		for (int c = 0; c <= k.max; c++) {
			if (!bit(codes, c)) {
				continue;
			}
			if (k.type == EV_ABS) {
				// The answer carries the axis range and its present value, so the record knows
				// where an axis stands before its first event.
				struct input_absinfo abs = {};
				if (sys->ioctl(fd, EVIOCGABS(c), &abs) < 0) {
					continue;
				}
				libevdev_enable_event_code(dev, EV_ABS, c, &abs);
			} else {
				libevdev_enable_event_code(dev, k.type, c, nullptr);
			}
		}
	}
	return dev;
}

// Closing the descriptor also ends the grab. The memory came from s_calloc with the object built
// in place, hence the explicit destructor call before s_free.
void device_free(device *d)
{
	if (d == nullptr) {
		return;
	}
	if (d->fd >= 0) {
		s_video_fbdev_sys()->close(d->fd);
	}
	if (d->dev != nullptr) {
		libevdev_free(d->dev);
	}
	s_free(d->path);
	d->~device();
	s_free(d);
}

void send_pointer(s_video_fbdev_input_t *in)
{
	// Buttons are joined over all devices, so letting go on one does not release a button another
	// still holds.
	int buttons = 0;
	for (int i = 0; i < in->count; i++) {
		buttons |= in->devices[i]->buttons;
	}
	// Compared and sent under the lock: the server thread sets the position
	// (and with it what counts as sent) while this thread runs.
	s_thread_mutex_lock(in->lock);
	s_video_gp2x_position_take(in->stick.gp);
	s_video_common_mouse_msg_t msg = {in->stick.gp->x, in->stick.gp->y, buttons};
	if (msg.x != in->sent.x || msg.y != in->sent.y || msg.buttons != in->sent.buttons) {
		// Noted even while no pipe is open; a reader that opens later hears nothing until the next
		// change.
		in->sent = msg;
		if (in->mouse.w >= 0) {
			s_pipe_api_write(in->mouse.w, &msg, sizeof(msg));
		}
	}
	s_thread_mutex_unlock(in->lock);
}

// Joins the directions of all devices and starts the turn clock if it is idle. A clock already
// running is left alone, so changing direction does not bring the next turn forward.
void stick_changed(s_video_fbdev_input_t *in)
{
	int dirs = 0;
	for (int i = 0; i < in->count; i++) {
		dirs |= in->devices[i]->dirs;
	}
	s_video_common_stick_hold(&in->stick, dirs);
	// A tapped direction needs a turn too, even when nothing is held any more by the time this
	// runs.
	if ((dirs != 0 || in->stick.tapped != 0) && in->next_turn == 0) {
		in->next_turn = s_clock_real();
	}
}

void stick_turn(s_video_fbdev_input_t *in)
{
	if (s_video_common_stick_turn(&in->stick)) {
		send_pointer(in);
	}
	// Counted from now and not from the missed due time, so a late turn does not cause a burst of
	// catching up. With nothing held, 0 lets the pump wait without a limit again.
	in->next_turn = in->stick.held != 0 ? s_clock_real() + GP2X_TURN_USEC / 1000 : 0;
}

// Raw reading a to b mapped linearly onto 0 .. n - 1.
int scale_axis(int raw, int a, int b, int n)
{
	if (a == b) {
		return 0;
	}
	// Rounded to the nearest pixel: raw 2048 on 0 to 4095 with n = 320 gives (653312 + 2047) /
	// 4095 = 160. An axis that runs backwards has a > b; the signs of both terms are then flipped,
	// so raw 0 on 4095 to 0 gives 319.
	long long num = (long long)(raw - a) * (n - 1);
	long long den = b - a;
	if (den < 0) {
		num = -num;
		den = -den;
	}
	long long v = num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
	// Narrowed to the int range before the cast. The clamp then leaves readings beyond either end
	// one pixel outside, at -1 or n, and the layout turns those into the nearest screen edge.
	int whole = (int)(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v));
	return s_video_common_clamp(whole, -1, n);
}

void touch_moved(s_video_fbdev_input_t *in, device *d)
{
	// The multitouch axes are used only when the plain ones are missing.
	bool mt = !has(d, EV_ABS, ABS_X);
	int cx = mt ? ABS_MT_POSITION_X : ABS_X;
	int cy = mt ? ABS_MT_POSITION_Y : ABS_Y;
	int rx = libevdev_get_event_value(d->dev, EV_ABS, cx);
	int ry = libevdev_get_event_value(d->dev, EV_ABS, cy);
	s_video_fbdev_calibration_t c;
	if (in->calibrated) {
		c = in->cal;
	} else {
		const struct input_absinfo *ax = libevdev_get_abs_info(d->dev, cx);
		const struct input_absinfo *ay = libevdev_get_abs_info(d->dev, cy);
		// Without a calibration the range the device itself reports is taken to span the whole
		// framebuffer.
		c = {ax->minimum, ax->maximum, ay->minimum, ay->maximum, 0};
	}
	// Swapped before scaling, so the calibration's left and right apply to what the device calls
	// its Y reading, and top and bottom to its X reading.
	if (c.swap) {
		int t = rx;
		rx = ry;
		ry = t;
	}
	const s_video_fbdev_layout_t *l = &in->layout;
	int u = scale_axis(rx, c.x_left, c.x_right, l->dev_w);
	int v = scale_axis(ry, c.y_top, c.y_bottom, l->dev_h);
	int x, y;
	// The result is not checked: a touch on the border around the picture moves the pointer to the
	// nearest edge of the screen.
	s_video_fbdev_layout_from_device(l, u, v, &x, &y);
	s_video_gp2x_t *gp = in->stick.gp;
	gp->x = s_video_common_clamp(x, gp->xmin, gp->xmax);
	gp->y = s_video_common_clamp(y, gp->ymin, gp->ymax);
}

int axis_dir(const device *d, int code, int low, int high)
{
	const struct input_absinfo *a = libevdev_get_abs_info(d->dev, code);
	if (a == nullptr) {
		return 0;
	}
	int v = libevdev_get_event_value(d->dev, EV_ABS, code);
	// All terms are doubled, so a centre between two readings needs no rounding. On 0 to 255
	// centre2 and half2 are 255 and dead2 is 93: 128 gives 1 and stays neutral, 175 gives 95 and
	// counts as high, 80 gives -95 and counts as low.
	long long centre2 = (long long)a->minimum + a->maximum;
	long long half2 = (long long)a->maximum - a->minimum;
	long long off2 = 2LL * v - centre2;
	long long dead2 = half2 * DEADZONE_PERMILLE / 1000;
	if (off2 < -dead2) {
		return low;
	}
	if (off2 > dead2) {
		return high;
	}
	return 0;
}

bool key_held(const device *d, int code)
{
	return has(d, EV_KEY, code) && libevdev_get_event_value(d->dev, EV_KEY, code) != 0;
}

int pad_dirs(const device *d)
{
	int dirs = 0;
	// On an absolute device these axes are the touch position, not a stick.
	if (has(d, EV_ABS, ABS_X) && !(d->classes & FBDEV_CLASS_ABSOLUTE)) {
		dirs |= axis_dir(d, ABS_X, GP2X_PIN_LEFT, GP2X_PIN_RIGHT);
		dirs |= axis_dir(d, ABS_Y, GP2X_PIN_UP, GP2X_PIN_DOWN);
	}
	if (has(d, EV_ABS, ABS_HAT0X)) {
		int hx = libevdev_get_event_value(d->dev, EV_ABS, ABS_HAT0X);
		int hy = libevdev_get_event_value(d->dev, EV_ABS, ABS_HAT0Y);
		dirs |= hx < 0 ? GP2X_PIN_LEFT : (hx > 0 ? GP2X_PIN_RIGHT : 0);
		dirs |= hy < 0 ? GP2X_PIN_UP : (hy > 0 ? GP2X_PIN_DOWN : 0);
	}
	const struct {
		int code;
		int dir;
	} keys[] = {
	    {BTN_DPAD_UP, GP2X_PIN_UP},	    {BTN_DPAD_DOWN, GP2X_PIN_DOWN},
	    {BTN_DPAD_LEFT, GP2X_PIN_LEFT}, {BTN_DPAD_RIGHT, GP2X_PIN_RIGHT},
	    {KEY_UP, GP2X_PIN_UP},	    {KEY_DOWN, GP2X_PIN_DOWN},
	    {KEY_LEFT, GP2X_PIN_LEFT},	    {KEY_RIGHT, GP2X_PIN_RIGHT},
	};
	for (const auto &k : keys) {
		// The range KEY_UP to KEY_DOWN takes in all four arrow codes, while the BTN_DPAD_ codes
		// lie outside it and count on a keyboard too.
		if (k.code >= KEY_UP && k.code <= KEY_DOWN && (d->classes & FBDEV_CLASS_KEYBOARD)) {
			continue; // a keyboard's arrows are keys
		}
		if (key_held(d, k.code)) {
			dirs |= k.dir;
		}
	}
	return dirs;
}

// The pointer buttons a device holds, as the server counts them: 4 is the
// first button (left, touch, A, trigger), 1 the second (right, B, thumb).
int pointer_buttons(const device *d)
{
	const struct {
		int code;
		int cls;
		int button;
	} map[] = {
	    {BTN_LEFT, FBDEV_CLASS_RELATIVE | FBDEV_CLASS_ABSOLUTE, 4},
	    {BTN_RIGHT, FBDEV_CLASS_RELATIVE | FBDEV_CLASS_ABSOLUTE, 1},
	    {BTN_MIDDLE, FBDEV_CLASS_RELATIVE | FBDEV_CLASS_ABSOLUTE, 2},
	    {BTN_TOUCH, FBDEV_CLASS_ABSOLUTE, 4},
	    {BTN_SOUTH, FBDEV_CLASS_PAD, 4},
	    {BTN_EAST, FBDEV_CLASS_PAD, 1},
	    {BTN_TRIGGER, FBDEV_CLASS_PAD, 4},
	    {BTN_THUMB, FBDEV_CLASS_PAD, 1},
	};
	int buttons = 0;
	for (const auto &m : map) {
		// The class decides what a code means, so BTN_SOUTH clicks only on a pad. Left and right
		// held on a mouse give 4 | 1 = 5.
		if ((d->classes & m.cls) && key_held(d, m.code)) {
			buttons |= m.button;
		}
	}
	return buttons;
}

// Sends one key change to the keyboard pipe; value is 1 for a press, 0 for a release and 2 for a
// repeat, which goes out as another press. The keys array remembers which presses were sent, so
// each release has its press and remove_device knows what to let go.
void key_event(s_video_fbdev_input_t *in, device *d, int code, int value)
{
	if (!(d->classes & FBDEV_CLASS_KEYBOARD) || code < 0 || code >= KEY_CNT) {
		return;
	}
	// A key the server has no code for is dropped before it is marked in keys.
	int keycode = s_video_fbdev_key(code);
	if (keycode < 0) {
		return;
	}
	if (value == 2) {
		// Held keys repeat only where they type something; a repeated
		// lock key would toggle again.
		const s_server_key_t *k = s_server_kbd_key(keycode);
		if (k == nullptr || k->ascii == 0 || !d->keys[code]) {
			return;
		}
	} else if (value == 0 && !d->keys[code]) {
		// Its press was never sent, for instance because the key was already down when the device
		// was opened.
		return;
	} else {
		d->keys[code] = value != 0;
	}
	s_video_common_key_msg_t msg = {value != 0 ? KEY_PRESSED : KEY_RELEASED, keycode, code};
	s_video_common_pipe_send(&in->kbd, in->lock, &msg, sizeof(msg));
}

// The end of one frame of events: the pointer and stick take it in at once.
void frame(s_video_fbdev_input_t *in, device *d)
{
	s_video_gp2x_t *gp = in->stick.gp;
	// Motion continues from where the server last put the pointer.
	s_video_gp2x_position_take(gp);
	if ((d->classes & FBDEV_CLASS_RELATIVE) && (d->dx != 0 || d->dy != 0)) {
		gp->x = s_video_common_clamp(gp->x + d->dx, gp->xmin, gp->xmax);
		gp->y = s_video_common_clamp(gp->y + d->dy, gp->ymin, gp->ymax);
	}
	// Cleared for every class, so motion is counted in one frame only.
	d->dx = 0;
	d->dy = 0;
	if ((d->classes & FBDEV_CLASS_ABSOLUTE) && d->moved) {
		touch_moved(in, d);
	}
	d->moved = false;
	// Taken after the position, so the message at the end carries both: a tap arrives with its
	// press at the new place and not at the old one.
	d->buttons = pointer_buttons(d);
	if (d->classes & FBDEV_CLASS_PAD) {
		int dirs = pad_dirs(d);
		if (dirs != d->dirs) {
			d->dirs = dirs;
			stick_changed(in);
		}
	}
	send_pointer(in);
}

// Motion, axes and buttons only gather here until SYN_REPORT closes the frame; keyboard keys go
// out at once, in the order they come.
void handle(s_video_fbdev_input_t *in, device *d, const struct input_event &ev)
{
	switch (ev.type) {
	case EV_REL:
		if (ev.code == REL_X) {
			d->dx += ev.value;
		} else if (ev.code == REL_Y) {
			d->dy += ev.value;
		}
		break;
	case EV_ABS:
		if (has(d, EV_ABS, ev.code)) {
			libevdev_set_event_value(d->dev, EV_ABS, ev.code, ev.value);
			d->moved = true;
		}
		break;
	case EV_KEY:
		// A repeat changes nothing about which keys are down, so the record keeps its value.
		if (has(d, EV_KEY, ev.code) && ev.value != 2) {
			libevdev_set_event_value(d->dev, EV_KEY, ev.code, ev.value != 0);
		}
		key_event(in, d, ev.code, ev.value);
		break;
	case EV_SYN:
		if (ev.code == SYN_REPORT) {
			frame(in, d);
		}
		break;
	default:
		break;
	}
}

// A device gone: forget what it held, so no button stays pressed.
void remove_device(s_video_fbdev_input_t *in, int i)
{
	device *d = in->devices[i];
	debugf(DEBUG_SERVER, "Input device %s removed", d->path);
	// key_event clears each entry as it sends the release, and it needs the device for that, so
	// this comes before the device is freed.
	for (int code = 0; code < KEY_CNT; code++) {
		if (d->keys[code]) {
			key_event(in, d, code, 0);
		}
	}
	in->devices[i] = in->devices[--in->count];
	in->devices[in->count] = nullptr;
	device_free(d);
	// Both run once the device has left the list, so the joined directions and buttons no longer
	// include its share.
	stick_changed(in);
	send_pointer(in);
}

bool is_open(const s_video_fbdev_input_t *in, const char *path)
{
	for (int i = 0; i < in->count; i++) {
		if (strcmp(in->devices[i]->path, path) == 0) {
			return true;
		}
	}
	return false;
}

void add_named(s_video_fbdev_input_t *in, const char *name)
{
	// Only the evdev nodes, such as event3; other entries of the folder are passed over.
	if (strncmp(name, "event", 5) != 0) {
		return;
	}
	char path[PATH_MAX];
	snprintf(path, sizeof(path), "%s/%s", in->dir, name);
	// The folder listing and the watch can both name the same node. One that failed to open or had
	// no use is not in the list, so a later notice tries it again.
	if (!is_open(in, path)) {
		s_video_fbdev_input_add(in, path);
	}
}

void watched(s_video_fbdev_input_t *in)
{
	alignas(struct inotify_event) char buf[4096];
	ssize_t n = s_video_fbdev_sys()->read(in->watch_fd, buf, sizeof(buf));
	if (n <= 0) {
		return;
	}
	for (ssize_t off = 0; off + (ssize_t)sizeof(struct inotify_event) <= n;) {
		const struct inotify_event *ev = (const struct inotify_event *)(buf + off);
		// Records vary in length: the fixed part is followed by len bytes of name. The step is
		// taken before the name is used, so the check below can tell whether the whole name lies
		// within what was read.
		off += (ssize_t)sizeof(struct inotify_event) + ev->len;
		if (ev->len > 0 && off <= n) {
			char name[NAME_MAX + 1];
			// The name is padded with zero bytes up to len; the copy ends at the first of them.
			snprintf(name, sizeof(name), "%.*s", (int)ev->len, ev->name);
			add_named(in, name);
		}
	}
}

// Reads what a device has; false when it is gone.
bool device_read(s_video_fbdev_input_t *in, device *d)
{
	struct input_event evs[EVENTS_PER_READ];
	ssize_t n = s_video_fbdev_sys()->read(d->fd, evs, sizeof(evs));
	if (n < 0) {
		// Nothing to read yet, or a signal, leaves the device in place; other errors count as its
		// removal.
		return errno == EAGAIN || errno == EINTR;
	}
	// End of file, as a pipe gives once its writer has closed.
	if (n == 0) {
		return false;
	}
	for (ssize_t i = 0; i < n / (ssize_t)sizeof(evs[0]); i++) {
		handle(in, d, evs[i]);
	}
	return true;
}

void *input_thread(void *arg)
{
	s_video_fbdev_input_t *in = (s_video_fbdev_input_t *)arg;
	while (!in->stop) {
		// Waits without a timeout; events, a due stick turn or the wake byte end the wait. An
		// interrupted poll is tried again, any other failure ends the thread.
		if (s_video_fbdev_input_pump(in, -1) != 0 && errno != EINTR) {
			break;
		}
	}
	return nullptr;
}

} // namespace

// Reads whitespace-separated words: four raw readings in the order left, right, top, bottom, then
// perhaps swap. A word starting with # hides the rest of its line. "0 4095 4095 0 swap" gives an
// upright X, a Y that runs backwards, and swapped axes. On failure cal is left untouched.
int s_video_fbdev_calibration_read(const char *path, s_video_fbdev_calibration_t *cal)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot read the touch calibration %s", path);
		return -1;
	}
	int v[4];
	int have = 0;
	int swap = 0;
	bool bad = false;
	char word[64];
	while (fscanf(f, "%63s", word) == 1) {
		if (word[0] == '#') {
			int c;
			while ((c = fgetc(f)) != EOF && c != '\n') {
			}
			continue;
		}
		char *end;
		long n = strtol(word, &end, 10);
		// A fifth number fails this test and is no swap either, so it marks the file as bad.
		if (*end == '\0' && have < 4) {
			v[have++] = (int)n;
		} else if (strcmp(word, "swap") == 0 && have == 4) {
			swap = 1;
		} else {
			bad = true;
		}
	}
	fclose(f);
	// Equal ends would leave an axis with no length to scale over.
	if (bad || have != 4 || v[0] == v[1] || v[2] == v[3]) {
		debugf(DEBUG_SERVER,
		       "Touch calibration %s: expected four readings (left right top bottom, "
		       "the two of each axis different), then optionally swap",
		       path);
		return -1;
	}
	*cal = {v[0], v[1], v[2], v[3], swap};
	return 0;
}

// Opens no device yet: scan or add does that, and start then sets the thread going. The layout is
// copied; cal may be null, and the devices' own ranges then apply.
s_video_fbdev_input_t *s_video_fbdev_input_new(const char *dir,
					       const s_video_fbdev_layout_t *layout,
					       const s_video_fbdev_calibration_t *cal)
{
	s_video_fbdev_input_t *in =
	    new (s_calloc(1, sizeof(s_video_fbdev_input_t))) s_video_fbdev_input_t;
	in->dir = s_strdup(dir);
	in->layout = *layout;
	in->calibrated = cal != nullptr;
	if (cal != nullptr) {
		in->cal = *cal;
	}
	// Stays -1 until the first scan; poll passes over negative descriptors, so the pump needs no
	// special case.
	in->watch_fd = -1;
	s_video_common_stick_init(&in->stick);
	in->stick.gp->xmax = layout->src_w - 1;
	in->stick.gp->ymax = layout->src_h - 1;
	in->sent = {0, 0, 0};
	s_thread_mutex_init(&in->lock);
	in->mouse = {-1, -1};
	in->kbd = {-1, -1};
	int fds[2];
	// Non-blocking, because the pump reads this pipe until it is empty and would otherwise hang on
	// the last read.
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
		in->wake_r = fds[0];
		in->wake_w = fds[1];
	} else {
		in->wake_r = in->wake_w = -1;
	}
	in->stop = 0;
	return in;
}

void s_video_fbdev_input_free(s_video_fbdev_input_t *in)
{
	if (in == nullptr) {
		return;
	}
	// The thread has to be gone before the devices are freed under it. The lock goes only after
	// the two pipe closes below, which still use it.
	s_video_fbdev_input_stop(in);
	while (in->count > 0) {
		device_free(in->devices[--in->count]);
	}
	if (in->watch_fd >= 0) {
		s_video_fbdev_sys()->close(in->watch_fd);
	}
	s_video_fbdev_input_mouse_close(in);
	s_video_fbdev_input_kbd_close(in);
	if (in->wake_r >= 0) {
		close(in->wake_r);
		close(in->wake_w);
	}
	s_video_common_stick_free(&in->stick);
	s_thread_mutex_destroy(in->lock);
	s_free(in->dir);
	in->~s_video_fbdev_input_t();
	s_free(in);
}

// Returns the device's classes, 0 when it is of no use or the list is full, and -1 when it cannot
// be opened. Does not look for duplicates; add_named does that for the scan and the watch.
int s_video_fbdev_input_add(s_video_fbdev_input_t *in, const char *path)
{
	const s_video_fbdev_sys_t *sys = s_video_fbdev_sys();
	int fd = sys->open(path, O_RDONLY | O_NONBLOCK);
	if (fd < 0) {
		int err = errno;
		if (err == EACCES || err == EPERM) {
			debugf(DEBUG_SERVER,
			       "Cannot open input device %s: permission denied; the user needs "
			       "to be in the input group",
			       path);
		} else {
			debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot open input device %s", path);
		}
		return -1;
	}
	struct libevdev *dev = describe(sys, fd);
	if (dev == nullptr) {
		sys->close(fd);
		return 0;
	}
	device *d = new (s_calloc(1, sizeof(device))) device;
	d->path = s_strdup(path);
	d->fd = fd;
	d->dev = dev;
	d->classes = classify(d);
	if (d->classes == 0 || in->count == FBDEV_INPUT_DEVICES) {
		device_free(d);
		return 0;
	}
	// Grabbed, keys no longer reach the console underneath.
	if (sys->ioctl(fd, EVIOCGRAB, (void *)1) != 0) {
		// Only logged: the device is still read, but its events reach other readers as well.
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Input device %s cannot be grabbed", path);
	}
	char names[64];
	debugf(DEBUG_SERVER, "Input device %s (%s):%s", path, libevdev_get_name(dev),
	       class_names(d->classes, names, sizeof(names)));
	in->devices[in->count++] = d;
	return d->classes;
}

int s_video_fbdev_input_scan(s_video_fbdev_input_t *in)
{
	// The watch is set before the folder is listed, so a node that appears in between is not
	// missed; one seen both ways is caught by is_open. Later scans keep the same watch.
	if (in->watch_fd < 0) {
		in->watch_fd = s_video_fbdev_sys()->watch(in->dir);
	}
	DIR *dir = opendir(in->dir);
	if (dir != nullptr) {
		struct dirent *e;
		while ((e = readdir(dir)) != nullptr) {
			add_named(in, e->d_name);
		}
		closedir(dir);
	}
	return in->count;
}

int s_video_fbdev_input_count(s_video_fbdev_input_t *in, int cls)
{
	int n = 0;
	for (int i = 0; i < in->count; i++) {
		// A device has to have all the bits of cls, so 0 counts every device.
		n += (in->devices[i]->classes & cls) == cls;
	}
	return n;
}

// One round of waiting and handling. Returns 0 also when the time ran out, and -1 with poll's
// errno when the wait failed, in which case nothing was handled.
int s_video_fbdev_input_pump(s_video_fbdev_input_t *in, int timeout_ms)
{
	struct pollfd fds[FBDEV_INPUT_DEVICES + 2];
	int n = 0;
	fds[n++] = {in->wake_r, POLLIN, 0};
	fds[n++] = {in->watch_fd, POLLIN, 0};
	for (int i = 0; i < in->count; i++) {
		fds[n++] = {in->devices[i]->fd, POLLIN, 0};
	}
	// The wait is cut to the next stick turn: with no timeout and a turn due in 40 ms it becomes
	// 40, and an overdue turn makes it 0.
	if (in->next_turn != 0) {
		int64_t left = in->next_turn - s_clock_real();
		left = left < 0 ? 0 : left;
		if (timeout_ms < 0 || left < timeout_ms) {
			timeout_ms = (int)left;
		}
	}
	int rc = s_video_fbdev_sys()->poll(fds, n, timeout_ms);
	if (rc < 0) {
		return -1;
	}
	if (fds[0].revents & POLLIN) {
		char buf[16];
		while (read(in->wake_r, buf, sizeof(buf)) > 0) {
		}
	}
	// Devices first: the watch may add some, which moves the list.
	for (int i = n - 1; i >= 2; i--) {
		short re = fds[i].revents;
		// Slot i belongs to device i - 2, and going downwards keeps that true: removing a device
		// moves the last one, already handled, into its place, and the lower slots stay as they
		// were.
		device *d = in->devices[i - 2];
		if (re == 0) {
			continue;
		}
		// Waiting data is read even when a hang-up is reported with it; the device goes in a later
		// round, once there is nothing left to read.
		bool alive = (re & POLLIN) ? device_read(in, d) : false;
		if (!alive || ((re & (POLLERR | POLLHUP | POLLNVAL)) && !(re & POLLIN))) {
			remove_device(in, i - 2);
		}
	}
	if (fds[1].revents & POLLIN) {
		watched(in);
	}
	// Checked after the events, so a direction pressed in this round gets its first turn at once.
	if (in->next_turn != 0 && s_clock_real() >= in->next_turn) {
		stick_turn(in);
	}
	return 0;
}

int s_video_fbdev_input_start(s_video_fbdev_input_t *in)
{
	// Cleared so that the thread can be started again after a stop.
	in->stop = 0;
	in->thread = s_thread_create(input_thread, in);
	return in->thread != nullptr ? 0 : -1;
}

void s_video_fbdev_input_stop(s_video_fbdev_input_t *in)
{
	if (in->thread == nullptr) {
		return;
	}
	// The flag is set before the byte is written: a thread woken first could still see 0 and go
	// back to waiting without a limit. Without a running thread the function returns above, so
	// repeated calls do nothing.
	in->stop = 1;
	char byte = 's';
	ssize_t n = write(in->wake_w, &byte, 1);
	(void)n;
	s_thread_join(in->thread, nullptr);
	in->thread = nullptr;
}

int s_video_fbdev_input_mouse_open(s_video_fbdev_input_t *in)
{
	return s_video_common_pipe_open(&in->mouse, in->lock);
}

int s_video_fbdev_input_kbd_open(s_video_fbdev_input_t *in)
{
	return s_video_common_pipe_open(&in->kbd, in->lock);
}

void s_video_fbdev_input_mouse_close(s_video_fbdev_input_t *in)
{
	s_video_common_pipe_close(&in->mouse, in->lock);
}

void s_video_fbdev_input_kbd_close(s_video_fbdev_input_t *in)
{
	s_video_common_pipe_close(&in->kbd, in->lock);
}

int s_video_fbdev_input_mouse_read(s_video_fbdev_input_t *in, s_video_mouse_t *out)
{
	s_video_common_mouse_msg_t msg;
	// Without a message, out keeps its old contents.
	if (s_video_common_pipe_read(&in->mouse, &msg, sizeof(msg)) != 0) {
		return -1;
	}
	out->x = msg.x;
	out->y = msg.y;
	out->buttons = msg.buttons;
	return 0;
}

int s_video_fbdev_input_kbd_read(s_video_fbdev_input_t *in, s_video_common_key_msg_t *out)
{
	return s_video_common_pipe_read(&in->kbd, out, sizeof(*out));
}

void s_video_fbdev_input_position(s_video_fbdev_input_t *in, int x, int y)
{
	s_thread_mutex_lock(in->lock);
	s_video_gp2x_position_set(in->stick.gp, x, y);
	// Counted as already sent, so the server does not get its own position back as a movement.
	// Buttons are left alone, so a change in them still goes out.
	in->sent.x = x;
	in->sent.y = y;
	s_thread_mutex_unlock(in->lock);
}

// Both ends belong to the range; a screen 320 wide starts with 0 to 319. The pointer is not moved
// here, the next relative motion or touch brings it inside.
void s_video_fbdev_input_x_range(s_video_fbdev_input_t *in, int x0, int x1)
{
	in->stick.gp->xmin = x0;
	in->stick.gp->xmax = x1;
}

void s_video_fbdev_input_y_range(s_video_fbdev_input_t *in, int y0, int y1)
{
	in->stick.gp->ymin = y0;
	in->stick.gp->ymax = y1;
}

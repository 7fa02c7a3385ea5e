// The "fbdev" driver against fake devices put into its system-call table: a
// framebuffer that is memory plus its screen-info records, a terminal that
// records its modes, and input devices that are pipes of input_event records
// with capability bits. The real server runs on them end to end.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "lib/debug.h"
#include "lib/event.h"
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include "server/kbd.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/video/fbdev/fbdev.h"
#include "server/video/fbdev/fbdev_console.h"
#include "server/video/fbdev/fbdev_input.h"
#include "server/video/fbdev/fbdev_keys.h"
#include "server/video/fbdev/fbdev_sys.h"
#include "server/vnc.h"
#include "support/fbdev_reference.h"
#include "support/quilm_program.h"
#include "support/rfb_viewer.h"
#include "support/server_harness.h"
#include "support/stdout_capture.h"

namespace
{

// ---------------------------------------------------------------------------
// The fake devices

struct FakeInput {
	// Full path inside the test's folder. It is also the device's key in Fake::inputs, which is
	// how fake_open finds it.
	std::string path;
	std::string name = "fake";
	// Read end of the pipe; -1 once fake_close has run for it. From then on fake_open refuses the
	// path, and TearDown knows it has nothing left to close here.
	int r = -1; // what the driver reads
	// Write end of the pipe. Closing it gives the reader an end of file, which is how a test
	// unplugs the device.
	int w = -1; // what the test writes
	std::set<int> types;
	// Codes the device claims, keyed by event type, so codes[EV_KEY] holds its keys and buttons.
	// input_ioctl turns them into the bit masks the driver asks for.
	std::map<int, std::set<int>> codes;
	// Ranges of the absolute axes. An axis without an entry makes the range request fail with
	// EINVAL.
	std::map<int, input_absinfo> abs;
	std::set<int> props;
	bool grabbed = false;
};

// State of all the fake devices, shared between the test thread and the server thread that calls
// the system-call table. The fake_ functions that touch this state take the mutex and the helpers
// below them do not: input_of, say and the three ioctl helpers rely on the caller holding it, and
// locking again there would deadlock.
struct Fake {
	std::mutex m;
	std::string fb_path;
	fb_var_screeninfo var = {};
	fb_fix_screeninfo fix = {};
	// The framebuffer's bytes, handed out by fake_mmap as they are. While it is empty the device
	// does not exist: fake_open then ends in ENOENT for the framebuffer path.
	std::vector<uint8_t> mem;
	int fb_fd = -1;
	bool pan_ok = true;
	std::vector<int> pans; // yoffset of every accepted pan
	int vsyncs = 0;
	// Error numbers by path. fake_open looks here first, so an entry wins over a device that would
	// otherwise open.
	std::map<std::string, int> open_errors;

	std::string tty_path;
	int tty_fd = -1;
	int tty_mode = KD_TEXT;
	// The KDSETMODE arguments in the order they came, so that a test can check the whole sequence
	// and not just the last mode.
	std::vector<long> modes;
	std::vector<int> vt_modes;
	std::vector<long> activated;
	std::vector<long> reldisp;
	std::string tty_text;
	bool announce = false; // tell standard error (death tests)

	std::map<std::string, FakeInput *> inputs;
	// Read end of a pipe that takes the place of an inotify descriptor; announce_entry writes
	// records into the other end.
	int watch_r = -1;
	int watch_w = -1;
};

// The table's functions are plain function pointers with no context argument, so they reach the
// devices through this global. It is valid from SetUp to the end of TearDown, and the table must
// not be used with it outside that span.
Fake *fake = nullptr;

// Lays the numbers out as the kernel's capability masks are on a little-endian machine: number n
// is bit n % 8 of byte n / 8. BTN_LEFT, 272, becomes bit 0 of byte 34. Numbers beyond the caller's
// buffer are left out, since the caller may ask for a shorter mask.
void fill_bits(const std::set<int> &s, void *arg, size_t size)
{
	uint8_t *bits = (uint8_t *)arg;
	memset(bits, 0, size);
	for (int n : s) {
		if ((size_t)n / 8 < size) {
			bits[n / 8] |= (uint8_t)(1 << (n % 8));
		}
	}
}

FakeInput *input_of(int fd)
{
	for (auto &[path, in] : fake->inputs) {
		if (in->r == fd) {
			return in;
		}
	}
	return nullptr;
}

// Writes straight to descriptor 2, without stdio buffering, because a death test matches the
// standard error of a child that may end at any moment.
void say(const char *text)
{
	if (fake->announce) {
		ssize_t n = write(2, text, strlen(text));
		(void)n;
	}
}

// Tries a planned error, then the framebuffer, the terminal and the input devices, and answers
// ENOENT for anything else. No real device is opened on any of these ways.
int fake_open(const char *path, int flags)
{
	std::lock_guard<std::mutex> g(fake->m);
	auto err = fake->open_errors.find(path);
	if (err != fake->open_errors.end()) {
		errno = err->second;
		return -1;
	}
	if (path == fake->fb_path && !fake->mem.empty()) {
		// A real descriptor on /dev/null gives a number that no other open file in the process
		// shares, so fake_ioctl can tell the devices apart by it, and fake_close can close it like
		// any other.
		fake->fb_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
		return fake->fb_fd;
	}
	if (path == fake->tty_path) {
		fake->tty_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
		return fake->tty_fd;
	}
	auto in = fake->inputs.find(path);
	if (in != fake->inputs.end() && in->second->r >= 0) {
		// The pipe's own read end goes to the driver, not a duplicate. Once the driver closes it
		// the device is gone for good and cannot be opened a second time.
		return in->second->r;
	}
	(void)flags;
	errno = ENOENT;
	return -1;
}

// Forgets the number before closing it. The kernel may hand the same number out again at once, and
// a stale record would then take the new file for a fake device.
int fake_close(int fd)
{
	std::lock_guard<std::mutex> g(fake->m);
	if (FakeInput *in = input_of(fd)) {
		in->r = -1;
	}
	if (fd == fake->fb_fd) {
		fake->fb_fd = -1;
	}
	if (fd == fake->tty_fd) {
		fake->tty_fd = -1;
	}
	return close(fd);
}

// KDSETMODE, VT_ACTIVATE and VT_RELDISP carry their value in the pointer argument itself, while
// KDGETMODE and VT_SETMODE pass an address. Unknown requests fail with ENOTTY, as on a file that
// is no terminal.
int tty_ioctl(unsigned long request, void *arg)
{
	switch (request) {
	case KDGETMODE:
		*(int *)arg = fake->tty_mode;
		return 0;
	case KDSETMODE:
		fake->tty_mode = (int)(intptr_t)arg;
		fake->modes.push_back((long)(intptr_t)arg);
		say(fake->tty_mode == KD_TEXT ? "console mode text\n" : "console mode graphics\n");
		return 0;
	case VT_SETMODE:
		fake->vt_modes.push_back(((struct vt_mode *)arg)->mode);
		return 0;
	case VT_ACTIVATE:
		// The request is recorded and nothing more: no switch takes place and no signal is sent,
		// so a test that wants the driver to leave the console raises the signal itself.
		fake->activated.push_back((long)(intptr_t)arg);
		return 0;
	case VT_RELDISP:
		fake->reldisp.push_back((long)(intptr_t)arg);
		return 0;
	default:
		errno = ENOTTY;
		return -1;
	}
}

int fb_ioctl(unsigned long request, void *arg)
{
	switch (request) {
	case FBIOGET_VSCREENINFO:
		memcpy(arg, &fake->var, sizeof(fake->var));
		return 0;
	case FBIOGET_FSCREENINFO:
		memcpy(arg, &fake->fix, sizeof(fake->fix));
		return 0;
	case FBIOPAN_DISPLAY: {
		const fb_var_screeninfo *v = (const fb_var_screeninfo *)arg;
		// A pan is accepted when the page it shows ends within the virtual height. With two pages
		// of 480 rows, offset 480 gives 480 + 480 = 960 and fits; offset 481 would not. A refused
		// pan leaves both the offset and the list of pans unchanged.
		if (!fake->pan_ok || v->yoffset + fake->var.yres > fake->var.yres_virtual) {
			errno = EINVAL;
			return -1;
		}
		fake->var.yoffset = v->yoffset;
		fake->pans.push_back((int)v->yoffset);
		return 0;
	}
	case FBIO_WAITFORVSYNC:
		fake->vsyncs++;
		return 0;
	default:
		errno = ENOTTY;
		return -1;
	}
}

// Most evdev requests hold the size of the caller's buffer in the request number, so they cannot
// be matched as whole constants. The request is taken apart into type, number and size, and the
// number alone decides what is meant.
int input_ioctl(FakeInput *in, unsigned long request, void *arg)
{
	if (request == EVIOCGRAB) {
		// EVIOCGRAB passes its flag as the argument's value: anything but null grabs, null lets
		// go.
		in->grabbed = arg != nullptr;
		return 0;
	}
	if (_IOC_TYPE(request) != 'E') {
		errno = ENOTTY;
		return -1;
	}
	unsigned nr = _IOC_NR(request);
	size_t size = _IOC_SIZE(request);
	// Number 0x20 asks for the event types; 0x20 plus a type asks for the codes of that type, so
	// EV_ABS, which is 3, arrives as 0x23. From 0x40 on the number names an axis whose range is
	// wanted.
	if (nr == 0x20) {
		fill_bits(in->types, arg, size);
		return 0;
	}
	if (nr > 0x20 && nr < 0x40) {
		// Indexing the map creates an empty set for a type the device never declared, so such a
		// request succeeds with an all-zero mask.
		fill_bits(in->codes[(int)nr - 0x20], arg, size);
		return 0;
	}
	if (nr >= 0x40 && nr < 0x40 + ABS_CNT) {
		auto a = in->abs.find((int)nr - 0x40);
		if (a == in->abs.end()) {
			errno = EINVAL;
			return -1;
		}
		memcpy(arg, &a->second, sizeof(input_absinfo));
		return 0;
	}
	// The buffer length is not part of the number, so the macro with length 0 matches a request
	// for a name of any length. The same holds for the properties below.
	if (nr == _IOC_NR(EVIOCGNAME(0))) {
		snprintf((char *)arg, size, "%s", in->name.c_str());
		return (int)in->name.size();
	}
	if (nr == _IOC_NR(EVIOCGPROP(0))) {
		fill_bits(in->props, arg, size);
		return 0;
	}
	errno = ENOTTY;
	return -1;
}

int fake_ioctl(int fd, unsigned long request, void *arg)
{
	std::lock_guard<std::mutex> g(fake->m);
	// The test for a valid number matters because a closed device is recorded as -1: without it, a
	// request on descriptor -1 would be answered by a terminal that is not open.
	if (fd == fake->tty_fd && fd >= 0) {
		return tty_ioctl(request, arg);
	}
	if (fd == fake->fb_fd && fd >= 0) {
		return fb_ioctl(request, arg);
	}
	if (FakeInput *in = input_of(fd)) {
		return input_ioctl(in, request, arg);
	}
	errno = ENOTTY;
	return -1;
}

// Hands out the vector's own storage, so a test sees each byte the driver writes. The vector must
// not be resized while a server still draws into it, since fake_screen may then move the memory.
// Failure is reported as nullptr, not as MAP_FAILED.
void *fake_mmap(size_t size, int fd)
{
	std::lock_guard<std::mutex> g(fake->m);
	if (fd != fake->fb_fd || size > fake->mem.size()) {
		return nullptr;
	}
	return fake->mem.data();
}

int fake_munmap(void *, size_t)
{
	return 0;
}

ssize_t fake_write(int fd, const void *buf, size_t size)
{
	std::lock_guard<std::mutex> g(fake->m);
	if (fd == fake->tty_fd && fd >= 0) {
		fake->tty_text.append((const char *)buf, size);
		// The sequence that shows the cursor is announced only when it arrives alone in one write;
		// the death tests wait for that line.
		if (std::string((const char *)buf, size) == "\033[?25h") {
			say("cursor shown\n");
		}
		return (ssize_t)size;
	}
	return write(fd, buf, size);
}

int fake_watch(const char *)
{
	std::lock_guard<std::mutex> g(fake->m);
	return fake->watch_r;
}

// Reading and polling are the system's own, since the fake inputs are real pipes. Only the calls
// that need a device behind them are replaced.
const s_video_fbdev_sys_t fake_sys = {
    .open = fake_open,
    .close = fake_close,
    .ioctl = fake_ioctl,
    .mmap = fake_mmap,
    .munmap = fake_munmap,
    .read = read,
    .write = fake_write,
    .poll = [](struct pollfd *fds, int n, int timeout) { return poll(fds, (nfds_t)n, timeout); },
    .watch = fake_watch,
};

// A framebuffer of the given shape; its memory holds pages of it.
void fake_screen(int w, int h, int bpp, s_video_fbdev_field_t r, s_video_fbdev_field_t g,
		 s_video_fbdev_field_t b, int pages = 1)
{
	// Clearing the record also puts yoffset back to 0, so a screen set up after another one starts
	// with its first page shown.
	fake->var = {};
	fake->var.xres = fake->var.xres_virtual = (uint32_t)w;
	fake->var.yres = (uint32_t)h;
	fake->var.yres_virtual = (uint32_t)(h * pages);
	fake->var.bits_per_pixel = (uint32_t)bpp;
	fake->var.red = {(uint32_t)r.offset, (uint32_t)r.length, 0};
	fake->var.green = {(uint32_t)g.offset, (uint32_t)g.length, 0};
	fake->var.blue = {(uint32_t)b.offset, (uint32_t)b.length, 0};
	fake->fix = {};
	fake->fix.type = FB_TYPE_PACKED_PIXELS;
	fake->fix.visual = FB_VISUAL_TRUECOLOR;
	// Lines follow each other without padding: 640 pixels of 32 bits make 2560 bytes. expected()
	// builds its picture with the same spacing, so the two can be compared byte for byte.
	fake->fix.line_length = (uint32_t)(w * bpp / 8);
	fake->fix.smem_len = fake->fix.line_length * (uint32_t)(h * pages);
	// The filler is not black, so a border the driver forgot to clear or a pixel it never drew
	// shows up as a difference.
	fake->mem.assign(fake->fix.smem_len, 0xA5);
}

// Every test gets fresh fakes in a folder of its own.
class FbdevTest : public ::testing::Test
{
      protected:
	// The fakes come first, because the table's functions use them as soon as the table is in
	// place. The driver's options are process-wide, so rotation, scale and calibration are put
	// back to their defaults here for tests that follow one which changed them.
	void SetUp() override
	{
		fake = new Fake;
		std::string name = "/tmp/quilm-fbdev-" + owner() + "-XXXXXX";
		// mkdtemp writes the final name into its argument, so it needs a writable copy with its
		// own terminating zero.
		std::vector<char> tmpl(name.begin(), name.end());
		tmpl.push_back('\0');
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		dir = tmpl.data();
		fake->fb_path = dir + "/fb0";
		fake->tty_path = dir + "/tty";
		int fds[2];
		// Without O_NONBLOCK a read on an empty pipe would wait for ever instead of reporting that
		// nothing is there.
		ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
		fake->watch_r = fds[0];
		fake->watch_w = fds[1];
		s_video_fbdev_sys_set(&fake_sys);
		s_video_fbdev_device_set(fake->fb_path.c_str());
		s_video_fbdev_input_dir_set(dir.c_str());
		s_video_fbdev_tty_set(fake->tty_path.c_str());
		s_video_fbdev_rotate_set(0);
		s_video_fbdev_scale_set(0);
		s_video_fbdev_calibration_set(nullptr);
	}

	// Puts the system's own table back before the fakes are deleted. A derived class must stop its
	// server or free its input state before it calls this, because those still use the fakes.
	void TearDown() override
	{
		s_video_fbdev_sys_set(nullptr);
		s_video_fbdev_device_set(nullptr);
		s_video_fbdev_input_dir_set(nullptr);
		s_video_fbdev_tty_set(nullptr);
		s_video_fbdev_calibration_set(nullptr);
		for (auto &[path, in] : fake->inputs) {
			// Devices the driver has closed hold -1 here, and so do write ends a test closed to
			// unplug a device. Closing a number twice could hit an unrelated file that has since
			// been given it.
			if (in->r >= 0) {
				close(in->r);
			}
			if (in->w >= 0) {
				close(in->w);
			}
			unlink(path.c_str());
			delete in;
		}
		close(fake->watch_r);
		close(fake->watch_w);
		// The calibration file exists in a few tests only, so a failure is ignored. It has to go
		// before rmdir, which removes nothing but an empty folder.
		unlink((dir + "/calibration").c_str());
		rmdir(dir.c_str());
		delete fake;
		fake = nullptr;
		// And those of this test's death-test children.
		std::error_code ec;
		// The dash at the end keeps process 12 from matching the folders of process 123.
		const std::string mine = "quilm-fbdev-" + owner() + "-";
		for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end;
		     it.increment(ec)) {
			if (it->path().filename().string().rfind(mine, 0) == 0) {
				std::filesystem::remove_all(it->path(), ec);
				ec.clear();
			}
		}
	}

	// A death test runs the test again in a child that ends without
	// TearDown: its folder carries the test process's number, so that the
	// test process removes it.
	static const std::string &owner()
	{
		// Worked out once per process. The first process finds the variable unset and stores its
		// own number there; a death-test child inherits the environment and so takes its parent's
		// number instead of its own.
		static const std::string who = [] {
			const char *from = getenv("QUILM_FBDEV_TEST_OWNER");
			if (from != nullptr) {
				return std::string(from);
			}
			std::string me = std::to_string(getpid());
			setenv("QUILM_FBDEV_TEST_OWNER", me.c_str(), 1);
			return me;
		}();
		return who;
	}

	// A fake input device named eventN in the folder.
	FakeInput *device(const char *name, std::set<int> types, std::map<int, std::set<int>> codes)
	{
		// Owned by the test's Fake: TearDown deletes it by way of the inputs map, so callers keep
		// the pointer without freeing it.
		FakeInput *in = new FakeInput;
		in->path = dir + "/" + name;
		in->types = std::move(types);
		in->codes = std::move(codes);
		int fds[2];
		EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
		in->r = fds[0];
		in->w = fds[1];
		// An empty file by that name, so that a scan of the folder finds an entry. Its contents do
		// not matter, since opening the path yields the pipe.
		int f = open(in->path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
		close(f);
		std::lock_guard<std::mutex> g(fake->m);
		fake->inputs[in->path] = in;
		return in;
	}

	FakeInput *mouse(const char *name = "event0")
	{
		return device(
		    name, {EV_SYN, EV_KEY, EV_REL},
		    {{EV_KEY, {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}}, {EV_REL, {REL_X, REL_Y}}});
	}

	FakeInput *keyboard(const char *name = "event1")
	{
		std::set<int> keys;
		// The range takes in the letters as well as the arrows and enter, which makes this a full
		// keyboard and not the small set of direction keys that is classed as a pad.
		for (int k = KEY_ESC; k <= KEY_COMPOSE; k++) {
			keys.insert(k);
		}
		return device(name, {EV_SYN, EV_KEY}, {{EV_KEY, keys}});
	}

	FakeInput *touchscreen(const char *name, int xmax, int ymax)
	{
		FakeInput *in = device(name, {EV_SYN, EV_KEY, EV_ABS},
				       {{EV_KEY, {BTN_TOUCH}}, {EV_ABS, {ABS_X, ABS_Y}}});
		// The fields are value, minimum, maximum, fuzz, flat and resolution, so the axis runs from
		// 0 to xmax.
		in->abs[ABS_X] = {0, 0, xmax, 0, 0, 0};
		in->abs[ABS_Y] = {0, 0, ymax, 0, 0, 0};
		in->props = {INPUT_PROP_DIRECT};
		return in;
	}

	FakeInput *pad(const char *name = "event3")
	{
		FakeInput *in = device(name, {EV_SYN, EV_KEY, EV_ABS},
				       {{EV_KEY, {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST}},
					{EV_ABS, {ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y}}});
		// A stick centred on 0 with a flat zone of 128. The hat below has just the three positions
		// -1, 0 and 1.
		in->abs[ABS_X] = {0, -32768, 32767, 16, 128, 0};
		in->abs[ABS_Y] = {0, -32768, 32767, 16, 128, 0};
		in->abs[ABS_HAT0X] = {0, -1, 1, 0, 0, 0};
		in->abs[ABS_HAT0Y] = {0, -1, 1, 0, 0, 0};
		return in;
	}

	// Sends the events in one write and ends them with a SYN_REPORT, which closes an evdev frame.
	// With report false the frame stays open.
	static void send(FakeInput *in, std::vector<input_event> evs, bool report = true)
	{
		if (report) {
			evs.push_back({{0, 0}, EV_SYN, SYN_REPORT, 0});
		}
		ssize_t size = (ssize_t)(evs.size() * sizeof(input_event));
		ASSERT_EQ(write(in->w, evs.data(), (size_t)size), size);
	}

	// A new entry of the input folder, as inotify reports it.
	static void announce_entry(const char *name)
	{
		// One inotify record: the header followed by a name field of 16 bytes. len counts the
		// whole field with its padding zeros, not the length of the name, because a reader uses it
		// to step to the next record.
		std::vector<char> rec(sizeof(inotify_event) + 16, 0);
		inotify_event *ev = (inotify_event *)rec.data();
		ev->mask = IN_CREATE;
		ev->len = 16;
		snprintf(ev->name, 16, "%s", name);
		ASSERT_EQ(write(fake->watch_w, rec.data(), rec.size()), (ssize_t)rec.size());
	}

	std::string dir;
};

input_event ev(int type, int code, int value)
{
	return {{0, 0}, (uint16_t)type, (uint16_t)code, value};
}

// ---------------------------------------------------------------------------
// Input without the server: the driver's input state, pumped by hand

class FbdevInputTest : public FbdevTest
{
      protected:
	// Builds the layout for Quilm's 320 x 240 screen on a device of the given size and starts the
	// pointer at (160, 120), the point the positions in most of these tests count from. Must run
	// before next_mouse, next_key or quiet, which need the two descriptors.
	void open_input(int dev_w = 320, int dev_h = 240, int rotate = 0,
			const s_video_fbdev_calibration_t *cal = nullptr)
	{
		ASSERT_EQ(s_video_fbdev_layout(&layout, 320, 240, dev_w, dev_h, rotate, 0), 0);
		in = s_video_fbdev_input_new(dir.c_str(), &layout, cal);
		mouse_r = s_video_fbdev_input_mouse_open(in);
		kbd_r = s_video_fbdev_input_kbd_open(in);
		ASSERT_GE(mouse_r, 0);
		ASSERT_GE(kbd_r, 0);
		s_video_fbdev_input_position(in, 160, 120);
	}

	// The input state holds descriptors of the fake devices, so it is released before the base
	// class deletes them.
	void TearDown() override
	{
		s_video_fbdev_input_free(in);
		FbdevTest::TearDown();
	}

	static bool readable(int fd)
	{
		struct pollfd p = {fd, POLLIN, 0};
		return poll(&p, 1, 0) == 1;
	}

	// The next pointer reading, pumping input for at most 10 s.
	bool next_mouse(s_video_mouse_t *m)
	{
		for (int i = 0; i < 1000; i++) {
			// Readings already waiting are taken before more input is pumped. One pump may produce
			// several, and they then come out one per call in their order.
			if (mouse_r >= 0 && readable(mouse_r)) {
				return s_video_fbdev_input_mouse_read(in, m) == 0;
			}
			s_video_fbdev_input_pump(in, 10);
		}
		return false;
	}

	bool next_key(s_video_common_key_msg_t *k)
	{
		for (int i = 0; i < 1000; i++) {
			if (kbd_r >= 0 && readable(kbd_r)) {
				return s_video_fbdev_input_kbd_read(in, k) == 0;
			}
			s_video_fbdev_input_pump(in, 10);
		}
		return false;
	}

	// Handles everything waiting now; true when no reading came of it.
	bool quiet()
	{
		// A pump with no waiting time handles what has arrived by now. The check covers both the
		// pointer and the keys, so an event that came out on the wrong side is noticed too.
		s_video_fbdev_input_pump(in, 0);
		return !readable(mouse_r) && !readable(kbd_r);
	}

	s_video_fbdev_layout_t layout = {};
	s_video_fbdev_input_t *in = nullptr;
	int mouse_r = -1;
	int kbd_r = -1;
};

TEST_F(FbdevInputTest, ClassesDevicesByWhatTheyReport)
{
	open_input();
	const struct {
		const char *what;
		std::set<int> types;
		std::map<int, std::set<int>> codes;
		bool direct;
		int classes;
	} cases[] = {
	    {"mouse",
	     {EV_KEY, EV_REL},
	     {{EV_KEY, {BTN_LEFT, BTN_RIGHT}}, {EV_REL, {REL_X, REL_Y, REL_WHEEL}}},
	     false,
	     FBDEV_CLASS_RELATIVE},
	    {"keyboard",
	     {EV_KEY},
	     {{EV_KEY, {KEY_Q, KEY_A, KEY_Z, KEY_ENTER}}},
	     false,
	     FBDEV_CLASS_KEYBOARD},
	    {"touchscreen",
	     {EV_KEY, EV_ABS},
	     {{EV_KEY, {BTN_TOUCH}}, {EV_ABS, {ABS_X, ABS_Y}}},
	     true,
	     FBDEV_CLASS_ABSOLUTE},
	    {"multi-touch only",
	     {EV_KEY, EV_ABS},
	     {{EV_KEY, {BTN_TOUCH}}, {EV_ABS, {ABS_MT_POSITION_X, ABS_MT_POSITION_Y}}},
	     true,
	     FBDEV_CLASS_ABSOLUTE},
	    {"tablet of a virtual machine",
	     {EV_KEY, EV_ABS},
	     {{EV_KEY, {BTN_LEFT}}, {EV_ABS, {ABS_X, ABS_Y}}},
	     false,
	     FBDEV_CLASS_ABSOLUTE},
	    {"game pad",
	     {EV_KEY, EV_ABS},
	     {{EV_KEY, {BTN_SOUTH, BTN_EAST}}, {EV_ABS, {ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y}}},
	     false,
	     FBDEV_CLASS_PAD},
	    {"joystick",
	     {EV_KEY, EV_ABS},
	     {{EV_KEY, {BTN_TRIGGER, BTN_THUMB}}, {EV_ABS, {ABS_X, ABS_Y}}},
	     false,
	     FBDEV_CLASS_PAD},
	    {"handheld d-pad keys",
	     {EV_KEY},
	     {{EV_KEY, {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_ENTER}}},
	     false,
	     FBDEV_CLASS_PAD},
	    {"keyboard with a pointing stick",
	     {EV_KEY, EV_REL},
	     {{EV_KEY, {KEY_Q, KEY_A, KEY_Z, BTN_LEFT}}, {EV_REL, {REL_X, REL_Y}}},
	     false,
	     FBDEV_CLASS_RELATIVE | FBDEV_CLASS_KEYBOARD},
	    {"power button", {EV_KEY}, {{EV_KEY, {KEY_POWER}}}, false, 0},
	    {"accelerometer", {EV_ABS}, {{EV_ABS, {ABS_X, ABS_Y, ABS_Z}}}, false, 0},
	};
	int n = 0;
	for (const auto &c : cases) {
		std::string name = "event" + std::to_string(10 + n++);
		FakeInput *d = device(name.c_str(), c.types, c.codes);
		// All devices get ranges for these axes, including those that do not declare them, so the
		// class can depend only on the capability masks and the direct property.
		for (int a : {ABS_X, ABS_Y, ABS_Z, ABS_HAT0X, ABS_HAT0Y, ABS_MT_POSITION_X,
			      ABS_MT_POSITION_Y}) {
			d->abs[a] = {0, 0, 1000, 0, 0, 0};
		}
		if (c.direct) {
			d->props = {INPUT_PROP_DIRECT};
		}
		StdoutCapture out;
		EXPECT_EQ(s_video_fbdev_input_add(in, d->path.c_str()), c.classes) << c.what;
		out.finish();
		// Devices in use are grabbed; the rest are closed again.
		std::lock_guard<std::mutex> g(fake->m);
		EXPECT_EQ(d->grabbed, c.classes != 0) << c.what;
		// r turns -1 only in fake_close, so this shows that the driver opened an unusable device,
		// looked at it and closed it again.
		EXPECT_EQ(d->r < 0, c.classes == 0) << c.what;
	}
}

TEST_F(FbdevInputTest, MouseMovesThePointerWithinItsRangeAndPressesButtons)
{
	open_input();
	FakeInput *m = mouse();
	StdoutCapture out;
	ASSERT_EQ(s_video_fbdev_input_add(in, m->path.c_str()), FBDEV_CLASS_RELATIVE);
	out.finish();
	const struct {
		std::vector<input_event> evs;
		s_video_mouse_t want;
	} steps[] = {
	    {{ev(EV_REL, REL_X, 5), ev(EV_REL, REL_Y, -3)}, {165, 117, 0}},
	    {{ev(EV_REL, REL_X, 1), ev(EV_REL, REL_X, 1)}, {167, 117, 0}},
	    {{ev(EV_KEY, BTN_LEFT, 1)}, {167, 117, 4}},
	    {{ev(EV_KEY, BTN_RIGHT, 1)}, {167, 117, 5}},
	    {{ev(EV_KEY, BTN_LEFT, 0), ev(EV_KEY, BTN_RIGHT, 0), ev(EV_KEY, BTN_MIDDLE, 1)},
	     {167, 117, 2}},
	    {{ev(EV_KEY, BTN_MIDDLE, 0), ev(EV_REL, REL_X, 5000), ev(EV_REL, REL_Y, -5000)},
	     {319, 0, 0}},
	};
	// The steps build on each other. From (160, 120) the first gives (165, 117) and the second,
	// with two movements in one frame, (167, 117). Left is 4, right 1 and middle 2, so left and
	// right together make 5. The last step runs far past the edge and stops at (319, 0).
	for (const auto &s : steps) {
		send(m, s.evs);
		s_video_mouse_t got = {};
		ASSERT_TRUE(next_mouse(&got));
		EXPECT_EQ(got.x, s.want.x);
		EXPECT_EQ(got.y, s.want.y);
		EXPECT_EQ(got.buttons, s.want.buttons);
	}
	// A frame that changes nothing sends nothing.
	send(m, {ev(EV_REL, REL_X, 3), ev(EV_REL, REL_X, -3)});
	// The two movements cancel out within one frame, so the position is the same as before it.
	EXPECT_TRUE(quiet());

	s_video_fbdev_input_x_range(in, 10, 100);
	s_video_fbdev_input_y_range(in, 20, 30);
	send(m, {ev(EV_REL, REL_X, -1000), ev(EV_REL, REL_Y, 1000)});
	s_video_mouse_t got = {};
	ASSERT_TRUE(next_mouse(&got));
	// From (319, 0), 1000 to the left and 1000 down would leave the narrowed range; the pointer
	// stops at its limits, 10 in x and 30 in y.
	EXPECT_EQ(got.x, 10);
	EXPECT_EQ(got.y, 30);
}

TEST_F(FbdevInputTest, KeyCodesGoThroughTheKeyTable)
{
	open_input();
	FakeInput *k = keyboard();
	StdoutCapture out;
	ASSERT_EQ(s_video_fbdev_input_add(in, k->path.c_str()), FBDEV_CLASS_KEYBOARD);
	out.finish();
	// The codes the server's own combinations and modifiers depend on.
	const struct {
		int evdev;
		int keycode;
	} keys[] = {
	    {KEY_BACKSPACE, 0x0D},  {KEY_LEFTCTRL, 0x1C},  {KEY_LEFTSHIFT, 0x29},
	    {KEY_RIGHTSHIFT, 0x35}, {KEY_LEFTALT, 0x37},   {KEY_CAPSLOCK, 0x39},
	    {KEY_F1, 0x3A},	    {KEY_F4, 0x3D},	   {KEY_F10, 0x43},
	    {KEY_NUMLOCK, 0x44},    {KEY_RIGHTCTRL, 0x58}, {KEY_RIGHTALT, 0x5B},
	    {KEY_F11, 0x55},	    {KEY_F12, 0x56},	   {KEY_A, 0x1D},
	    {KEY_ESC, 0x00},
	};
	// Each key is pressed and then released before the next one, so the modifiers in the list do
	// not act on the keys after them. The scancode is the evdev code unchanged; only the keycode
	// comes from the table.
	for (const auto &key : keys) {
		for (int value : {1, 0}) {
			send(k, {ev(EV_KEY, key.evdev, value)});
			s_video_common_key_msg_t got = {};
			ASSERT_TRUE(next_key(&got)) << key.evdev;
			EXPECT_EQ(got.state, value ? KEY_PRESSED : KEY_RELEASED) << key.evdev;
			EXPECT_EQ(got.keycode, key.keycode) << key.evdev;
			EXPECT_EQ(got.scancode, key.evdev);
		}
	}
	// Every key the table names gives the code of that name.
	for (int code = 0; code < KEY_CNT; code++) {
		const char *name = s_video_fbdev_key_name(code);
		if (name != nullptr) {
			// Ties the driver's table to the server's: a name unknown to the server, or one listed
			// there with another code, fails here even when the short list above does not include
			// the key.
			ASSERT_NE(s_server_kbd_find(name), nullptr) << name;
			EXPECT_EQ(s_video_fbdev_key(code), s_server_kbd_find(name)->keycode)
			    << name;
		}
	}

	// A held letter repeats; a held lock key does not toggle again; a key
	// without a table entry and a release without a press send nothing.
	send(k, {ev(EV_KEY, KEY_A, 1)});
	s_video_common_key_msg_t got = {};
	ASSERT_TRUE(next_key(&got));
	send(k, {ev(EV_KEY, KEY_A, 2)});
	ASSERT_TRUE(next_key(&got));
	EXPECT_EQ(got.state, KEY_PRESSED);
	EXPECT_EQ(got.keycode, 0x1D);
	// The first press of the lock key is read and set aside, so that the check after the next
	// frame covers only what must send nothing.
	send(k, {ev(EV_KEY, KEY_CAPSLOCK, 1)});
	ASSERT_TRUE(next_key(&got));
	send(k, {ev(EV_KEY, KEY_CAPSLOCK, 2), ev(EV_KEY, KEY_POWER, 1), ev(EV_KEY, KEY_B, 0)});
	EXPECT_TRUE(quiet());
}

TEST_F(FbdevInputTest, TouchscreenFollowsRotationAndCalibration)
{
	// A 240 x 320 portrait panel showing the screen turned clockwise. The
	// panel's x readings fall from 3900 at the left edge by 10 a column,
	// its y readings rise from 200 at the top by 10 a row.
	std::string cal_path = dir + "/calibration";
	FILE *f = fopen(cal_path.c_str(), "w");
	ASSERT_NE(f, nullptr);
	// The right and bottom readings follow from the steps: 3900 - 239 * 10 = 1510 for the last of
	// 240 columns, and 200 + 319 * 10 = 3390 for the last of 320 rows. A comment line and numbers
	// spread over two lines are part of what the reader must accept.
	fprintf(f, "# left right top bottom\n3900 1510\n200 3390\n");
	fclose(f);
	s_video_fbdev_calibration_t cal;
	ASSERT_EQ(s_video_fbdev_calibration_read(cal_path.c_str(), &cal), 0);
	EXPECT_EQ(cal.x_left, 3900);
	EXPECT_EQ(cal.y_bottom, 3390);
	EXPECT_EQ(cal.swap, 0);
	open_input(240, 320, 90, &cal);
	FakeInput *t = touchscreen("event2", 4095, 4095);
	StdoutCapture out;
	ASSERT_EQ(s_video_fbdev_input_add(in, t->path.c_str()), FBDEV_CLASS_ABSOLUTE);
	out.finish();

	// Panel pixel (40, 100): turned clockwise, panel rows are screen columns
	// and panel columns count screen rows from the bottom: (100, 239 - 40).
	send(t, {ev(EV_ABS, ABS_X, 3500), ev(EV_ABS, ABS_Y, 1200), ev(EV_KEY, BTN_TOUCH, 1)});
	s_video_mouse_t got = {};
	ASSERT_TRUE(next_mouse(&got));
	// (3900 - 3500) / 10 is panel column 40 and (1200 - 200) / 10 is panel row 100. Turned by 90
	// degrees the row becomes x = 100 and the column y = 239 - 40 = 199.
	EXPECT_EQ(got.x, 100);
	EXPECT_EQ(got.y, 199);
	EXPECT_EQ(got.buttons, 4);
	// Sliding along the panel's top row moves down the screen's left column.
	send(t, {ev(EV_ABS, ABS_X, 3900), ev(EV_ABS, ABS_Y, 200)});
	ASSERT_TRUE(next_mouse(&got));
	EXPECT_EQ(got.x, 0);
	EXPECT_EQ(got.y, 239);
	EXPECT_EQ(got.buttons, 4);
	// The release carries no position, so the last one, (0, 239), has to be reported with it.
	send(t, {ev(EV_KEY, BTN_TOUCH, 0)});
	ASSERT_TRUE(next_mouse(&got));
	EXPECT_EQ(got.x, 0);
	EXPECT_EQ(got.y, 239);
	EXPECT_EQ(got.buttons, 0);
	// Readings beyond the calibrated edges stay on the screen.
	send(t, {ev(EV_ABS, ABS_X, 0), ev(EV_ABS, ABS_Y, 4095), ev(EV_KEY, BTN_TOUCH, 1)});
	ASSERT_TRUE(next_mouse(&got));
	// A raw x of 0 lies beyond 1510 and counts as panel column 239, which is screen row 0. A raw y
	// of 4095 lies beyond 3390 and counts as panel row 319, which is screen column 319.
	EXPECT_EQ(got.x, 319);
	EXPECT_EQ(got.y, 0);
}

TEST_F(FbdevInputTest, TouchscreenCalibrationFiles)
{
	const struct {
		const char *text;
		bool ok;
		s_video_fbdev_calibration_t cal;
	} cases[] = {
	    {"100 3900 250 3800\n", true, {100, 3900, 250, 3800, 0}},
	    {"# from the corners\n4000 50 60 3950 swap\n", true, {4000, 50, 60, 3950, 1}},
	    {"100 3900 250\n", false, {}},
	    {"100 100 250 3800\n", false, {}},
	    {"100 3900 250 3800 sideways\n", false, {}},
	    {"swap 100 3900 250 3800\n", false, {}},
	};
	std::string path = dir + "/calibration";
	// A file holds left, right, top and bottom, then optionally the word swap. Refused are a
	// missing number, a left edge equal to the right one, which leaves no span to scale by, an
	// unknown last word, and swap in front of the numbers.
	for (const auto &c : cases) {
		FILE *f = fopen(path.c_str(), "w");
		ASSERT_NE(f, nullptr);
		fputs(c.text, f);
		fclose(f);
		s_video_fbdev_calibration_t cal = {};
		StdoutCapture out;
		int rc = s_video_fbdev_calibration_read(path.c_str(), &cal);
		std::string log = out.finish();
		EXPECT_EQ(rc, c.ok ? 0 : -1) << c.text;
		if (c.ok) {
			EXPECT_EQ(memcmp(&cal, &c.cal, sizeof(cal)), 0) << c.text;
		} else {
			EXPECT_NE(log.find("Touch calibration"), std::string::npos) << log;
		}
	}
	StdoutCapture out;
	s_video_fbdev_calibration_t cal;
	// A file that cannot be opened has a message of its own, different from the one for unusable
	// contents.
	EXPECT_EQ(s_video_fbdev_calibration_read((dir + "/none").c_str(), &cal), -1);
	EXPECT_NE(out.finish().find("Cannot read the touch calibration"), std::string::npos);
}

TEST_F(FbdevInputTest, SwappedTouchscreenWithoutRotation)
{
	// A panel wired with its axes exchanged, on a 640 x 480 display at zoom 2.
	s_video_fbdev_calibration_t cal = {0, 639, 0, 479, 1};
	open_input(640, 480, 0, &cal);
	FakeInput *t = touchscreen("event2", 1000, 1000);
	StdoutCapture out;
	ASSERT_EQ(s_video_fbdev_input_add(in, t->path.c_str()), FBDEV_CLASS_ABSOLUTE);
	out.finish();
	// raw x is the display's y and the other way round
	send(t, {ev(EV_ABS, ABS_X, 100), ev(EV_ABS, ABS_Y, 200), ev(EV_KEY, BTN_TOUCH, 1)});
	s_video_mouse_t got = {};
	ASSERT_TRUE(next_mouse(&got));
	// The calibration maps readings to display pixels one to one, so raw y 200 is display x and
	// raw x 100 is display y. At zoom 2, (200, 100) becomes screen pixel (100, 50). The device's
	// own range of 0 to 1000 plays no part once there is a calibration.
	EXPECT_EQ(got.x, 100);
	EXPECT_EQ(got.y, 50);
	EXPECT_EQ(got.buttons, 4);
}

TEST_F(FbdevInputTest, PadDrivesTheJoystickStepAndPressesButtons)
{
	open_input();
	FakeInput *p = pad();
	StdoutCapture out;
	ASSERT_EQ(s_video_fbdev_input_add(in, p->path.c_str()), FBDEV_CLASS_PAD);
	out.finish();
	s_video_fbdev_input_position(in, 7, 120);

	// Held left: 2 pixels a turn until the edge, then nothing more.
	send(p, {ev(EV_ABS, ABS_HAT0X, -1)});
	// From 7 in steps of 2: 5, 3 and 1, and then 0, where the step that would lead to -1 is cut
	// off at the edge.
	for (int x : {5, 3, 1, 0}) {
		s_video_mouse_t got = {};
		ASSERT_TRUE(next_mouse(&got));
		EXPECT_EQ(got.x, x);
		EXPECT_EQ(got.y, 120);
		EXPECT_EQ(got.buttons, 0);
	}
	for (int i = 0; i < 5; i++) {
		s_video_fbdev_input_pump(in, 40); // more than a turn each
	}
	// The direction is still held here, but at the edge the position no longer changes, and an
	// unchanged reading is not sent.
	EXPECT_TRUE(quiet());
	send(p, {ev(EV_ABS, ABS_HAT0X, 0)});
	EXPECT_TRUE(quiet());

	// The stick beyond its dead zone moves; inside it, not.
	send(p, {ev(EV_ABS, ABS_Y, 30000)});
	s_video_mouse_t got = {};
	ASSERT_TRUE(next_mouse(&got));
	EXPECT_EQ(got.x, 0);
	EXPECT_EQ(got.y, 122);
	ASSERT_TRUE(next_mouse(&got));
	EXPECT_EQ(got.y, 124);
	// 3000 is well above the flat value of 128 that the device reports, and still must not move
	// the pointer, so the dead zone in force is wider than the device's own.
	send(p, {ev(EV_ABS, ABS_Y, 3000)});
	for (int i = 0; i < 3; i++) {
		s_video_fbdev_input_pump(in, 40);
	}
	EXPECT_TRUE(quiet());

	// Pressed and released between two turns: still one step.
	send(p, {ev(EV_ABS, ABS_HAT0X, 1), ev(EV_SYN, SYN_REPORT, 0), ev(EV_ABS, ABS_HAT0X, 0)});
	ASSERT_TRUE(next_mouse(&got));
	// The press and the release are two frames sent in a single write, so both are waiting before
	// the next turn. The pointer goes from 0 to 2 and then stays there.
	EXPECT_EQ(got.x, 2);
	EXPECT_EQ(got.y, 124);
	for (int i = 0; i < 3; i++) {
		s_video_fbdev_input_pump(in, 40);
	}
	EXPECT_TRUE(quiet());

	// A is the first pointer button (4), B the second (1).
	const struct {
		int code, value, buttons;
	} presses[] = {{BTN_SOUTH, 1, 4}, {BTN_EAST, 1, 5}, {BTN_SOUTH, 0, 1}, {BTN_EAST, 0, 0}};
	// Buttons add up as bits: A gives 4, B on top of it 5, letting A go leaves 1. x stays at 2
	// throughout, so pressing a button is not taken for a movement.
	for (const auto &b : presses) {
		send(p, {ev(EV_KEY, b.code, b.value)});
		ASSERT_TRUE(next_mouse(&got));
		EXPECT_EQ(got.buttons, b.buttons);
		EXPECT_EQ(got.x, 2);
	}
	// Buttons without a meaning here press nothing.
	send(p, {ev(EV_KEY, BTN_NORTH, 1)});
	EXPECT_TRUE(quiet());
}

TEST_F(FbdevInputTest, DevicesComeAndGo)
{
	open_input();
	EXPECT_EQ(s_video_fbdev_input_scan(in), 0);
	StdoutCapture out;
	FakeInput *m = mouse("event5");
	announce_entry("mouse0"); // not an event device
	announce_entry("event5");
	// A class of 0 counts devices of all classes. The loop waits at most about 10 seconds for the
	// announced device to be taken in.
	for (int i = 0; i < 1000 && s_video_fbdev_input_count(in, 0) == 0; i++) {
		s_video_fbdev_input_pump(in, 10);
	}
	ASSERT_EQ(s_video_fbdev_input_count(in, FBDEV_CLASS_RELATIVE), 1);
	send(m, {ev(EV_KEY, BTN_LEFT, 1)});
	s_video_mouse_t got = {};
	ASSERT_TRUE(next_mouse(&got));
	EXPECT_EQ(got.buttons, 4);
	// Unplugged with the button held: the button is let go.
	close(m->w);
	// Marks the end as closed, so that TearDown does not close the number again.
	m->w = -1;
	ASSERT_TRUE(next_mouse(&got));
	EXPECT_EQ(got.buttons, 0);
	EXPECT_EQ(s_video_fbdev_input_count(in, 0), 0);
	EXPECT_NE(out.finish().find("Input device " + m->path + " removed"), std::string::npos);

	// Devices present at the start are found by the scan.
	keyboard("event6");
	// The file of event5 is still in the folder, but its pipe is closed and fake_open refuses it,
	// so the scan finds the keyboard alone.
	EXPECT_EQ(s_video_fbdev_input_scan(in), 1);
	EXPECT_EQ(s_video_fbdev_input_count(in, FBDEV_CLASS_KEYBOARD), 1);
}

TEST_F(FbdevInputTest, ADeviceThatCannotBeOpenedNamesTheLikelyCause)
{
	open_input();
	FakeInput *m = mouse("event4");
	// A permission error is the usual result of not belonging to the group that owns the event
	// nodes, which is why the message has to mention it.
	fake->open_errors[m->path] = EACCES;
	StdoutCapture out;
	EXPECT_EQ(s_video_fbdev_input_add(in, m->path.c_str()), -1);
	std::string log = out.finish();
	EXPECT_NE(log.find("Cannot open input device " + m->path), std::string::npos) << log;
	EXPECT_NE(log.find("input group"), std::string::npos) << log;
}

// Real evdev devices made through uinput, read with the system's own calls.
TEST_F(FbdevInputTest, VirtualMouseAndKeyboardThroughUinput)
{
	if (access("/dev/uinput", R_OK | W_OK) != 0) {
		GTEST_SKIP() << "/dev/uinput is missing or not writable here (" << strerror(errno)
			     << "): the real evdev path is not driven";
	}
	// Puts the system's own calls in place of the fakes for the rest of this test, since the nodes
	// made here are real. SetUp installs the fakes again for the next test.
	s_video_fbdev_sys_set(nullptr);
	struct made {
		libevdev *dev = nullptr;
		libevdev_uinput *ui = nullptr;
	} mouse_dev, kbd_dev;
	mouse_dev.dev = libevdev_new();
	libevdev_set_name(mouse_dev.dev, "quilm test mouse");
	libevdev_enable_event_code(mouse_dev.dev, EV_REL, REL_X, nullptr);
	libevdev_enable_event_code(mouse_dev.dev, EV_REL, REL_Y, nullptr);
	libevdev_enable_event_code(mouse_dev.dev, EV_KEY, BTN_LEFT, nullptr);
	libevdev_enable_event_code(mouse_dev.dev, EV_KEY, BTN_RIGHT, nullptr);
	kbd_dev.dev = libevdev_new();
	libevdev_set_name(kbd_dev.dev, "quilm test keyboard");
	for (int k = KEY_ESC; k <= KEY_COMPOSE; k++) {
		libevdev_enable_event_code(kbd_dev.dev, EV_KEY, k, nullptr);
	}
	for (made *m : {&mouse_dev, &kbd_dev}) {
		// In managed mode libevdev opens /dev/uinput itself and closes it when the device is
		// destroyed, so no descriptor is kept here.
		int rc = libevdev_uinput_create_from_device(m->dev, LIBEVDEV_UINPUT_OPEN_MANAGED,
							    &m->ui);
		ASSERT_EQ(rc, 0) << strerror(-rc);
	}
	open_input();
	// The nodes appear once the kernel has registered the devices.
	const char *nodes[2] = {libevdev_uinput_get_devnode(mouse_dev.ui),
				libevdev_uinput_get_devnode(kbd_dev.ui)};
	const int classes[2] = {FBDEV_CLASS_RELATIVE, FBDEV_CLASS_KEYBOARD};
	for (int i = 0; i < 2; i++) {
		ASSERT_NE(nodes[i], nullptr);
		int got = -1;
		// Tries for about 20 seconds, because a node can exist before its access rights are set.
		// Only a failed open is tried again; any class, even 0, ends the loop and is compared
		// below.
		for (int t = 0; t < 2000 && got < 0; t++) {
			StdoutCapture out;
			got = s_video_fbdev_input_add(in, nodes[i]);
			out.finish();
			if (got < 0) {
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		}
		EXPECT_EQ(got, classes[i]) << nodes[i];
	}
	libevdev_uinput_write_event(mouse_dev.ui, EV_REL, REL_X, 7);
	libevdev_uinput_write_event(mouse_dev.ui, EV_REL, REL_Y, -4);
	libevdev_uinput_write_event(mouse_dev.ui, EV_KEY, BTN_LEFT, 1);
	libevdev_uinput_write_event(mouse_dev.ui, EV_SYN, SYN_REPORT, 0);
	s_video_mouse_t m = {};
	ASSERT_TRUE(next_mouse(&m));
	EXPECT_EQ(m.x, 167);
	EXPECT_EQ(m.y, 116);
	EXPECT_EQ(m.buttons, 4);
	libevdev_uinput_write_event(kbd_dev.ui, EV_KEY, KEY_A, 1);
	libevdev_uinput_write_event(kbd_dev.ui, EV_SYN, SYN_REPORT, 0);
	s_video_common_key_msg_t k = {};
	ASSERT_TRUE(next_key(&k));
	EXPECT_EQ(k.state, KEY_PRESSED);
	EXPECT_EQ(k.keycode, 0x1D);
	EXPECT_EQ(k.scancode, KEY_A);
	// Freed while the virtual devices still exist. The pointer is then cleared, because TearDown
	// frees it as well.
	s_video_fbdev_input_free(in);
	in = nullptr;
	for (made *d : {&mouse_dev, &kbd_dev}) {
		libevdev_uinput_destroy(d->ui);
		libevdev_free(d->dev);
	}
}

// ---------------------------------------------------------------------------
// The driver in the real server

constexpr int SW = 320;
constexpr int SH = 240;
constexpr auto kWait = std::chrono::seconds(20);

// Runs the whole server on the fake devices. A test describes the screen and its inputs first and
// then calls start(). After that the server's state is read through harness->run, which executes
// on the server thread, so nothing is drawn while it is being copied.
class FbdevServerTest : public FbdevTest
{
      protected:
	void TearDown() override
	{
		// The server must be gone before the base class deletes the fakes it draws into and reads
		// from.
		if (harness != nullptr) {
			harness->stop();
			delete harness;
		}
		FbdevTest::TearDown();
	}

	bool start()
	{
		// The harness is kept even when the server did not start, so the caller still has to stop
		// it. A test that starts more than one server deletes the old harness and clears the
		// pointer first, or it would be lost here.
		harness = new ServerHarness("fbdev");
		return harness->started();
	}

	// The screen as the server holds it, and one page of device memory.
	std::vector<uint16_t> screen()
	{
		std::vector<uint16_t> px(SW * SH);
		harness->run(
		    [&] { memcpy(px.data(), server->window->surface->screen_buf, px.size() * 2); });
		return px;
	}

	std::vector<uint8_t> page(int n)
	{
		std::vector<uint8_t> bytes;
		harness->run([&] {
			// A page is one visible screen: on the 640 x 480 device with 32 bits, 2560 * 480 =
			// 1228800 bytes, so page 1 starts at that offset.
			size_t size = (size_t)fake->fix.line_length * fake->var.yres;
			bytes.assign(fake->mem.begin() + (ptrdiff_t)(size * n),
				     fake->mem.begin() + (ptrdiff_t)(size * (n + 1)));
		});
		return bytes;
	}

	int shown_page()
	{
		std::lock_guard<std::mutex> g(fake->m);
		return (int)(fake->var.yoffset / fake->var.yres);
	}

	// Draws the pattern over the whole screen and announces it, as the
	// window manager does after drawing.
	void draw(const std::vector<uint16_t> &px, s_rect_t r = {0, 0, SW, SH})
	{
		ASSERT_TRUE(harness->run([&] {
			uint16_t *fb = (uint16_t *)server->window->surface->screen_buf;
			for (int y = r.y; y < r.y + r.h; y++) {
				// Copies the rows of the rectangle only; outside it the framebuffer keeps its
				// earlier pixels. After a small update the screen is therefore a mix of two
				// patterns, and tests compare with screen() and not with the pattern they passed
				// in.
				memcpy(fb + y * SW + r.x, px.data() + y * SW + r.x,
				       (size_t)r.w * 2);
			}
			s_server_surface_update(&r);
		}));
	}

	// Waits for a condition checked on the server thread.
	bool wait_for(const std::function<bool()> &cond)
	{
		// Each round runs the condition on the server thread and then sleeps, so the server gets
		// on with its work in between. The caller must not hold the fakes' mutex: the server needs
		// it for its device calls and would never come to the condition.
		auto end = std::chrono::steady_clock::now() + kWait;
		while (std::chrono::steady_clock::now() < end) {
			bool ok = false;
			// The server no longer takes work, so waiting out the time would change nothing.
			if (!harness->run([&] { ok = cond(); })) {
				return false;
			}
			if (ok) {
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}

	ServerHarness *harness = nullptr;
};

// What a device page must hold for a screen: black around the picture, the
// picture's blocks in the device's format.
struct Shape {
	const char *what;
	int w, h, bpp;
	s_video_fbdev_field_t r, g, b;
	// Options as given to the driver; a scale of 0 leaves the zoom to it.
	int rotate, scale;
	// What the driver has to arrive at: the size of a screen pixel's block and the device position
	// of the picture's top left corner, with black around it.
	int zoom, x0, y0;
	// Gives the device's bytes for one 5-6-5 pixel, independently of the driver's own conversion.
	std::vector<uint8_t> (*ref)(uint16_t);
};

// Two devices several tests use: Quilm's own screen, drawn directly, and a
// 32-bit one twice its size.
const Shape RGB565_320 = {
    "320x240 RGB 5-6-5",    SW, SH, 16, {11, 5}, {5, 6}, {0, 5}, 0, 0, 1, 0, 0,
    fbdev_ref_rgb565_little};
const Shape XRGB_640 = {"640x480 XRGB",	 640, 480, 32, {16, 8}, {8, 8}, {0, 8}, 0, 0, 2, 0, 0,
			fbdev_ref_xrgb32};

// The screen pixel a device pixel shows, written out per rotation (the
// picture turned clockwise); false outside the picture.
bool shows(const Shape &s, int u, int v, int *x, int *y)
{
	// A quarter turn exchanges the picture's width and height on the device.
	int pw = s.rotate % 180 ? SH : SW;
	int ph = s.rotate % 180 ? SW : SH;
	int a = u - s.x0, b = v - s.y0;
	// The negative offsets must be ruled out before the division below, which rounds towards zero:
	// at zoom 2, -1 / 2 is 0 and would pass for the first column.
	if (a < 0 || b < 0 || a >= pw * s.zoom || b >= ph * s.zoom) {
		return false;
	}
	a /= s.zoom;
	b /= s.zoom;
	switch (s.rotate) {
	case 0:
		*x = a, *y = b;
		break;
	// Device rows are screen columns, and device columns count screen rows from the bottom. On a
	// 240 x 320 panel, device pixel (40, 100) shows screen pixel (100, 199).
	case 90:
		*x = b, *y = SH - 1 - a;
		break;
	case 180:
		*x = SW - 1 - a, *y = SH - 1 - b;
		break;
	default:
		*x = SW - 1 - b, *y = a;
		break;
	}
	return true;
}

std::vector<uint8_t> expected(const Shape &s, const std::vector<uint16_t> &px)
{
	int bytes = s.bpp / 8;
	// Starts out all zero, so device pixels outside the picture are expected to be black.
	std::vector<uint8_t> out((size_t)s.w * s.h * bytes, 0);
	for (int v = 0; v < s.h; v++) {
		for (int u = 0; u < s.w; u++) {
			int x, y;
			if (shows(s, u, v, &x, &y)) {
				std::vector<uint8_t> p = s.ref(px[y * SW + x]);
				memcpy(&out[((size_t)v * s.w + u) * bytes], p.data(),
				       (size_t)bytes);
			}
		}
	}
	return out;
}

int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	if (a.size() != b.size()) {
		// Sizes that do not match give -1 and not 0, so they cannot pass for equal pictures.
		return -1;
	}
	int n = 0;
	for (size_t i = 0; i < a.size(); i++) {
		n += a[i] != b[i];
	}
	return n;
}

TEST_F(FbdevServerTest, A320x240Rgb565DeviceIsTheFramebufferItself)
{
	fake_screen(SW, SH, 16, {11, 5}, {5, 6}, {0, 5});
	StdoutCapture out;
	ASSERT_TRUE(start());
	bool mapped = false;
	harness->run([&] {
		// The drawing buffer and the back buffer both have to be the device memory, or part of the
		// drawing would go elsewhere first.
		mapped = server->window->surface->screen_buf == fake->mem.data() &&
			 server->window->surface->backbuf == fake->mem.data();
	});
	EXPECT_TRUE(mapped);
	int direct = 0, pages = 0;
	harness->run([&] {
		direct = s_video_fbdev_direct();
		pages = s_video_fbdev_pages();
	});
	EXPECT_EQ(direct, 1);
	EXPECT_EQ(pages, 1);
	// The server's own drawing went straight to the device: the theme's
	// first refresh covered every pixel the fake had filled with 0xA5.
	std::vector<uint8_t> mem = page(0);
	std::vector<uint16_t> px = screen();
	EXPECT_EQ(memcmp(mem.data(), px.data(), mem.size()), 0);
	// The server is stopped before the captured output is read, so that all it logged is included.
	harness->stop();
	EXPECT_NE(out.finish().find("drawn directly"), std::string::npos);
}

TEST_F(FbdevServerTest, ConvertedDevicesShowTheScreenPixelForPixel)
{
	const Shape cases[] = {
	    XRGB_640,
	    {"320x240 RGB 24-bit",
	     320,
	     240,
	     24,
	     {16, 8},
	     {8, 8},
	     {0, 8},
	     0,
	     0,
	     1,
	     0,
	     0,
	     fbdev_ref_rgb24},
	    {"320x240 BGR 5-6-5",
	     320,
	     240,
	     16,
	     {0, 5},
	     {5, 6},
	     {11, 5},
	     0,
	     0,
	     1,
	     0,
	     0,
	     fbdev_ref_bgr565},
	    {"800x480 XRGB, centred",
	     800,
	     480,
	     32,
	     {16, 8},
	     {8, 8},
	     {0, 8},
	     0,
	     0,
	     2,
	     80,
	     0,
	     fbdev_ref_xrgb32},
	    {"800x600 at --scale 1",
	     800,
	     600,
	     32,
	     {16, 8},
	     {8, 8},
	     {0, 8},
	     0,
	     1,
	     1,
	     240,
	     180,
	     fbdev_ref_xrgb32},
	    {"240x320 portrait, turned 90",
	     240,
	     320,
	     16,
	     {0, 5},
	     {5, 6},
	     {11, 5},
	     90,
	     0,
	     1,
	     0,
	     0,
	     fbdev_ref_bgr565},
	    {"480x640 portrait, turned 270, zoom 2",
	     480,
	     640,
	     24,
	     {16, 8},
	     {8, 8},
	     {0, 8},
	     270,
	     0,
	     2,
	     0,
	     0,
	     fbdev_ref_rgb24},
	    {"640x480 turned 180",
	     640,
	     480,
	     32,
	     {16, 8},
	     {8, 8},
	     {0, 8},
	     180,
	     0,
	     2,
	     0,
	     0,
	     fbdev_ref_xrgb32},
	    {"320x240 RGB 5-6-5 turned 180 (not mapped)",
	     320,
	     240,
	     16,
	     {11, 5},
	     {5, 6},
	     {0, 5},
	     180,
	     0,
	     1,
	     0,
	     0,
	     fbdev_ref_rgb565_little},
	};
	unsigned seed = 0;
	// The expected borders follow from the zoom. On 800 x 480, zoom 2 makes the picture 640 wide
	// and leaves (800 - 640) / 2 = 80 on each side. On 800 x 600 at scale 1 it leaves (800 - 320)
	// / 2 = 240 and (600 - 240) / 2 = 180.
	for (const Shape &c : cases) {
		SCOPED_TRACE(c.what);
		// This replaces the device memory, which is possible because the previous round's server
		// has been stopped and deleted.
		fake_screen(c.w, c.h, c.bpp, c.r, c.g, c.b);
		s_video_fbdev_rotate_set(c.rotate);
		s_video_fbdev_scale_set(c.scale);
		StdoutCapture out;
		ASSERT_TRUE(start());
		int zoom = 0, direct = 1;
		harness->run([&] {
			zoom = s_video_fbdev_zoom();
			direct = s_video_fbdev_direct();
		});
		EXPECT_EQ(zoom, c.zoom);
		EXPECT_EQ(direct, 0);
		std::vector<uint16_t> px = fbdev_ref_pattern(seed++);
		draw(px);
		EXPECT_EQ(differing(page(0), expected(c, screen())), 0);
		// A small update redraws its blocks only, from the framebuffer.
		std::vector<uint16_t> other = fbdev_ref_pattern(seed++);
		draw(other, {17, 33, 41, 5});
		EXPECT_EQ(differing(page(0), expected(c, screen())), 0);
		harness->stop();
		delete harness;
		harness = nullptr;
		out.finish();
	}
}

TEST_F(FbdevServerTest, TwoPagesFlipWithEveryUpdate)
{
	const Shape s = {
	    "640x480 XRGB, two pages", 640, 480, 32, {16, 8}, {8, 8}, {0, 8}, 0, 0, 2, 0, 0,
	    fbdev_ref_xrgb32};
	fake_screen(s.w, s.h, s.bpp, s.r, s.g, s.b, 2);
	StdoutCapture out;
	ASSERT_TRUE(start());
	int pages = 0;
	harness->run([&] { pages = s_video_fbdev_pages(); });
	ASSERT_EQ(pages, 2);

	draw(fbdev_ref_pattern(1));
	size_t pans = 0;
	const s_rect_t updates[] = {
	    {0, 0, SW, SH}, {10, 10, 20, 20}, {200, 100, 50, 3}, {0, 239, 320, 1}};
	unsigned seed = 2;
	// With two pages, an update is drawn on the hidden page, and that page missed the update
	// before it. Small rectangles one after another in different places therefore show whether the
	// driver also brings the earlier change across.
	for (const s_rect_t &r : updates) {
		{
			// The lock is held just for this reading. shown_page takes it again by itself, and
			// draw waits for the server, which needs it to pan.
			std::lock_guard<std::mutex> g(fake->m);
			pans = fake->pans.size();
		}
		int before = shown_page();
		draw(fbdev_ref_pattern(seed++), r);
		{
			std::lock_guard<std::mutex> g(fake->m);
			EXPECT_EQ(fake->pans.size(), pans + 1) << rect_str(r);
		}
		EXPECT_NE(shown_page(), before) << rect_str(r);
		// The page now shown holds the whole screen, not only the update.
		EXPECT_EQ(differing(page(shown_page()), expected(s, screen())), 0) << rect_str(r);
	}

	// A device that stops panning is drawn on one page from then on.
	{
		std::lock_guard<std::mutex> g(fake->m);
		fake->pan_ok = false;
	}
	draw(fbdev_ref_pattern(seed++), {5, 5, 5, 5});
	harness->run([&] { pages = s_video_fbdev_pages(); });
	EXPECT_EQ(pages, 1);
	EXPECT_EQ(shown_page(), 0);
	EXPECT_EQ(differing(page(0), expected(s, screen())), 0);
	// A second update after the failed pan shows that the driver stays with the single page and
	// goes on drawing there.
	draw(fbdev_ref_pattern(seed++), {50, 50, 5, 5});
	EXPECT_EQ(differing(page(0), expected(s, screen())), 0);
	harness->stop();
	EXPECT_NE(out.finish().find("FBIOPAN_DISPLAY failed"), std::string::npos);
}

TEST_F(FbdevServerTest, PointerAndKeysReachTheServer)
{
	fake_screen(640, 480, 32, {16, 8}, {8, 8}, {0, 8});
	FakeInput *m = mouse("event0");
	FakeInput *k = keyboard("event1");
	StdoutCapture out;
	ASSERT_TRUE(start());
	// The pointer starts in the middle of the screen, so (160 + 10, 120 - 20) is (170, 100). The
	// device is twice as large, yet mouse steps count in screen pixels.
	send(m, {ev(EV_REL, REL_X, 10), ev(EV_REL, REL_Y, -20)});
	EXPECT_TRUE(wait_for([] {
		const s_mouse_t *ms = server->window->event->mouse;
		return ms->x == 170 && ms->y == 100;
	}));
	send(k, {ev(EV_KEY, KEY_LEFTSHIFT, 1)});
	EXPECT_TRUE(
	    wait_for([] { return (server->window->event->key->flags & KEY_FLAG_SHIFT_L) != 0; }));
	send(k, {ev(EV_KEY, KEY_LEFTSHIFT, 0)});
	EXPECT_TRUE(wait_for([] { return server->window->event->key->flags == 0; }));
	harness->stop();
	std::string log = out.finish();
	EXPECT_NE(log.find("Input device " + m->path + " (fake): mouse"), std::string::npos) << log;
	EXPECT_NE(log.find("Input device " + k->path + " (fake): keyboard"), std::string::npos);
	std::lock_guard<std::mutex> g(fake->m);
	EXPECT_TRUE(m->grabbed);
	EXPECT_TRUE(k->grabbed);
}

#if defined(QUILM_HAVE_VNC)

// The VNC server beside the driver: the device shows exactly the picture
// viewers get, and a viewer's pointer is where the mouse moves on from.
class FbdevVncTest : public FbdevServerTest
{
      protected:
	void TearDown() override
	{
		// The server is stopped first, and then the request for the VNC server is withdrawn, so
		// that tests after this one start without it.
		FbdevServerTest::TearDown();
		s_server_vnc_cancel();
	}

	void serve_and_drive(const Shape &s, bool direct)
	{
		fake_screen(s.w, s.h, s.bpp, s.r, s.g, s.b);
		FakeInput *m = mouse("event0");
		char why[256] = "";
		// The request has to come before the start, since the server takes it up while starting;
		// the viewer asks for the port afterwards.
		ASSERT_EQ(s_server_vnc_request(0, nullptr, nullptr, why, sizeof(why)), 0) << why;
		StdoutCapture out;
		ASSERT_TRUE(start());
		int drawn_directly = -1;
		harness->run([&] { drawn_directly = s_video_fbdev_direct(); });
		EXPECT_EQ(drawn_directly, direct ? 1 : 0);
		RfbViewer viewer(s_server_vnc_port());
		ASSERT_TRUE(viewer.ready());
		ASSERT_EQ(viewer.width(), SW);
		ASSERT_EQ(viewer.height(), SH);
		int differ = -1;
		// Called with the pictures the viewer has received until the two agree or the time is up.
		// The viewer's picture is put through expected() to get the device's bytes, and the last
		// difference is kept for the failure message.
		EXPECT_TRUE(viewer.follow(
		    [&](const std::vector<uint16_t> &picture) {
			    differ = differing(expected(s, picture), page(0));
			    return differ == 0;
		    },
		    30000))
		    << differ << " bytes differ";

		// Left is the console's main button 4.
		ASSERT_TRUE(viewer.pointer(50, 60, 1));
		EXPECT_TRUE(wait_for([] {
			const s_mouse_t *ms = server->window->event->mouse;
			return ms->x == 50 && ms->y == 60 && ms->buttons == 4;
		}));
		ASSERT_TRUE(viewer.pointer(50, 60, 0));
		EXPECT_TRUE(wait_for([] { return server->window->event->mouse->buttons == 0; }));
		// The mouse reports steps and no position, so (60, 65) can only come about if the driver's
		// own pointer was moved to the viewer's (50, 60).
		send(m, {ev(EV_REL, REL_X, 10), ev(EV_REL, REL_Y, 5)});
		EXPECT_TRUE(wait_for([] {
			const s_mouse_t *ms = server->window->event->mouse;
			return ms->x == 60 && ms->y == 65;
		}));
		harness->stop();
	}
};

TEST_F(FbdevVncTest, ADirectlyDrawnDeviceShowsWhatTheViewerSees)
{
	ASSERT_NO_FATAL_FAILURE(serve_and_drive(RGB565_320, true));
}

TEST_F(FbdevVncTest, AConvertedDeviceShowsWhatTheViewerSees)
{
	ASSERT_NO_FATAL_FAILURE(serve_and_drive(XRGB_640, false));
}

#endif

TEST_F(FbdevServerTest, TheConsoleIsGraphicsWhileQuilmRunsAndSwitchesAway)
{
	const Shape s = XRGB_640;
	fake_screen(s.w, s.h, s.bpp, s.r, s.g, s.b);
	FakeInput *k = keyboard("event1");
	StdoutCapture out;
	ASSERT_TRUE(start());
	{
		std::lock_guard<std::mutex> g(fake->m);
		// Exactly one change to graphics mode, the switching of consoles taken over by the
		// process, and the cursor hidden.
		EXPECT_EQ(fake->modes, std::vector<long>{KD_GRAPHICS});
		EXPECT_EQ(fake->vt_modes, std::vector<int>{VT_PROCESS});
		EXPECT_EQ(fake->tty_text, "\033[?25l");
	}

	// Control + alt + F2 asks for the second console.
	send(k, {ev(EV_KEY, KEY_LEFTCTRL, 1), ev(EV_KEY, KEY_LEFTALT, 1), ev(EV_KEY, KEY_F2, 1),
		 ev(EV_KEY, KEY_F2, 0), ev(EV_KEY, KEY_LEFTALT, 0), ev(EV_KEY, KEY_LEFTCTRL, 0)});
	EXPECT_TRUE(wait_for([] {
		std::lock_guard<std::mutex> g(fake->m);
		return fake->activated == std::vector<long>{2};
	}));

	// The terminal asks to leave: acknowledged, and nothing is drawn then.
	draw(fbdev_ref_pattern(3));
	// The fake terminal sends no signals, so the test raises the one that stands for the request
	// to leave. The value 1 in the answer below allows the switch.
	raise(SIGUSR1);
	EXPECT_TRUE(wait_for([] {
		std::lock_guard<std::mutex> g(fake->m);
		return fake->reldisp == std::vector<long>{1};
	}));
	// Fills the device with one value while the driver is away; any byte drawn after this would
	// stand out in the count below.
	harness->run([] { memset(fake->mem.data(), 0x11, fake->mem.size()); });
	draw(fbdev_ref_pattern(4));
	std::vector<uint8_t> mem = page(0);
	EXPECT_EQ(std::count(mem.begin(), mem.end(), 0x11), (ptrdiff_t)mem.size());

	// Back again: acknowledged, and the whole screen is drawn anew.
	raise(SIGUSR2);
	// The framebuffer took in the drawing made while the console was away. The device must now
	// show that newer picture, not the one it held when it was left.
	std::vector<uint8_t> want = expected(s, screen());
	EXPECT_TRUE(wait_for([&] {
		std::lock_guard<std::mutex> g(fake->m);
		return fake->reldisp == std::vector<long>{1, VT_ACKACQ} &&
		       differing(std::vector<uint8_t>(fake->mem.begin(),
						      fake->mem.begin() + (ptrdiff_t)want.size()),
				 want) == 0;
	}));

	harness->stop();
	out.finish();
	std::lock_guard<std::mutex> g(fake->m);
	// The stop undoes the three changes: text mode, switching by the kernel and a visible cursor,
	// each of them once.
	EXPECT_EQ(fake->modes, (std::vector<long>{KD_GRAPHICS, KD_TEXT}));
	EXPECT_EQ(fake->vt_modes, (std::vector<int>{VT_PROCESS, VT_AUTO}));
	EXPECT_EQ(fake->tty_text, "\033[?25l\033[?25h");
	EXPECT_EQ(fake->tty_fd, -1);
}

TEST_F(FbdevServerTest, WithoutAVirtualTerminalTheConsoleIsLeftAlone)
{
	fake_screen(640, 480, 32, {16, 8}, {8, 8}, {0, 8});
	fake->tty_path = dir + "/not-a-terminal";
	StdoutCapture out;
	ASSERT_TRUE(start());
	harness->stop();
	std::string log = out.finish();
	std::lock_guard<std::mutex> g(fake->m);
	// Neither a mode change nor a single byte of text may reach a terminal the driver did not take
	// over.
	EXPECT_TRUE(fake->modes.empty());
	EXPECT_TRUE(fake->tty_text.empty());
}

TEST_F(FbdevServerTest, ADeviceThatCannotBeUsedStopsTheStartWithAClearLine)
{
	const struct {
		const char *what;
		void (*prepare)(void);
		const char *line;
	} cases[] = {
	    {"missing", [] { fake->mem.clear(); }, "no such device"},
	    {"no permission", [] { fake->open_errors[fake->fb_path] = EACCES; }, "video group"},
	    {"8 bits a pixel",
	     [] {
		     fake->var.bits_per_pixel = 8;
		     fake->fix.visual = FB_VISUAL_PSEUDOCOLOR;
	     },
	     "Quilm cannot draw on it"},
	    {"too small",
	     [] {
		     fake_screen(240, 160, 16, {11, 5}, {5, 6}, {0, 5});
	     },
	     "too small"},
	};
	for (const auto &c : cases) {
		fake_screen(640, 480, 32, {16, 8}, {8, 8}, {0, 8});
		fake->open_errors.clear();
		// Runs after the usable screen has been set up, so each case spoils one thing only.
		// Clearing the memory makes the framebuffer path unknown, and the last case sets up a
		// screen smaller than 320 x 240.
		c.prepare();
		StdoutCapture out;
		EXPECT_FALSE(start()) << c.what;
		// A harness whose server failed to start is still stopped and deleted, because the next
		// round creates a new one.
		harness->stop();
		delete harness;
		harness = nullptr;
		std::string log = out.finish();
		EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
		EXPECT_NE(log.find(fake->fb_path), std::string::npos) << c.what;
		std::lock_guard<std::mutex> g(fake->m);
		// Holds for a device that never opened as well as for one that was opened, found unusable
		// and closed again.
		EXPECT_EQ(fake->fb_fd, -1) << c.what << ": the device stays closed";
	}
}

// The program itself, with the system's own device table.
TEST(FbdevProgram, AMissingFramebufferEndsWithStatusOne)
{
	char tmpl[] = "/tmp/quilm-fbdev-prog-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	// The folder is new and empty, so the path is certain not to exist. The fakes have no part in
	// this, since the program runs as a process of its own.
	std::string fb = std::string(tmpl) + "/fb9";
	ProgramResult r = quilm_program_run({"--driver", "fbdev", "--fb", fb});
	rmdir(tmpl);
	EXPECT_EQ(r.status, 1) << r.out << r.err;
	EXPECT_NE(r.out.find("Cannot open the framebuffer " + fb + ": no such device"),
		  std::string::npos)
	    << r.out;
}

// ---------------------------------------------------------------------------
// The console put back however the process ends (in a child each time)

using FbdevConsoleDeathTest = FbdevTest;

bool ended_by(int sig, int status)
{
	// Sanitizer builds report a segmentation fault themselves and exit.
	if (sig == SIGSEGV) {
		return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
	}
	return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST_F(FbdevConsoleDeathTest, RestoredOnEveryExit)
{
	// In this style the child starts the test program afresh and runs this one test up to the
	// statement, instead of going on from a fork of a process that may have threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Matched against the child's standard error, where say() writes. The order counts: graphics
	// first, then back to text, then the cursor.
	const char *restored = "console mode graphics.*console mode text.*cursor shown";
	// Runs in the child. Announcing is switched on before the console is opened, or the first of
	// the expected lines would be missing. Status 3 sets a failed takeover apart from the exits
	// being tested.
	auto take_over = [] {
		fake->announce = true;
		if (s_video_fbdev_console_open(fake->tty_path.c_str()) != 1) {
			_exit(3);
		}
	};
	EXPECT_EXIT(
	    {
		    take_over();
		    debugf(DEBUG_FATAL, "a fatal line");
	    },
	    ::testing::ExitedWithCode(1), restored);
	EXPECT_EXIT(
	    {
		    take_over();
		    exit(0);
	    },
	    ::testing::ExitedWithCode(0), restored);
	// The handler has to restore the console and then let the signal end the process after all.
	// For SIGINT and SIGTERM, a raise that returned would lead to status 4, which ended_by does
	// not accept.
	for (int sig : {SIGINT, SIGTERM, SIGSEGV}) {
		EXPECT_EXIT(
		    {
			    take_over();
			    raise(sig);
			    _exit(4);
		    },
		    [sig](int status) { return ended_by(sig, status); }, restored)
		    << strsignal(sig);
	}
}

TEST_F(FbdevConsoleDeathTest, ClosingGivesTheTerminalBackOnce)
{
	ASSERT_EQ(s_video_fbdev_console_open(fake->tty_path.c_str()), 1);
	EXPECT_EQ(s_video_fbdev_console_active(), 1);
	s_video_fbdev_console_close();
	s_video_fbdev_console_close();
	s_video_fbdev_console_restore();
	EXPECT_EQ(s_video_fbdev_console_active(), 0);
	// Two closes and a restore leave a single return to text mode and a single cursor sequence, so
	// the later calls wrote nothing to the terminal.
	EXPECT_EQ(fake->modes, (std::vector<long>{KD_GRAPHICS, KD_TEXT}));
	EXPECT_EQ(fake->tty_text, "\033[?25l\033[?25h");
	// Once the console has been given back there is nothing to switch, and the request is refused.
	EXPECT_EQ(s_video_fbdev_console_switch(3), -1);
	// The signal handlers are the previous ones again.
	struct sigaction sa;
	// With no new action given, sigaction only reports the current handler.
	sigaction(SIGTERM, nullptr, &sa);
	EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

} // namespace

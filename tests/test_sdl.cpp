// The desktop host driver: its key mapping, and the real server in a real
// SDL window on a virtual X display (Xvfb, started here), driven with the X
// pointer and keyboard through xdotool and read back with xwd.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <fstream>
#include <set>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/event.h"
#include "lib/protocol.h"
#include "server/owners.h"
#include "server/kbd.h"
#include "server/record.h"
#include "server/video/headless/script.h"
#include "lib/clock.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/window.h"
#include "server/video/gp2x/gp2x.h"
#include "server/vnc.h"
#include "tests/support/host_tools.h"
#include "tests/support/quilm_program.h"
#include "tests/support/rfb_viewer.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/vnc_snapshot.h"

#if defined(QUILM_HAVE_SDL)
#include <SDL.h>
#include <X11/Xlib.h>
#include "server/video/sdl/sdl.h"
#include "server/video/sdl/sdl_keys.h"
#endif

extern char **environ;

#if defined(QUILM_HAVE_SDL)

// D-Bus, which SDL starts, keeps a buffer unreachable until dbus_shutdown,
// which SDL does not call.
extern "C" const char *__lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n";
}

namespace
{

// Anything the X server, SDL or Quilm have to do: generous, never a measure.
constexpr int kWaitMs = 10000;

std::string program_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// Polls cond every 10 ms for at most kWaitMs.
template <typename F> bool eventually(F cond)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
	while (!cond()) {
		if (std::chrono::steady_clock::now() > end) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// Whether the pointer went from `from` to `to` (one axis, screen size
// `size`) in whole steps of the joystick, or as far as the screen's edge,
// where the clamp stops it off the steps: a loaded machine may hold a key
// down long enough to get there.
bool whole_steps(int from, int to, int size)
{
	return (to - from) % GP2X_STEP == 0 || to == 0 || to == size - 1;
}

// The window's pixels as the X server holds them, 0x00RRGGBB each.
struct XImageDump {
	int width = 0;
	int height = 0;
	std::vector<uint32_t> pixels;
};

uint32_t be32(const std::string &s, size_t at)
{
	const unsigned char *p = (const unsigned char *)s.data() + at;
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// A host pixel at the framebuffer's depth: however the host widened the
// channels, their top bits are the framebuffer's.
uint16_t rgb565(uint32_t xrgb)
{
	return (uint16_t)(((xrgb >> 19) & 0x1F) << 11 | ((xrgb >> 10) & 0x3F) << 5 |
			  ((xrgb >> 3) & 0x1F));
}

// Reads the window with xwd (a ZPixmap of 32-bit pixels on a 24-bit screen).
bool xwd_window(const std::string &window, XImageDump *img)
{
	std::string data;
	if (run_tool({"xwd", "-silent", "-id", window}, &data) != 0 || data.size() < 100) {
		return false;
	}
	uint32_t header = be32(data, 0);
	uint32_t format = be32(data, 8);
	img->width = (int)be32(data, 16);
	img->height = (int)be32(data, 20);
	uint32_t byte_order = be32(data, 28);
	uint32_t bpp = be32(data, 44);
	uint32_t line = be32(data, 48);
	uint32_t ncolors = be32(data, 76);
	size_t start = header + ncolors * 12;
	if (format != 2 || bpp != 32 || data.size() < start + (size_t)line * img->height) {
		return false;
	}
	img->pixels.resize((size_t)img->width * img->height);
	for (int y = 0; y < img->height; y++) {
		for (int x = 0; x < img->width; x++) {
			const unsigned char *p =
			    (const unsigned char *)data.data() + start + (size_t)y * line + x * 4;
			uint32_t v = byte_order == 0 ? (uint32_t)p[0] | p[1] << 8 | p[2] << 16
						     : (uint32_t)p[3] | p[2] << 8 | p[1] << 16;
			img->pixels[(size_t)y * img->width + x] = v;
		}
	}
	return true;
}

// What a window manager does when the user closes the window.
bool close_like_a_window_manager(unsigned long window)
{
	void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
	if (x11 == nullptr) {
		return false;
	}
	auto open_display = (Display * (*)(const char *)) dlsym(x11, "XOpenDisplay");
	auto intern = (Atom(*)(Display *, const char *, Bool))dlsym(x11, "XInternAtom");
	auto send = (Status(*)(Display *, Window, Bool, long, XEvent *))dlsym(x11, "XSendEvent");
	auto flush = (int (*)(Display *))dlsym(x11, "XFlush");
	auto close_display = (int (*)(Display *))dlsym(x11, "XCloseDisplay");
	bool ok = false;
	Display *d = open_display ? open_display(nullptr) : nullptr;
	if (d != nullptr) {
		XEvent ev = {};
		ev.xclient.type = ClientMessage;
		ev.xclient.window = window;
		ev.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
		ev.xclient.format = 32;
		ev.xclient.data.l[0] = (long)intern(d, "WM_DELETE_WINDOW", False);
		ev.xclient.data.l[1] = CurrentTime;
		ok = send(d, window, False, NoEventMask, &ev) != 0;
		flush(d);
		close_display(d);
	}
	dlclose(x11);
	return ok;
}

// SDL unloads the X11 and GL libraries it opened when it quits; kept loaded,
// their caches stay reachable and the leak checker can name their frames.
void pin_host_libraries()
{
	const char *libs[] = {"libX11.so.6", "libGL.so.1", "libGLX_mesa.so.0",
			      "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"};
	for (const char *lib : libs) {
		dlopen(lib, RTLD_NOW | RTLD_GLOBAL);
	}
}

std::unique_ptr<VirtualDisplay> display;

class SdlDisplay : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		pin_host_libraries();
		if (on_path("Xvfb") && on_path("xdotool") && on_path("xwd")) {
			display = std::make_unique<VirtualDisplay>();
		}
	}

	static void TearDownTestSuite()
	{
		display.reset();
	}

	void SetUp() override
	{
		if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("xwd")) {
			GTEST_SKIP()
			    << "Xvfb, xdotool and xwd are needed (scripts/setup.sh installs them)";
		}
		ASSERT_TRUE(display && !display->name().empty()) << "Xvfb did not start";
		// An X server gone since the last test is replaced, not blamed on it.
		ASSERT_TRUE(display->use()) << display->describe();
		unsetenv("WAYLAND_DISPLAY");
		setenv("SDL_VIDEODRIVER", "x11", 1);
	}

	void TearDown() override
	{
		clients.clear();
		harness.reset();
		s_video_sdl_scale_set(SDLVIDEO_SCALE_DEFAULT);
	}

	// Starts the server in its window and finds the window on the display.
	void start(int scale = SDLVIDEO_SCALE_DEFAULT)
	{
		ASSERT_EQ(s_video_sdl_scale_set(scale), 0);
		harness = std::make_unique<ServerHarness>("sdl");
		ASSERT_TRUE(harness->started());
		ASSERT_TRUE(eventually([&] { return !(window = find_window()).empty(); }));
		this->scale = scale;
		// There is no window manager to give it the keyboard; SDL passes
		// on keys and game pads only to a focused window.
		ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
	}

	static std::string find_window()
	{
		std::string out;
		if (run_tool({"xdotool", "search", "--name", "^Quilm$"}, &out) != 0) {
			return "";
		}
		return out.substr(0, out.find('\n'));
	}

	// A window's pixels as REQ_PIXELS carries them, a pattern of its own.
	static std::vector<uint8_t> pattern(const s_rect_t &buf, int seed)
	{
		std::vector<uint8_t> px(buf.w * buf.h * 2);
		for (int y = 0; y < buf.h; y++) {
			for (int x = 0; x < buf.w; x++) {
				uint16_t v = (uint16_t)((x * 2131 + y * 977) ^ (seed * 0x5A5A));
				px[2 * (y * buf.w + x)] = v & 0xFF;
				px[2 * (y * buf.w + x) + 1] = v >> 8;
			}
		}
		return px;
	}

	// A shown window without form, filled with a pattern of its own.
	int open(const s_rect_t &buf, int seed)
	{
		auto c = std::make_unique<RawClient>();
		DisplayInfo info;
		s_protocol_new_reply_t reply;
		if (!c->display(&info) ||
		    !c->create(WINDOW_MAIN | WINDOW_NOFORM, -1, buf, &reply) ||
		    !c->send(REQ_SHOW) || !harness->sync()) {
			return -1;
		}
		if (!c->send_pixels(buf.x, buf.y, buf.w, buf.h, pattern(buf, seed)) ||
		    !harness->sync()) {
			return -1;
		}
		c->drain();
		clients.push_back(std::move(c));
		return info.id;
	}

	int top()
	{
		int id = -2;
		harness->run([&] { id = s_server_pos_id(0); });
		return id;
	}

	void pointer(int *x, int *y)
	{
		harness->run([&] {
			*x = server->window->event->mouse->x;
			*y = server->window->event->mouse->y;
		});
	}

	// Waits until the server has the pointer at (x, y).
	bool pointer_reaches(int x, int y)
	{
		return eventually([&] {
			int px = -1, py = -1;
			pointer(&px, &py);
			return px == x && py == y;
		});
	}

	// The sdl driver's framebuffer, read on the server thread.
	std::vector<uint16_t> framebuffer()
	{
		std::vector<uint16_t> fb(320 * 240);
		harness->run(
		    [&] { memcpy(fb.data(), server->window->surface->screen_buf, fb.size() * 2); });
		return fb;
	}

	// Puts the X pointer on a screen pixel of Quilm's window.
	bool move_to(int x, int y)
	{
		return run_tool({"xdotool", "mousemove", "--window", window,
				 std::to_string(x * scale + scale / 2),
				 std::to_string(y * scale + scale / 2)}) == 0;
	}

	bool xdotool(const std::vector<std::string> &args)
	{
		std::vector<std::string> all = {"xdotool"};
		all.insert(all.end(), args.begin(), args.end());
		return run_tool(all) == 0;
	}

	// Reads client i's messages up to the next REQ_EVENT of the given kind.
	bool next_event(size_t i, int kind, ServerMessage *out)
	{
		while (clients[i]->next(out, kWaitMs)) {
			if (out->code == REQ_EVENT && (out->event_type & kind)) {
				return true;
			}
		}
		return false;
	}

	std::unique_ptr<ServerHarness> harness;
	std::vector<std::unique_ptr<RawClient>> clients;
	std::string window;
	int scale = SDLVIDEO_SCALE_DEFAULT;
};

// Empty when every host pixel of img shows the framebuffer pixel it stands
// for at the zoom scale; else the first wrong pixels. The framebuffer's
// colours go into colours when asked for.
std::string zoomed_mismatch(const XImageDump &img, const std::vector<uint16_t> &fb, int scale,
			    std::set<uint16_t> *colours = nullptr)
{
	if (img.width != 320 * scale || img.height != 240 * scale) {
		return "the window is " + std::to_string(img.width) + "x" +
		       std::to_string(img.height);
	}
	std::string wrong;
	int count = 0;
	for (int y = 0; y < img.height && count < 10; y++) {
		for (int x = 0; x < img.width && count < 10; x++) {
			uint16_t want = fb[(y / scale) * 320 + x / scale];
			uint32_t got = img.pixels[(size_t)y * img.width + x];
			if (colours != nullptr) {
				colours->insert(want);
			}
			if (rgb565(got) != want) {
				char line[96];
				snprintf(line, sizeof(line),
					 "host pixel %d,%d is %x, framebuffer %x\n", x, y, got,
					 want);
				wrong += line;
				count++;
			}
		}
	}
	return wrong;
}

class SdlScale : public SdlDisplay, public ::testing::WithParamInterface<int>
{
};

// The window is the screen times the zoom, and every host pixel shows the
// framebuffer pixel it stands for.
TEST_P(SdlScale, WindowShowsTheFramebufferZoomed)
{
	start(GetParam());
	ASSERT_GE(open({20, 20, 100, 80}, 1), 0);
	ASSERT_GE(open({80, 60, 150, 120}, 2), 0);
	ASSERT_TRUE(move_to(300, 10));

	XImageDump img;
	std::vector<uint16_t> fb(320 * 240);
	// The screen is still once the input is handled and presented.
	ASSERT_TRUE(eventually([&] {
		int x = -1, y = -1;
		pointer(&x, &y);
		return x == 300 && y == 10;
	}));
	ASSERT_TRUE(harness->sync());
	ASSERT_EQ(s_video_sdl_flush(kWaitMs), 0);
	harness->run(
	    [&] { memcpy(fb.data(), server->window->surface->screen_buf, fb.size() * 2); });
	ASSERT_TRUE(xwd_window(window, &img));
	ASSERT_EQ(img.width, 320 * scale);
	ASSERT_EQ(img.height, 240 * scale);

	std::set<uint16_t> colours;
	EXPECT_EQ(zoomed_mismatch(img, fb, scale, &colours), "");
	// The windows' patterns are on the screen, not one flat colour.
	EXPECT_GT(colours.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Zoom, SdlScale, ::testing::Values(1, 2, 3));

// F9 shows who owns each pixel in the host window, outlines each update for
// a moment, and leaves Quilm's own framebuffer alone; F9 again shows the
// screen.
TEST_F(SdlDisplay, InspectorViewTintsOwnersAndOutlinesUpdates)
{
	start(1);
	int a = open({20, 20, 100, 80}, 1);
	int b = open({150, 60, 100, 80}, 2);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	ASSERT_TRUE(move_to(300, 10));
	// The cursor has reached its place before the screen is kept.
	ASSERT_TRUE(pointer_reaches(300, 10));
	ASSERT_TRUE(harness->sync());
	std::vector<uint16_t> before = framebuffer();

	ASSERT_TRUE(xdotool({"key", "--window", window, "F9"}));
	ASSERT_TRUE(eventually([] { return s_video_sdl_owners_on() == 1; }));
	auto tinted = [&](int id, uint16_t px) {
		uint8_t owner = (uint8_t)id;
		uint16_t out;
		s_server_owners_tint(&owner, &px, &out, 1);
		return out;
	};
	// Long enough for a loaded machine; each look takes a fresh picture.
	auto within = [](auto cond) {
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (!cond()) {
			if (std::chrono::steady_clock::now() > end) {
				return false;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return true;
	};
	XImageDump img;
	auto host = [&](int x, int y) { return rgb565(img.pixels[(size_t)y * img.width + x]); };
	const int spots[][3] = {{a, 60, 50}, {a, 25, 95}, {b, 200, 100}, {b, 245, 135}};
	EXPECT_TRUE(within([&] {
		if (!xwd_window(window, &img) || img.width != 320) {
			return false;
		}
		for (const auto &sp : spots) {
			if (host(sp[1], sp[2]) != tinted(sp[0], before[sp[2] * 320 + sp[1]])) {
				return false;
			}
		}
		return true;
	})) << "the windows' pixels never showed their owners' hues: "
	    << std::hex << host(60, 50) << " for " << tinted(a, before[50 * 320 + 60]) << ", "
	    << host(200, 100) << " for " << tinted(b, before[100 * 320 + 200]);
	EXPECT_NE(tinted(a, 0xFFFF), tinted(b, 0xFFFF));

	// An update of a's pixels is outlined where it happened.
	const s_rect_t r = {30, 30, 40, 20};
	std::vector<uint8_t> px(r.w * r.h * 2, 0x55);
	EXPECT_TRUE(within([&] {
		if (!clients[0]->send_pixels(r.x, r.y, r.w, r.h, px) || !harness->sync()) {
			return false;
		}
		clients[0]->drain();
		if (!xwd_window(window, &img)) {
			return false;
		}
		return host(r.x, r.y) == OWNERS_COLOR_FLASH &&
		       host(r.x + r.w - 1, r.y + r.h - 1) == OWNERS_COLOR_FLASH &&
		       host(r.x + r.w / 2, r.y) == OWNERS_COLOR_FLASH &&
		       host(r.x + r.w / 2, r.y + r.h / 2) != OWNERS_COLOR_FLASH;
	})) << "the update was never outlined";

	// Nothing of the view reaches Quilm's framebuffer but the client's own
	// drawing.
	std::vector<uint16_t> now = framebuffer();
	for (int y = 0; y < 240; y++) {
		for (int x = 0; x < 320; x++) {
			bool drawn = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
			if (!drawn) {
				ASSERT_EQ(now[y * 320 + x], before[y * 320 + x]) << x << "," << y;
			}
		}
	}

	ASSERT_TRUE(xdotool({"key", "--window", window, "F9"}));
	ASSERT_TRUE(eventually([] { return s_video_sdl_owners_on() == 0; }));
	EXPECT_TRUE(within([&] {
		if (!xwd_window(window, &img)) {
			return false;
		}
		for (const auto &sp : spots) {
			if (host(sp[1], sp[2]) != now[sp[2] * 320 + sp[1]]) {
				return false;
			}
		}
		return true;
	})) << "F9 again did not bring the screen back: "
	    << std::hex << host(60, 50) << " for " << now[50 * 320 + 60];
}

// A session in the window, recorded, then played back on the headless
// driver: the window there is sent the same input in the same order.
TEST_F(SdlDisplay, ARecordedSessionPlaysBackHeadless)
{
	char dir[] = "/tmp/quilm_record_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string rec = std::string(dir) + "/session.txt";
	const s_rect_t buf = {20, 20, 200, 150};
	// What a window is sent, leaving out what depends on the host's timing
	// (press times, click counts).
	auto inputs = [](RawClient &c, std::vector<std::string> *out, size_t want) {
		ServerMessage m;
		while (out->size() < want && c.next(&m, kWaitMs)) {
			if (m.code != REQ_EVENT) {
				continue;
			}
			out->push_back(
			    (m.event_type & EVENT_POINTER)
				? "pointer " + std::to_string(m.mouse.x) + "," +
				      std::to_string(m.mouse.y) + " " +
				      std::to_string(m.mouse.buttons)
				: "key " +
				      std::to_string(m.event_type & (KEY_PRESSED | KEY_RELEASED)) +
				      " " + std::to_string(m.key.keycode));
		}
		return out->size() == want;
	};

	start(1);
	ASSERT_GE(open(buf, 1), 0);
	// The recording belongs to the server thread, as in the program.
	int opened = -1;
	ASSERT_TRUE(harness->run([&] { opened = s_server_record_open(rec.c_str()); }));
	ASSERT_EQ(opened, 0);
	// move, press, release, move, key down, key up. The pointer and the keys
	// reach the server through pipes of their own, so each input is waited
	// for before the next: otherwise a key may be handled before the click.
	std::vector<std::string> live;
	ASSERT_TRUE(move_to(100, 90));
	ASSERT_TRUE(inputs(*clients[0], &live, 1));
	ASSERT_TRUE(xdotool({"click", "1"}));
	ASSERT_TRUE(inputs(*clients[0], &live, 3));
	ASSERT_TRUE(move_to(130, 100));
	ASSERT_TRUE(inputs(*clients[0], &live, 4));
	ASSERT_TRUE(xdotool({"key", "a"}));
	ASSERT_TRUE(inputs(*clients[0], &live, 6));
	ASSERT_TRUE(harness->sync());
	ASSERT_TRUE(harness->run([] { s_server_record_close(s_gettimeofday()); }));
	std::vector<uint16_t> live_screen(320 * 240);
	harness->run([&] {
		memcpy(live_screen.data(), server->window->surface->screen_buf,
		       live_screen.size() * 2);
	});
	clients.clear();
	harness.reset();

	std::vector<std::string> commands;
	std::string text = program_text(rec);
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);) {
		if (!line.empty() && line[0] != '#' && line.rfind("wait ", 0) != 0) {
			commands.push_back(line);
		}
	}
	EXPECT_EQ(commands, (std::vector<std::string>{"move 100 90", "press left", "release left",
						      "move 130 100", "keydown A", "keyup A"}))
	    << text;

	ServerHarness headless("headless");
	ASSERT_TRUE(headless.started());
	RawClient c;
	DisplayInfo info;
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(c.display(&info));
	ASSERT_TRUE(c.create(WINDOW_MAIN | WINDOW_NOFORM, -1, buf, &reply));
	ASSERT_TRUE(c.send(REQ_SHOW));
	ASSERT_TRUE(c.send_pixels(buf.x, buf.y, buf.w, buf.h, pattern(buf, 1)));
	ASSERT_TRUE(headless.sync());
	c.drain();
	// Kept running after the recording's end, for a look at the screen.
	std::string replay = std::string(dir) + "/replay.txt";
	std::ofstream(replay) << text << "wait 3600000\n";
	ASSERT_EQ(s_video_headless_script_open(replay.c_str()), 0);
	s_video_headless_script_begin();
	std::vector<std::string> replayed;
	EXPECT_TRUE(inputs(c, &replayed, live.size()));
	EXPECT_EQ(replayed, live);
	// The same window with the same pixels, the cursor where the session
	// left it: the screens are the same to the byte.
	int count = 0;
	for (char ch : text) {
		count += ch == '\n';
	}
	EXPECT_GE(s_video_headless_script_wait(count, kWaitMs), count);
	EXPECT_TRUE(headless.sync());
	EXPECT_TRUE(headless.capture() == live_screen);
	EXPECT_EQ(s_video_headless_script_end(), 0);
	c.close();
	headless.stop();
	unlink(rec.c_str());
	unlink(replay.c_str());
	rmdir(dir);
}

TEST_F(SdlDisplay, HostButtonsPressAndTheClickedWindowIsRaised)
{
	start();
	int a = open({20, 20, 100, 80}, 1);
	int b = open({80, 60, 100, 80}, 2);
	ASSERT_EQ(top(), b);

	// Only window a under the pointer: the left button raises it.
	ASSERT_TRUE(move_to(40, 40));
	ASSERT_TRUE(xdotool({"click", "1"}));
	ASSERT_TRUE(eventually([&] { return top() == a; }));
	ServerMessage got;
	ASSERT_TRUE(next_event(0, POINTER_PRESSED, &got));
	EXPECT_EQ(got.mouse.event_buttons, 4);
	EXPECT_EQ(got.mouse.x, 40);
	EXPECT_EQ(got.mouse.y, 40);

	// The host's other buttons give the console's other masks.
	struct Case {
		const char *button;
		int mask;
	};
	const Case cases[] = {{"3", 1}, {"2", 2}, {"1", 4}};
	for (const Case &c : cases) {
		clients[0]->drain();
		ASSERT_TRUE(xdotool({"click", c.button}));
		ASSERT_TRUE(next_event(0, POINTER_PRESSED, &got)) << c.button;
		EXPECT_EQ(got.mouse.event_buttons, c.mask) << c.button;
	}
}

// Keys typed on the host reach the top window as the key table has them.
TEST_F(SdlDisplay, TypedKeysCarryTheTableCodes)
{
	start();
	ASSERT_GE(open({20, 20, 200, 150}, 1), 0);
	ASSERT_TRUE(move_to(100, 100));
	struct Case {
		const char *keys;
		const char *name;
		int ascii;
		int scancode;
	};
	const Case cases[] = {
	    {"a", "A", 'a', SDL_SCANCODE_A},
	    {"shift+a", "A", 'A', SDL_SCANCODE_A},
	    {"1", "1", '1', SDL_SCANCODE_1},
	    {"shift+1", "1", '!', SDL_SCANCODE_1},
	    {"Return", "Return", 13, SDL_SCANCODE_RETURN},
	    {"space", "Space", ' ', SDL_SCANCODE_SPACE},
	};
	for (const Case &c : cases) {
		clients[0]->drain();
		ASSERT_TRUE(xdotool({"key", c.keys}));
		const s_server_key_t *key = s_server_kbd_find(c.name);
		ASSERT_NE(key, nullptr);
		bool seen = false;
		ServerMessage m;
		while (!seen && clients[0]->next(&m, kWaitMs)) {
			if (m.code == REQ_EVENT && (m.event_type & KEY_PRESSED) &&
			    m.key.keycode == key->keycode) {
				seen = true;
				EXPECT_EQ(m.key.button, key->keycode) << c.keys;
				EXPECT_EQ(m.key.ascii, c.ascii) << c.keys;
				EXPECT_EQ(m.key.scancode, c.scancode) << c.keys;
			}
		}
		EXPECT_TRUE(seen) << c.keys;
	}
}

// The arrows are the console's joystick: 2 pixels a turn, diagonals too; right
// control and right alt its two buttons.
TEST_F(SdlDisplay, ArrowKeysAndButtonKeysActAsTheConsoleJoystick)
{
	start();
	ASSERT_GE(open({0, 0, 320, 240}, 1), 0);
	ASSERT_TRUE(move_to(160, 120));
	ASSERT_TRUE(eventually([&] {
		int x, y;
		pointer(&x, &y);
		return x == 160 && y == 120;
	}));

	struct Case {
		std::vector<const char *> keys;
		int sx, sy; // direction of travel
	};
	const Case cases[] = {
	    {{"Left"}, -1, 0},
	    {{"Down"}, 0, 1},
	    {{"Up", "Right"}, 1, -1},
	};
	for (const Case &c : cases) {
		int x0, y0;
		pointer(&x0, &y0);
		for (const char *k : c.keys) {
			ASSERT_TRUE(xdotool({"keydown", k}));
		}
		// Wait until the pointer travelled in every direction asked for.
		bool moved = eventually([&] {
			int x, y;
			pointer(&x, &y);
			return (c.sx == 0 || (x - x0) * c.sx >= 10) &&
			       (c.sy == 0 || (y - y0) * c.sy >= 10);
		});
		for (const char *k : c.keys) {
			ASSERT_TRUE(xdotool({"keyup", k}));
		}
		ASSERT_TRUE(moved) << c.keys[0];
		ASSERT_TRUE(harness->sync());
		int x1, y1;
		pointer(&x1, &y1);
		// Whole turns of 2 pixels, only along the directions held.
		EXPECT_TRUE(whole_steps(x0, x1, 320)) << x0 << " to " << x1;
		EXPECT_TRUE(whole_steps(y0, y1, 240)) << y0 << " to " << y1;
		if (c.sx == 0) {
			EXPECT_EQ(x1, x0);
		}
		if (c.sy == 0) {
			EXPECT_EQ(y1, y0);
		}
	}

	const struct {
		const char *key;
		int mask;
	} buttons[] = {{"Control_R", 4}, {"Alt_R", 1}};
	for (const auto &b : buttons) {
		clients[0]->drain();
		ASSERT_TRUE(xdotool({"key", b.key}));
		ServerMessage got;
		ASSERT_TRUE(next_event(0, POINTER_PRESSED, &got)) << b.key;
		EXPECT_EQ(got.mouse.event_buttons, b.mask) << b.key;
		ASSERT_TRUE(next_event(0, POINTER_RELEASED, &got)) << b.key;
		EXPECT_EQ(got.mouse.event_buttons, b.mask) << b.key;
	}
}

#if defined(QUILM_HAVE_VNC)

// The VNC server beside the window, with vncsnapshot and a raw viewer.
class SdlVnc : public SdlDisplay
{
      protected:
	void SetUp() override
	{
		SdlDisplay::SetUp();
		if (IsSkipped()) {
			return;
		}
		if (!on_path("vncsnapshot") || !on_path("convert")) {
			GTEST_SKIP() << "vncsnapshot and ImageMagick are needed (scripts/setup.sh "
					"installs them)";
		}
		char path[] = "/tmp/quilm-sdl-vnc-XXXXXX";
		ASSERT_NE(mkdtemp(path), nullptr);
		dir = path;
		char why[256] = "";
		ASSERT_EQ(s_server_vnc_request(0, nullptr, nullptr, why, sizeof(why)), 0) << why;
	}

	void TearDown() override
	{
		SdlDisplay::TearDown();
		s_server_vnc_cancel();
		if (!dir.empty()) {
			run_tool({"rm", "-rf", dir});
		}
	}

	std::string dir;
};

// A viewer's picture is the framebuffer the window shows, and the arrow keys
// move the pointer on from where a viewer put it.
TEST_F(SdlVnc, AViewerSeesTheWindowsFramebufferAndMovesThePointer)
{
	start(1);
	ASSERT_GE(open({20, 20, 100, 80}, 1), 0);
	ASSERT_GE(open({80, 60, 150, 120}, 2), 0);
	ASSERT_TRUE(move_to(300, 10));
	ASSERT_TRUE(pointer_reaches(300, 10));
	ASSERT_TRUE(harness->sync());
	// A picture counts when the framebuffer was the same before and after.
	VncPicture pic;
	ScreenImage fb = {320, 240, {}};
	int n = 0;
	ASSERT_TRUE(eventually([&] {
		std::vector<uint16_t> before = framebuffer();
		std::string jpg = dir + "/snap" + std::to_string(n++) + ".jpg";
		if (!vnc_snapshot(s_server_vnc_port(), jpg, &pic)) {
			return false;
		}
		fb.pixels = framebuffer();
		return fb.pixels == before;
	}));
	VncDifference d = vnc_compare(pic, fb);
	EXPECT_EQ(d.beyond, 0) << "first at " << d.where << ", worst channel " << d.worst;
	ASSERT_EQ(s_video_sdl_flush(kWaitMs), 0);
	XImageDump img;
	ASSERT_TRUE(xwd_window(window, &img));
	EXPECT_EQ(zoomed_mismatch(img, fb.pixels, 1), "");

	RfbViewer viewer(s_server_vnc_port());
	ASSERT_TRUE(viewer.ready());
	ASSERT_TRUE(viewer.pointer(50, 60, 0));
	ASSERT_TRUE(pointer_reaches(50, 60));
	ASSERT_TRUE(xdotool({"keydown", "Down"}));
	bool moved = eventually([&] {
		int x = -1, y = -1;
		pointer(&x, &y);
		return y >= 70;
	});
	ASSERT_TRUE(xdotool({"keyup", "Down"}));
	ASSERT_TRUE(moved);
	ASSERT_TRUE(harness->sync());
	int x = -1, y = -1;
	pointer(&x, &y);
	EXPECT_EQ(x, 50);
	EXPECT_TRUE(whole_steps(60, y, 240)) << y;
}

#endif

// A game pad (here SDL's virtual one, plugged in while Quilm runs): d-pad and
// left stick are the joystick, A and B the two pointer buttons.
TEST_F(SdlDisplay, GamePadActsAsTheConsoleJoystick)
{
	start();
	ASSERT_GE(open({0, 0, 320, 240}, 1), 0);
	ASSERT_TRUE(move_to(160, 120));
	ASSERT_TRUE(eventually([&] {
		int x, y;
		pointer(&x, &y);
		return x == 160 && y == 120;
	}));

	SDL_VirtualJoystickDesc desc = {};
	desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
	desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
	desc.naxes = SDL_CONTROLLER_AXIS_MAX;
	desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
	int index = SDL_JoystickAttachVirtualEx(&desc);
	ASSERT_GE(index, 0) << SDL_GetError();
	SDL_Joystick *pad = SDL_JoystickOpen(index);
	ASSERT_NE(pad, nullptr) << SDL_GetError();
	ASSERT_TRUE(eventually([] { return s_video_sdl_pads() == 1; }));

	struct Move {
		const char *what;
		int button; // a d-pad button, or -1
		int axis;   // else a stick axis
		int value;
		int sx, sy;
	};
	const Move moves[] = {
	    {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 1, -1, 0},
	    {"d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 1, 0, 1},
	    {"stick right", -1, SDL_CONTROLLER_AXIS_LEFTX, 32767, 1, 0},
	    {"stick up", -1, SDL_CONTROLLER_AXIS_LEFTY, -32768, 0, -1},
	};
	for (const Move &m : moves) {
		int x0, y0;
		pointer(&x0, &y0);
		if (m.button >= 0) {
			SDL_JoystickSetVirtualButton(pad, m.button, 1);
		} else {
			SDL_JoystickSetVirtualAxis(pad, m.axis, (Sint16)m.value);
		}
		bool moved = eventually([&] {
			int x, y;
			pointer(&x, &y);
			return (m.sx == 0 || (x - x0) * m.sx >= 10) &&
			       (m.sy == 0 || (y - y0) * m.sy >= 10);
		});
		if (m.button >= 0) {
			SDL_JoystickSetVirtualButton(pad, m.button, 0);
		} else {
			SDL_JoystickSetVirtualAxis(pad, m.axis, 0);
		}
		EXPECT_TRUE(moved) << m.what;
		// The pointer comes to rest once the pad is let go.
		int x1 = -1, y1 = -1;
		EXPECT_TRUE(eventually([&] {
			int x, y;
			pointer(&x, &y);
			bool still = x == x1 && y == y1;
			x1 = x;
			y1 = y;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			return still;
		})) << m.what;
		EXPECT_TRUE(whole_steps(x0, x1, 320)) << m.what << ": " << x0 << " to " << x1;
		EXPECT_TRUE(whole_steps(y0, y1, 240)) << m.what << ": " << y0 << " to " << y1;
		EXPECT_EQ(m.sx == 0, x1 == x0) << m.what;
		EXPECT_EQ(m.sy == 0, y1 == y0) << m.what;
	}

	const struct {
		int button;
		int mask;
	} buttons[] = {{SDL_CONTROLLER_BUTTON_A, 4}, {SDL_CONTROLLER_BUTTON_B, 1}};
	for (const auto &b : buttons) {
		clients[0]->drain();
		SDL_JoystickSetVirtualButton(pad, b.button, 1);
		ServerMessage got;
		ASSERT_TRUE(next_event(0, POINTER_PRESSED, &got)) << b.button;
		EXPECT_EQ(got.mouse.event_buttons, b.mask) << b.button;
		SDL_JoystickSetVirtualButton(pad, b.button, 0);
		ASSERT_TRUE(next_event(0, POINTER_RELEASED, &got)) << b.button;
		EXPECT_EQ(got.mouse.event_buttons, b.mask) << b.button;
	}
	SDL_JoystickClose(pad);
	SDL_JoystickDetachVirtual(index);
	EXPECT_TRUE(eventually([] { return s_video_sdl_pads() == 0; }));
}

TEST_F(SdlDisplay, QuitCombinationEndsTheServerAndClosesTheWindow)
{
	start();
	ASSERT_TRUE(move_to(160, 120));
	ASSERT_TRUE(xdotool({"key", "ctrl+alt+BackSpace"}));
	EXPECT_TRUE(harness->wait_stopped());
	EXPECT_TRUE(eventually([] { return find_window().empty(); }));
}

TEST_F(SdlDisplay, ClosingTheHostWindowEndsTheServer)
{
	start();
	ASSERT_TRUE(close_like_a_window_manager(std::stoul(window)));
	EXPECT_TRUE(harness->wait_stopped());
	EXPECT_TRUE(eventually([] { return find_window().empty(); }));
}

// A burst of drawing with its updates in one server turn: the number of
// presents it took is measured and reported, not asserted as a time.
TEST_F(SdlDisplay, UpdateBurstsAreMergedIntoFewPresents)
{
	start();
	ASSERT_TRUE(harness->sync());
	ASSERT_EQ(s_video_sdl_flush(kWaitMs), 0);
	int presents = s_video_sdl_presents();
	int updates = s_video_sdl_updates();
	const int burst = 200;
	harness->run([] {
		s_surface_t *s = server->window->surface;
		uint16_t *fb = (uint16_t *)s->screen_buf;
		for (int i = 0; i < burst; i++) {
			s_rect_t r = {(i * 37) % 300, (i * 53) % 220, 16, 16};
			for (int y = r.y; y < r.y + r.h; y++) {
				for (int x = r.x; x < r.x + r.w; x++) {
					fb[y * s->width + x] = (uint16_t)(0x1234 + i);
				}
			}
			s_server_surface_update(&r);
		}
	});
	ASSERT_EQ(s_video_sdl_flush(kWaitMs), 0);
	EXPECT_EQ(s_video_sdl_updates() - updates, burst);
	int made = s_video_sdl_presents() - presents;
	EXPECT_GE(made, 1);
	EXPECT_LE(made, burst);
	RecordProperty("presents_for_200_updates", made);
	printf("a burst of %d updates was shown with %d presents\n", burst, made);
}

// Clients store into the framebuffer from their own threads and tell nobody;
// the window shows it all the same, as the console's display does.
TEST_F(SdlDisplay, DrawingWithoutAnUpdateReachesTheWindow)
{
	start();
	ASSERT_TRUE(harness->sync());
	uint16_t *fb = nullptr;
	harness->run([&] { fb = (uint16_t *)server->window->surface->screen_buf; });
	ASSERT_NE(fb, nullptr);
	const uint16_t colour = 0x07E0; // pure green
	for (int y = 200; y < 210; y++) {
		for (int x = 10; x < 30; x++) {
			fb[y * 320 + x] = colour;
		}
	}
	EXPECT_TRUE(eventually([&] {
		XImageDump img;
		return xwd_window(window, &img) &&
		       rgb565(img.pixels[(size_t)(205 * scale) * img.width + 20 * scale]) == colour;
	}));
}

// The program itself: a plain start on a PC build opens the window, and the
// quit keys end it with status 0.
TEST_F(SdlDisplay, PlainStartOpensTheWindowAndQuitsWithStatusZero)
{
	std::string bin = QUILM_BUILD_DIR "/bin";
	ASSERT_EQ(access((bin + "/quilm").c_str(), X_OK), 0) << "build the quilm target first";
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addchdir_np(&actions, bin.c_str());
	// The log goes to a file that a failure shows.
	char log_path[] = "/tmp/quilm-sdl-test-XXXXXX";
	int log_fd = mkstemp(log_path);
	ASSERT_GE(log_fd, 0);
	// gone however the test ends
	struct Unlink {
		const char *path;
		~Unlink()
		{
			unlink(path);
		}
	} gone{log_path};
	posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
	posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
#if defined(__SANITIZE_ADDRESS__)
	// The child cannot keep SDL's libraries loaded as this process does, so
	// their caches would count as leaks there; the driver's own memory is
	// checked here, in process.
	setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
#endif
	char *argv[] = {(char *)"./quilm", nullptr};
	pid_t pid = -1;
	int status = -1;
	XImageDump img;
	// A loaded machine may refuse the very first X connection of a fresh
	// client for a moment; the program then says it has no display and
	// exits, and is started again (at most three times). Any other early
	// exit fails the test.
	for (int attempt = 0; attempt < 3; attempt++) {
		int rc = posix_spawn(&pid, "./quilm", &actions, nullptr, argv, environ);
		ASSERT_EQ(rc, 0);
		bool exited = false;
		// SDL may replace its first X window while it sets up the
		// renderer: look again until a window shows the desktop and its
		// taskbar. Quitting only then also matters: an application still
		// starting when the server has gone ends the process.
		eventually([&] {
			if (waitpid(pid, &status, WNOHANG) == pid) {
				exited = true;
				return true;
			}
			window = find_window();
			return !window.empty() && xwd_window(window, &img) && img.width == 640 &&
			       img.height == 480 && img.pixels[(size_t)470 * img.width + 20] != 0 &&
			       img.pixels[(size_t)20 * img.width + 600] != 0;
		});
		if (!exited) {
			break;
		}
		std::string early;
		run_tool({"tail", "-n", "5", log_path}, &early);
		early += "\nexit status " + std::to_string(status) + "; " + display->describe();
		// The X server itself may have ended under it: a new one is
		// started, and the program with it.
		if (!display->running()) {
			ASSERT_TRUE(display->use()) << early;
		} else {
			ASSERT_NE(early.find("Cannot open a display"), std::string::npos) << early;
		}
		ASSERT_LT(attempt, 2) << early;
	}
	posix_spawn_file_actions_destroy(&actions);
	EXPECT_EQ(img.width, 640);
	EXPECT_EQ(img.height, 480);
	ASSERT_TRUE(move_to(160, 120));
	ASSERT_TRUE(xdotool({"key", "ctrl+alt+BackSpace"}));
	bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
	if (!ended) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	close(log_fd);
	std::string log;
	run_tool({"tail", "-n", "5", log_path}, &log);
	EXPECT_TRUE(ended) << log;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
}

// Xvfb has no window manager: the full screen cannot be had, but every
// second press of the hot key brings the windowed view back, the whole
// screen zoomed in the unchanged window.
TEST_F(SdlDisplay, EverySecondHotKeyPressRestoresTheWindowedView)
{
	start();
	ASSERT_GE(open({20, 20, 200, 150}, 3), 0);
	ASSERT_TRUE(move_to(300, 10));
	for (int round = 0; round < 2; round++) {
		ASSERT_TRUE(xdotool({"key", "F12"}));
		ASSERT_TRUE(eventually([] { return s_video_sdl_fullscreen() == 1; })) << round;
		ASSERT_TRUE(xdotool({"key", "F12"}));
		ASSERT_TRUE(eventually([] { return s_video_sdl_fullscreen() == 0; })) << round;
		std::string wrong;
		EXPECT_TRUE(eventually([&] {
			std::vector<uint16_t> fb(320 * 240);
			XImageDump img;
			if (!harness->sync() || s_video_sdl_flush(kWaitMs) != 0) {
				return false;
			}
			harness->run([&] {
				memcpy(fb.data(), server->window->surface->screen_buf,
				       fb.size() * 2);
			});
			if (!xwd_window(window, &img)) {
				wrong = "no picture of the window";
				return false;
			}
			wrong = zoomed_mismatch(img, fb, scale);
			return wrong.empty();
		})) << "round "
		    << round << ": " << wrong;
	}
}

// The program itself, started without a display it can open: one line on
// standard error naming the display and the headless driver, nothing else.
TEST(SdlNoDisplay, TheProgramSaysWhichDisplayFailedInOneLine)
{
	struct Case {
		ProgramEnv env;
		std::string names;
	};
	const Case cases[] = {
	    {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
	     "neither DISPLAY nor WAYLAND_DISPLAY is set"},
	    // No display of that name can exist: it is not even well-formed.
	    {{"DISPLAY=quilm-no-such-display", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
	     "DISPLAY=quilm-no-such-display cannot be opened"},
	};
	for (const Case &c : cases) {
		ProgramEnv env = c.env;
#if defined(__SANITIZE_ADDRESS__)
		// SDL's libraries keep caches that would count as leaks in the
		// child; the driver's own memory is checked in process.
		env.push_back("LSAN_OPTIONS=detect_leaks=0");
#endif
		ProgramResult r = quilm_program_run({"--driver", "sdl"}, env);
		EXPECT_EQ(r.status, 1) << c.names;
		EXPECT_EQ(r.out, "") << c.names;
		EXPECT_NE(r.err.find("quilm: Cannot open a display for the sdl driver: " + c.names),
			  std::string::npos)
		    << r.err;
		EXPECT_NE(r.err.find("--driver headless"), std::string::npos) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
	}
}

TEST(SdlNoDisplay, SaysSoInOneLineNamingTheHeadlessDriver)
{
	const char *saved = getenv("DISPLAY");
	std::string keep = saved ? saved : "";
	unsetenv("DISPLAY");
	unsetenv("WAYLAND_DISPLAY");
	setenv("SDL_VIDEODRIVER", "x11", 1);
	StdoutCapture log;
	bool started;
	{
		ServerHarness h("sdl");
		started = h.started();
	}
	std::string text = log.finish();
	if (saved) {
		setenv("DISPLAY", keep.c_str(), 1);
	}
	// A failed start keeps the server record; this test owns it now.
	s_free(server);
	server = nullptr;
	EXPECT_FALSE(started);
	size_t at = text.find("Cannot open a display for the sdl driver");
	ASSERT_NE(at, std::string::npos) << text;
	std::string line = text.substr(at, text.find('\n', at) - at);
	EXPECT_NE(line.find("--driver headless"), std::string::npos) << line;
	EXPECT_NE(text.find("server->driver->server_init(&config) failed"), std::string::npos);
}

TEST(SdlKeys, EveryNamedHostKeyIsInTheKeyTableOnce)
{
	std::set<int> codes;
	int named = 0;
	for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
		const char *name = s_video_sdl_key_name(sc);
		if (name == nullptr) {
			continue;
		}
		named++;
		const s_server_key_t *key = s_server_kbd_find(name);
		ASSERT_NE(key, nullptr) << name;
		s_video_sdl_key_t k = s_video_sdl_key(sc);
		EXPECT_EQ(k.kind, SDLVIDEO_KEY_CODE) << name;
		EXPECT_EQ(k.value, key->keycode) << name;
		EXPECT_TRUE(codes.insert(key->keycode).second) << name << " shares a code";
	}
	// Every key of the table a PC keyboard has, besides the two the pointer
	// buttons take.
	EXPECT_GE(named, 100);
}

TEST(SdlKeys, TheServersCombinationsAndTheConsoleKeys)
{
	struct Case {
		SDL_Scancode scancode;
		int kind;
		int value;
	};
	const Case cases[] = {
	    {SDL_SCANCODE_LCTRL, SDLVIDEO_KEY_CODE, KEYCODE_CONTROL_L},
	    {SDL_SCANCODE_LALT, SDLVIDEO_KEY_CODE, KEYCODE_ALT_L},
	    {SDL_SCANCODE_BACKSPACE, SDLVIDEO_KEY_CODE, KEYCODE_BACKSPACE},
	    {SDL_SCANCODE_F4, SDLVIDEO_KEY_CODE, KEYCODE_F4},
	    {SDL_SCANCODE_F10, SDLVIDEO_KEY_CODE, KEYCODE_F10},
	    {SDL_SCANCODE_F11, SDLVIDEO_KEY_CODE, KEYCODE_F11},
	    {SDL_SCANCODE_F12, SDLVIDEO_KEY_CODE, KEYCODE_F12},
	    {SDL_SCANCODE_CAPSLOCK, SDLVIDEO_KEY_CODE, KEYCODE_CAPS_LOCK},
	    {SDL_SCANCODE_NUMLOCKCLEAR, SDLVIDEO_KEY_CODE, KEYCODE_NUM_LOCK},
	    {SDL_SCANCODE_LEFT, SDLVIDEO_KEY_STICK, GP2X_PIN_LEFT},
	    {SDL_SCANCODE_RIGHT, SDLVIDEO_KEY_STICK, GP2X_PIN_RIGHT},
	    {SDL_SCANCODE_UP, SDLVIDEO_KEY_STICK, GP2X_PIN_UP},
	    {SDL_SCANCODE_DOWN, SDLVIDEO_KEY_STICK, GP2X_PIN_DOWN},
	    {SDL_SCANCODE_RCTRL, SDLVIDEO_KEY_BUTTON, 4},
	    {SDL_SCANCODE_RALT, SDLVIDEO_KEY_BUTTON, 1},
	    {SDL_SCANCODE_VOLUMEUP, SDLVIDEO_KEY_NONE, 0},
	};
	for (const Case &c : cases) {
		s_video_sdl_key_t k = s_video_sdl_key(c.scancode);
		EXPECT_EQ(k.kind, c.kind) << c.scancode;
		EXPECT_EQ(k.value, c.value) << c.scancode;
	}
}

TEST(SdlScaleOption, AcceptsWholeFactorsOneToEight)
{
	ASSERT_EQ(s_video_sdl_scale_set(SDLVIDEO_SCALE_DEFAULT), 0);
	for (int s : {0, -1, SDLVIDEO_SCALE_MAX + 1, 100}) {
		EXPECT_EQ(s_video_sdl_scale_set(s), -1) << s;
		EXPECT_EQ(s_video_sdl_scale(), SDLVIDEO_SCALE_DEFAULT) << s;
	}
	for (int s = 1; s <= SDLVIDEO_SCALE_MAX; s++) {
		EXPECT_EQ(s_video_sdl_scale_set(s), 0) << s;
		EXPECT_EQ(s_video_sdl_scale(), s);
	}
	s_video_sdl_scale_set(SDLVIDEO_SCALE_DEFAULT);
}

} // namespace

#else

TEST(Sdl, NotBuilt)
{
	GTEST_SKIP() << "this build has no SDL2 (pkg-config sdl2 not found)";
}

#endif

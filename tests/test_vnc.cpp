// The VNC server beside the driver, with real VNC clients: vncsnapshot's
// pictures against the headless screen, TigerVNC's viewer on a virtual X
// display driven with xdotool, a viewer that stops reading, and the start-ups
// Quilm refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "lib/event.h"
#include "lib/protocol.h"
#include "server/form.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/single.h"
#include "server/video/headless/headless.h"
#include "server/vnc.h"
#include "server/vnc_keys.h"
#include "tests/support/apps_server.h"
#include "tests/support/host_tools.h"
#include "tests/support/program.h"
#include "tests/support/quilm_program.h"
#include "tests/support/rfb_viewer.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"
#include "tests/support/vnc_snapshot.h"

#if defined(QUILM_HAVE_VNC)
#include <rfb/rfb.h>
#endif

namespace
{

TEST(VncKeys, KeysymsNameTheKeysOfTheTable)
{
	const struct {
		uint32_t keysym;
		const char *key; // null: no key
	} cases[] = {
	    {'a', "A"},
	    {'A', "A"},
	    {'1', "1"},
	    {'!', "1"}, // typed with shift: the key that types it
	    {' ', "Space"},
	    {'<', "Comma"},
	    {0xFF0D, "Return"},
	    {0xFF08, "Backspace"},
	    {0xFFE1, "Shift_L"},
	    {0xFFE3, "Control_L"},
	    {0xFFE9, "Alt_L"},
	    {0xFFE5, "Caps_Lock"},
	    {0xFFBE, "F1"},
	    {0xFFC8, "F11"},
	    {0xFFB1, "KP_1"},
	    {0xFF9C, "KP_1"}, // the same key with num lock off
	    {0xFFAB, "KP_Add"},
	    {0xFF51, "Left"},
	    {0xFFFF, "Delete"},
	    {0x00E9, nullptr}, // e acute: no such key
	    {0x1008FF11, nullptr},
	    {0x7F, nullptr},
	};
	for (const auto &c : cases) {
		int code = s_server_vnc_key(c.keysym);
		if (c.key == nullptr) {
			EXPECT_EQ(code, -1) << std::hex << c.keysym;
			continue;
		}
		const s_server_key_t *key = s_server_kbd_find(c.key);
		ASSERT_NE(key, nullptr) << c.key;
		EXPECT_EQ(code, key->keycode) << std::hex << c.keysym << " " << c.key;
	}
}

#if defined(QUILM_HAVE_VNC)

// Anything a client, the X server or Quilm have to do: generous, never a
// measure.
constexpr int kWaitMs = 30000;

// A scratch folder for pictures and password files.
class TempDir
{
      public:
	TempDir()
	{
		char path[] = "/tmp/quilm-vnc-test-XXXXXX";
		if (mkdtemp(path) != nullptr) {
			path_ = path;
		}
	}
	~TempDir()
	{
		if (!path_.empty()) {
			run_tool({"rm", "-rf", path_});
		}
	}
	std::string file(const std::string &name) const
	{
		return path_ + "/" + name;
	}
	bool write(const std::string &name, const std::string &text) const
	{
		FILE *f = fopen(file(name).c_str(), "w");
		if (f == nullptr) {
			return false;
		}
		fputs(text.c_str(), f);
		return fclose(f) == 0;
	}

      private:
	std::string path_;
};

// A picture with vncsnapshot, in a file of its own.
bool snapshot(int port, const TempDir &dir, VncPicture *pic, const std::string &passwd = "")
{
	static int n = 0;
	return vnc_snapshot(port, dir.file("snap" + std::to_string(n++) + ".jpg"), pic, passwd);
}

// Writes a password file in the format VNC viewers read.
bool viewer_password(const std::string &path, const char *password)
{
	return rfbEncryptAndStorePasswd((char *)password, (char *)path.c_str()) == 0;
}

// The real server with the VNC server beside it on a port of its own
// choosing, and the shipped desktop.
class VncServer : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		if (!on_path("vncsnapshot") || !on_path("convert")) {
			GTEST_SKIP() << "vncsnapshot and ImageMagick are needed (scripts/setup.sh "
					"installs them)";
		}
		ASSERT_TRUE(dir_.ok());
	}

	void TearDown() override
	{
		if (booted_) {
			EXPECT_TRUE(close_applications(*harness_));
		}
		harness_.reset();
		s_server_vnc_cancel();
	}

	void start(const char *password = nullptr)
	{
		char why[256] = "";
		std::string file;
		if (password != nullptr) {
			file = tmp_.file("password");
			ASSERT_TRUE(tmp_.write("password", std::string(password) + "\n"));
		}
		ASSERT_EQ(s_server_vnc_request(0, nullptr, password ? file.c_str() : nullptr, why,
					       sizeof(why)),
			  0)
		    << why;
		harness_ = std::make_unique<ServerHarness>();
		ASSERT_TRUE(harness_->started());
		port_ = s_server_vnc_port();
		ASSERT_GT(port_, 0);
	}

	// Boots the desktop as main does and waits for it and the taskbar.
	void boot()
	{
		ASSERT_TRUE(harness_->run([] { s_server_single_start(); }));
		booted_ = true;
		ASSERT_TRUE(log_.wait_for("started application desktop"));
		ASSERT_TRUE(wait_until([&] { return shown_windows(*harness_).size() >= 2; }));
		// Before a viewer moves the pointer over it.
		ASSERT_EQ(wait_desktop_boot_picture(*harness_), "");
	}

	// A picture taken while the screen stood still, with the screen as it
	// was: the screen is captured before and after, and the picture counts
	// only when both captures agree.
	bool still_picture(VncPicture *pic, ScreenImage *screen, const std::string &passwd = "")
	{
		return wait_until([&] {
			ScreenImage before = capture_screen(*harness_);
			if (!snapshot(port_, tmp_, pic, passwd)) {
				return false;
			}
			*screen = capture_screen(*harness_);
			return screen->pixels == before.pixels;
		});
	}

	ScratchDir dir_;
	LogWatch log_;
	// The clock stands still, so a double click is one however slowly a
	// loaded machine passes it on.
	FakeClock clock_;
	TempDir tmp_;
	std::unique_ptr<ServerHarness> harness_;
	int port_ = 0;
	bool booted_ = false;
};

TEST_F(VncServer, SnapshotShowsTheHeadlessScreen)
{
	ASSERT_NO_FATAL_FAILURE(start());
	ASSERT_NO_FATAL_FAILURE(boot());
	VncPicture pic;
	ScreenImage screen;
	ASSERT_TRUE(still_picture(&pic, &screen));
	VncDifference d = vnc_compare(pic, screen);
	EXPECT_EQ(d.beyond, 0) << "first at " << d.where << ", worst channel " << d.worst;
	RecordProperty("largest_channel_difference", d.worst);
	fprintf(stderr, "largest channel difference after the JPEG round trip: %d\n", d.worst);
	// The desktop is on it, not a flat picture.
	std::vector<uint16_t> colours(screen.pixels);
	std::sort(colours.begin(), colours.end());
	EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 100);
}

// Changes after the first picture reach later ones, and several viewers at
// once each get the whole screen.
TEST_F(VncServer, LaterChangesAndSeveralViewersAtOnce)
{
	ASSERT_NO_FATAL_FAILURE(start());
	ASSERT_NO_FATAL_FAILURE(boot());
	// Another viewer stays connected throughout, so the screen is followed
	// by change tracking rather than only read at connection time.
	pid_t stay = start_tool({"vncsnapshot", "-quiet", "-count", "1000", "-fps", "1",
				 "127.0.0.1::" + std::to_string(port_), tmp_.file("stay.jpg")});
	ASSERT_GT(stay, 0);
	ASSERT_TRUE(wait_until([] { return s_server_vnc_viewers() >= 1; }));
	ASSERT_TRUE(harness_->click(88, 26, 4));
	ASSERT_TRUE(harness_->click(88, 26, 4));
	ASSERT_TRUE(wait_until([&] { return shown_app_windows(*harness_) == 1; }));

	const int viewers = 3;
	std::vector<pid_t> pids;
	for (int i = 0; i < viewers; i++) {
		pids.push_back(
		    start_tool({"vncsnapshot", "-quiet", "127.0.0.1::" + std::to_string(port_),
				tmp_.file("many" + std::to_string(i) + ".jpg")}));
	}
	for (pid_t pid : pids) {
		int status = -1;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	VncPicture pic;
	ScreenImage screen;
	ASSERT_TRUE(still_picture(&pic, &screen));
	VncDifference d = vnc_compare(pic, screen);
	EXPECT_EQ(d.beyond, 0) << "first at " << d.where << ", worst channel " << d.worst;
	stop_tool(stay);
}

TEST_F(VncServer, APasswordLetsInOnlyViewersThatKnowIt)
{
	ASSERT_NO_FATAL_FAILURE(start("sesame"));
	ASSERT_NO_FATAL_FAILURE(boot());
	ASSERT_TRUE(viewer_password(tmp_.file("right"), "sesame"));
	ASSERT_TRUE(viewer_password(tmp_.file("wrong"), "open"));
	VncPicture pic;
	EXPECT_FALSE(snapshot(port_, tmp_, &pic, tmp_.file("wrong")));
	EXPECT_TRUE(log_.wait_for("authentication failed"));
	ScreenImage screen;
	ASSERT_TRUE(still_picture(&pic, &screen, tmp_.file("right")));
	EXPECT_EQ(vnc_compare(pic, screen).beyond, 0);
	// The password itself is never written to the log.
	EXPECT_EQ(log_.text().find("sesame"), std::string::npos);
}

// Paints an area on the server thread, as a client draws straight into the
// framebuffer; with announce, also tells the server, as a client's expose
// does.
void paint(ServerHarness &h, const s_rect_t &r, uint16_t colour, bool announce = true)
{
	h.run([&] {
		s_surface_t *s = server->window->surface;
		uint16_t *fb = (uint16_t *)s->screen_buf;
		for (int y = r.y; y < r.y + r.h; y++) {
			for (int x = r.x; x < r.x + r.w; x++) {
				fb[y * s->width + x] = (uint16_t)(colour + x % 7);
			}
		}
		if (announce) {
			s_rect_t copy = r;
			s_server_surface_update(&copy);
		}
	});
}

// A viewer that stays connected is sent what changes, announced or not, and
// only the tiles that changed.
TEST_F(VncServer, AConnectedViewerGetsOnlyWhatChanged)
{
	ASSERT_NO_FATAL_FAILURE(start());
	RfbViewer viewer(port_);
	ASSERT_TRUE(viewer.ready());
	ASSERT_EQ(viewer.width(), 320);
	ASSERT_EQ(viewer.height(), 240);
	ASSERT_TRUE(viewer.request(false));
	ASSERT_TRUE(viewer.read_update(kWaitMs));
	EXPECT_EQ(viewer.picture(), capture_screen(*harness_).pixels);

	const struct {
		const char *what;
		s_rect_t area;
		bool announce;
		long most; // pixels an update may carry: the tiles the area meets
	} cases[] = {
	    {"announced, inside one tile", {36, 36, 8, 8}, true, 16 * 16},
	    {"announced, across four tiles", {100, 100, 20, 20}, true, 4 * 16 * 16},
	    {"drawn without telling", {200, 40, 10, 30}, false, 6 * 16 * 16},
	    {"the whole screen", {0, 0, 320, 240}, true, 320 * 240},
	};
	uint16_t colour = 0x1111;
	for (const auto &c : cases) {
		paint(*harness_, c.area, colour += 0x2222, c.announce);
		std::vector<uint16_t> screen = capture_screen(*harness_).pixels;
		long most = 0;
		// Updates until the picture is the screen; each asks for changes
		// only, and none carries more than the tiles that changed.
		EXPECT_TRUE(wait_until([&] {
			if (!viewer.request(true) || !viewer.read_update(kWaitMs)) {
				return false;
			}
			most = std::max(most, viewer.last_area());
			return viewer.picture() == screen;
		})) << c.what;
		EXPECT_LE(most, c.most) << c.what;
		EXPECT_GT(most, 0) << c.what;
	}
}

TEST_F(VncServer, AViewerThatStopsReadingStallsNeitherServerNorOthers)
{
	ASSERT_NO_FATAL_FAILURE(start());
	// A viewer with a small receive buffer asks for far more whole pictures
	// than the sockets hold and then reads none.
	RfbViewer stalled(port_, 4096);
	ASSERT_TRUE(stalled.ready());
	for (int i = 0; i < 200; i++) {
		ASSERT_TRUE(stalled.request(false));
	}
	// Its socket fills: the server's sending to it is blocked from here on.
	ASSERT_TRUE(wait_until([&] { return stalled.unread() > 0; }));
	for (int round = 0; round < 3; round++) {
		paint(*harness_, {0, 0, 320, 240}, (uint16_t)(0x1000 * (round + 1)));
		// The server loop still answers ...
		ASSERT_TRUE(harness_->sync());
		// ... and another viewer sees the new screen.
		VncPicture pic;
		ScreenImage screen;
		ASSERT_TRUE(still_picture(&pic, &screen));
		VncDifference d = vnc_compare(pic, screen);
		EXPECT_EQ(d.beyond, 0) << "round " << round << ": first at " << d.where;
	}
	// The server stops while that viewer is still stuck, and lets go of
	// its port.
	harness_->stop();
	harness_.reset();
	EXPECT_EQ(s_server_vnc_port(), 0);
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)port_);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(bind(fd, (sockaddr *)&sa, sizeof(sa)), 0) << strerror(errno);
	EXPECT_EQ(listen(fd, 1), 0) << strerror(errno);
	close(fd);
}

bool has_line(const std::string &text, const std::string &needle)
{
	return text.find(needle) != std::string::npos;
}

TEST(VncRefusals, StartUpsThatAreRefusedSaySoAndExitWithStatus1)
{
	ASSERT_EQ(access(QUILM_BUILD_DIR "/bin/quilm", X_OK), 0) << "build the quilm target first";
	TempDir tmp;
	ASSERT_TRUE(tmp.write("empty", "\n"));
	ASSERT_TRUE(tmp.write("good", "sesame\n"));

	// A port some other program listens on.
	int busy = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(busy, (sockaddr *)&sa, sizeof(sa)), 0);
	ASSERT_EQ(listen(busy, 1), 0);
	socklen_t len = sizeof(sa);
	ASSERT_EQ(getsockname(busy, (sockaddr *)&sa, &len), 0);
	std::string port = std::to_string(ntohs(sa.sin_port));

	const struct {
		const char *what;
		std::vector<std::string> args;
		std::string line;
	} cases[] = {
	    {"listen without password",
	     {"--driver", "headless", "--vnc", "--vnc-listen", "0.0.0.0"},
	     "--vnc-listen 0.0.0.0 lets other machines in, so it needs --vnc-password-file FILE"},
	    {"unreadable password file",
	     {"--driver", "headless", "--vnc-listen", "0.0.0.0", "--vnc-password-file",
	      tmp.file("missing")},
	     "cannot read the VNC password file " + tmp.file("missing")},
	    {"empty password file",
	     {"--driver", "headless", "--vnc", "--vnc-password-file", tmp.file("empty")},
	     "has no password on its first line"},
	    {"not an address",
	     {"--driver", "headless", "--vnc-listen", "example.org", "--vnc-password-file",
	      tmp.file("good")},
	     "--vnc-listen takes an IPv4 address"},
	    {"port in use",
	     {"--driver", "headless", "--vnc", port},
	     "Cannot serve VNC on 127.0.0.1 port " + port + ": Address already in use"},
	};
	for (const auto &c : cases) {
		ProgramResult r = quilm_program_run(c.args);
		std::string out = r.out + r.err;
		EXPECT_EQ(r.status, 1) << c.what << "\n" << out;
		EXPECT_TRUE(has_line(out, c.line)) << c.what << "\n" << out;
		// Nothing was started: no application line.
		EXPECT_FALSE(has_line(out, "started application")) << c.what;
	}
	close(busy);
}

// TigerVNC's viewer in a private X display, driven with xdotool; what it
// does is checked on the headless screen.
class VncViewer : public VncServer
{
      protected:
	static void SetUpTestSuite()
	{
		if (on_path("Xvfb") && on_path("xdotool") && on_path("vncviewer")) {
			display_ = new VirtualDisplay();
		}
	}

	static void TearDownTestSuite()
	{
		delete display_;
		display_ = nullptr;
	}

	void SetUp() override
	{
		VncServer::SetUp();
		if (IsSkipped()) {
			return;
		}
		// Under the emulator the server is checked with vncsnapshot and the
		// raw viewer above: on a loaded machine TigerVNC's viewer was seen to
		// drop the slow emulated server's connection, so it drives the PC
		// builds only.
		if (under_emulator()) {
			GTEST_SKIP() << "TigerVNC's viewer drives the server in the PC builds";
		}
		if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("vncviewer")) {
			GTEST_SKIP() << "Xvfb, xdotool and vncviewer are needed (scripts/setup.sh "
					"installs them)";
		}
		ASSERT_TRUE(display_ != nullptr && !display_->name().empty())
		    << "Xvfb did not start";
		// An X server gone since the last test is replaced, not blamed on it.
		ASSERT_TRUE(display_->use()) << display_->describe();
		ASSERT_NO_FATAL_FAILURE(start());
		ASSERT_NO_FATAL_FAILURE(boot());
		// A loaded machine may refuse a fresh X client's very first
		// connection for a moment; the viewer then says it cannot open the
		// display and exits, and is started again (at most three times).
		// Any other early end fails the test.
		for (int attempt = 0; attempt < 3 && window_.empty(); attempt++) {
			start_viewer();
			ASSERT_GT(viewer_, 0);
			bool ended = false;
			ASSERT_TRUE(wait_until([&] {
				if (waitpid(viewer_, nullptr, WNOHANG) == viewer_) {
					ended = true;
					return true;
				}
				std::string out;
				// Only a mapped window takes the focus and the pointer.
				if (run_tool({"xdotool", "search", "--onlyvisible", "--name",
					      "^Quilm - TigerVNC$"},
					     &out) != 0) {
					return false;
				}
				window_ = out.substr(0, out.find('\n'));
				return !window_.empty();
			})) << viewer_log();
			if (ended) {
				viewer_ = -1;
				ASSERT_NE(viewer_log().find("Can't open display"),
					  std::string::npos)
				    << viewer_log();
				// The X server itself may have ended under it: a new one
				// is started for the next try.
				ASSERT_TRUE(display_->use()) << display_->describe();
			}
		}
		ASSERT_FALSE(window_.empty()) << viewer_log() << display_->describe();
		ASSERT_TRUE(wait_until([] { return s_server_vnc_viewers() == 1; }));
		// No window manager gives it the keyboard: it is given until it has
		// it (xdotool's own --sync could wait without end).
		ASSERT_TRUE(wait_until([&] {
			std::string out;
			return run_tool({"xdotool", "windowfocus", window_, "getwindowfocus"},
					&out) == 0 &&
			       out.substr(0, out.find('\n')) == window_;
		}));
		// The viewer's window follows the pointer only once it has seen a
		// button; a wheel step is no button to Quilm, only a position.
		ASSERT_TRUE(xdotool({"mousemove", "--window", window_, "300", "20", "click", "5"}));
		ASSERT_TRUE(wait_until([&] { return pointer_is(300, 20); }));
		// The desktop repaints where the cursor was at its own pace; the
		// tests start from the repainted screen.
		const LooseArea clock = {{236, 210, 84, 30}, 1.0};
		std::string diff;
		ASSERT_TRUE(wait_until([&] {
			diff = screen_compare_quiet(program_ref("desktop.png"),
						    capture_screen(*harness_), {clock});
			return diff.empty();
		})) << diff;
	}

	bool pointer_is(int x, int y)
	{
		int px = -1, py = -1;
		harness_->run([&] {
			px = server->window->event->mouse->x;
			py = server->window->event->mouse->y;
		});
		return px == x && py == y;
	}

	void start_viewer()
	{
		int log = open(tmp_.file("viewer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		viewer_ = start_tool({"vncviewer", "-SecurityTypes", "None", "-Shared",
				      "-AlertOnFatalError=0", "-ReconnectOnError=0",
				      "127.0.0.1::" + std::to_string(port_)},
				     log);
		close(log);
	}

	std::string viewer_log()
	{
		std::string text;
		run_tool({"cat", tmp_.file("viewer.log")}, &text);
		return text;
	}

	void TearDown() override
	{
		stop_tool(viewer_);
		viewer_ = -1;
		if (HasFailure()) {
			fprintf(stderr, "---- viewer's log ----\n%s---- end of viewer's log ----\n",
				viewer_log().c_str());
		}
		VncServer::TearDown();
	}

	bool xdotool(const std::vector<std::string> &args)
	{
		std::vector<std::string> all = {"xdotool"};
		all.insert(all.end(), args.begin(), args.end());
		return run_tool(all) == 0;
	}

	// Puts the viewer's pointer on a screen pixel (the viewer shows the
	// screen unscaled at its window's origin) and waits until the server
	// has it there.
	bool move_to(int x, int y)
	{
		if (!xdotool(
			{"mousemove", "--window", window_, std::to_string(x), std::to_string(y)})) {
			return false;
		}
		return wait_until([&] { return pointer_is(x, y); });
	}

	// The launched application's window: its id, or -1.
	int app_window()
	{
		int id = -1;
		harness_->run([&] {
			for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0;
			     pos++) {
				int c = server->pri[pos];
				int type = server->client[c].type;
				if ((type & WINDOW_MAIN) && !(type & WINDOW_NOFORM)) {
					id = c;
					return;
				}
			}
		});
		return id;
	}

	// Double clicks the "Simple" icon and waits for its window.
	int open_simple()
	{
		if (!move_to(88, 26)) {
			ADD_FAILURE() << "pointer not there";
			return -1;
		}
		if (!xdotool({"click", "--repeat", "2", "--delay", "80", "1"}) ||
		    !log_.wait_for("started application simple") ||
		    !wait_until([&] { return shown_app_windows(*harness_) == 1; })) {
			return -1;
		}
		int id = app_window();
		// Up once its title bar is drawn.
		if (id < 0 || !wait_until([&] {
			    s_rect_t t = {};
			    harness_->run([&] { t = server->client[id].part[FORM_TITLE_TEXT]; });
			    return t.w > 0 && harness_->matrix_at(t.x + 2, t.y + 12) == id;
		    })) {
			return -1;
		}
		return id;
	}

	s_rect_t win(int id)
	{
		s_rect_t r = {};
		harness_->run([&] { r = server->client[id].win; });
		return r;
	}

	static VirtualDisplay *display_;
	pid_t viewer_ = -1;
	std::string window_;
};

VirtualDisplay *VncViewer::display_ = nullptr;

// The screen with the matrix of the moment.
struct Owned {
	ScreenImage screen;
	std::vector<uint8_t> matrix;
};

// Both read in one turn of the server thread: a cursor drawn between two
// reads would be in the one and not the other.
Owned owned(ServerHarness &h)
{
	Owned o;
	o.screen.w = 320;
	o.screen.h = 240;
	o.screen.pixels.resize(320 * 240);
	o.matrix.resize(o.screen.pixels.size());
	h.run([&] {
		s_video_headless_capture(o.screen.pixels.data(), (int)o.screen.pixels.size());
		memcpy(o.matrix.data(), server->window->surface->matrix, o.matrix.size());
	});
	return o;
}

TEST_F(VncViewer, DoubleClickOnAnIconOpensItsApplication)
{
	ScreenImage before = capture_screen(*harness_);
	int id = open_simple();
	ASSERT_GE(id, 0);
	// Its window is on the screen where it owns the pixels. The application
	// may still be drawing once its title is up, so wait for the picture.
	int own = 0, changed = 0;
	bool drawn = wait_until([&] {
		Owned after = owned(*harness_);
		own = changed = 0;
		for (size_t i = 0; i < after.matrix.size(); i++) {
			if (after.matrix[i] == id) {
				own++;
				changed += after.screen.pixels[i] != before.pixels[i];
			}
		}
		return own > 10000 && changed > own / 2;
	});
	EXPECT_TRUE(drawn) << own << " pixels owned, " << changed << " changed";
}

TEST_F(VncViewer, DraggingTheTitleBarMovesTheWindow)
{
	int id = open_simple();
	ASSERT_GE(id, 0);
	s_rect_t from = win(id);
	s_rect_t title = {};
	harness_->run([&] { title = server->client[id].part[FORM_TITLE_TEXT]; });
	int x = title.x + 2, y = title.y + 12;
	Owned before = owned(*harness_);

	ASSERT_TRUE(move_to(x, y));
	ASSERT_TRUE(xdotool({"mousedown", "1"}));
	ASSERT_TRUE(move_to(x + 15, y + 10));
	ASSERT_TRUE(move_to(x + 30, y + 20));
	ASSERT_TRUE(xdotool({"mouseup", "1"}));
	ASSERT_TRUE(wait_until([&] {
		s_rect_t r = win(id);
		return r.x == from.x + 30 && r.y == from.y + 20;
	}));
	EXPECT_EQ(win(id).w, from.w);
	EXPECT_EQ(win(id).h, from.h);

	// On the screen, the frame (which the server draws itself, unlike the
	// drawable area the application redraws when it gets to it) moved with
	// the window: wherever the window owns a frame pixel now and owned the
	// one it came from, the two are the same.
	ASSERT_TRUE(harness_->sync());
	Owned after = owned(*harness_);
	s_rect_t buf = {};
	harness_->run([&] { buf = server->client[id].buf; });
	int same = 0, differ = 0;
	for (int py = 0; py < 240; py++) {
		for (int px = 0; px < 320; px++) {
			int ox = px - 30, oy = py - 20;
			bool drawable =
			    px >= buf.x && px < buf.x + buf.w && py >= buf.y && py < buf.y + buf.h;
			if (ox < 0 || oy < 0 || drawable) {
				continue;
			}
			size_t now = (size_t)py * 320 + px, then = (size_t)oy * 320 + ox;
			if (after.matrix[now] != id || before.matrix[then] != id) {
				continue;
			}
			if (after.screen.pixels[now] == before.screen.pixels[then]) {
				same++;
			} else {
				differ++;
			}
		}
	}
	EXPECT_GT(same, 1000);
	EXPECT_EQ(differ, 0);
}

TEST_F(VncViewer, TypedKeysReachTheKeyHandlers)
{
	Owned desktop = owned(*harness_);
	int id = open_simple();
	ASSERT_GE(id, 0);
	// Letters reach the application on top, with their characters.
	ASSERT_TRUE(xdotool({"key", "a", "shift+b"}));
	EXPECT_TRUE(log_.wait_for("[" + std::to_string(id) +
				  "] event: 0x0000000A, f: 0x00000000, b: 29, a:a"));
	EXPECT_TRUE(log_.wait_for("[" + std::to_string(id) +
				  "] event: 0x0000000A, f: 0x00000010, b: 47, a:B"));

	// Left alt + F4 is the server's own key handler that closes the top
	// window: the desktop shows again where the window was.
	s_rect_t w = win(id);
	ASSERT_TRUE(xdotool({"key", "alt+F4"}));
	ASSERT_TRUE(wait_until([&] { return shown_app_windows(*harness_) == 0; }));
	int compared = 0, differ = 0;
	std::string first;
	EXPECT_TRUE(wait_until([&] {
		Owned now = owned(*harness_);
		compared = differ = 0;
		first.clear();
		for (int y = std::max(w.y, 0); y < std::min(w.y + w.h, 240); y++) {
			for (int x = std::max(w.x, 0); x < std::min(w.x + w.w, 320); x++) {
				size_t i = (size_t)y * 320 + x;
				if (now.matrix[i] != desktop.matrix[i] ||
				    now.matrix[i] == MATRIX_CURSOR) {
					continue;
				}
				compared++;
				if (now.screen.pixels[i] != desktop.screen.pixels[i] &&
				    differ++ == 0) {
					first = std::to_string(x) + "," + std::to_string(y) +
						" owned by " + std::to_string(now.matrix[i]);
				}
			}
		}
		return compared > 10000 && differ == 0;
	})) << compared
	    << " pixels compared, " << differ << " differ, the first at " << first
	    << "; the window was at " << w.x << "," << w.y << " " << w.w << "x" << w.h;
}

#endif

} // namespace

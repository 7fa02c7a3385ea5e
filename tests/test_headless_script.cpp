// Input scripts of the headless driver: the line parser, scripts played to
// the running server, and the --script option of the quilm program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "lib/client.h"
#include "lib/protocol.h"
#include "lib/clock.h"
#include "server/owners.h"
#include "server/kbd.h"
#include "server/matrix.h"
#include "server/record.h"
#include "server/server.h"
#include "server/window.h"
#include "server/video/headless/headless.h"
#include "server/video/headless/picture.h"
#include "server/video/headless/script.h"
#include "tests/support/quilm_program.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

// One input line and the command it must parse to. The tests below check x and y only for moves
// and clicks, and buttons only for press, release and click, so the 4 in a move row is a filler.
// The fields ms, keys and path are compared for each row, so the parser must leave them zero or
// empty where a command has no use for them.
struct GoodLine {
	const char *line;
	int op;
	int x, y, buttons, ms;
	std::vector<int> keys;
	const char *path;
};

TEST(ScriptParse, GoodLines)
{
	// The rows fix the button mask: right is 1, middle 2, left 4, so "left+right" gives 5 and the
	// numeric form "1+2" gives 3. Without a button, press and click mean left, while release means
	// 127, the whole mask. Command, button and key names match in either case.
	const GoodLine cases[] = {
	    {"move 10 20", SCRIPT_MOVE, 10, 20, 4, 0, {}, ""},
	    {"  MOVE\t-5   400 ", SCRIPT_MOVE, -5, 400, 4, 0, {}, ""},
	    {"press", SCRIPT_PRESS, 0, 0, 4, 0, {}, ""},
	    {"press right", SCRIPT_PRESS, 0, 0, 1, 0, {}, ""},
	    {"press Left", SCRIPT_PRESS, 0, 0, 4, 0, {}, ""},
	    {"press left+right", SCRIPT_PRESS, 0, 0, 5, 0, {}, ""},
	    {"release", SCRIPT_RELEASE, 0, 0, 127, 0, {}, ""},
	    {"release 4", SCRIPT_RELEASE, 0, 0, 4, 0, {}, ""},
	    {"click 3 4", SCRIPT_CLICK, 3, 4, 4, 0, {}, ""},
	    {"click 3 4 1+2", SCRIPT_CLICK, 3, 4, 3, 0, {}, ""},
	    {"click 3 4 middle", SCRIPT_CLICK, 3, 4, 2, 0, {}, ""},
	    {"key a", SCRIPT_KEY, 0, 0, 0, 0, {0x1D}, ""},
	    {"key Alt_L+F4", SCRIPT_KEY, 0, 0, 0, 0, {KEYCODE_ALT_L, KEYCODE_F4}, ""},
	    {"key control_l+alt_l+backspace",
	     SCRIPT_KEY,
	     0,
	     0,
	     0,
	     0,
	     {KEYCODE_CONTROL_L, KEYCODE_ALT_L, KEYCODE_BACKSPACE},
	     ""},
	    {"keydown Shift_L", SCRIPT_KEYDOWN, 0, 0, 0, 0, {KEYCODE_SHIFT_L}, ""},
	    {"keyup Shift_L", SCRIPT_KEYUP, 0, 0, 0, 0, {KEYCODE_SHIFT_L}, ""},
	    {"wait 250", SCRIPT_WAIT, 0, 0, 0, 250, {}, ""},
	    {"shot out.png", SCRIPT_SHOT, 0, 0, 0, 0, {}, "out.png"},
	    {"shot  my shots/first.PNM  ", SCRIPT_SHOT, 0, 0, 0, 0, {}, "my shots/first.PNM"},
	    {"quit", SCRIPT_QUIT, 0, 0, 0, 0, {}, ""},
	};
	for (const GoodLine &c : cases) {
		s_video_headless_cmd_t cmd;
		// Starts empty so that the failure message below prints defined text even if the parser
		// fails without writing a reason.
		char error[256] = "";
		// The parser answers 1 for a command, 0 for a line with nothing to run and -1 for an error
		// described in the buffer.
		ASSERT_EQ(s_video_headless_script_parse(c.line, &cmd, error, sizeof(error)), 1)
		    << c.line << ": " << error;
		EXPECT_EQ(cmd.op, c.op) << c.line;
		if (c.op == SCRIPT_MOVE || c.op == SCRIPT_CLICK) {
			EXPECT_EQ(cmd.x, c.x) << c.line;
			EXPECT_EQ(cmd.y, c.y) << c.line;
		}
		if (c.op == SCRIPT_PRESS || c.op == SCRIPT_RELEASE || c.op == SCRIPT_CLICK) {
			EXPECT_EQ(cmd.buttons, c.buttons) << c.line;
		}
		EXPECT_EQ(cmd.ms, c.ms) << c.line;
		// Building the vector from the first nkeys entries checks count and order together:
		// "Alt_L+F4" must give Alt_L before F4, with nothing after them.
		EXPECT_EQ(std::vector<int>(cmd.keys, cmd.keys + cmd.nkeys), c.keys) << c.line;
		EXPECT_STREQ(cmd.path, c.path) << c.line;
	}
}

TEST(ScriptParse, BlankAndCommentLines)
{
	// The comment sign counts even after leading blanks, so "  #move 1 2" must not move anything.
	for (const char *line : {"", "   \t", "# a comment", "  #move 1 2"}) {
		s_video_headless_cmd_t cmd;
		char error[256];
		EXPECT_EQ(s_video_headless_script_parse(line, &cmd, error, sizeof(error)), 0)
		    << line;
	}
}

TEST(ScriptParse, ExpectationsTakeTheirFileAreaAndText)
{
	// The path field also carries the text of expect-title and expect-top. Blanks around that text
	// are dropped but inner ones stay, so "Load  monitor " becomes "Load  monitor" with both
	// middle spaces. An area left out is all zeros.
	const struct {
		const char *line;
		int op;
		s_rect_t area;
		int id;
		const char *path;
	} cases[] = {
	    {"expect ref.png", SCRIPT_EXPECT, {0, 0, 0, 0}, 0, "ref.png"},
	    {"expect my refs/a b.png  10 20 30 40 ",
	     SCRIPT_EXPECT,
	     {10, 20, 30, 40},
	     0,
	     "my refs/a b.png"},
	    // Fewer than four numbers belong to the name.
	    {"expect 1 2 3.png", SCRIPT_EXPECT, {0, 0, 0, 0}, 0, "1 2 3.png"},
	    {"expect-title 3 Load  monitor ",
	     SCRIPT_EXPECT_TITLE,
	     {0, 0, 0, 0},
	     3,
	     "Load  monitor"},
	    {"expect-top", SCRIPT_EXPECT_TOP, {0, 0, 0, 0}, 0, ""},
	    {"expect-top Simple demo", SCRIPT_EXPECT_TOP, {0, 0, 0, 0}, 0, "Simple demo"},
	    {"hash", SCRIPT_HASH, {0, 0, 0, 0}, 0, ""},
	    {"shot-matrix owners.png", SCRIPT_SHOT_MATRIX, {0, 0, 0, 0}, 0, "owners.png"},
	};
	for (const auto &c : cases) {
		s_video_headless_cmd_t cmd;
		char error[256] = "";
		ASSERT_EQ(s_video_headless_script_parse(c.line, &cmd, error, sizeof(error)), 1)
		    << c.line << ": " << error;
		EXPECT_EQ(cmd.op, c.op) << c.line;
		EXPECT_EQ(cmd.area, c.area) << c.line;
		EXPECT_EQ(cmd.id, c.id) << c.line;
		EXPECT_STREQ(cmd.path, c.path) << c.line;
	}
}

TEST(ScriptParse, BadLinesSayWhatIsWrong)
{
	// Several rows sit just past a limit: 128 is one above the full button mask, 3600001 is one
	// above the longest wait used in these tests, and nine keys are too many for one combination.
	// The area 300 200 40 50 would reach x 340 and y 250. Window id 250 is already refused here,
	// whereas 77 parses and can only fail when it is played.
	const std::pair<const char *, const char *> cases[] = {
	    {"jump 1 2", "unknown command 'jump'"},
	    {"move 1", "usage: move X Y"},
	    {"move 1 2 3", "usage: move X Y"},
	    {"move a 2", "whole numbers"},
	    {"move 1 99999999999999999999", "whole numbers"},
	    {"click 1 2 sideways", "bad buttons 'sideways'"},
	    {"press 128", "bad buttons '128'"},
	    {"press left+", "bad buttons"},
	    {"press 0", "bad buttons"},
	    {"release left right", "usage: release"},
	    {"key", "usage: key"},
	    {"key NoSuchKey", "unknown key 'NoSuchKey'"},
	    {"key A++B", "bad key combination"},
	    {"keydown A+B", "too many keys"},
	    {"key A+B+C+D+E+F+G+H+I", "too many keys"},
	    {"wait", "usage: wait MS"},
	    {"wait -1", "usage: wait MS"},
	    {"wait 3600001", "usage: wait MS"},
	    {"shot", "usage: shot"},
	    {"shot picture.jpg", "must end in .png or .pnm"},
	    {"shot .png", "must end in .png or .pnm"},
	    {"quit now", "usage: quit"},
	    {"expect", "usage: expect FILE.png [X Y W H]"},
	    {"expect screen.pnm", "must end in .png"},
	    {"expect a.png 300 200 40 50", "the area lies outside the screen"},
	    {"expect-title", "usage: expect-title ID TEXT"},
	    {"expect-title 250 Load", "usage: expect-title ID TEXT"},
	    {"hash now", "usage: hash"},
	    {"shot-matrix owners.pnm", "must end in .png"},
	};
	for (const auto &[line, message] : cases) {
		s_video_headless_cmd_t cmd;
		char error[256] = "";
		EXPECT_EQ(s_video_headless_script_parse(line, &cmd, error, sizeof(error)), -1)
		    << line;
		// Only a part of the message is required, so the parser may add more words around it.
		EXPECT_NE(std::string(error).find(message), std::string::npos)
		    << line << " gave: " << error;
	}
	// A line of 5000 characters must be refused for its length, not reported as an unknown
	// command.
	std::string huge(5000, 'x');
	s_video_headless_cmd_t cmd;
	char error[256] = "";
	EXPECT_EQ(s_video_headless_script_parse(huge.c_str(), &cmd, error, sizeof(error)), -1);
	EXPECT_NE(std::string(error).find("longer"), std::string::npos) << error;
}

// A scratch folder for script and picture files, removed afterwards.
class Scratch
{
      public:
	Scratch()
	{
		// mkdtemp writes the unique name over the X characters in place, so this must be a
		// writable array and not a pointer to a literal.
		char tmpl[] = "/tmp/quilm_script_XXXXXX";
		dir_ = mkdtemp(tmpl);
	}
	~Scratch()
	{
		std::string cmd = "rm -rf '" + dir_ + "'";
		if (system(cmd.c_str()) != 0) {
			// Left behind in /tmp; nothing else depends on it.
		}
	}
	std::string path(const std::string &name) const
	{
		return dir_ + "/" + name;
	}
	std::string write(const std::string &name, const std::string &text) const
	{
		// The temporary stream is destroyed at the end of this statement, which flushes and closes
		// the file. The script can therefore be opened as soon as the path is returned. An older
		// file of the same name is replaced.
		std::ofstream(path(name)) << text;
		return path(name);
	}

      private:
	std::string dir_;
};

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// A plain-text PNM (P3) back to RGB 5-6-5 pixels.
bool read_pnm(const std::string &path, ScreenImage *img)
{
	std::ifstream in(path);
	std::string magic;
	int max = 0;
	// The three header numbers are read as plain tokens, so line breaks do not matter. The binary
	// form of PNM has another magic and is turned down here, as is a maximum other than 255.
	if (!(in >> magic >> img->w >> img->h >> max) || magic != "P3" || max != 255) {
		return false;
	}
	img->pixels.assign((size_t)img->w * img->h, 0);
	for (uint16_t &p : img->pixels) {
		int r, g, b;
		// The header fixes how many pixels are expected, so a file cut short fails at the first
		// missing number. Anything after the last pixel goes unnoticed.
		if (!(in >> r >> g >> b)) {
			return false;
		}
		// Packing back to 16 bits gives the format of the captured screen, so the two pixel
		// vectors can be compared directly.
		p = rgb565_pack((uint8_t)r, (uint8_t)g, (uint8_t)b);
	}
	return true;
}

// Standard error into a file while alive.
class StderrCapture
{
      public:
	explicit StderrCapture(const std::string &path) : path_(path)
	{
		// Text buffered before the capture goes to the old target first and does not end up in the
		// file.
		fflush(stderr);
		// The redirection works on descriptor 2 itself, so it catches what any thread of this
		// process writes there, the server's included. The copy kept in saved_ is what finish()
		// needs to undo it.
		saved_ = dup(2);
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fd, 2);
		// Descriptor 2 still refers to the file after dup2, so the extra descriptor can go.
		close(fd);
	}
	~StderrCapture()
	{
		finish();
	}
	std::string finish()
	{
		// Restores standard error once; saved_ becomes -1 afterwards, so the destructor's later
		// call only reads the file again. The flush must come before dup2, or buffered text would
		// go to the restored target and be missing from the result.
		if (saved_ >= 0) {
			fflush(stderr);
			dup2(saved_, 2);
			close(saved_);
			saved_ = -1;
		}
		std::ifstream in(path_);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

      private:
	std::string path_;
	int saved_ = -1;
};

// Upper limit for a single wait. A wait that succeeds returns as soon as its condition holds, so a
// generous value costs time only when something is wrong.
constexpr int kWaitMs = 20000;

// Scripts played to the server the other tests drive.
class ScriptPlay : public ::testing::Test
{
      protected:
	void TearDown() override
	{
		// GoogleTest runs this after a failed ASSERT too, and before the fixture's members are
		// destroyed. A test that returned early thus leaves neither a playing script nor virtual
		// time behind. Tests that ended their script themselves make this a second call.
		s_video_headless_script_end();
		s_clock_virtual_stop();
	}

	// Connects one client with one shown main window and returns its id. The final sync lets the
	// server catch up before the caller looks at the screen or creates the next window; a window
	// made later lies on top. The checks are EXPECTs because an ASSERT cannot return from a
	// function that has a result.
	int window(RawClient &c, const s_rect_t &buf)
	{
		DisplayInfo info;
		EXPECT_TRUE(c.display(&info));
		s_protocol_new_reply_t reply;
		EXPECT_TRUE(c.create(WINDOW_MAIN, -1, buf, &reply));
		EXPECT_TRUE(c.send(REQ_SHOW));
		EXPECT_TRUE(h.sync());
		return info.id;
	}

	// Starts a script file on the running server.
	void play(const std::string &path)
	{
		// A failed ASSERT leaves only this helper, not the test that called it; the test then goes
		// on and fails at its own checks.
		ASSERT_EQ(s_video_headless_script_open(path.c_str()), 0);
		s_video_headless_script_begin();
	}

	ServerHarness h;
	Scratch scratch;
};

TEST_F(ScriptPlay, MovesClicksAndShootsTheScreen)
{
	ASSERT_TRUE(h.started());
	RawClient a, b;
	int ia = window(a, {20, 30, 120, 90});
	int ib = window(b, {100, 90, 140, 100});
	ASSERT_NE(ia, ib);
	int top = -1;
	// Server state is read inside h.run, here and in the tests below, rather than directly from
	// the test's thread. Position 0 is the window on top.
	ASSERT_TRUE(h.run([&] { top = s_server_pos_id(0); }));
	ASSERT_EQ(top, ib);
	std::vector<uint16_t> before = h.capture();

	// A click on the part of a that b does not cover raises a; the shots
	// follow, and the long wait keeps the server up for the comparison.
	std::string png = scratch.path("screen.png");
	std::string pnm = scratch.path("screen.pnm");
	// The click at 40,100 lies within a's buffer, which spans x 20 to 139 and y 30 to 119, and
	// left of b, which begins at x 100.
	play(scratch.write("play.txt", "# raise the window below\n"
				       "move 300 10\n"
				       "click 40 100\n"
				       "move 310 230\n"
				       "\n"
				       "shot " +
					   png +
					   "\n"
					   "shot " +
					   pnm +
					   "\n"
					   "wait 3600000\n"));
	// The count is in lines of the file, not commands: the comment and the blank line are
	// included, so 7 is reached when the second shot is done and the long wait is next.
	ASSERT_GE(s_video_headless_script_wait(7, kWaitMs), 7);

	ASSERT_TRUE(h.run([&] { top = s_server_pos_id(0); }));
	EXPECT_EQ(top, ia);
	// The point is one row below a's buffer, whose last row is 119, and inside b's. Only a's frame
	// lying above b can make it belong to a.
	EXPECT_EQ(h.matrix_at(120, 120), ia);
	// The raised window got the press and the click, with the default button.
	std::vector<int> types;
	// Filtering by the click position drops events from the moves to 300,10 and 310,230. What
	// remains must be the press followed by the release, which also carries the click flag.
	for (const ServerMessage &m : a.drain()) {
		if (m.code == REQ_EVENT && m.mouse.x == 40 && m.mouse.y == 100) {
			types.push_back(m.event_type);
			EXPECT_EQ(m.mouse.event_buttons, 4);
		}
	}
	EXPECT_EQ(types, (std::vector<int>{EVENT_POINTER | POINTER_PRESSED,
					   EVENT_POINTER | POINTER_RELEASED | POINTER_CLICKED}));
	std::vector<uint16_t> fb = h.capture();
	// Raising changed the frames' look.
	EXPECT_NE(fb, before);

	ScreenImage shot;
	ASSERT_TRUE(screen_png_read(png, &shot));
	EXPECT_EQ(shot.w, VIDEO_WIDTH);
	EXPECT_EQ(shot.h, VIDEO_HEIGHT);
	EXPECT_EQ(shot.pixels, fb);
	ScreenImage text;
	ASSERT_TRUE(read_pnm(pnm, &text));
	EXPECT_EQ(text.w, VIDEO_WIDTH);
	EXPECT_EQ(text.h, VIDEO_HEIGHT);
	EXPECT_EQ(text.pixels, fb);

	// Ending a script from the test while it sits in a wait counts as success and, as the next
	// check shows, leaves the server running.
	EXPECT_EQ(s_video_headless_script_end(), 0);
	EXPECT_TRUE(h.started());
}

// Framed windows with titles (FreeType text) and pixels of their own, a
// click and a screenshot: every build, the PC's and each ARM one under the
// emulator, must write exactly the reference file's bytes.
TEST_F(ScriptPlay, TheSameScriptGivesTheSameScreenshotBytesOnEveryBuild)
{
	ASSERT_TRUE(h.started());
	RawClient a, b;
	const s_rect_t ra = {20, 30, 150, 100}, rb = {110, 80, 170, 120};
	window(a, ra);
	window(b, rb);
	ASSERT_TRUE(a.send_title("Quilm"));
	ASSERT_TRUE(b.send_title("Same bytes"));
	for (auto [c, r] : {std::pair<RawClient *, s_rect_t>{&a, ra}, {&b, rb}}) {
		std::vector<uint8_t> px;
		for (int y = 0; y < r.h; y++) {
			for (int x = 0; x < r.w; x++) {
				// Red grows with x, green with y, and blue repeats every 32 steps of x + y. In the
				// 150 by 100 window, x 75 and y 50 give red 15, green 31 and blue 29, which is
				// 0x7BFD.
				uint16_t v = (uint16_t)(((x * 31 / r.w) << 11) |
							((y * 63 / r.h) << 5) | ((x + y) & 0x1F));
				// The low byte goes first whatever the byte order of the machine running the test,
				// so 0x7BFD is sent as FD, 7B.
				px.push_back((uint8_t)(v & 0xFF));
				px.push_back((uint8_t)(v >> 8));
			}
		}
		ASSERT_TRUE(c->send_pixels(r.x, r.y, r.w, r.h, px));
	}
	ASSERT_TRUE(h.sync());
	std::string png = scratch.path("shot.png");
	// The click raises the first window, since x 40 is left of the second one's 110. The pointer
	// is then parked at a fixed place, because the cursor is part of the picture.
	play(scratch.write("same.txt", "move 300 10\nclick 40 100\nmove 200 150\nshot " + png +
					   "\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(4, kWaitMs), 4);
	std::string shot = program_slurp(png);
	ASSERT_FALSE(shot.empty());
	const std::string ref = std::string(QUILM_TEST_DATA) + "/ref/script_same_bytes.png";
	// Any value of the variable counts, even an empty one. The new reference is read back below
	// and compared with the bytes just written, so such a run proves nothing about the picture; a
	// second run without the variable does.
	if (getenv("QUILM_UPDATE_REFS") != nullptr) {
		std::ofstream(ref, std::ios::binary) << shot;
	}
	std::string want = program_slurp(ref);
	ASSERT_FALSE(want.empty()) << ref << " is missing; QUILM_UPDATE_REFS=1 makes it";
	// Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files; the sizes are
	// reported instead.
	EXPECT_TRUE(shot == want) << "the screenshot differs from " << ref << " (" << shot.size()
				  << " bytes against " << want.size() << ")";
	EXPECT_EQ(s_video_headless_script_end(), 0);
}

TEST_F(ScriptPlay, KeysReachTheTopWindowWithTheirCharacters)
{
	ASSERT_TRUE(h.started());
	RawClient a;
	window(a, {20, 30, 120, 90});
	// Throws away what arrived while the window was set up, so only events caused by the script
	// are looked at later.
	a.drain();
	play(scratch.write("keys.txt",
			   "keydown Shift_L\nkey A\nkeyup Shift_L\nkey A\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(4, kWaitMs), 4);
	ASSERT_TRUE(h.sync());
	std::vector<int> pressed;
	for (const ServerMessage &m : a.drain()) {
		// 0x1D is the code that "key a" parses to, so the events of Shift itself are left out.
		// Both lines say "key A"; the held Shift alone decides between 'A' and 'a'.
		if (m.code == REQ_EVENT && (m.event_type & KEY_PRESSED) && m.key.keycode == 0x1D) {
			pressed.push_back(m.key.ascii);
		}
	}
	EXPECT_EQ(pressed, (std::vector<int>{'A', 'a'}));
}

TEST_F(ScriptPlay, ABadLineIsReportedAndEndsTheServer)
{
	ASSERT_TRUE(h.started());
	std::string never = scratch.path("never.png");
	StderrCapture err(scratch.path("stderr.txt"));
	play(scratch.write("bad.txt", "move 5 5\n\nfrobnicate 1 2\nshot " + never + "\n"));
	EXPECT_TRUE(h.wait_stopped());
	// The script's end status is 1 after a line that failed, against 0 after quit, after the last
	// line or when the test stops it.
	EXPECT_EQ(s_video_headless_script_end(), 1);
	std::string text = err.finish();
	EXPECT_NE(text.find("bad.txt, line 3: unknown command 'frobnicate'"), std::string::npos)
	    << text;
	EXPECT_FALSE(exists(never));
}

TEST_F(ScriptPlay, QuitEndsTheServerAndTheScript)
{
	ASSERT_TRUE(h.started());
	std::string after = scratch.path("after.png");
	play(scratch.write("quit.txt", "move 5 5\nquit\nshot " + after + "\n"));
	EXPECT_TRUE(h.wait_stopped());
	// Three lines are asked for but only move and quit are played, so the wait must come back with
	// 2 when the script is over.
	EXPECT_EQ(s_video_headless_script_wait(3, kWaitMs), 2);
	EXPECT_EQ(s_video_headless_script_end(), 0);
	EXPECT_FALSE(exists(after));
}

TEST_F(ScriptPlay, TheEndOfTheScriptEndsTheServer)
{
	ASSERT_TRUE(h.started());
	std::string last = scratch.path("last.pnm");
	// The last line has no newline and no quit follows. It must still be played, and running out
	// of lines must then stop the server with status 0.
	play(scratch.write("short.txt", "move 5 5\nshot " + last));
	EXPECT_TRUE(h.wait_stopped());
	EXPECT_EQ(s_video_headless_script_end(), 0);
	ScreenImage img;
	EXPECT_TRUE(read_pnm(last, &img));
}

TEST_F(ScriptPlay, AShotThatCannotBeWrittenFails)
{
	ASSERT_TRUE(h.started());
	StderrCapture err(scratch.path("stderr.txt"));
	// The folders "no/such" are never created, so the line parses well and fails only when the
	// file is written.
	play(scratch.write("nowhere.txt", "shot " + scratch.path("no/such/dir.png") + "\n"));
	EXPECT_TRUE(h.wait_stopped());
	EXPECT_EQ(s_video_headless_script_end(), 1);
	std::string text = err.finish();
	EXPECT_NE(text.find("line 1: cannot write"), std::string::npos) << text;
}

// The area of a whole-screen capture.
std::vector<uint16_t> crop(const std::vector<uint16_t> &fb, const s_rect_t &r)
{
	// Copies the area row by row. The area must lie inside the capture, as nothing is clipped. For
	// {10, 20, 60, 40} the first row starts at index 20 * VIDEO_WIDTH + 10, and the result holds
	// 2400 pixels.
	std::vector<uint16_t> out;
	for (int y = r.y; y < r.y + r.h; y++) {
		out.insert(out.end(), fb.begin() + y * VIDEO_WIDTH + r.x,
			   fb.begin() + y * VIDEO_WIDTH + r.x + r.w);
	}
	return out;
}

TEST_F(ScriptPlay, ExpectWritesComparesAndShowsWhereTheScreenDiffers)
{
	ASSERT_TRUE(h.started());
	RawClient a;
	window(a, {20, 30, 120, 90});
	const s_rect_t area = {10, 20, 60, 40};
	std::string whole = scratch.path("whole.png"), part = scratch.path("my part.png");
	// The second name contains a space, so the parser has to take the last four numbers as the
	// area and the rest as the file. The numbers repeat the area above and must change with it.
	const std::string lines = "expect " + whole + "\nexpect " + part + " 10 20 60 40\n";

	// Written, not compared, with the option; the server stays up.
	s_video_headless_script_update_expectations(1);
	play(scratch.write("update.txt", lines + "wait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(2, kWaitMs), 2);
	EXPECT_EQ(s_video_headless_script_end(), 0);
	// Must be switched off before the next script, or its expect lines would rewrite the files and
	// could not fail.
	s_video_headless_script_update_expectations(0);
	std::vector<uint16_t> fb = h.capture();
	ScreenImage img;
	ASSERT_TRUE(screen_png_read(whole, &img));
	EXPECT_EQ(img.pixels, fb);
	ASSERT_TRUE(screen_png_read(part, &img));
	ASSERT_EQ(img.w, area.w);
	ASSERT_EQ(img.h, area.h);
	EXPECT_EQ(img.pixels, crop(fb, area));

	// The same screen matches both.
	play(scratch.write("same.txt", lines + "wait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(2, kWaitMs), 2);
	EXPECT_EQ(s_video_headless_script_end(), 0);
	EXPECT_TRUE(h.started());

	// The cursor moved into the area: the line fails and says by how much.
	StderrCapture err(scratch.path("stderr.txt"));
	play(scratch.write("moved.txt", "move 30 40\nexpect " + part + " 10 20 60 40\nquit\n"));
	EXPECT_TRUE(h.wait_stopped());
	EXPECT_EQ(s_video_headless_script_end(), 1);
	std::string text = err.finish();
	ScreenImage expected, actual, diff;
	ASSERT_TRUE(screen_png_read(part, &expected));
	// A failed comparison leaves two pictures beside the reference, with ".actual" and ".diff" put
	// before the extension.
	ASSERT_TRUE(screen_png_read(scratch.path("my part.actual.png"), &actual)) << text;
	ASSERT_TRUE(screen_png_read(scratch.path("my part.diff.png"), &diff));
	ASSERT_EQ(actual.pixels.size(), expected.pixels.size());
	ASSERT_EQ(diff.pixels.size(), expected.pixels.size());
	int differ = 0;
	for (size_t i = 0; i < expected.pixels.size(); i++) {
		bool d = actual.pixels[i] != expected.pixels[i];
		differ += d;
		// 0xF800 is pure red in 5-6-5. It must mark exactly the pixels that differ, so a matching
		// pixel may not show that red either.
		EXPECT_EQ(diff.pixels[i] == 0xF800, d) << "pixel " << i;
	}
	EXPECT_GT(differ, 0);
	// The number in the message must equal the count made here from the two pictures.
	EXPECT_NE(text.find("moved.txt, line 2: " + std::to_string(differ) +
			    " pixels differ from " + part),
		  std::string::npos)
	    << text;
}

TEST_F(ScriptPlay, ExpectTitleAndTopReadTheWindowTable)
{
	ASSERT_TRUE(h.started());
	RawClient a, b;
	int ia = window(a, {20, 30, 120, 90});
	ASSERT_TRUE(a.send_title("Below"));
	window(b, {100, 90, 140, 100});
	ASSERT_TRUE(b.send_title("On top"));
	ASSERT_TRUE(h.sync());
	play(scratch.write("titles.txt", "expect-title " + std::to_string(ia) +
					     " Below\nexpect-top On top\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(2, kWaitMs), 2);
	EXPECT_EQ(s_video_headless_script_end(), 0);

	// A failed expectation ends the script and the server, as a bad line does.
	StderrCapture err(scratch.path("stderr.txt"));
	play(scratch.write("fail.txt", "expect-title 77 Below\nexpect-top Below\n"));
	EXPECT_TRUE(h.wait_stopped());
	EXPECT_EQ(s_video_headless_script_end(), 1);
	std::string text = err.finish();
	EXPECT_NE(text.find("fail.txt, line 1: window 77 does not exist"), std::string::npos)
	    << text;
	EXPECT_EQ(text.find("line 2"), std::string::npos) << text;
}

TEST_F(ScriptPlay, ExpectTopNamesTheWindowThatIsThere)
{
	ASSERT_TRUE(h.started());
	RawClient a, b;
	window(a, {20, 30, 120, 90});
	ASSERT_TRUE(a.send_title("Below"));
	int ib = window(b, {100, 90, 140, 100});
	ASSERT_TRUE(b.send_title("On top"));
	ASSERT_TRUE(h.sync());
	StderrCapture err(scratch.path("stderr.txt"));
	play(scratch.write("top.txt", "expect-top Below\n"));
	EXPECT_TRUE(h.wait_stopped());
	EXPECT_EQ(s_video_headless_script_end(), 1);
	std::string text = err.finish();
	// The message has to give the id and title found as well as the title wanted, so that a
	// failing script can be understood from its output alone.
	EXPECT_NE(text.find("top.txt, line 1: the window on top (" + std::to_string(ib) +
			    ") is titled 'On top', not 'Below'"),
		  std::string::npos)
	    << text;
}

TEST_F(ScriptPlay, HashAndOwnershipPicture)
{
	ASSERT_TRUE(h.started());
	RawClient a, b;
	int ia = window(a, {20, 30, 120, 90});
	int ib = window(b, {100, 90, 140, 100});
	std::string owners = scratch.path("owners.png");
	// Must exist before the script starts, since the hash line is printed to standard output while
	// it plays.
	StdoutCapture out;
	play(scratch.write("look.txt", "hash\nshot-matrix " + owners + "\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(2, kWaitMs), 2);
	std::string log = out.finish();
	EXPECT_EQ(s_video_headless_script_end(), 0);

	std::vector<uint16_t> fb = h.capture();
	char want[32];
	// The hash is worked out again from a capture taken afterwards. This holds because neither
	// line of the script changes the screen. The format pads to 16 hex digits, so leading zeros
	// must be printed too.
	snprintf(want, sizeof(want), "hash %016llx",
		 (unsigned long long)s_video_headless_picture_hash(fb.data(), (int)fb.size()));
	EXPECT_NE(log.find(std::string("look.txt, line 1: ") + want), std::string::npos) << want;

	ScreenImage img;
	ASSERT_TRUE(screen_png_read(owners, &img));
	ASSERT_EQ(img.pixels.size(), fb.size());
	// One colour family per owner: every owner's pixels differ from the
	// other's and from the background's fixed colour.
	std::vector<int> owner(fb.size());
	ASSERT_TRUE(h.run([&] {
		// The owners are copied in one go inside h.run. The matrix has one entry per screen pixel
		// in the same order as the picture, so one index serves both.
		for (size_t i = 0; i < owner.size(); i++) {
			owner[i] = server->window->surface->matrix[i];
		}
	}));
	int seen_a = 0, seen_b = 0, seen_none = 0;
	for (size_t i = 0; i < owner.size(); i++) {
		uint16_t p = img.pixels[i];
		if (owner[i] == MATRIX_NONE) {
			EXPECT_EQ(p, OWNERS_COLOR_BACKGROUND) << i;
			seen_none++;
		} else if (owner[i] == MATRIX_CURSOR) {
			EXPECT_EQ(p, OWNERS_COLOR_CURSOR) << i;
		} else if (owner[i] == ia || owner[i] == ib) {
			EXPECT_NE(p, OWNERS_COLOR_BACKGROUND) << i;
			(owner[i] == ia ? seen_a : seen_b)++;
		}
	}
	// Without these counts the loop would pass just as well if a window or the background had
	// never appeared in the matrix.
	EXPECT_GT(seen_a, 0);
	EXPECT_GT(seen_b, 0);
	EXPECT_GT(seen_none, 0);
	// The hue is taken from the window id, and different hues are what tells the two windows apart
	// in the picture.
	EXPECT_NE(s_server_owners_hue(ia), s_server_owners_hue(ib));
}

TEST_F(ScriptPlay, InspectorLineNamesWhatIsUnderThePointer)
{
	ASSERT_TRUE(h.started());
	RawClient a, b;
	int ia = window(a, {20, 30, 120, 90});
	ASSERT_TRUE(a.send_title("Below"));
	int ib = window(b, {100, 90, 140, 100});
	ASSERT_TRUE(b.send_title("On top"));
	ASSERT_TRUE(h.sync());
	std::string below, top, background;
	ASSERT_TRUE(h.run([&] {
		char line[256];
		// The three points are chosen by the window areas: 40,60 is in the first window only,
		// 200,150 in the second only, and 310,5 outside both.
		s_server_owners_describe(40, 60, 0, line, sizeof(line));
		below = line;
		s_server_owners_describe(200, 150, 0, line, sizeof(line));
		top = line;
		s_server_owners_describe(310, 5, 0, line, sizeof(line));
		background = line;
	}));
	// rfind with position 0 can match only at the start, so this is a prefix test. What follows
	// "req " is left unchecked. The priority counts from the top: 0 for the upper window, 1 for
	// the one below.
	EXPECT_EQ(below.rfind("id " + std::to_string(ia) + " 'Below' pri 1 layer 0 | req ", 0), 0u)
	    << below;
	EXPECT_EQ(top.rfind("id " + std::to_string(ib) + " 'On top' pri 0 layer 0 | req ", 0), 0u)
	    << top;
	EXPECT_EQ(background, "(310, 5) background");
}

// The inputs a window was sent, as text, in order.
std::vector<std::string> inputs(RawClient &c)
{
	std::vector<std::string> out;
	// Reading empties the queue, so a second call returns only what came since the first. The
	// event time is left out of the text on purpose of comparison: a replay happens later but must
	// give equal strings.
	for (const ServerMessage &m : c.drain()) {
		if (m.code != REQ_EVENT) {
			continue;
		}
		if (m.event_type & EVENT_POINTER) {
			out.push_back("pointer " + std::to_string(m.event_type) + " " +
				      std::to_string(m.mouse.x) + "," + std::to_string(m.mouse.y) +
				      " " + std::to_string(m.mouse.buttons));
		} else {
			out.push_back("key " + std::to_string(m.event_type) + " " +
				      std::to_string(m.key.keycode) + " " +
				      std::to_string(m.key.ascii));
		}
	}
	return out;
}

TEST_F(ScriptPlay, ARecordedSessionPlaysBackTheSameInput)
{
	ASSERT_TRUE(h.started());
	RawClient a;
	window(a, {20, 30, 200, 150});
	a.drain();
	// Every input lands inside the drawable area: nothing moves the window.
	std::string rec = scratch.path("session.txt");
	// The recording belongs to the server thread, as in the program.
	int opened = -1;
	ASSERT_TRUE(h.run([&] { opened = s_server_record_open(rec.c_str()); }));
	ASSERT_EQ(opened, 0);
	play(scratch.write("live.txt",
			   "move 100 100\npress\nmove 120 110 \nrelease\nclick 130 120 right\n"
			   "keydown Shift_L\nkey a\nkeyup Shift_L\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(8, kWaitMs), 8);
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(s_video_headless_script_end(), 0);
	// Closed on the server thread like the opening, and only after the script has ended, so its
	// last inputs are in the file.
	ASSERT_TRUE(h.run([] { s_server_record_close(s_gettimeofday()); }));
	std::vector<std::string> live = inputs(a);
	ASSERT_FALSE(live.empty());

	// The recording names buttons and keys as a script writer would.
	std::vector<std::string> commands;
	std::istringstream in(program_slurp(rec));
	for (std::string line; std::getline(in, line);) {
		// Comments and waits are skipped because the pauses depend on how fast the machine was.
		if (!line.empty() && line[0] != '#' && line.rfind("wait ", 0) != 0) {
			commands.push_back(line);
		}
	}
	// Shorthand is written out in full: the click becomes a move, a press and a release, "key a"
	// becomes keydown A and keyup A, and the bare release, which parses to the mask 127, is
	// recorded as the left button that was really down.
	EXPECT_EQ(commands, (std::vector<std::string>{"move 100 100", "press left", "move 120 110",
						      "release left", "move 130 120", "press right",
						      "release right", "keydown Shift_L",
						      "keydown A", "keyup A", "keyup Shift_L"}));

	// Played back from the start position, the window gets the same input.
	play(scratch.write("home.txt", "move 160 120\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(1, kWaitMs), 1);
	EXPECT_EQ(s_video_headless_script_end(), 0);
	ASSERT_TRUE(h.sync());
	// Drops the events caused by moving the pointer back, which the live run did not have.
	a.drain();
	// The added wait keeps the server up after the last recorded input; reaching the end of the
	// script would stop it before the window's events are compared.
	std::string replay = program_slurp(rec) + "wait 3600000\n";
	play(scratch.write("replay.txt", replay));
	int lines = 0;
	for (char c : replay) {
		// Counts lines, comments and waits included, as the script's own count does. The last one
		// is the added wait, which is not waited for, hence lines - 1 below.
		lines += c == '\n';
	}
	ASSERT_GE(s_video_headless_script_wait(lines - 1, kWaitMs), lines - 1);
	ASSERT_TRUE(h.sync());
	EXPECT_EQ(inputs(a), live);
}

TEST_F(ScriptPlay, VirtualTimeMovesOnlyThroughTheWaits)
{
	ASSERT_TRUE(h.started());
	RawClient a;
	window(a, {20, 30, 200, 150});
	a.drain();
	const int64_t start = 1000000;
	// Set before the script starts, so that the first press is stamped with exactly this time.
	s_clock_virtual_start(start);
	// However long the real machine takes, the presses are stamped with the
	// script's time and the clicks counted by it.
	play(scratch.write("virtual.txt", "click 100 100\nwait 150\nclick 100 100\nwait 1500\n"
					  "click 100 100\nwait 3600000\n"));
	std::vector<int64_t> presses;
	std::vector<int> clicks;
	ServerMessage m;
	// Ends with the third click, or when no message comes within the limit; the comparisons below
	// then fail on the missing entries.
	while (clicks.size() < 3 && a.next(&m, kWaitMs)) {
		if (m.code == REQ_EVENT && (m.event_type & POINTER_PRESSED)) {
			presses.push_back(m.mouse.time);
		}
		if (m.code == REQ_EVENT && (m.event_type & POINTER_CLICKED)) {
			clicks.push_back(m.mouse.clicks);
		}
	}
	s_video_headless_script_end();
	s_clock_virtual_stop();
	// The clicks themselves take no virtual time: the second press comes 150 ms after the first,
	// the third at 150 + 1500 = 1650.
	EXPECT_EQ(presses, (std::vector<int64_t>{start, start + 150, start + 1650}));
	// A double click, then a single one well after it.
	EXPECT_EQ(clicks, (std::vector<int>{1, 2, 1}));
}

TEST(ScriptProgram, ShootsAndQuits)
{
	Scratch scratch;
	std::string png = scratch.path("desk.png");
	// The desktop starts with the server; quitting before it has connected
	// makes its failed start end the program with status 1, so the script
	// lets it come up first, as a person's script would.
	std::string script = scratch.write(
	    "run.txt", "wait 1000\nmove 100 100\nclick 160 120\nshot " + png + "\nquit\n");
	// Here the server is a process of its own, so the test can judge it only by exit status, error
	// output and the files it leaves.
	ProgramResult r = quilm_program_run({"--share", QUILM_SHARE_BUILD_DIR, "--script", script});
	EXPECT_EQ(r.status, 0) << r.err;
	ScreenImage img;
	ASSERT_TRUE(screen_png_read(png, &img));
	EXPECT_EQ(img.w, VIDEO_WIDTH);
	EXPECT_EQ(img.h, VIDEO_HEIGHT);
}

TEST(ScriptProgram, ABadLineGivesItsNumberAndStatus1)
{
	Scratch scratch;
	// Alt_L is a valid name, so the message must pick out the second key of the combination. If
	// the bad line were skipped, the quit after it would end the program with status 0.
	std::string script = scratch.write("bad.txt", "move 1 1\nkey Alt_L+NoKey\nquit\n");
	ProgramResult r = quilm_program_run({"--script", script, "--share", QUILM_SHARE_BUILD_DIR});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("line 2: unknown key 'NoKey'"), std::string::npos) << r.err;
}

TEST(ScriptProgram, AMissingScriptOrAnotherDriverIsRefused)
{
	Scratch scratch;
	ProgramResult r = quilm_program_run({"--script", scratch.path("none.txt")});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("cannot open script"), std::string::npos) << r.err;
	// This script is valid, so the refusal that follows can only come from the choice of driver.
	std::string script = scratch.write("ok.txt", "quit\n");
	r = quilm_program_run({"--driver", "gp2x", "--script", script});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("--script needs the headless driver"), std::string::npos) << r.err;
	// The headless driver is named here, so the missing script is the only reason left to refuse
	// virtual time.
	r = quilm_program_run({"--driver", "headless", "--virtual-time"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("--virtual-time needs --script"), std::string::npos) << r.err;
}

} // namespace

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
#include "server/kbd.h"
#include "server/server.h"
#include "server/window.h"
#include "server/video/headless/headless.h"
#include "server/video/headless/script.h"
#include "tests/support/quilm_program.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"

namespace
{

struct GoodLine {
	const char *line;
	int op;
	int x, y, buttons, ms;
	std::vector<int> keys;
	const char *path;
};

TEST(ScriptParse, GoodLines)
{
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
		char error[256] = "";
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
		EXPECT_EQ(std::vector<int>(cmd.keys, cmd.keys + cmd.nkeys), c.keys) << c.line;
		EXPECT_STREQ(cmd.path, c.path) << c.line;
	}
}

TEST(ScriptParse, BlankAndCommentLines)
{
	for (const char *line : {"", "   \t", "# a comment", "  #move 1 2"}) {
		s_video_headless_cmd_t cmd;
		char error[256];
		EXPECT_EQ(s_video_headless_script_parse(line, &cmd, error, sizeof(error)), 0)
		    << line;
	}
}

TEST(ScriptParse, BadLinesSayWhatIsWrong)
{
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
	};
	for (const auto &[line, message] : cases) {
		s_video_headless_cmd_t cmd;
		char error[256] = "";
		EXPECT_EQ(s_video_headless_script_parse(line, &cmd, error, sizeof(error)), -1)
		    << line;
		EXPECT_NE(std::string(error).find(message), std::string::npos)
		    << line << " gave: " << error;
	}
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
	if (!(in >> magic >> img->w >> img->h >> max) || magic != "P3" || max != 255) {
		return false;
	}
	img->pixels.assign((size_t)img->w * img->h, 0);
	for (uint16_t &p : img->pixels) {
		int r, g, b;
		if (!(in >> r >> g >> b)) {
			return false;
		}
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
		fflush(stderr);
		saved_ = dup(2);
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fd, 2);
		close(fd);
	}
	~StderrCapture()
	{
		finish();
	}
	std::string finish()
	{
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

constexpr int kWaitMs = 20000;

// Scripts played to the server the other tests drive.
class ScriptPlay : public ::testing::Test
{
      protected:
	void TearDown() override
	{
		s_video_headless_script_end();
	}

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
	ASSERT_TRUE(h.run([&] { top = s_server_pos_id(0); }));
	ASSERT_EQ(top, ib);
	std::vector<uint16_t> before = h.capture();

	// A click on the part of a that b does not cover raises a; the shots
	// follow, and the long wait keeps the server up for the comparison.
	std::string png = scratch.path("screen.png");
	std::string pnm = scratch.path("screen.pnm");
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
	ASSERT_GE(s_video_headless_script_wait(7, kWaitMs), 7);

	ASSERT_TRUE(h.run([&] { top = s_server_pos_id(0); }));
	EXPECT_EQ(top, ia);
	EXPECT_EQ(h.matrix_at(120, 120), ia);
	// The raised window got the press and the click, with the default button.
	std::vector<int> types;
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
	EXPECT_EQ(shot.w, HEADLESS_WIDTH);
	EXPECT_EQ(shot.h, HEADLESS_HEIGHT);
	EXPECT_EQ(shot.pixels, fb);
	ScreenImage text;
	ASSERT_TRUE(read_pnm(pnm, &text));
	EXPECT_EQ(text.w, HEADLESS_WIDTH);
	EXPECT_EQ(text.h, HEADLESS_HEIGHT);
	EXPECT_EQ(text.pixels, fb);

	EXPECT_EQ(s_video_headless_script_end(), 0);
	EXPECT_TRUE(h.started());
}

TEST_F(ScriptPlay, KeysReachTheTopWindowWithTheirCharacters)
{
	ASSERT_TRUE(h.started());
	RawClient a;
	window(a, {20, 30, 120, 90});
	a.drain();
	play(scratch.write("keys.txt",
			   "keydown Shift_L\nkey A\nkeyup Shift_L\nkey A\nwait 3600000\n"));
	ASSERT_GE(s_video_headless_script_wait(4, kWaitMs), 4);
	ASSERT_TRUE(h.sync());
	std::vector<int> pressed;
	for (const ServerMessage &m : a.drain()) {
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
	EXPECT_EQ(s_video_headless_script_wait(3, kWaitMs), 2);
	EXPECT_EQ(s_video_headless_script_end(), 0);
	EXPECT_FALSE(exists(after));
}

TEST_F(ScriptPlay, TheEndOfTheScriptEndsTheServer)
{
	ASSERT_TRUE(h.started());
	std::string last = scratch.path("last.pnm");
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
	play(scratch.write("nowhere.txt", "shot " + scratch.path("no/such/dir.png") + "\n"));
	EXPECT_TRUE(h.wait_stopped());
	EXPECT_EQ(s_video_headless_script_end(), 1);
	std::string text = err.finish();
	EXPECT_NE(text.find("line 1: cannot write"), std::string::npos) << text;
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
	ProgramResult r = quilm_program_run({"--share", QUILM_SHARE_BUILD_DIR, "--script", script});
	EXPECT_EQ(r.status, 0) << r.err;
	ScreenImage img;
	ASSERT_TRUE(screen_png_read(png, &img));
	EXPECT_EQ(img.w, HEADLESS_WIDTH);
	EXPECT_EQ(img.h, HEADLESS_HEIGHT);
}

TEST(ScriptProgram, ABadLineGivesItsNumberAndStatus1)
{
	Scratch scratch;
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
	std::string script = scratch.write("ok.txt", "quit\n");
	r = quilm_program_run({"--driver", "gp2x", "--script", script});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("--script needs the headless driver"), std::string::npos) << r.err;
}

} // namespace

// The quilm program's command line as a person meets it: what each mistake
// prints, the share folder found from anywhere, the log levels chosen, and
// where screenshots land.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/support/quilm_program.h"

namespace fs = std::filesystem;

namespace
{

// A fresh folder, removed afterwards.
class Folder
{
      public:
	// Falls back to /tmp when TMPDIR is unset or empty. If mkdtemp fails, path_ stays empty, which
	// the destructor checks for.
	Folder()
	{
		const char *tmp = getenv("TMPDIR");
		std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
				   "/quilm_start_XXXXXX";
		// mkdtemp writes the real name over the X's, so it needs a writable buffer ending in a
		// null byte.
		std::vector<char> name(tmpl.begin(), tmpl.end());
		name.push_back('\0');
		if (mkdtemp(name.data()) != nullptr) {
			path_ = name.data();
		}
	}
	~Folder()
	{
		// The error_code overload keeps a failed removal from throwing out of the destructor.
		// Links are removed without being followed, so the build's data linked in by own_share()
		// survives.
		std::error_code ec;
		if (!path_.empty()) {
			fs::remove_all(path_, ec);
		}
	}
	std::string path(const std::string &name = "") const
	{
		return name.empty() ? path_ : path_ + "/" + name;
	}

      private:
	std::string path_;
};

std::string build_share(void)
{
	// A trailing slash leaves an empty last component: "/b/share/" has no filename and its parent
	// path is "/b/share". Without this step the final folder name would be lost to callers that
	// look at it.
	fs::path p = fs::path(QUILM_SHARE_BUILD_DIR).lexically_normal();
	return (p.filename().empty() ? p.parent_path() : p).string();
}

// The desktop has come up: wallpaper and taskbar are on the screen.
bool desktop_up(const ScreenImage &img)
{
	// Pixels are indexed as y * 320 + x: (300, 5) lies on the wallpaper and (100, 225) on the
	// taskbar. The size is tested first, so neither index is used on an image of another shape.
	return img.w == 320 && img.h == 240 && img.pixels[5 * 320 + 300] != 0 &&
	       img.pixels[225 * 320 + 100] != 0;
}

int count(const std::string &text, const std::string &needle)
{
	// The search resumes one character after each match, so overlapping matches count too: "aa" is
	// found twice in "aaa".
	int n = 0;
	for (size_t at = text.find(needle); at != std::string::npos;
	     at = text.find(needle, at + 1)) {
		n++;
	}
	return n;
}

int lines(const std::string &text)
{
	// Counts newlines, so a last line without one is not counted.
	return count(text, "\n");
}

struct Refusal {
	std::vector<std::string> args;
	std::vector<std::string> err_has; // in this order
};

TEST(ProgramOptions, EveryMistakeIsNamedAndRefused)
{
	Folder f;
	// The temporary stream is closed at the end of this statement, so the file is complete before
	// any program run sees it.
	std::ofstream(f.path("file")) << "x";
	fs::create_directory(f.path("data"));
	const Refusal cases[] = {
	    {{"--bogus"}, {"quilm: unknown option --bogus\n", "usage: ", "--help"}},
	    {{"--driver", "headless", "-x"}, {"quilm: unknown option -x\n", "usage: "}},
	    {{"--run"}, {"quilm: --run needs a value (NAME)\n", "usage: "}},
	    {{"--scale", "9"}, {"--scale takes a whole factor 1 to 8, not 9"}},
	    {{"--run", "nosuch"}, {"unknown application \"nosuch\"", "desktop"}},
	    {{"--log", "server,noise"}, {"--log server,noise: unknown level 'noise'", "fatal"}},
	    {{"--share", f.path("none/share")},
	     {"--share " + f.path("none/share") + ": refused, no such folder"}},
	    {{"--share", f.path("file")},
	     {"--share " + f.path("file") + ": refused, not a folder"}},
	    {{"--share", f.path("data")},
	     {"--share " + f.path("data") + ": refused, the folder must be named share"}},
	};
	for (const Refusal &c : cases) {
		std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
		ProgramResult r = quilm_program_run(c.args);
		EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
		// Each part is looked for from where the previous one was found, which enforces the order.
		// A missing part leaves the position alone, so the remaining parts are still checked.
		size_t at = 0;
		for (const std::string &part : c.err_has) {
			size_t found = r.err.find(part, at);
			EXPECT_NE(found, std::string::npos) << what << ": no '" << part << "' in\n"
							    << r.err;
			at = found == std::string::npos ? at : found;
		}
		// Refused before the server starts: no log at all.
		EXPECT_EQ(r.out, "") << what;
	}
}

TEST(ProgramOptions, HelpPrintsTheUsageOnStandardOutput)
{
	ProgramResult r = quilm_program_run({"--help"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	// Position 0 means that the output begins with the usage text, with nothing printed ahead of
	// it.
	EXPECT_EQ(r.out.find("usage: "), 0u) << r.out;
	for (const char *option : {"--driver NAME", "--share DIR", "--scale N", "--run NAME",
				   "--script FILE", "--log LEVELS", "--help"}) {
		EXPECT_NE(r.out.find(option), std::string::npos) << option;
	}
	EXPECT_NE(r.out.find("drivers of this build: "), std::string::npos);
}

TEST(ProgramOptions, AnUnknownDriverGetsTheServersLineAndTheList)
{
	ProgramResult r = quilm_program_run({"--driver", "foo"});
	EXPECT_EQ(r.status, 1);
	// The two streams share the work: the server's own line goes to standard output and the driver
	// list to standard error, one line each.
	EXPECT_EQ(count(r.out, "Unknown video driver : foo"), 1) << r.out;
	EXPECT_EQ(lines(r.out), 1) << r.out;
	EXPECT_NE(r.err.find("quilm: the drivers of this build are:"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find(" headless"), std::string::npos) << r.err;
	EXPECT_EQ(lines(r.err), 1) << r.err;
	EXPECT_EQ((r.out + r.err).find("configuration"), std::string::npos);
}

// Runs the desktop until it is up and quits: the log of a whole start.
ProgramResult start_and_quit(const std::vector<std::string> &args, const ProgramEnv &env = {})
{
	QuilmSession q(args, env);
	ScreenImage img;
	// EXPECT rather than ASSERT, which cannot be used in a function returning a value. If the
	// desktop never comes up, the quit is still sent and the log still collected for the caller's
	// messages.
	EXPECT_TRUE(q.shot_until(desktop_up, &img));
	q.send("quit");
	return q.finish();
}

struct LogChoice {
	std::vector<std::string> args;
	ProgramEnv env;
	bool server, client; // lines of these levels are printed
};

TEST(ProgramOptions, LogLevelsChooseThePrintedLines)
{
	// Level names are accepted in either case, and --log wins over the variable: "--log server"
	// with QUILM_LOG=client prints server lines and no client ones.
	const LogChoice cases[] = {
	    {{}, {"QUILM_LOG"}, true, true},
	    {{"--log", "fatal,server"}, {"QUILM_LOG"}, true, false},
	    {{"--log", "CLIENT"}, {"QUILM_LOG"}, false, true},
	    {{}, {"QUILM_LOG=client"}, false, true},
	    {{"--log", "server"}, {"QUILM_LOG=client"}, true, false},
	    {{"--log", "fatal"}, {"QUILM_LOG"}, false, false},
	};
	for (const LogChoice &c : cases) {
		// The label reads env[0] unconditionally, so every case must carry at least one
		// environment entry.
		std::string what = (c.args.empty() ? "" : c.args[1]) + " " + c.env[0];
		std::vector<std::string> args = {"--share", QUILM_SHARE_BUILD_DIR};
		args.insert(args.end(), c.args.begin(), c.args.end());
		ProgramResult r = start_and_quit(args, c.env);
		EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
		// Comparing the result with the flag checks presence and absence in one expression. The
		// start line must occur exactly once when expected, whereas client connections may be
		// logged several times.
		EXPECT_EQ(count(r.out, "SERVER :: starting applications") == 1, c.server)
		    << what << "\n"
		    << r.out;
		EXPECT_EQ(count(r.out, "CLIENT :: Connected to server") > 0, c.client)
		    << what << "\n"
		    << r.out;
		EXPECT_EQ(lines(r.out) > 0, c.server || c.client) << what << "\n" << r.out;
	}
}

// A share folder of links to the build's data, with a desktop
// configuration of its own.
std::string own_share(const Folder &f, const char *config)
{
	std::string share = f.path("share");
	// The cfg folder is a real one, so a configuration written here cannot touch the build's. This
	// call also creates desktop, which must exist before img can be linked into it.
	fs::create_directories(share + "/desktop/cfg");
	fs::create_directory_symlink(build_share() + "/fonts", share + "/fonts");
	fs::create_directory_symlink(build_share() + "/desktop/img", share + "/desktop/img");
	// A null config leaves the cfg folder empty, which gives the case of a missing file.
	if (config != nullptr) {
		std::ofstream(share + "/desktop/cfg/desktop.cfg") << config;
	}
	return share;
}

TEST(ProgramOptions, FatalLinesAreAlwaysPrinted)
{
	// An icon image that does not exist ends the program with a fatal line
	// of the client level, which --log server leaves out otherwise.
	Folder f;
	std::string share = own_share(
	    f,
	    "[desktop]\nshow_icons=1\nshow_desktop=1\n[desktop_prog]\nGone=gone.png|load|10|10\n");
	QuilmSession q({"--share", share, "--log", "server"});
	// No quit is sent: the program has to end by itself on the fatal line.
	EXPECT_TRUE(q.wait_ended());
	ProgramResult r = q.finish();
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(
	    r.out.find(
		"FATAL : CLIENT :: Could not open file (..//share//desktop/img/icons/gone.png)"),
	    std::string::npos)
	    << r.out;
	EXPECT_EQ(count(r.out, "CLIENT :: Connected to server"), 0) << r.out;
	EXPECT_GT(count(r.out, "SERVER :: "), 0) << r.out;
}

TEST(ProgramOptions, ABadLogVariableIsRefused)
{
	// The variable is checked even when only help is asked for, so the run fails instead of
	// printing the usage with status 0.
	ProgramResult r = quilm_program_run({"--help"}, {"QUILM_LOG=loud"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("QUILM_LOG=loud: unknown level 'loud'"), std::string::npos) << r.err;
}

// Started from a folder where ..//share// leads nowhere, quilm works from the
// share folder beside its own, says so, and still writes its screenshots
// where it was started.
TEST(ProgramShare, FoundBesideTheProgramFromAnywhere)
{
	Folder f;
	// Seen from deep/start, ..//share// means deep/share, which is never created.
	fs::create_directories(f.path("deep/start"));
	std::string start = f.path("deep/start");
	QuilmSession q({}, {}, start);
	ScreenImage img;
	EXPECT_TRUE(q.shot_until(desktop_up, &img));
	q.send("key F10");
	q.send("quit");
	ProgramResult r = q.finish();
	EXPECT_EQ(r.status, 0) << r.err;
	// The message names the folder with links resolved, so the expected path has to be made
	// canonical too.
	std::string share = fs::canonical(build_share()).string();
	EXPECT_NE(r.err.find("quilm: using the share folder " + share +
			     " (beside the program's folder)\n"),
		  std::string::npos)
	    << r.err;
	EXPECT_EQ(lines(r.err), 1) << r.err;
	EXPECT_TRUE(fs::exists(start + "/quilm_0.pnm"));
}

TEST(ProgramShare, AnExplicitShareWinsAndScreenshotsStayWhereQuilmStarted)
{
	Folder f;
	fs::create_directories(f.path("start"));
	QuilmSession q({"--share", build_share()}, {}, f.path("start"));
	ScreenImage img;
	EXPECT_TRUE(q.shot_until(desktop_up, &img));
	q.send("key F10");
	// Each F10 takes one screenshot and the numbers count up, so two presses give quilm_0.pnm and
	// quilm_1.pnm.
	q.send("key F10");
	q.send("quit");
	ProgramResult r = q.finish();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(fs::exists(f.path("start/quilm_0.pnm")));
	EXPECT_TRUE(fs::exists(f.path("start/quilm_1.pnm")));
	EXPECT_FALSE(fs::exists(build_share() + "/quilm_0.pnm"));
}

TEST(ProgramShare, NoShareFolderAnywhereSaysSo)
{
	// A copy of the program with no share folder beside its folder.
	Folder f;
	fs::create_directories(f.path("bin"));
	// From here, the folder beside the program's own would be share directly under the temporary
	// folder, and nothing creates it.
	fs::copy_file(std::string(QUILM_BUILD_DIR) + "/bin/quilm", f.path("bin/quilm"));
	ProgramResult r =
	    quilm_program_run_at(f.path("bin/quilm"), {"--driver", "headless"}, {}, f.path());
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("no share folder"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("--share DIR"), std::string::npos) << r.err;
	EXPECT_EQ(r.out, "");
}

// The taskbar is on the screen (the desktop window may stay black).
bool taskbar_up(const ScreenImage &img)
{
	// Tests the same taskbar pixel as desktop_up() but leaves out the wallpaper, which a start
	// with a broken configuration may never draw.
	return img.w == 320 && img.h == 240 && img.pixels[225 * 320 + 100] != 0;
}

struct BrokenConfig {
	const char *name;
	const char *text; // null: no file at all
	const char *log;  // the reader's own line
	const char *then; // what the line on standard error says follows
};

TEST(ProgramDesktop, ABrokenConfigurationIsNamedInOneLine)
{
	// The first two cases yield no usable configuration. In the third the error comes at the
	// fourth line, after show_desktop has been read, so what precedes it is kept and the message
	// differs.
	const BrokenConfig cases[] = {
	    {"no ]", "[desktop\nshow_desktop=1\n", "parse error: no closing ']'",
	     "the desktop starts without icons and menu\n"},
	    {"no file", nullptr, "Unable to open file : ..//share//desktop/cfg/desktop.cfg",
	     "the desktop starts without icons and menu\n"},
	    {"no = late", "[desktop]\nshow_desktop=1\n[taskbar_prog]\nLoad\n",
	     "parse error: No '=' (equal sign)",
	     "could not be read to its end; the desktop starts without the icons and menu "
	     "entries after the error\n"},
	};
	for (const BrokenConfig &c : cases) {
		// A new folder for each case: own_share() creates links, which would fail if they already
		// existed.
		Folder f;
		std::string share = own_share(f, c.text);
		QuilmSession q({"--share", share});
		ScreenImage img;
		EXPECT_TRUE(q.shot_until(taskbar_up, &img)) << c.name;
		q.send("quit");
		ProgramResult r = q.finish();
		EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
		EXPECT_NE(r.out.find(c.log), std::string::npos) << c.name << "\n" << r.out;
		// Only the share folder is made canonical, because canonical() throws on a path that does
		// not exist and one case has no desktop.cfg.
		std::string file = fs::canonical(share).string() + "/desktop/cfg/desktop.cfg";
		EXPECT_EQ(r.err.find("quilm: the desktop configuration " + file), 0u)
		    << c.name << "\n"
		    << r.err;
		EXPECT_NE(r.err.find(c.then), std::string::npos) << c.name << "\n" << r.err;
		EXPECT_EQ(lines(r.err), 1) << c.name << "\n" << r.err;
	}
}

TEST(ProgramDesktop, AGoodConfigurationSaysNothing)
{
	// shot_until(desktop_up) inside the helper also proves that the build's own configuration
	// brings up the wallpaper, not just the taskbar.
	ProgramResult r = start_and_quit({"--share", build_share()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

} // namespace

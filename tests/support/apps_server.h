// Built-in applications under the test server: a log that can be waited on,
// a pointer clock the test moves, a scratch working folder beside a share
// folder, and the closing of every application window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

// Everything written to standard output (the log) while alive, readable at
// any time. On destruction the text is copied to standard error if the test
// has failed.
class LogWatch
{
      public:
	~LogWatch();
	std::string text() const
	{
		return capture_.peek();
	}
	// Times needle occurs in the log so far.
	int count(const std::string &needle) const;
	// Waits (bounded) until needle occurs at least times times.
	bool wait_for(const std::string &needle, int times = 1) const;

      private:
	StdoutCapture capture_;
};

// Replaces the system clock with one that only moves when told to.
class FakeClock
{
      public:
	FakeClock();
	~FakeClock();
	FakeClock(const FakeClock &) = delete;
	FakeClock &operator=(const FakeClock &) = delete;
	void advance(int64_t ms);

      private:
	static int64_t now();
	static std::atomic<int64_t> now_;
};

// A fresh folder root with root/work as the working directory and root/share
// beside it, so that "..//share//" names root/share. By default root/share
// is a link to the build's share folder; with own_share it is a real folder
// with links to the build's fonts and desktop images but no configuration,
// where the test adds files of its own. The old working directory comes back
// on destruction and the folder is removed.
class ScratchDir
{
      public:
	explicit ScratchDir(bool own_share = false);
	~ScratchDir();
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;

	bool ok() const
	{
		return ok_;
	}
	const std::string &root() const
	{
		return root_;
	}
	std::string work() const
	{
		return root_ + "/work";
	}
	// Writes text to root/share/<relative path>, making folders on the way.
	bool write_share(const std::string &relative, const std::string &text) const;

      private:
	std::string root_;
	std::string old_cwd_;
	bool ok_ = false;
};

// Waits (bounded) until pred holds, polling; true if it did.
bool wait_until(const std::function<bool()> &pred);

// Waits (bounded) until checks, a block of EXPECT and ASSERT lines that
// looks at the screen afresh, passes as a whole; true if it did. Failures of
// the runs before are held back, so a picture still arriving in several
// updates fails nothing; on time-out the block runs once more, reporting
// its failures, and the wait adds one of its own.
// Only failures on the calling thread are held back: checks must not assert
// inside ServerHarness::run.
bool wait_passing(const std::function<void()> &checks);

// Sends a close to every window the server knows until every launched
// application has returned (bounded); true if they all did.
bool close_applications(ServerHarness &server);

// The whole screen as the harness captures it.
ScreenImage capture_screen(ServerHarness &server);

// Waits until the shipped desktop has drawn its whole boot picture
// (tests/data/ref/desktop_boot.png; the texts FreeType draws and the taskbar
// may differ): "", or how the screen still differs. Until then the desktop
// may still draw through matrix bytes that change under it, over a cursor or
// a window's frame drawn there meanwhile.
std::string wait_desktop_boot_picture(ServerHarness &server);
// Ids of the shown windows, top first (the stacking order).
std::vector<int> shown_windows(ServerHarness &server);
// Shown main windows with a frame: the windows of launched applications
// (the desktop has none).
int shown_app_windows(ServerHarness &server);

/*
 * Sets up the surroundings that tests of the server's applications need, and waits for the server
 * to reach a state. The scratch folder, the hand-moved clock and the log capture last as long as
 * their objects, whose destructors end them. Waits for the log, for a block of checks and for the
 * boot picture go through wait_until, which polls on the calling thread until its predicate holds
 * or the time is up. Window lists are read inside harness.run, while the polling and sleeping stay
 * outside it.
 */
#include "tests/support/apps_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include "lib/clock.h"
#include "lib/protocol.h"
#include "server/server.h"
#include "server/single.h"
#include "server/socket.h"
#include "server/video/headless/headless.h"

namespace fs = std::filesystem;

namespace
{

// Generous bound for anything an application has to do for a test.
constexpr auto kWait = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);

} // namespace

LogWatch::~LogWatch()
{
	// The capture is finished whether or not the test failed; only the printing depends on the
	// result.
	std::string t = capture_.finish();
	if (::testing::Test::HasFailure()) {
		fprintf(stderr, "---- log ----\n%s---- end of log ----\n", t.c_str());
	}
}

int LogWatch::count(const std::string &needle) const
{
	std::string t = text();
	int n = 0;
	// The search resumes one character after a hit, so overlapping matches count: "aa" is found
	// twice in "aaa".
	for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) {
		n++;
	}
	return n;
}

bool LogWatch::wait_for(const std::string &needle, int times) const
{
	return wait_until([&] { return count(needle) >= times; });
}

// One counter serves the whole process and is not reset, so a second FakeClock starts where the
// first one stopped. Being atomic, it can be read on another thread while the test advances it.
std::atomic<int64_t> FakeClock::now_{1000000000};

FakeClock::FakeClock()
{
	s_clock_set_source(now);
}

FakeClock::~FakeClock()
{
	s_clock_set_source(nullptr);
}

void FakeClock::advance(int64_t ms)
{
	now_ += ms;
}

int64_t FakeClock::now()
{
	return now_;
}

ScratchDir::ScratchDir(bool own_share)
{
	char cwd[4096];
	// An early return here leaves ok_ false and old_cwd_ empty, which tells the destructor that
	// there is no folder to go back to.
	if (getcwd(cwd, sizeof(cwd)) == nullptr) {
		return;
	}
	old_cwd_ = cwd;
	const char *tmp = getenv("TMPDIR");
	std::string tmpl =
	    std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/quilm_apps_XXXXXX";
	// mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
	// the template.
	std::vector<char> name(tmpl.begin(), tmpl.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == nullptr) {
		return;
	}
	root_ = name.data();
	std::error_code ec;
	fs::create_directory(root_ + "/work", ec);
	fs::path build_share = fs::path(QUILM_SHARE_BUILD_DIR).lexically_normal();
	// A normalized path keeps a trailing slash and then has an empty file name: /a/share/ becomes
	// /a/share here.
	if (build_share.filename().empty()) {
		build_share = build_share.parent_path();
	}
	if (!own_share) {
		fs::create_directory_symlink(build_share, root_ + "/share", ec);
	} else if (!ec) {
		fs::create_directories(root_ + "/share/desktop", ec);
		if (!ec) {
			fs::create_directory_symlink(build_share / "fonts", root_ + "/share/fonts",
						     ec);
		}
		// The test's own images go beside links to the shipped ones.
		fs::path from = build_share / "desktop" / "img";
		fs::path to = fs::path(root_) / "share" / "desktop" / "img";
		for (const char *sub : {"icons", "wpaper", "widget"}) {
			if (!ec) {
				fs::create_directories(to / sub, ec);
			}
			for (fs::directory_iterator it(from / sub, ec), end; !ec && it != end;
			     it.increment(ec)) {
				fs::create_symlink(it->path(), to / sub / it->path().filename(),
						   ec);
			}
		}
	}
	// The working directory changes last, so after a set-up error the process stays in its old
	// folder and ok_ stays false.
	ok_ = !ec && chdir((root_ + "/work").c_str()) == 0;
}

ScratchDir::~ScratchDir()
{
	// Leave the scratch folder before deleting it, or the process would be left with a working
	// directory that no longer exists.
	if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
		perror(old_cwd_.c_str());
	}
	if (!root_.empty()) {
		// Links are removed, never followed.
		std::error_code ec;
		fs::remove_all(root_, ec);
	}
}

bool ScratchDir::write_share(const std::string &relative, const std::string &text) const
{
	fs::path path = fs::path(root_) / "share" / relative;
	std::error_code ec;
	fs::create_directories(path.parent_path(), ec);
	std::ofstream out(path, std::ios::binary);
	out << text;
	return !ec && out.good();
}

bool wait_until(const std::function<bool()> &pred)
{
	// The steady clock is independent of FakeClock, so the limit runs out even while the test's
	// time stands still. The predicate is tried before the limit is checked, so it runs at least
	// once.
	auto end = std::chrono::steady_clock::now() + kWait;
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end) {
			return false;
		}
		std::this_thread::sleep_for(kPoll);
	}
	return true;
}

bool wait_passing(const std::function<void()> &checks)
{
	bool passed = wait_until([&] {
		::testing::TestPartResultArray failures;
		{
			::testing::ScopedFakeTestPartResultReporter hold(
			    ::testing::ScopedFakeTestPartResultReporter::
				INTERCEPT_ONLY_CURRENT_THREAD,
			    &failures);
			checks();
		}
		for (int i = 0; i < failures.size(); i++) {
			// failed() covers EXPECT and ASSERT failures alike. An ASSERT leaves checks early, but
			// its recorded result still fails this round.
			if (failures.GetTestPartResult(i).failed()) {
				return false;
			}
		}
		return true;
	});
	// This run is outside the interception, so its failures reach the test. ADD_FAILURE keeps the
	// test failing even if the checks happen to pass this time.
	if (!passed) {
		checks();
		ADD_FAILURE() << "the checks above still failed after "
			      << std::chrono::duration_cast<std::chrono::seconds>(kWait).count()
			      << " s of waiting";
	}
	return passed;
}

bool close_applications(ServerHarness &harness)
{
	// Only made windows are asked: a close waiting on a connection still
	// being set up fails the set-up, which ends the process. An application
	// still connecting misses one round of closes; the next one reaches it.
	for (int round = 0; round < 20 && s_server_single_running() > 0; round++) {
		bool ran = harness.run([] {
			for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
				if (server->id[id] == 1 && server->client[id].type != 0) {
					s_server_socket_request(REQ_CLOSE, id);
				}
			}
		});
		// When the harness could not run the block, more rounds are pointless; the final wait
		// still decides the result.
		if (!ran) {
			break;
		}
		// Each round gives the applications up to a second to return before the closes are sent
		// again.
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		while (s_server_single_running() > 0 && std::chrono::steady_clock::now() < end) {
			std::this_thread::sleep_for(kPoll);
		}
	}
	return wait_until([] { return s_server_single_running() == 0; });
}

ScreenImage capture_screen(ServerHarness &harness)
{
	ScreenImage img;
	img.w = VIDEO_WIDTH;
	img.h = VIDEO_HEIGHT;
	img.pixels = harness.capture();
	return img;
}

std::string wait_desktop_boot_picture(ServerHarness &harness)
{
	const std::vector<LooseArea> text = {
	    {{0, 44, 190, 17}, 0.15},	 {{0, 110, 190, 17}, 0.15}, {{0, 176, 190, 17}, 0.15},
	    {{190, 134, 130, 44}, 0.15}, {{0, 210, 320, 30}, 1.0},
	};
	const std::string ref = std::string(QUILM_TEST_DATA) + "/ref/desktop_boot.png";
	if (wait_until(
		[&] { return screen_compare_quiet(ref, capture_screen(harness), text).empty(); })) {
		return "";
	}
	// The screen is captured afresh, so the answer describes its present state and not the last
	// one polled.
	return screen_compare(ref, capture_screen(harness), text);
}

std::vector<int> shown_windows(ServerHarness &harness)
{
	std::vector<int> ids;
	harness.run([&] {
		// A negative entry ends the list early: 3, 0, -1 gives the ids 3 and 0.
		for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
			ids.push_back(server->pri[pos]);
		}
	});
	return ids;
}

int shown_app_windows(ServerHarness &harness)
{
	int n = 0;
	harness.run([&] {
		for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0; pos++) {
			int type = server->client[server->pri[pos]].type;
			// The condition adds 0 or 1: a window counts when WINDOW_MAIN is set and WINDOW_NOFORM
			// is not.
			n += (type & WINDOW_MAIN) && !(type & WINDOW_NOFORM);
		}
	});
	return n;
}

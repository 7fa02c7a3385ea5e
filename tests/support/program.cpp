/*
 * Runs child processes for end-to-end tests and cleans up after them. A Program has its output
 * sent to files in its own TempDir, and one status slot filled by whichever of alive() or
 * kill_now() reaps the child. QuilmProgram instead drives the server through a QuilmSession and
 * counts as ready only after the listening line shows up in the log. Screens are then polled
 * against reference images, or recorded as new references when QUILM_UPDATE_REFS is set.
 */
#include "tests/support/program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ftw.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using clock_type = std::chrono::steady_clock;

// nftw() callback; remove() handles both files and empty folders, and a nonzero result stops the
// walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

bool wait_for_log(QuilmSession &session, const std::string &needle)
{
	auto end = clock_type::now() + std::chrono::seconds(30);
	while (session.out().find(needle) == std::string::npos) {
		// Zeroed because waitid() with WNOHANG also returns 0 while the child still runs; si_pid
		// then stays 0 and the comparison below fails. WNOWAIT leaves an ended child for
		// QuilmSession::finish() to reap.
		siginfo_t info = {};
		if (clock_type::now() > end ||
		    (waitid(P_PID, (id_t)session.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
		     info.si_pid == session.pid())) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// Whether two screens agree outside the areas allowed to differ.
bool same_outside(const ScreenImage &a, const ScreenImage &b, const std::vector<LooseArea> &loose)
{
	if (a.w != b.w || a.h != b.h) {
		return false;
	}
	for (int y = 0; y < a.h; y++) {
		for (int x = 0; x < a.w; x++) {
			size_t i = (size_t)y * (size_t)a.w + (size_t)x;
			bool free =
			    std::any_of(loose.begin(), loose.end(), [&](const LooseArea &l) {
				    // Half-open on both axes: x = 10 with w = 5 covers columns 10 to 14.
				    return x >= l.rect.x && x < l.rect.x + l.rect.w &&
					   y >= l.rect.y && y < l.rect.y + l.rect.h;
			    });
			if (!free && a.pixels[i] != b.pixels[i]) {
				return false;
			}
		}
	}
	return true;
}

} // namespace

TempDir::TempDir()
{
	const char *tmp = getenv("TMPDIR");
	std::string templ =
	    std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quilm-test-XXXXXX";
	// mkdtemp() fills in the X's inside templ itself. On failure path_ stays empty, which the
	// destructor takes as nothing to remove.
	if (mkdtemp(templ.data()) != nullptr) {
		path_ = templ;
	}
}

TempDir::~TempDir()
{
	if (!path_.empty()) {
		// FTW_DEPTH visits the contents before their folder, so the folder is empty when its turn
		// comes. FTW_PHYS removes symbolic links themselves instead of following them out of the
		// tree.
		nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
	}
}

Program::~Program()
{
	// Runs before the member dir_ is destroyed, so the child is gone before its output folder is
	// removed.
	kill_now();
}

bool Program::start(const std::string &program, const std::vector<std::string> &args,
		    const ProgramEnv &env, const std::string &cwd)
{
	pid_ = program_spawn(program, args, env, cwd, dir_.path(), -1);
	reaped_ = false;
	return pid_ > 0;
}

// Reaps the child as a side effect and keeps its wait status for wait_exit(). Once reaped, the pid
// may belong to another process, so reaped_ keeps later calls from waiting on it or signalling it.
bool Program::alive()
{
	if (pid_ <= 0 || reaped_) {
		return false;
	}
	int status;
	pid_t r = waitpid(pid_, &status, WNOHANG);
	if (r == pid_) {
		reaped_ = true;
		status_ = status;
		return false;
	}
	return r == 0;
}

// Polls alive(), which does the reaping. On a timeout the child keeps running and *status is left
// alone.
bool Program::wait_exit(int *status, int timeout_ms)
{
	auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
	while (alive()) {
		if (clock_type::now() > end) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	*status = status_;
	return reaped_;
}

void Program::kill_now()
{
	if (pid_ > 0 && !reaped_) {
		kill(pid_, SIGKILL);
		int status;
		if (waitpid(pid_, &status, 0) == pid_) {
			status_ = status;
		}
		reaped_ = true;
	}
}

std::string Program::log() const
{
	return program_slurp(dir_.file("out.txt")) + program_slurp(dir_.file("err.txt"));
}

// argv needs at least the program itself. A timeout, a failed start and death by a signal all give
// -1.
int run_program(const std::vector<std::string> &argv, const std::string &cwd,
		const std::string &log, const ProgramEnv &env)
{
	Program p;
	std::vector<std::string> args(argv.begin() + 1, argv.end());
	if (!p.start(argv[0], args, env, cwd)) {
		return -1;
	}
	int status = 0;
	// Compilers on a loaded machine: a generous bound.
	bool ended = p.wait_exit(&status, 600000);
	// Copied while p exists, since its folder and output files go with it; p's destructor then
	// kills a program that outran the bound.
	FILE *f = fopen(log.c_str(), "w");
	if (f != nullptr) {
		fputs(p.log().c_str(), f);
		fclose(f);
	}
	return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QuilmProgram::QuilmProgram(const std::vector<std::string> &extra)
{
	socket_ = dir_.file("socket");
	std::vector<std::string> args = {"--driver", "headless", "--listen", "unix:" + socket_};
	args.insert(args.end(), extra.begin(), extra.end());
	session_ = std::make_unique<QuilmSession>(args, ProgramEnv{},
						  std::string(QUILM_BUILD_DIR) + "/bin");
	ready_ = session_->started() && wait_for_log(*session_, "Listening on UDS : " + socket_);
}

bool QuilmProgram::wait_log(const std::string &needle)
{
	return wait_for_log(*session_, needle);
}

ProgramEnv QuilmProgram::client_env() const
{
	return {"QUILM_DISPLAY=" + display(), "QUILM_SHARE=" + share_path()};
}

std::string QuilmProgram::wait_screen(const std::string &ref_path,
				      const std::vector<LooseArea> &loose)
{
	ScreenImage img;
	const char *update = getenv("QUILM_UPDATE_REFS");
	if (update != nullptr && *update != '\0') {
		// A new reference: the screen once two shots a second apart agree.
		ScreenImage before;
		session_->shot_until(
		    [&](const ScreenImage &now) {
			    // The first shot has nothing to compare with, so it never counts as settled.
			    bool same = !before.pixels.empty() && same_outside(now, before, loose);
			    before = now;
			    if (!same) {
				    std::this_thread::sleep_for(std::chrono::seconds(1));
			    }
			    return same;
		    },
		    &img);
		return screen_compare(ref_path, img, loose);
	}
	if (session_->shot_until(
		[&](const ScreenImage &now) {
			// The quiet comparison keeps rejected tries from writing images; the loud one below
			// runs once, on the last shot.
			return screen_compare_quiet(ref_path, now, loose).empty();
		},
		&img)) {
		return "";
	}
	if (img.pixels.empty()) {
		return "the server gave no screenshot";
	}
	return screen_compare(ref_path, img, loose);
}

int QuilmProgram::quit()
{
	session_->send("quit");
	return session_->finish().status;
}

std::string share_path()
{
	return std::string(QUILM_BUILD_DIR) + "/share";
}

std::string program_ref(const std::string &name)
{
	return std::string(QUILM_TEST_DATA) + "/programs/" + name;
}

bool under_emulator()
{
	return std::string(QUILM_TEST_EMULATOR).find_first_not_of(' ') != std::string::npos;
}

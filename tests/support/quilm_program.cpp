/*
 * Starts programs with posix_spawn, with their output going to out.txt and err.txt in a given
 * folder, and reads those files back for the result. One-shot runs spawn, reap within a bound,
 * collect the output and remove the folder. A QuilmSession keeps the write end of a pipe to the
 * program's standard input, so script lines can be sent while it runs, and finish() closes that
 * pipe before reaping. Checks for an ended program leave it unreaped, so its exit status is still
 * there for finish().
 */
#include "tests/support/quilm_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace
{

using clock_type = std::chrono::steady_clock;

// Gives "" on failure, which callers test before using the folder. mkdtemp() edits its argument,
// hence the writable copy with its own terminator.
std::string make_dir(void)
{
	const char *tmp = getenv("TMPDIR");
	std::string tmpl =
	    std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/quilm_prog_XXXXXX";
	std::vector<char> name(tmpl.begin(), tmpl.end());
	name.push_back('\0');
	return mkdtemp(name.data()) != nullptr ? name.data() : "";
}

void remove_dir(const std::string &dir)
{
	if (dir.empty()) {
		return;
	}
	std::string cmd = "rm -rf '" + dir + "'";
	if (system(cmd.c_str()) != 0) {
		// Left behind in the temporary folder; nothing depends on it.
	}
}

// Applies the changes in order to a copy of this process's environment. Old entries of a name go
// before the new one is added, so with "A=1" inherited and "A=2" given, just "A=2" remains; a bare
// "A" has no '=' and adds nothing back.
std::vector<std::string> environment(const ProgramEnv &changes)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		env.push_back(*e);
	}
	for (const std::string &c : changes) {
		std::string name = c.substr(0, c.find('='));
		for (size_t i = 0; i < env.size();) {
			// Matching the '=' too keeps "PATH" from hitting "PATHEXT=...". After an erase the
			// next entry slides into slot i, so i moves on only when nothing was erased.
			if (env[i].compare(0, name.size() + 1, name + "=") == 0) {
				env.erase(env.begin() + (long)i);
			} else {
				i++;
			}
		}
		if (c.find('=') != std::string::npos) {
			env.push_back(c);
		}
	}
	return env;
}

// The pointers reach into strings, which must outlive them and stay unchanged until the spawn. The
// closing null ends the list, as argv and envp require.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (std::string &s : strings) {
		p.push_back(s.data());
	}
	p.push_back(nullptr);
	return p;
}

} // namespace

pid_t program_spawn(const std::string &program, const std::vector<std::string> &args,
		    const ProgramEnv &changes, const std::string &cwd, const std::string &dir,
		    int in_fd)
{
	std::vector<std::string> argv;
	// The emulator's words come first: "emu -q" with program p and argument a gives "emu -q p a",
	// and argv[0] is then the emulator. With no words, argv[0] is the program.
	std::istringstream emulator(QUILM_TEST_EMULATOR);
	for (std::string word; emulator >> word;) {
		argv.push_back(word);
	}
	argv.push_back(program);
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<std::string> env = environment(changes);
	std::vector<char *> argp = pointers(argv);
	std::vector<char *> envp = pointers(env);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (in_fd >= 0) {
		// dup2 gives the child a descriptor 0 without close-on-exec, so a pipe end opened with
		// O_CLOEXEC still arrives as standard input.
		posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
	} else {
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	}
	posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	// The program resolves its own relative paths from where it starts: the
	// test process's working folder must not move under other threads.
	std::string prog = argv[0];
	// File actions run in the order added: the output files are opened before the folder changes,
	// so a relative dir is still resolved from the test's own folder.
	if (!cwd.empty()) {
		posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
	}
	pid_t pid = -1;
	int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argp.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	// posix_spawn() returns an error number instead of setting errno, and pid has no defined value
	// after a failure.
	return rc == 0 ? pid : -1;
}

// Polls so that the bound can be kept. A program ended by a signal gives -2 as well, even within
// the bound.
int program_reap(pid_t pid, int bound_s)
{
	const clock_type::time_point end = clock_type::now() + std::chrono::seconds(bound_s);
	int status = 0;
	while (1) {
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid) {
			break;
		}
		if (r < 0 && errno != EINTR) {
			return -2;
		}
		if (clock_type::now() > end) {
			kill(pid, SIGKILL);
			// Blocks until the killed child is collected, so it doesn't stay behind as a zombie.
			waitpid(pid, &status, 0);
			return -2;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

namespace
{

// Whether pid has ended; an ended program is left for finish() to reap.
bool has_ended(pid_t pid)
{
	// WNOWAIT keeps the child waitable; reaping it here would lose the status that finish()
	// collects.
	siginfo_t info = {};
	return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
	       info.si_pid == pid;
}

ProgramResult collect(const std::string &dir, int status)
{
	ProgramResult r;
	r.status = status;
	r.out = program_slurp(dir + "/out.txt");
	r.err = program_slurp(dir + "/err.txt");
	return r;
}

} // namespace

std::string program_slurp(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string quilm_program(void)
{
	return std::string(QUILM_BUILD_DIR) + "/bin/quilm";
}

ProgramResult quilm_program_run(const std::vector<std::string> &args, const ProgramEnv &env,
				const std::string &cwd)
{
	return quilm_program_run_at(quilm_program(), args, env, cwd);
}

ProgramResult quilm_program_run_at(const std::string &program, const std::vector<std::string> &args,
				   const ProgramEnv &env, const std::string &cwd)
{
	std::string dir = make_dir();
	ProgramResult r;
	// Without a folder nothing is started and r keeps its default status of -1.
	if (!dir.empty()) {
		pid_t pid = program_spawn(program, args, env, cwd, dir, -1);
		r = collect(dir, pid > 0 ? program_reap(pid, 120) : -1);
	}
	remove_dir(dir);
	return r;
}

QuilmSession::QuilmSession(const std::vector<std::string> &args, const ProgramEnv &env,
			   const std::string &cwd)
    : dir_(make_dir())
{
	int fds[2];
	// O_CLOEXEC keeps the write end out of the child. If the child held a copy, closing in_ would
	// never bring it the end of its input.
	if (dir_.empty() || pipe2(fds, O_CLOEXEC) != 0) {
		return;
	}
	std::vector<std::string> all = {"--script", "-"};
	all.insert(all.end(), args.begin(), args.end());
	pid_ = program_spawn(quilm_program(), all, env, cwd, dir_, fds[0]);
	// The child has its own copy of the read end by now.
	close(fds[0]);
	in_ = fds[1];
}

QuilmSession::~QuilmSession()
{
	if (pid_ > 0) {
		// Must come before remove_dir(): finish() still reads the output files.
		finish();
	}
	remove_dir(dir_);
}

std::string QuilmSession::out() const
{
	return program_slurp(dir_ + "/out.txt");
}

bool QuilmSession::send(const std::string &line)
{
	if (in_ < 0) {
		return false;
	}
	std::string text = line + "\n";
	const char *p = text.data();
	size_t left = text.size();
	// write() may take part of the line, so the rest is sent from where it stopped.
	while (left > 0) {
		ssize_t n = write(in_, p, left);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		p += n;
		left -= (size_t)n;
	}
	return true;
}

bool QuilmSession::shot_until(const std::function<bool(const ScreenImage &)> &pred,
			      ScreenImage *last)
{
	const clock_type::time_point end = clock_type::now() + std::chrono::seconds(30);
	while (clock_type::now() < end) {
		// A fresh number for each try, so a mark left by an earlier shot can't pass for this one.
		int n = shots_++;
		std::string shot = dir_ + "/shot" + std::to_string(n) + ".png";
		std::string mark = dir_ + "/mark" + std::to_string(n) + ".pnm";
		// Lines are handled in order: once the mark exists, the shot is whole.
		if (!send("shot " + shot) || !send("shot " + mark)) {
			return false;
		}
		struct stat st;
		while (stat(mark.c_str(), &st) != 0) {
			// Without the check for an ended program, a server that died would be waited for until
			// the deadline.
			if (clock_type::now() > end || has_ended(pid_)) {
				return false;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		// pred sees a picture only when the PNG could be read; otherwise *last keeps the previous
		// one.
		if (screen_png_read(shot, last) && pred(*last)) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return false;
}

bool QuilmSession::wait_ended()
{
	const clock_type::time_point end = clock_type::now() + std::chrono::seconds(30);
	while (pid_ > 0 && clock_type::now() < end) {
		if (has_ended(pid_)) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

ProgramResult QuilmSession::finish()
{
	// Closing comes first, since the end of input is what makes the program quit. Resetting in_
	// and pid_ makes a second call return a default result, and lets the destructor skip finish().
	if (in_ >= 0) {
		close(in_);
		in_ = -1;
	}
	ProgramResult r;
	if (pid_ > 0) {
		r = collect(dir_, program_reap(pid_, 120));
		pid_ = -1;
	}
	return r;
}

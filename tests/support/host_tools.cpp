// Host programs for end-to-end tests.
#include "tests/support/host_tools.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Children get the current environment through it,
// so the DISPLAY that use() sets reaches tools started afterwards.
extern char **environ;

namespace
{

// Anything the X server has to do: generous, never a measure.
constexpr int kStartMs = 10000;

// Spawns args with the file actions given: the process id, or -1.
pid_t spawn(const std::vector<std::string> &args, posix_spawn_file_actions_t *actions)
{
	// The pointers refer to the strings in args, which outlive the call. args must hold at least
	// the program name, since argv[0] is what gets looked up.
	std::vector<char *> argv;
	for (const std::string &a : args) {
		argv.push_back(const_cast<char *>(a.c_str()));
	}
	argv.push_back(nullptr);
	pid_t pid;
	int rc = posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ);
	// The actions are destroyed here on success and failure alike, so callers must not destroy
	// them again.
	posix_spawn_file_actions_destroy(actions);
	return rc == 0 ? pid : -1;
}

} // namespace

bool on_path(const char *tool)
{
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	// For "/usr/bin:/bin" the passes start at 0 and 9; the second ends at the size, 13, and sets
	// start to 14, which ends the loop.
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos) {
			end = dirs.size();
		}
		std::string file = dirs.substr(start, end - start) + "/" + tool;
		if (access(file.c_str(), X_OK) == 0) {
			return true;
		}
		start = end + 1;
	}
	return false;
}

int run_tool(const std::vector<std::string> &args, std::string *out)
{
	int fds[2];
	if (pipe(fds) != 0) {
		return -1;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
	posix_spawn_file_actions_addclose(&actions, fds[0]);
	pid_t pid = spawn(args, &actions);
	// The parent must drop its copy of the write end, or read would never report the end of the
	// output.
	close(fds[1]);
	if (pid < 0) {
		close(fds[0]);
		return -1;
	}
	// A tool that hangs (an X client the display stopped answering) ends
	// the call with a message, not the test run without one.
	std::string text;
	char buf[65536];
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	bool hung = false;
	for (;;) {
		// The time left is worked out anew on each pass, so a tool that keeps printing cannot
		// stretch the limit.
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		    deadline - std::chrono::steady_clock::now());
		struct pollfd pfd = {fds[0], POLLIN, 0};
		const int ready = left.count() <= 0 ? 0 : poll(&pfd, 1, (int)left.count());
		if (ready < 0 && errno == EINTR) {
			continue;
		}
		if (ready == 0) {
			hung = true;
			break;
		}
		// The output ends when the last copy of the write end is closed, including copies held by
		// programs the tool itself started.
		const ssize_t n = read(fds[0], buf, sizeof(buf));
		if (n <= 0) {
			break;
		}
		text.append(buf, n);
	}
	close(fds[0]);
	if (hung) {
		fprintf(stderr, "%s did not end within 60 s: killed\n", args[0].c_str());
		// Without the kill, the waitpid below would block on the hanging tool.
		kill(pid, SIGKILL);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	if (hung) {
		return -1;
	}
	// The output is handed over even when the exit status is not zero; after a time-out out is
	// left untouched.
	if (out != nullptr) {
		*out = text;
	}
	// A tool ended by a signal gives -1, like one that could not start.
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t start_tool(const std::vector<std::string> &args, int log_fd)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// log_fd stays open in the caller, who remains responsible for closing it.
	if (log_fd >= 0) {
		posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
		posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
	} else {
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	}
	return spawn(args, &actions);
}

void stop_tool(pid_t pid)
{
	// The check matters: kill with -1, the value of a failed start, would signal every process the
	// user may signal. The wait has no time limit, so the program must end on SIGTERM.
	if (pid > 0) {
		kill(pid, SIGTERM);
		waitpid(pid, nullptr, 0);
	}
}

VirtualDisplay::VirtualDisplay()
{
	start();
}

VirtualDisplay::~VirtualDisplay()
{
	stop();
}

void VirtualDisplay::start()
{
	char log[] = "/tmp/quilm-xvfb-XXXXXX";
	int log_fd = mkstemp(log);
	if (log_fd < 0) {
		return;
	}
	// Stored at once, so that stop() deletes the log even if a later step fails.
	log_ = log;
	int fds[2];
	if (pipe(fds) != 0) {
		close(log_fd);
		return;
	}
	// The X server inherits the pipe's write end under the same number and is told that number as
	// text.
	std::string fd = std::to_string(fds[1]);
	const char *argv[] = {"Xvfb",	      "-displayfd", fd.c_str(), "-screen", "0",
			      "1280x1024x24", "-nolisten",  "tcp",	nullptr};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addclose(&actions, fds[0]);
	posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
	posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
	int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, (char **)argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	// With this copy closed, an X server that dies early ends the read loop below at once instead
	// of after the full time limit.
	close(fds[1]);
	close(log_fd);
	// Forget the status of an earlier server, or ended() would report the new one as finished.
	status_ = -1;
	if (rc != 0) {
		pid_ = -1;
		close(fds[0]);
		return;
	}
	// Xvfb writes its display number once it accepts clients.
	std::string number;
	struct pollfd p = {fds[0], POLLIN, 0};
	// The time limit applies to each byte. Reading "99" and a newline gives the name ":99";
	// without any digits name_ stays empty.
	while (poll(&p, 1, kStartMs) == 1) {
		char c;
		if (read(fds[0], &c, 1) != 1 || c == '\n') {
			break;
		}
		number += c;
	}
	close(fds[0]);
	if (!number.empty()) {
		name_ = ":" + number;
	}
}

void VirtualDisplay::stop()
{
	// ended() may already have collected the process, and its id could then belong to another one,
	// so no signal is sent in that case.
	if (pid_ > 0 && !ended()) {
		stop_tool(pid_);
	}
	pid_ = -1;
	name_.clear();
	if (!log_.empty()) {
		unlink(log_.c_str());
		log_.clear();
	}
}

bool VirtualDisplay::ended()
{
	int status;
	// A process can be collected only once, so its status is kept and later calls answer from
	// status_.
	if (status_ < 0 && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
		status_ = status;
	}
	return status_ >= 0;
}

bool VirtualDisplay::running()
{
	if (pid_ <= 0 || name_.empty() || ended()) {
		return false;
	}
	// Its socket in the abstract namespace, which X clients try first.
	int soc = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (soc < 0) {
		return false;
	}
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	// An abstract name starts with a zero byte, so the text goes in from index 1 and the length
	// must be exact. For ":99" the path has 18 characters, and 19 bytes of sun_path count.
	std::string path = "/tmp/.X11-unix/X" + name_.substr(1);
	memcpy(addr.sun_path + 1, path.data(), path.size());
	bool ok =
	    connect(soc, (struct sockaddr *)&addr,
		    (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + path.size())) == 0;
	close(soc);
	return ok;
}

bool VirtualDisplay::use()
{
	if (!running()) {
		// The description comes before stop(), which clears the name and deletes the log.
		fprintf(stderr, "restarting the X server: %s\n", describe().c_str());
		stop();
		start();
		if (!running()) {
			return false;
		}
	}
	setenv("DISPLAY", name_.c_str(), 1);
	return true;
}

std::string VirtualDisplay::describe()
{
	std::string text = "Xvfb " + (name_.empty() ? std::string("(no display)") : name_);
	if (pid_ <= 0) {
		text += " did not start";
	} else if (ended()) {
		text += WIFSIGNALED(status_)
			    ? " was ended by signal " + std::to_string(WTERMSIG(status_))
			    : " exited with status " + std::to_string(WEXITSTATUS(status_));
	} else {
		text += " runs";
	}
	std::string tail;
	if (!log_.empty() && run_tool({"tail", "-n", "15", log_}, &tail) == 0 && !tail.empty()) {
		text += "; its log ends:\n" + tail;
	}
	return text;
}

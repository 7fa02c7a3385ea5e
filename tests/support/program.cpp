#include "tests/support/program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace
{

using clock_type = std::chrono::steady_clock;

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

bool deadline_passed(clock_type::time_point end)
{
	return clock_type::now() > end;
}

void nap()
{
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

TempDir::TempDir()
{
	const char *tmp = getenv("TMPDIR");
	std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
			    "/quilm-test-XXXXXX";
	if (mkdtemp(templ.data()) != nullptr) {
		path_ = templ;
	}
}

TempDir::~TempDir()
{
	if (!path_.empty()) {
		nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
	}
}

std::string read_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

Program::~Program()
{
	kill_now();
}

bool Program::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		    const std::string &cwd, const std::string &log, bool with_stdin)
{
	std::vector<std::string> args = argv;
	std::vector<char *> cargv;
	for (std::string &a : args) {
		cargv.push_back(a.data());
	}
	cargv.push_back(nullptr);
	std::vector<std::string> envs;
	for (char **e = environ; *e != nullptr; e++) {
		envs.push_back(*e);
	}
	for (const std::string &e : env) {
		std::string name = e.substr(0, e.find('=') + 1);
		for (auto it = envs.begin(); it != envs.end();) {
			it = it->compare(0, name.size(), name) == 0 ? envs.erase(it) : it + 1;
		}
		envs.push_back(e);
	}
	std::vector<char *> cenv;
	for (std::string &e : envs) {
		cenv.push_back(e.data());
	}
	cenv.push_back(nullptr);

	int in[2] = {-1, -1};
	if (with_stdin && pipe2(in, O_CLOEXEC) != 0) {
		return false;
	}
	int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (out < 0) {
		return false;
	}
	pid_t pid = fork();
	if (pid == 0) {
		if (with_stdin) {
			dup2(in[0], 0);
		} else {
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
		}
		dup2(out, 1);
		dup2(out, 2);
		if (chdir(cwd.c_str()) != 0) {
			_exit(126);
		}
		execve(cargv[0], cargv.data(), cenv.data());
		_exit(127);
	}
	close(out);
	if (with_stdin) {
		close(in[0]);
		stdin_ = in[1];
	}
	if (pid < 0) {
		return false;
	}
	pid_ = pid;
	reaped_ = false;
	return true;
}

bool Program::write_line(const std::string &line)
{
	std::string text = line + "\n";
	size_t done = 0;
	while (done < text.size()) {
		ssize_t n = write(stdin_, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		done += (size_t)n;
	}
	return true;
}

bool Program::alive()
{
	if (pid_ < 0 || reaped_) {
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

bool Program::wait_exit(int *status, int timeout_ms)
{
	auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
	while (alive()) {
		if (deadline_passed(end)) {
			return false;
		}
		nap();
	}
	if (!reaped_) {
		return false;
	}
	*status = status_;
	return true;
}

void Program::kill_now()
{
	if (stdin_ >= 0) {
		close(stdin_);
		stdin_ = -1;
	}
	if (pid_ > 0 && !reaped_) {
		kill(pid_, SIGKILL);
		int status;
		if (waitpid(pid_, &status, 0) == pid_) {
			status_ = status;
		}
		reaped_ = true;
	}
}

int run_program(const std::vector<std::string> &argv, const std::string &cwd,
		const std::string &log, const std::vector<std::string> &env)
{
	Program p;
	if (!p.start(argv, env, cwd, log)) {
		return -1;
	}
	int status;
	// Compilers on a loaded machine: a generous bound.
	if (!p.wait_exit(&status, 600000) || !WIFEXITED(status)) {
		return -1;
	}
	return WEXITSTATUS(status);
}

bool wait_for_text(const std::string &path, const std::string &needle, int timeout_ms)
{
	auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
	while (read_text(path).find(needle) == std::string::npos) {
		if (deadline_passed(end)) {
			return false;
		}
		nap();
	}
	return true;
}

std::string quilm_path()
{
	return std::string(QUILM_BUILD_DIR) + "/bin/quilm";
}

std::string share_path()
{
	return std::string(QUILM_BUILD_DIR) + "/share";
}

bool under_emulator()
{
	return std::string(QUILM_TEST_EMULATOR).find_first_not_of(' ') != std::string::npos;
}

QuilmProgram::QuilmProgram(const std::vector<std::string> &extra)
{
	if (dir_.path().empty()) {
		return;
	}
	socket_ = dir_.file("socket");
	log_ = dir_.file("server.log");
	std::vector<std::string> argv = {quilm_path(), "--driver", "headless", "--listen",
					 "unix:" + socket_, "--script", "-"};
	argv.insert(argv.end(), extra.begin(), extra.end());
	if (!server_.start(argv, {}, std::string(QUILM_BUILD_DIR) + "/bin", log_, true)) {
		return;
	}
	ready_ = wait_for_text(log_, "Listening on UDS : " + socket_);
}

QuilmProgram::~QuilmProgram()
{
	if (server_.alive()) {
		quit();
	}
	server_.kill_now();
}

bool QuilmProgram::send(const std::string &line)
{
	return server_.write_line(line);
}

bool QuilmProgram::shot(ScreenImage *img)
{
	// The script writes the file while it plays the line: it is complete
	// once it reads back as a whole picture.
	std::string path = dir_.file("shot" + std::to_string(shots_++) + ".png");
	if (!send("shot " + path)) {
		return false;
	}
	auto end = clock_type::now() + std::chrono::seconds(30);
	while (!screen_png_read(path, img)) {
		if (deadline_passed(end) || !server_.alive()) {
			return false;
		}
		nap();
	}
	unlink(path.c_str());
	return true;
}

std::string QuilmProgram::wait_screen(const std::string &ref_path,
				      const std::vector<LooseArea> &loose, int timeout_ms)
{
	auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
	std::string last = "no screenshot";
	for (;;) {
		ScreenImage img;
		if (!shot(&img)) {
			return "the server gave no screenshot";
		}
		bool done = deadline_passed(end);
		// A new reference is the screen once two shots a while apart agree.
		if (getenv("QUILM_UPDATE_REFS") != nullptr) {
			std::this_thread::sleep_for(std::chrono::seconds(1));
			ScreenImage again;
			if (shot(&again) && again.pixels == img.pixels) {
				return screen_compare(ref_path, img, loose);
			}
			continue;
		}
		// Only the final attempt writes the difference images.
		last = done ? screen_compare(ref_path, img, loose)
			    : screen_compare_quiet(ref_path, img, loose);
		if (last.empty() || done) {
			return last;
		}
		nap();
	}
}

int QuilmProgram::quit()
{
	send("quit");
	int status;
	if (!server_.wait_exit(&status) || !WIFEXITED(status)) {
		return -1;
	}
	return WEXITSTATUS(status);
}

std::vector<std::string> QuilmProgram::client_env() const
{
	return {"QUILM_DISPLAY=" + display(), "QUILM_SHARE=" + share_path()};
}

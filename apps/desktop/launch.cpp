#include "apps/desktop/launch.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "lib/debug.h"
#include "lib/socket_api.h"
#include "server/listen.h"
#include "server/server.h"

extern char **environ;

namespace
{

constexpr int max_words = 10;

} // namespace

bool desktop_launch_is_program(const char *command)
{
	return command[0] == '/' || strncmp(command, "./", 2) == 0;
}

bool desktop_launch_display(char *buf, int size)
{
	// Inside the server: its own socket. A desktop that is a program itself
	// passes on the socket it reached.
	if (server != nullptr) {
		const char *path = s_server_listen_unix_path();
		if (path == nullptr) {
			return false;
		}
		snprintf(buf, (size_t)size, "unix:%s", path);
		return true;
	}
	const char *display = getenv("QUILM_DISPLAY");
	if (display == nullptr || *display == '\0') {
		snprintf(buf, (size_t)size, "unix:%s", SOCKET_UDS_PATH);
		return true;
	}
	if (strncmp(display, "unix:", 5) != 0) {
		return false;
	}
	snprintf(buf, (size_t)size, "%s", display);
	return true;
}

int desktop_launch(const char *command, const char *display)
{
	// Everything the child needs is made before fork: after it, only
	// async-signal-safe calls (the process has other threads).
	std::vector<std::string> words;
	std::string text = command;
	size_t pos = 0;
	while (pos < text.size() && (int)words.size() < max_words) {
		size_t end = text.find(' ', pos);
		if (end == std::string::npos) {
			end = text.size();
		}
		if (end > pos) {
			words.push_back(text.substr(pos, end - pos));
		}
		pos = end + 1;
	}
	if (words.empty()) {
		return -1;
	}
	std::vector<char *> argv;
	for (std::string &w : words) {
		argv.push_back(w.data());
	}
	argv.push_back(nullptr);

	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		if (strncmp(*e, "QUILM_DISPLAY=", 14) != 0 &&
		    strncmp(*e, "QUILM_SHARE=", 12) != 0) {
			env.push_back(*e);
		}
	}
	env.push_back(std::string("QUILM_DISPLAY=") + display);
	char share[PATH_MAX];
	if (realpath("..//share//", share) != nullptr) {
		env.push_back(std::string("QUILM_SHARE=") + share);
	}
	std::vector<char *> envp;
	for (std::string &e : env) {
		envp.push_back(e.data());
	}
	envp.push_back(nullptr);

	// Two forks: the program's parent ends at once, so the program belongs
	// to init and never stays a zombie of the desktop.
	pid_t child = fork();
	if (child < 0) {
		debugf(DEBUG_SYSERR | DEBUG_CLIENT, "Cannot start %s", argv[0]);
		return -1;
	}
	if (child == 0) {
		pid_t grandchild = fork();
		if (grandchild == 0) {
			execve(argv[0], argv.data(), envp.data());
			_exit(127);
		}
		_exit(grandchild < 0 ? 1 : 0);
	}
	int status = 0;
	while (waitpid(child, &status, 0) < 0) {
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		debugf(DEBUG_CLIENT, "Cannot start %s", argv[0]);
		return -1;
	}
	debugf(DEBUG_CLIENT, "Started %s as a program (QUILM_DISPLAY=%s)", argv[0], display);
	return 0;
}

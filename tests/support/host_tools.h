// Host programs for end-to-end tests: finding and running tools, and a
// private virtual X display (Xvfb) on a number the X server picks itself.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// True when tool is an executable on PATH.
bool on_path(const char *tool);

// Runs a tool to its end; its standard output goes to out. The exit status,
// or -1 when it could not run or had not ended after 60 s (it is killed).
int run_tool(const std::vector<std::string> &args, std::string *out = nullptr);

// Starts a program in the background with its standard output and error
// going to log_fd (or nowhere when -1): its process id, or -1.
pid_t start_tool(const std::vector<std::string> &args, int log_fd = -1);
// Ends a program start_tool started (SIGTERM, then waits).
void stop_tool(pid_t pid);

// A private X server, alive as long as the object. Its own messages go to
// a log that describe() shows.
class VirtualDisplay
{
      public:
	VirtualDisplay();
	~VirtualDisplay();
	VirtualDisplay(const VirtualDisplay &) = delete;
	VirtualDisplay &operator=(const VirtualDisplay &) = delete;

	// ":N", or empty when the X server did not start.
	const std::string &name() const
	{
		return name_;
	}
	// True while the X server runs and takes connections.
	bool running();
	// Points DISPLAY at the X server, first replacing one that no longer
	// takes connections (the new one's number may differ); true when it runs.
	bool use();
	// Its name, whether it runs or how it ended, and its log's last lines:
	// for failure messages.
	std::string describe();

      private:
	void start();
	void stop();
	// Whether the process has ended (its status is then in status_).
	bool ended();

	pid_t pid_ = -1;
	int status_ = -1; // once it has ended
	std::string name_;
	std::string log_;
};

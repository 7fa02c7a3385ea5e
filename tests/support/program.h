// Separate processes for end-to-end tests: programs started with their own
// environment and log file, and the quilm program itself on the headless
// driver, listening on a private Unix socket and played a script line by line
// through its standard input.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>
#include "tests/support/screen_image.h"

// A private folder (mode 0700) under the system's temporary folder, removed
// with everything in it on destruction.
class TempDir
{
      public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const
	{
		return path_;
	}
	std::string file(const std::string &name) const
	{
		return path_ + "/" + name;
	}

      private:
	std::string path_;
};

std::string read_text(const std::string &path);

// One child process. The destructor kills it (SIGKILL) if it still runs.
class Program
{
      public:
	Program() = default;
	~Program();
	Program(const Program &) = delete;
	Program &operator=(const Program &) = delete;
	// Starts argv[0] (a path) in cwd with env added to this environment
	// ("NAME=value"), standard output and error into log; with_stdin gives it
	// a pipe that write_line feeds. False when it could not be started.
	bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		   const std::string &cwd, const std::string &log, bool with_stdin = false);
	bool write_line(const std::string &line);
	// Waits (bounded) for the end; true with the wait status in *status.
	bool wait_exit(int *status, int timeout_ms = 30000);
	// Whether it still runs (reaps it when it has ended).
	bool alive();
	void kill_now();
	pid_t pid() const
	{
		return pid_;
	}

      private:
	pid_t pid_ = -1;
	int stdin_ = -1;
	int status_ = 0;
	bool reaped_ = false;
};

// Runs argv to its end (bounded) with output into log; its exit status, or
// -1 when it did not end normally.
int run_program(const std::vector<std::string> &argv, const std::string &cwd,
		const std::string &log, const std::vector<std::string> &env = {});

// Waits (bounded) until the file at path contains needle.
bool wait_for_text(const std::string &path, const std::string &needle, int timeout_ms = 30000);

// bin/quilm with the headless driver, a Unix socket in its own folder and a
// script on standard input; extra arguments are added.
class QuilmProgram
{
      public:
	explicit QuilmProgram(const std::vector<std::string> &extra = {});
	~QuilmProgram();
	// True once the server listens on its socket.
	bool ready() const
	{
		return ready_;
	}
	const std::string &socket() const
	{
		return socket_;
	}
	std::string display() const
	{
		return "unix:" + socket_;
	}
	const std::string &log() const
	{
		return log_;
	}
	Program &process()
	{
		return server_;
	}
	// One script line (click 10 20, key Escape, ...).
	bool send(const std::string &line);
	// The screen now: a shot taken by the script and read back.
	bool shot(ScreenImage *img);
	// Waits (bounded) until the screen equals the reference at ref_path
	// (within the loose areas); the last comparison's message, empty on
	// success.
	std::string wait_screen(const std::string &ref_path, const std::vector<LooseArea> &loose,
				int timeout_ms = 30000);
	// Ends the server with the script's quit; its exit status, or -1.
	int quit();
	// A program to run as a client: the environment that reaches this server.
	std::vector<std::string> client_env() const;

      private:
	TempDir dir_;
	Program server_;
	std::string socket_;
	std::string log_;
	int shots_ = 0;
	bool ready_ = false;
};

// The build's quilm program and share folder.
std::string quilm_path();
std::string share_path();
// Whether programs run under an emulator (a cross build): the tests that
// start several programs then skip.
bool under_emulator();

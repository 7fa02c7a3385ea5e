// Programs outside the server for end-to-end tests: a private folder, a
// client program running in the background, and the quilm program on the
// headless driver listening on a Unix socket in its own folder, played a
// script through its standard input (tests/support/quilm_program.h).
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>
#include "tests/support/quilm_program.h"
#include "tests/support/screen_image.h"

// A private folder (mode 0700) under the temporary folder, removed with what
// it holds on destruction.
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

// One program in the background, its output in a folder of its own. The
// destructor kills it (SIGKILL) if it still runs.
class Program
{
      public:
	Program() = default;
	~Program();
	Program(const Program &) = delete;
	Program &operator=(const Program &) = delete;
	bool start(const std::string &program, const std::vector<std::string> &args,
		   const ProgramEnv &env, const std::string &cwd = "");
	// Waits (bounded) for its end: true with the wait status in *status.
	bool wait_exit(int *status, int timeout_ms = 30000);
	bool alive();
	void kill_now();
	pid_t pid() const
	{
		return pid_;
	}
	// Standard output and error so far.
	std::string log() const;

      private:
	TempDir dir_;
	pid_t pid_ = -1;
	int status_ = 0;
	bool reaped_ = false;
};

// Runs a program to its end (a generous bound): its exit status, or -1.
// Output goes to log.
int run_program(const std::vector<std::string> &argv, const std::string &cwd,
		const std::string &log, const ProgramEnv &env = {});

// quilm --driver headless --listen unix:<private folder>/socket with extra
// arguments, fed a script through standard input.
class QuilmProgram
{
      public:
	explicit QuilmProgram(const std::vector<std::string> &extra = {});
	// True once the server listens on its socket.
	bool ready() const
	{
		return ready_;
	}
	std::string display() const
	{
		return "unix:" + socket_;
	}
	// The environment a client program needs to reach this server.
	ProgramEnv client_env() const;
	QuilmSession &session()
	{
		return *session_;
	}
	bool send(const std::string &line)
	{
		return session_->send(line);
	}
	// Takes screenshots until one equals the reference at ref_path within the
	// loose areas (bounded); "" then, else the last comparison's message
	// (with its difference images written).
	std::string wait_screen(const std::string &ref_path, const std::vector<LooseArea> &loose);
	// Waits (bounded) until the log holds needle; false if it never does or
	// the server ends first.
	bool wait_log(const std::string &needle);
	// Ends the script and the server: its exit status.
	int quit();

      private:
	TempDir dir_;
	std::string socket_;
	std::unique_ptr<QuilmSession> session_;
	bool ready_ = false;
};

// The build's share folder, and the program's path of a test reference.
std::string share_path();
std::string program_ref(const std::string &name);
// Whether programs run under an emulator (a console build): tests that start
// several processes talking to each other then skip.
bool under_emulator();

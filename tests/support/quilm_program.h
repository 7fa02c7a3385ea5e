// The quilm program run as a person runs it: a separate process with its own
// arguments, environment and working folder, its output kept in files; and a
// session that feeds it a script line by line through standard input.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>
#include "tests/support/screen_image.h"

struct ProgramResult {
	int status = -1; // exit status; -1 when it could not start, -2 when killed
	std::string out; // standard output (the log)
	std::string err; // standard error
};

// Environment changes: "NAME=value" sets NAME, a bare "NAME" removes it.
typedef std::vector<std::string> ProgramEnv;

// Runs build/bin/quilm with args to its end (a console build's program under
// its emulator). cwd empty: the test's own working folder.
ProgramResult quilm_program_run(const std::vector<std::string> &args, const ProgramEnv &env = {},
				const std::string &cwd = "");

// The same with another copy of the program.
ProgramResult quilm_program_run_at(const std::string &program, const std::vector<std::string> &args,
				   const ProgramEnv &env, const std::string &cwd);
// build/bin/quilm.
std::string quilm_program(void);

// Starts program (under the emulator of a console build) with standard
// input from in_fd (or /dev/null when negative) and its output into
// dir/out.txt and dir/err.txt; the pid, or -1.
pid_t program_spawn(const std::string &program, const std::vector<std::string> &args,
		    const ProgramEnv &changes, const std::string &cwd, const std::string &dir,
		    int in_fd);
// Waits for pid; after bound_s seconds kills it. The exit status, or -2.
int program_reap(pid_t pid, int bound_s);

// quilm --script - with args after it, fed by the test.
class QuilmSession
{
      public:
	QuilmSession(const std::vector<std::string> &args, const ProgramEnv &env = {},
		     const std::string &cwd = "");
	~QuilmSession();
	QuilmSession(const QuilmSession &) = delete;
	QuilmSession &operator=(const QuilmSession &) = delete;

	bool started() const
	{
		return pid_ > 0;
	}
	pid_t pid() const
	{
		return pid_;
	}
	// The program's standard output (its log) so far.
	std::string out() const;
	// Sends one script line.
	bool send(const std::string &line);
	// Takes screenshots until one satisfies pred (bounded, 30 s); the last
	// one taken lands in *last. True if one did.
	bool shot_until(const std::function<bool(const ScreenImage &)> &pred, ScreenImage *last);
	// Waits (bounded, 30 s) until the program has ended on its own, with
	// its standard input still open; true if it has. finish() then reaps it.
	bool wait_ended();
	// Ends standard input (the script's end quits the server) and waits for
	// the program, killing it after a generous bound.
	ProgramResult finish();

      private:
	std::string dir_; // output files and screenshots
	pid_t pid_ = -1;
	int in_ = -1;
	int shots_ = 0;
};

// Text of a whole file; empty when it cannot be read.
std::string program_slurp(const std::string &path);

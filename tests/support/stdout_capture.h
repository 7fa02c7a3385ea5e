// Captures what the process writes to file descriptor 1 (the log's output)
// while an instance is alive. Destroyed while still capturing in a test that
// has failed, it copies the text to standard error: the failure messages of
// GoogleTest are among it.
#pragma once

#include <string>

class StdoutCapture
{
      public:
	StdoutCapture();
	~StdoutCapture();
	StdoutCapture(const StdoutCapture &) = delete;
	StdoutCapture &operator=(const StdoutCapture &) = delete;

	// Stops capturing (once) and returns everything written meanwhile.
	std::string finish();
	// Everything written so far, while capturing goes on.
	std::string peek() const;

      private:
	int saved_ = -1;
	int file_ = -1;
	std::string text_;
};

/*
 * Points descriptor 1 at an unlinked temporary file until finish() restores it and reads the file
 * back. stdout is flushed at both switches, so buffered text lands on its own side.
 */
#include "tests/support/stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
	fflush(stdout);
	char path[] = "/tmp/quilm_stdout_XXXXXX";
	file_ = mkstemp(path);
	if (file_ < 0) {
		return;
	}
	unlink(path);
	saved_ = dup(1);
	dup2(file_, 1);
}

StdoutCapture::~StdoutCapture()
{
	// Read first, because finish() resets file_.
	bool capturing = file_ >= 0;
	finish();
	// A fatal assertion that returned before finish() wrote its message
	// here, where nobody reads it: pass the text on.
	if (capturing && ::testing::Test::HasFailure()) {
		fprintf(stderr, "---- captured output ----\n%s---- end of captured output ----\n",
			text_.c_str());
	}
}

std::string StdoutCapture::finish()
{
	if (file_ < 0) {
		return text_;
	}
	fflush(stdout);
	dup2(saved_, 1);
	close(saved_);
	lseek(file_, 0, SEEK_SET);
	char buf[4096];
	ssize_t n;
	while ((n = read(file_, buf, sizeof(buf))) > 0) {
		text_.append(buf, (size_t)n);
	}
	close(file_);
	file_ = -1;
	return text_;
}

// pread leaves the file offset alone, which descriptor 1 shares: moving it would make later output
// overwrite earlier text. Text still in the stdout buffer is not seen.
std::string StdoutCapture::peek() const
{
	if (file_ < 0) {
		return text_;
	}
	std::string out;
	char buf[8192];
	off_t at = 0;
	ssize_t n;
	while ((n = pread(file_, buf, sizeof(buf), at)) > 0) {
		out.append(buf, (size_t)n);
		at += n;
	}
	return out;
}

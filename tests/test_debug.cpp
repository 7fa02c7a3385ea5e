/*
 * Checks the log line format, the choice of printed levels, the fatal exit and the allocation
 * wrappers that end in it. Ordinary lines are captured from standard output and compared whole,
 * from the thread tag to the location in brackets. Fatal calls end the process, so they run in
 * death-test children whose output is redirected to standard error and matched against a pattern.
 * The chosen levels outlast a single call, so a test that narrows them has to set them back to
 * 0xffff for the tests after it.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/thread.h"
#include "tests/support/stdout_capture.h"

// The exhaustion tests need malloc to answer null under AddressSanitizer too.
extern "C" const char *__asan_default_options()
{
	return "allocator_may_return_null=1";
}

namespace
{

std::string thread_tag()
{
	char buf[32];
	// Eight hex digits make the tag 13 characters long ("[0x", 8 digits, "] "), a length the
	// interleaving test relies on. The id is the caller's, so the tag fits only lines logged by
	// the same thread.
	snprintf(buf, sizeof(buf), "[0x%08X] ", (unsigned int)s_thread_self());
	return buf;
}

std::string log_line(int level, const char *msg)
{
	StdoutCapture cap;
	// msg goes in as an argument and not as the format, so percent signs in it must reach the log
	// unchanged.
	s_debug_log(level, "file.cpp", 42, "func", "%s", msg);
	return cap.finish();
}

struct LevelCase {
	int level;
	const char *prefixes;
};

TEST(DebugLog, PrefixesFollowTheFixedOrder)
{
	const LevelCase cases[] = {
	    {0, ""},
	    {DEBUG_SERVER, "SERVER :: "},
	    {DEBUG_CLIENT, "CLIENT :: "},
	    {DEBUG_ALLOC, "ALLOC : "},
	    {DEBUG_ALLOC | DEBUG_CLIENT | DEBUG_SERVER, "SERVER :: CLIENT :: ALLOC : "},
	    // only the low 16 bits count
	    {0x10000 | DEBUG_CLIENT, "CLIENT :: "},
	};
	for (const LevelCase &c : cases) {
		EXPECT_EQ(log_line(c.level, "hello"),
			  thread_tag() + c.prefixes + "hello [func (file.cpp:42)]\n")
		    << "level " << c.level;
	}
}

TEST(DebugLog, SyserrAppendsErrorText)
{
	StdoutCapture cap;
	// Set after the capture has started and right before the call, since the capture's own system
	// calls could overwrite errno.
	errno = ENOENT;
	s_debug_log(DEBUG_SYSERR | DEBUG_SERVER, "f.c", 7, "fn", "open %d", 3);
	EXPECT_EQ(cap.finish(), thread_tag() + "SYSERR : SERVER :: open 3 : " + strerror(ENOENT) +
				    " [fn (f.c:7)]\n");
}

TEST(DebugLog, MessagesAroundTheFirstBufferSize)
{
	// The lengths sit on both sides of 100 and 200, where an off-by-one in sizing a buffer would
	// cut a character; 0 and 5000 cover the extremes.
	for (size_t len : {0, 1, 98, 99, 100, 101, 199, 200, 5000}) {
		std::string msg(len, 'x');
		for (size_t i = 0; i < len; i++) {
			// A running alphabet instead of one repeated letter shows a piece that was lost,
			// doubled or moved.
			msg[i] = (char)('a' + i % 26);
		}
		EXPECT_EQ(log_line(0, msg.c_str()), thread_tag() + msg + " [func (file.cpp:42)]\n")
		    << "length " << len;
	}
}

TEST(DebugLog, PercentFromArgumentsIsLiteral)
{
	// If the finished text were used as a format again, %s and %n would read arguments that do not
	// exist.
	EXPECT_EQ(log_line(DEBUG_CLIENT, "open %s%d%n failed"),
		  thread_tag() + "CLIENT :: open %s%d%n failed [func (file.cpp:42)]\n");
}

TEST(DebugLog, LinesOfThreadsNeverInterleave)
{
	constexpr int kThreads = 8;
	constexpr int kLines = 200;
	std::string out;
	{
		StdoutCapture cap;
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; t++) {
			threads.emplace_back([t] {
				// Letter and length both identify the thread: thread 0 logs 150 a's, thread 7 logs
				// 430 h's. A line mixed from two threads cannot match either.
				std::string msg(150 + t * 40, (char)('a' + t));
				for (int i = 0; i < kLines; i++) {
					s_debug_log(0, "t.cpp", i, "worker", "%s", msg.c_str());
				}
			});
		}
		// Every thread has to be joined before the capture finishes, or late lines would be
		// missing from the count.
		for (std::thread &th : threads) {
			th.join();
		}
		out = cap.finish();
	}
	int counts[kThreads] = {};
	size_t pos = 0;
	int lines = 0;
	while (pos < out.size()) {
		size_t end = out.find('\n', pos);
		ASSERT_NE(end, std::string::npos);
		std::string line = out.substr(pos, end - pos);
		pos = end + 1;
		lines++;
		// "[0x........] " + message + " [worker (t.cpp:N)]"
		ASSERT_GT(line.size(), 13u);
		size_t open = line.find(" [worker (t.cpp:");
		ASSERT_NE(open, std::string::npos) << line;
		// Skips the 13-character thread tag, whose digits differ from thread to thread.
		std::string msg = line.substr(13, open - 13);
		ASSERT_FALSE(msg.empty());
		int t = msg[0] - 'a';
		ASSERT_TRUE(t >= 0 && t < kThreads) << line;
		EXPECT_EQ(msg, std::string(150 + t * 40, (char)('a' + t)));
		counts[t]++;
	}
	EXPECT_EQ(lines, kThreads * kLines);
	for (int t = 0; t < kThreads; t++) {
		EXPECT_EQ(counts[t], kLines);
	}
}

TEST(DebugLog, BufferedStdioOutputComesFirst)
{
	StdoutCapture cap;
	// printf may leave this text in the stdio buffer, so the log call must not overtake it on the
	// way out.
	printf("before ");
	s_debug_log(0, "f", 1, "g", "x");
	printf("after\n");
	EXPECT_EQ(cap.finish(), "before " + thread_tag() + "x [g (f:1)]\nafter\n");
}

TEST(DebugLog, LogKeepsErrno)
{
	StdoutCapture cap;
	errno = EPIPE;
	s_debug_log(0, "f", 1, "g", "x");
	// Saved before finish(), whose own calls might change errno and hide the result.
	int err = errno;
	cap.finish();
	EXPECT_EQ(err, EPIPE);
}

// The fatal paths print to standard output; the death-test child sends it to
// standard error, where EXPECT_EXIT looks.
void to_stderr()
{
	// Text still buffered has to leave through the old descriptor; flushed after dup2 it would
	// land in standard error and break the patterns anchored with ^.
	fflush(stdout);
	dup2(2, 1);
}

struct LevelsCase {
	const char *text;
	int mask; // -1: refused
	const char *error;
};

TEST(DebugLevels, NamesJoinedByCommasMakeTheMask)
{
	const LevelsCase cases[] = {
	    {"fatal", DEBUG_FATAL, ""},
	    {"fatal,server", DEBUG_FATAL | DEBUG_SERVER, ""},
	    {"Client,SYSERR,alloc", DEBUG_CLIENT | DEBUG_SYSERR | DEBUG_ALLOC, ""},
	    {"all", 0xffff, ""},
	    {"server,noise", -1, "unknown level 'noise'"},
	    {"server,", -1, "unknown level ''"},
	    {"", -1, "unknown level ''"},
	    {"serverx", -1, "unknown level 'serverx'"},
	};
	for (const LevelsCase &c : cases) {
		// A value no row expects: a refused text must leave the caller's mask untouched, even when
		// its first name was valid, as in "server,noise".
		int mask = 12345;
		char error[64] = "";
		int rc = s_debug_levels_parse(c.text, &mask, error, sizeof(error));
		EXPECT_EQ(rc, c.mask < 0 ? -1 : 0) << c.text;
		if (c.mask >= 0) {
			EXPECT_EQ(mask, c.mask) << c.text;
		} else {
			EXPECT_EQ(mask, 12345) << c.text;
			EXPECT_STREQ(error, c.error) << c.text;
		}
	}
}

TEST(DebugLevels, OnlyChosenLevelsArePrinted)
{
	s_debug_levels_set(DEBUG_SERVER);
	std::string server = log_line(DEBUG_SERVER, "a");
	// One chosen bit is enough for a line to be printed, although SYSERR itself is not chosen.
	std::string both = log_line(DEBUG_SYSERR | DEBUG_SERVER, "b");
	std::string client = log_line(DEBUG_CLIENT, "c");
	std::string none = log_line(0, "d");
	// Restored before the expectations. With every level chosen, a line of level 0 is printed too,
	// although it shares no bit with the mask; under DEBUG_SERVER alone it is dropped.
	s_debug_levels_set(0xffff);
	std::string all = log_line(0, "e");
	EXPECT_NE(server, "");
	EXPECT_NE(both, "");
	EXPECT_EQ(client, "");
	EXPECT_EQ(none, "");
	EXPECT_NE(all, "");
}

// The line's levels share no bit with the chosen one, yet it must be printed and the process must
// exit. The narrowed choice stays in the child process and needs no reset.
TEST(DebugLevelsDeath, FatalLinesArePrintedWhateverIsChosen)
{
	EXPECT_EXIT(
	    {
		    to_stderr();
		    s_debug_levels_set(DEBUG_SERVER);
		    s_debug_log(DEBUG_FATAL | DEBUG_CLIENT, "c.cpp", 1, "f", "gone");
	    },
	    testing::ExitedWithCode(1), "FATAL : CLIENT :: gone");
}

TEST(DebugLogDeath, FatalExitsWithStatusOne)
{
	EXPECT_EXIT(
	    {
		    to_stderr();
		    s_debug_log(DEBUG_FATAL | DEBUG_CLIENT, "client.cpp", 9, "s_client_init",
				"Cannot connect to server");
	    },
	    testing::ExitedWithCode(1),
	    "^\\[0x[0-9A-F]{8}\\] FATAL : CLIENT :: Cannot connect to server "
	    "\\[s_client_init \\(client.cpp:9\\)\\]\n$");
}

// errno is set after to_stderr(), whose calls could change it. Level 0x07 must yield the three
// prefixes in their fixed order, with the error text behind the message.
TEST(DebugLogDeath, FatalSyserrServerPrefixes)
{
	EXPECT_EXIT(
	    {
		    to_stderr();
		    errno = EACCES;
		    s_debug_log(0x07, "s.cpp", 3, "s_server_init", "boom");
	    },
	    testing::ExitedWithCode(1),
	    "^\\[0x[0-9A-F]{8}\\] FATAL : SYSERR : SERVER :: boom : Permission denied "
	    "\\[s_server_init \\(s.cpp:3\\)\\]\n$");
}

// The call sits in the method gtest generates for a test, so the reported function is TestBody.
// The file pattern allows a leading path.
TEST(DebugLogDeath, DebugfFillsTheCallerLocation)
{
	EXPECT_EXIT(
	    {
		    to_stderr();
		    debugf(DEBUG_FATAL, "at %d", 5);
	    },
	    testing::ExitedWithCode(1),
	    "FATAL : at 5 \\[TestBody \\(.*test_debug.cpp:[0-9]+\\)\\]\n$");
}

TEST(Alloc, WrappersGiveUsableMemory)
{
	unsigned char *p = (unsigned char *)s_calloc(16, 8);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 128; i++) {
		ASSERT_EQ(p[i], 0) << i;
	}
	// The block may move when it grows from 128 to 4096 bytes, so p is replaced; writing the last
	// byte proves the new size.
	p = (unsigned char *)s_realloc(p, 4096);
	ASSERT_NE(p, nullptr);
	p[4095] = 1;
	s_free(p);
	// A request for 0 bytes still has to give a pointer that can be freed, so callers may treat
	// null as failure.
	void *z = s_malloc(0);
	EXPECT_NE(z, nullptr);
	s_free(z);
	s_free(NULL);
	char *s = s_strdup("quilm");
	EXPECT_STREQ(s, "quilm");
	s_free(s);
}

struct ExhaustCase {
	const char *name;
	void (*call)();
	const char *function;
};

TEST(AllocDeath, ExhaustionIsFatal)
{
	// 0x10000 * 0x10001 is 0x100010000, which cut to 32 bits would be just 0x10000: a 64 KiB block
	// for a caller expecting over 4 GiB.
	const ExhaustCase cases[] = {
	    {"malloc", [] { s_malloc(SIZE_MAX - 64); }, "s_malloc"},
	    {"realloc", [] { s_realloc(NULL, SIZE_MAX - 64); }, "s_realloc"},
	    // count * size overflows 32 bits: refused rather than a short block
	    {"calloc overflow", [] { s_calloc(0x10000, 0x10001); }, "s_calloc"},
	};
	for (const ExhaustCase &c : cases) {
		// The location must name the wrapper in alloc.cpp, not the code that called it.
		std::string re = std::string("\\[0x[0-9A-F]{8}\\] FATAL : Not enough memory! \\[") +
				 c.function + " \\(.*alloc.cpp:[0-9]+\\)\\]\n$";
		EXPECT_EXIT(
		    {
			    to_stderr();
			    c.call();
		    },
		    testing::ExitedWithCode(1), re)
		    << c.name;
	}
}

} // namespace

/*
 * Checks the forwarding functions that call through the process-wide pointers s_socket_api and
 * s_pipe_api, and the connect, listen and wake-up helpers built on them. Tests put an empty, null,
 * recording or failing table behind a pointer, call the forwarders or helpers, and look at the
 * result. Since the pointers are shared, a test that swaps one in this process first takes an
 * ApiRestore. Other tests use the default tables with real pipes and emulated sockets, where one
 * thread connects while another accepts.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "lib/socket_pipe.h"
#include "tests/support/stdout_capture.h"

namespace
{

// Puts the process-wide tables back whatever a test did to them.
struct ApiRestore {
	// Both pointers are saved when the object is constructed, so it must be declared before the
	// first swap in a test.
	const s_socket_api_t *socket_api = s_socket_api;
	const s_pipe_api_t *pipe_api = s_pipe_api;
	~ApiRestore()
	{
		s_socket_api = socket_api;
		s_pipe_api = pipe_api;
	}
};

// A bare window record with a descriptor list.
struct BareWindow {
	s_window_t *w;
	BareWindow()
	{
		// The destructor calls s_pollfds_uninit before s_free because the list hangs off the
		// record. The wake-up test also calls s_pollfds_uninit itself, so on that window it runs
		// twice.
		w = s_window_alloc();
		EXPECT_EQ(s_pollfds_init(w), 0);
	}
	~BareWindow()
	{
		s_pollfds_uninit(w);
		s_free(w);
	}
};

// A descriptor counts as closed only if fcntl fails with EBADF. errno is read just after a
// failure, so an old value in it cannot matter.
bool fd_open(int fd)
{
	return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(SocketApi, ForwardersAnswerMinusOneWithoutAnEntry)
{
	ApiRestore restore;
	// The empty braces set every entry to null, so the first round has a table without functions
	// and the second has no table at all.
	const s_socket_api_t empty_socket = {};
	const s_pipe_api_t empty_pipe = {};
	const s_socket_api_t *socket_tables[] = {&empty_socket, nullptr};
	const s_pipe_api_t *pipe_tables[] = {&empty_pipe, nullptr};
	struct pollfd pfd = {0, POLLIN, 0};
	char buf[4];
	int len = 4;
	int fds[2];
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(i == 0 ? "empty table" : "no table");
		s_socket_api = socket_tables[i];
		s_pipe_api = pipe_tables[i];
		EXPECT_EQ(s_socket_api_init(), -1);
		EXPECT_EQ(s_socket_api_uninit(), -1);
		EXPECT_EQ(s_socket_api_poll(&pfd, 1, 0), -1);
		EXPECT_EQ(s_socket_api_read(8192, buf, 4), -1);
		EXPECT_EQ(s_socket_api_write(8192, buf, 4), -1);
		EXPECT_EQ(s_socket_api_socket(1, 1, 0), -1);
		EXPECT_EQ(s_socket_api_bind(8192, buf, 4), -1);
		EXPECT_EQ(s_socket_api_listen(8192, 1), -1);
		EXPECT_EQ(s_socket_api_accept(8192, buf, &len), -1);
		EXPECT_EQ(s_socket_api_connect(8192, buf, 4), -1);
		EXPECT_EQ(s_socket_api_close(8192), -1);
		EXPECT_EQ(s_socket_api_recv(8192, buf, 4), -1);
		EXPECT_EQ(s_socket_api_send(8192, buf, 4), -1);
		EXPECT_EQ(s_pipe_api_init(), -1);
		EXPECT_EQ(s_pipe_api_uninit(), -1);
		EXPECT_EQ(s_pipe_api_pipe(fds), -1);
		EXPECT_EQ(s_pipe_api_poll(&pfd, 1, 0), -1);
		EXPECT_EQ(s_pipe_api_read(0, buf, 4), -1);
		EXPECT_EQ(s_pipe_api_write(0, buf, 4), -1);
		EXPECT_EQ(s_pipe_api_close(0), -1);
	}
}

// What the recording table last saw.
struct Seen {
	// The fields serve several entries with different arguments: soc holds the time-out for poll
	// and the domain for socket.
	int soc;
	const void *ptr;
	int n;
	const int *lenp;
} seen;

// Each entry returns its own number, 100 to 112, so a forwarder that called the wrong entry would
// show in the result. The lambdas capture nothing, which lets them convert to plain function
// pointers; what they record therefore goes to the global seen.
const s_socket_api_t recording = {
    .init = [] { return 100; },
    .uninit = [] { return 101; },
    .poll =
	[](struct pollfd *fds, int n, int timeout) {
		seen = {timeout, fds, n, nullptr};
		return 102;
	},
    .read =
	[](int soc, void *buf, int n) {
		seen = {soc, buf, n, nullptr};
		return 103;
	},
    .write =
	[](int soc, const void *buf, int n) {
		seen = {soc, buf, n, nullptr};
		return 104;
	},
    .socket =
	[](int domain, int type, int protocol) {
		// Two small arguments are packed into one number that depends on their order: type 2 and
		// protocol 3 give 23, swapped they would give 32.
		seen = {domain, nullptr, type * 10 + protocol, nullptr};
		return 105;
	},
    .bind =
	[](int soc, const void *addr, int len) {
		seen = {soc, addr, len, nullptr};
		return 106;
	},
    .listen =
	[](int soc, int backlog) {
		seen = {soc, nullptr, backlog, nullptr};
		return 107;
	},
    .accept =
	[](int soc, void *addr, int *len) {
		// Keeps the pointer and not the value, so the test can tell that the caller's own length
		// variable is handed on.
		seen = {soc, addr, 0, len};
		return 108;
	},
    .connect =
	[](int soc, const void *addr, int len) {
		seen = {soc, addr, len, nullptr};
		return 109;
	},
    .close =
	[](int soc) {
		seen = {soc, nullptr, 0, nullptr};
		return 110;
	},
    .recv =
	[](int soc, void *buf, int n) {
		seen = {soc, buf, n, nullptr};
		return 111;
	},
    .send =
	[](int soc, const void *buf, int n) {
		seen = {soc, buf, n, nullptr};
		return 112;
	},
};

TEST(SocketApi, ForwardersPassArgumentsAndResultsThrough)
{
	ApiRestore restore;
	s_socket_api = &recording;
	// Left uninitialised: the recording entries store the address and never read through it.
	struct pollfd pfd[3];
	char buf[8];
	int len = 44;
	EXPECT_EQ(s_socket_api_init(), 100);
	EXPECT_EQ(s_socket_api_uninit(), 101);
	EXPECT_EQ(s_socket_api_poll(pfd, 3, 250), 102);
	EXPECT_EQ(seen.soc, 250);
	EXPECT_EQ(seen.ptr, pfd);
	EXPECT_EQ(seen.n, 3);
	EXPECT_EQ(s_socket_api_read(8200, buf, 5), 103);
	EXPECT_EQ(seen.soc, 8200);
	EXPECT_EQ(seen.ptr, buf);
	EXPECT_EQ(seen.n, 5);
	// The offset gives a pointer, count and socket unlike those of the read before, so a record
	// left over from that call would not match.
	EXPECT_EQ(s_socket_api_write(8201, buf + 1, 6), 104);
	EXPECT_EQ(seen.soc, 8201);
	EXPECT_EQ(seen.ptr, buf + 1);
	EXPECT_EQ(seen.n, 6);
	EXPECT_EQ(s_socket_api_socket(1, 2, 3), 105);
	EXPECT_EQ(seen.soc, 1);
	EXPECT_EQ(seen.n, 23);
	EXPECT_EQ(s_socket_api_bind(8202, buf, 7), 106);
	EXPECT_EQ(seen.soc, 8202);
	EXPECT_EQ(seen.n, 7);
	EXPECT_EQ(s_socket_api_listen(8203, 250), 107);
	EXPECT_EQ(seen.n, 250);
	EXPECT_EQ(s_socket_api_accept(8204, buf, &len), 108);
	EXPECT_EQ(seen.soc, 8204);
	EXPECT_EQ(seen.lenp, &len);
	EXPECT_EQ(s_socket_api_connect(8205, buf, 44), 109);
	EXPECT_EQ(seen.soc, 8205);
	EXPECT_EQ(seen.n, 44);
	EXPECT_EQ(s_socket_api_close(8206), 110);
	EXPECT_EQ(seen.soc, 8206);
	EXPECT_EQ(s_socket_api_recv(8207, buf + 2, 3), 111);
	EXPECT_EQ(seen.soc, 8207);
	EXPECT_EQ(seen.ptr, buf + 2);
	EXPECT_EQ(seen.n, 3);
	EXPECT_EQ(s_socket_api_send(8208, buf + 3, 4), 112);
	EXPECT_EQ(seen.soc, 8208);
	EXPECT_EQ(seen.ptr, buf + 3);
	EXPECT_EQ(seen.n, 4);
}

TEST(SocketApi, DefaultTablesAreTheSystemPipeAndTheEmulation)
{
	// This also depends on earlier tests in the process having put the pointers back.
	EXPECT_EQ(s_pipe_api, &s_pipe_api_os);
	EXPECT_EQ(s_socket_api, &s_socket_api_pipe);
}

TEST(SocketApi, OsBackendWorksOnRealPipes)
{
	ASSERT_EQ(s_pipe_api_init(), 0);
	int fds[2];
	ASSERT_EQ(s_pipe_api_pipe(fds), 0);
	struct pollfd pfd = {fds[0], POLLIN, 0};
	// With a time-out of 0 the poll does not wait: 0 while the pipe is empty, then 1 once the five
	// bytes are in it.
	EXPECT_EQ(s_pipe_api_poll(&pfd, 1, 0), 0);
	EXPECT_EQ(s_pipe_api_write(fds[1], "quilm", 5), 5);
	EXPECT_EQ(s_pipe_api_poll(&pfd, 1, 0), 1);
	EXPECT_EQ(pfd.revents, POLLIN);
	char buf[8] = {};
	// Eight bytes are asked for and five are there, so this level gives a short count. The zeroed
	// buffer supplies the terminator for the string comparison.
	EXPECT_EQ(s_pipe_api_read(fds[0], buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "quilm");
	EXPECT_EQ(s_pipe_api_close(fds[0]), 0);
	// No reader left: the write fails instead of ending the process.
	EXPECT_EQ(s_pipe_api_write(fds[1], "x", 1), -1);
	EXPECT_EQ(s_pipe_api_close(fds[1]), 0);
	// The number is no longer open, provided nothing in the process has opened a descriptor since
	// the first close.
	EXPECT_EQ(s_pipe_api_close(fds[1]), -1);
	EXPECT_EQ(s_pipe_api_uninit(), 0);
}

// Outside a server process the connectors go where QUILM_DISPLAY says; with
// no server there they fail at once and say why.
TEST(SocketApi, OutsideConnectorsFailWithoutAServerAndSayWhere)
{
	// mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
	// The directory is new and empty, which is why a path inside it gives ENOENT.
	char dir[] = "/tmp/quilm-connect-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string path = std::string(dir) + "/none";
	BareWindow window;

	ASSERT_EQ(setenv("QUILM_DISPLAY", ("unix:" + path).c_str(), 1), 0);
	EXPECT_EQ(s_socket_init_uds(window.w), -1);
	EXPECT_EQ(std::string(s_socket_init_failure()), "unix:" + path + ": " + strerror(ENOENT));
	EXPECT_EQ(s_socket_init_tcp(window.w), -1); // not asked for

	// A host without a port fits neither accepted form, so the failure text names both forms.
	ASSERT_EQ(setenv("QUILM_DISPLAY", "tcp:127.0.0.1", 1), 0);
	EXPECT_EQ(s_socket_init_tcp(window.w), -1);
	EXPECT_NE(std::string(s_socket_init_failure()).find("neither unix:PATH nor tcp:HOST:PORT"),
		  std::string::npos);
	// The environment belongs to the whole process, so the variable must not stay set for later
	// tests.
	unsetenv("QUILM_DISPLAY");
	rmdir(dir);
}

TEST(SocketApi, ClientReachesTheEmulatedListener)
{
	ASSERT_EQ(s_socket_api_init(), 0);
	BareWindow window;
	// The listener must exist before the client thread starts, because a connect that finds no
	// listener fails at once.
	int listener = s_server_socket_init_pipe();
	ASSERT_GE(listener, SOCKET_PIPE_FIRST);

	// Capture starts before the client thread and finishes after client.get(), so the line logged
	// while connecting falls inside it.
	StdoutCapture capture;
	// The connect needs its own thread, as it completes when this thread accepts.
	std::future<int> client =
	    std::async(std::launch::async, [&] { return s_socket_init_pipe(window.w); });
	struct pollfd pfd = {listener, POLLIN, 0};
	ASSERT_EQ(s_socket_api_poll(&pfd, 1, 10000), 1);
	char addr[44];
	int len = sizeof(addr);
	int server = s_socket_api_accept(listener, addr, &len);
	ASSERT_GE(server, SOCKET_PIPE_FIRST);
	int soc = client.get();
	std::string log = capture.finish();
	ASSERT_GE(soc, SOCKET_PIPE_FIRST);
	EXPECT_NE(log.find("Connected to server via PIPE (Emulated Sockets (PIPE))"),
		  std::string::npos)
	    << log;

	int32_t code = 10;
	EXPECT_EQ(s_socket_api_write(soc, &code, 4), 4);
	int32_t got = 0;
	EXPECT_EQ(s_socket_api_read(server, &got, 4), 4);
	EXPECT_EQ(got, code);

	EXPECT_EQ(s_socket_api_close(soc), 0);
	EXPECT_EQ(s_socket_api_close(server), 0);
	EXPECT_EQ(s_socket_api_close(listener), 0);
	EXPECT_EQ(s_socket_api_uninit(), 0);
}

TEST(SocketApi, ClientWithoutServerFailsAndGivesItsSocketBack)
{
	ASSERT_EQ(s_socket_api_init(), 0);
	BareWindow window;
	EXPECT_EQ(s_socket_init_pipe(window.w), -1);
	// The failed attempt's number is free again: it was closed.
	int soc = s_socket_api_socket(1, 1, 0);
	// Had the failed attempt kept its socket, the next number would be SOCKET_PIPE_FIRST + 1.
	EXPECT_EQ(soc, SOCKET_PIPE_FIRST);
	EXPECT_EQ(s_socket_api_close(soc), 0);
	EXPECT_EQ(s_socket_api_uninit(), 0);
}

// One row of results for the three set-up calls; the -1 marks the step that fails, and message is
// the text expected for it.
struct ListenerFailure {
	int socket_result;
	int bind_result;
	int listen_result;
	const char *message;
};

// Global because the table entries are plain function pointers and cannot carry a reference to the
// case.
const ListenerFailure *fake_case;
s_socket_api_t fake_listener_api;

// Meant for the child process of a death test: it replaces the table without restoring it and does
// not return.
void open_listener_with(const ListenerFailure &c)
{
	fake_case = &c;
	fake_listener_api = {};
	fake_listener_api.socket = [](int, int, int) { return fake_case->socket_result; };
	fake_listener_api.bind = [](int, const void *, int) { return fake_case->bind_result; };
	fake_listener_api.listen = [](int, int) { return fake_case->listen_result; };
	s_socket_api = &fake_listener_api;
	// The log goes to standard output; the death test reads standard error.
	dup2(2, 1);
	s_server_socket_init_pipe();
	// Reached if the listener set-up returns; status 0 then fails the expectation of status 1.
	exit(0);
}

TEST(SocketApiDeathTest, ListenerFailuresAreFatal)
{
	const ListenerFailure cases[] = {
	    {-1, 0, 0, "Can not open listening socket"},
	    {8192, -1, 0, "Can not bind listening socket"},
	    {8192, 0, -1, "Listen socket"},
	};
	for (const ListenerFailure &c : cases) {
		// The statement runs in a child process, so the swapped table never reaches this one. The
		// message is matched against the child's standard error.
		EXPECT_EXIT(open_listener_with(c), ::testing::ExitedWithCode(1), c.message);
	}
}

TEST(SocketApi, WakeupPipeWakesAndClosesBothEnds)
{
	ASSERT_EQ(s_pipe_api_init(), 0);
	BareWindow window;
	ASSERT_EQ(s_socket_init_wakeup(window.w), 0);
	ASSERT_GE(window.w->wake_soc, 0);
	ASSERT_EQ(window.w->pollfds->list->count, 1);
	// The list holds the read end, while wake_soc keeps the write end.
	s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(window.w->pollfds->list, 0);
	int rfd = pfd->fd;
	int wfd = window.w->wake_soc;
	ASSERT_GE(rfd, 0);
	EXPECT_EQ(s_pollfd_find(window.w, rfd), pfd);

	// Adding the record already woke the loop once; drain that word.
	struct pollfd p = {rfd, POLLIN, 0};
	// The zero time-out ends the loop as soon as the pipe is empty, so the checks below start from
	// a known state.
	while (s_pipe_api_poll(&p, 1, 0) == 1) {
		ASSERT_EQ(pfd->in(window.w, rfd), 0);
	}
	int32_t zero = 0;
	ASSERT_EQ(s_pipe_api_write(wfd, &zero, 4), 4);
	EXPECT_EQ(s_pipe_api_poll(&p, 1, 0), 1);
	// One call must take the whole four-byte word; a rest left in the pipe would make the next
	// poll return 1.
	EXPECT_EQ(pfd->in(window.w, rfd), 0);
	EXPECT_EQ(s_pipe_api_poll(&p, 1, 0), 0);
	EXPECT_EQ(pfd->ierr(window.w, rfd), -1);

	s_pollfds_uninit(window.w);
	// Checked straight after the uninit, before another open could reuse these numbers and make
	// them look open.
	EXPECT_FALSE(fd_open(rfd));
	EXPECT_FALSE(fd_open(wfd));
}

TEST(SocketApi, WakeupFailsWhenNoPipeCanBeMade)
{
	ApiRestore restore;
	s_pipe_api_t broken = {};
	broken.pipe = [](int *) { return -1; };
	s_pipe_api = &broken;
	// Declared after the table, so the window is torn down while broken still exists and is
	// installed.
	BareWindow window;
	EXPECT_EQ(s_socket_init_wakeup(window.w), -1);
	// A failed set-up must not leave a record behind in the list.
	EXPECT_EQ(window.w->pollfds->list->count, 0);
}

} // namespace

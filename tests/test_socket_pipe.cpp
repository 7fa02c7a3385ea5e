/*
 * Exercises the emulated sockets, whose connections carry their bytes through pipes and whose
 * numbers start at SOCKET_PIPE_FIRST. The fixture sets the shared socket table up before a test
 * and closes the sockets it tracks before tearing the table down. Typically a listener is bound to
 * a path, a second thread connects to it while the test thread accepts, and the resulting pair is
 * read, written, polled and closed. Some tests replace s_pipe_api to hold a reader at a chosen
 * point or to make pipe creation fail. Several calls that could hang run on another thread and are
 * waited for with a limit.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <tuple>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/socket_api.h"
#include "lib/socket_pipe.h"

namespace
{

s_socket_addr_t make_addr(const char *path)
{
	s_socket_addr_t addr;
	// Zeroing first, and copying at most one byte less than the field holds, keeps the path
	// terminated; a longer path is cut.
	memset(&addr, 0, sizeof(addr));
	addr.family = SOCKET_FAMILY_UNIX;
	strncpy(addr.path, path, sizeof(addr.path) - 1);
	return addr;
}

class SocketPipe : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_EQ(s_socket_pipe_init(), 0);
	}

	void TearDown() override
	{
		// Must come before the uninit, as closing fails without a table. Sockets a test has
		// already closed just answer -1 here, which is ignored.
		for (int soc : opened_) {
			s_socket_pipe_close(soc);
		}
		// One test calls TearDown itself and the framework calls it again, so old numbers must not
		// stay for the next round.
		opened_.clear();
		s_socket_pipe_uninit();
	}

	int make_socket()
	{
		int soc = s_socket_pipe_socket(1, 1, 0);
		opened_.push_back(soc);
		return soc;
	}

	int make_listener(const char *path)
	{
		int soc = make_socket();
		s_socket_addr_t addr = make_addr(path);
		// The length passed is that of the path plus 2, for example 5 for "big".
		EXPECT_EQ(s_socket_pipe_bind(soc, &addr, (int)strlen(path) + 2), 0);
		EXPECT_EQ(s_socket_pipe_listen(soc, 250), 0);
		return soc;
	}

	// Connects a new client to the listener; returns {client, accepted}.
	std::pair<int, int> make_pair(int listener, const char *path)
	{
		int client = make_socket();
		s_socket_addr_t addr = make_addr(path);
		// Connect waits for the accept, so it runs on a second thread while this one polls and
		// accepts. The captured locals stay valid because the result is collected before the
		// function returns.
		std::future<int> connected = std::async(std::launch::async, [&] {
			return s_socket_pipe_connect(client, &addr, sizeof(addr));
		});
		struct pollfd pfd = {listener, POLLIN, 0};
		EXPECT_EQ(s_socket_pipe_poll(&pfd, 1, 10000), 1);
		EXPECT_EQ(pfd.revents, POLLIN);
		// Null is allowed for both address and length when the caller does not want the peer's
		// address.
		int accepted = s_socket_pipe_accept(listener, nullptr, nullptr);
		opened_.push_back(accepted);
		EXPECT_EQ(connected.get(), 0);
		return {client, accepted};
	}

	// Sockets for TearDown to close. It is a plain vector without a lock, so it must be changed
	// from the test thread only.
	std::vector<int> opened_;
};

TEST_F(SocketPipe, NumbersCountUpAndOnlyTheLastOneComesBack)
{
	struct Case {
		int close_index; // which of the three first sockets is closed
		int expected_next;
	};
	// The first three sockets are 8192, 8193 and 8194. Closing 8194 makes it the next number
	// again; closing 8193 or 8192 leaves a gap, and the next number is 8195.
	const Case cases[] = {{2, 8194}, {1, 8195}, {0, 8195}};
	for (const Case &c : cases) {
		// A fresh table for each case starts the numbers at SOCKET_PIPE_FIRST again.
		TearDown();
		SetUp();
		int socs[3];
		for (int i = 0; i < 3; i++) {
			socs[i] = make_socket();
			EXPECT_EQ(socs[i], SOCKET_PIPE_FIRST + i);
		}
		EXPECT_EQ(s_socket_pipe_close(socs[c.close_index]), 0);
		// In the first case 8194 is now tracked twice; the second close of it in TearDown fails
		// harmlessly.
		EXPECT_EQ(make_socket(), c.expected_next) << "closing index " << c.close_index;
	}
}

TEST_F(SocketPipe, ConnectedPairCarriesBytesBothWays)
{
	int listener = make_listener(SOCKET_PIPE_PATH);
	int client, server;
	std::tie(client, server) = make_pair(listener, SOCKET_PIPE_PATH);
	ASSERT_GE(server, SOCKET_PIPE_FIRST);
	EXPECT_NE(server, client);

	const char hello[] = "hello";
	// sizeof counts the terminator, so six bytes travel and the received buffer can be compared as
	// a string.
	EXPECT_EQ(s_socket_pipe_write(client, hello, sizeof(hello)), (int)sizeof(hello));
	char buf[16] = {};
	EXPECT_EQ(s_socket_pipe_read(server, buf, sizeof(hello)), (int)sizeof(hello));
	EXPECT_STREQ(buf, hello);

	int32_t word = 0x12345678;
	EXPECT_EQ(s_socket_pipe_write(server, &word, 4), 4);
	int32_t back = 0;
	EXPECT_EQ(s_socket_pipe_read(client, &back, 4), 4);
	EXPECT_EQ(back, word);
}

TEST_F(SocketPipe, LargeTransfersMoveTheExactCount)
{
	int listener = make_listener("big");
	int client, server;
	std::tie(client, server) = make_pair(listener, "big");
	// Several pipe capacities in one call each way.
	const int size = 300000;
	std::vector<uint8_t> out(size), in(size, 0);
	for (int i = 0; i < size; i++) {
		// i * 7 alone would repeat every 256 bytes and hide a block that moved by that much. With
		// i / 251 added, byte 0 is 0 and byte 256 is 1.
		out[i] = (uint8_t)(i * 7 + i / 251);
	}
	// The writer needs its own thread: the pipe cannot hold it all, so a write with nobody reading
	// would block.
	std::future<int> writer = std::async(
	    std::launch::async, [&] { return s_socket_pipe_write(client, out.data(), size); });
	// One read call must gather the full count over many pipe fills instead of returning a short
	// one.
	EXPECT_EQ(s_socket_pipe_read(server, in.data(), size), size);
	EXPECT_EQ(writer.get(), size);
	EXPECT_EQ(in, out);
}

TEST_F(SocketPipe, ConnectWithoutListenerFailsAtOnce)
{
	// A listener does exist, but under another path, so the connect has to fail on the path and
	// not on an empty table.
	make_listener("somewhere else");
	int client = make_socket();
	s_socket_addr_t addr = make_addr(SOCKET_PIPE_PATH);
	EXPECT_EQ(s_socket_pipe_connect(client, &addr, sizeof(addr)), -1);
}

TEST_F(SocketPipe, PollOutBeforeConnectAnswersHangupWithoutPolling)
{
	int lonely = make_socket();
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], "x", 1), 1);
	// The plain descriptor is readable, but nothing is polled at all.
	struct pollfd pfd[2] = {{lonely, POLLOUT, 0x7F}, {fds[0], POLLIN, 0x7F}};
	// The result counts just the unconnected socket. Both revents start as 0x7F, so the checks
	// also show that old values are overwritten, even for the descriptor that was not polled.
	EXPECT_EQ(s_socket_pipe_poll(pfd, 2, -1), 1);
	EXPECT_EQ(pfd[0].revents, POLLHUP);
	EXPECT_EQ(pfd[1].revents, 0);
	close(fds[0]);
	close(fds[1]);
}

TEST_F(SocketPipe, PollMixesSocketsAndPlainDescriptors)
{
	int listener = make_listener("mix");
	int client, server;
	std::tie(client, server) = make_pair(listener, "mix");
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], "x", 1), 1);
	ASSERT_EQ(s_socket_pipe_write(client, "abcd", 4), 4);

	struct pollfd pfd[3] = {
	    {server, POLLIN | POLLOUT, 0}, {fds[0], POLLIN, 0}, {client, POLLIN, 0}};
	// The server socket counts once per direction.
	EXPECT_EQ(s_socket_pipe_poll(pfd, 3, 10000), 3);
	// The 3 is made up of two for the server, which has four bytes to read and room to write, and
	// one for the plain pipe. The client adds nothing, as the server has sent it nothing.
	EXPECT_EQ(pfd[0].revents, POLLIN | POLLOUT);
	EXPECT_EQ(pfd[1].revents, POLLIN);
	EXPECT_EQ(pfd[2].revents, 0);

	// Nothing pending: a zero time-out comes back empty.
	char buf[4];
	ASSERT_EQ(s_socket_pipe_read(server, buf, 4), 4);
	struct pollfd quiet = {server, POLLIN, 0};
	EXPECT_EQ(s_socket_pipe_poll(&quiet, 1, 0), 0);
	EXPECT_EQ(quiet.revents, 0);
	close(fds[0]);
	close(fds[1]);
}

TEST_F(SocketPipe, ClosingOneSideShutsThePeerDown)
{
	int listener = make_listener("shut");
	int client, server;
	std::tie(client, server) = make_pair(listener, "shut");
	EXPECT_EQ(s_socket_pipe_close(server), 0);

	// Answered at once: the readable plain descriptor is not even polled.
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], "x", 1), 1);
	struct pollfd pfd[2] = {{client, POLLIN, 0}, {fds[0], POLLIN, 0}};
	// The 1 is the hang-up of the client alone.
	EXPECT_EQ(s_socket_pipe_poll(pfd, 2, 10000), 1);
	EXPECT_EQ(pfd[0].revents, POLLHUP);
	EXPECT_EQ(pfd[1].revents, 0);
	close(fds[0]);
	close(fds[1]);
	char buf[4];
	EXPECT_EQ(s_socket_pipe_read(client, buf, 4), -1);
	EXPECT_EQ(s_socket_pipe_write(client, "abcd", 4), -1);
	// The peer's close shuts the connection but leaves the client's number open; its owner still
	// has to close it, and a second close fails.
	EXPECT_EQ(s_socket_pipe_close(client), 0);
	EXPECT_EQ(s_socket_pipe_close(client), -1);
}

TEST_F(SocketPipe, PeerCloseWakesABlockedReaderAndPoller)
{
	int listener = make_listener("wake");
	int client, server;
	std::tie(client, server) = make_pair(listener, "wake");
	std::future<int> reader = std::async(std::launch::async, [&] {
		char buf[8];
		// Eight bytes are asked for and four will come, so the read can end only through the
		// close. It must then answer -1 and not the four bytes it has.
		return s_socket_pipe_read(client, buf, 8);
	});
	std::future<short> poller = std::async(std::launch::async, [&] {
		struct pollfd pfd = {server, POLLIN, 0};
		// No time-out and nothing sent this way, so only the close can end this poll.
		s_socket_pipe_poll(&pfd, 1, -1);
		return pfd.revents;
	});
	// Half a message, then the other side goes away.
	ASSERT_EQ(s_socket_pipe_write(server, "abcd", 4), 4);
	// Closes the socket the reader itself is using, which is also the peer of the one being
	// polled; both threads have to come back.
	ASSERT_EQ(s_socket_pipe_close(client), 0);
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_EQ(reader.get(), -1);
	ASSERT_EQ(poller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	// Tested as a bit, since other flags may be set along with it.
	EXPECT_TRUE(poller.get() & POLLHUP);
}

// Stops the gated thread at the start of its stop_at-th pipe read and
// reports it, until the test lets it go on.
struct ReadGate {
	int stop_at;
	std::promise<void> reached;
	std::promise<void> go_on;
	// Counts the gated thread's reads only; those of other threads do not move the stop point.
	std::atomic<int> reads{0};
	const s_pipe_api_t *saved = s_pipe_api;
	// A copy of the system table in which the constructor replaces just the read entry, so the
	// other operations work as usual.
	s_pipe_api_t gated = s_pipe_api_os;
	// Setting a promise twice throws, so this flag lets a test call release() and the destructor
	// call it again.
	bool released = false;

	explicit ReadGate(int n);
	~ReadGate()
	{
		// Release comes first so that a thread held in gated_read can go on before the gate is
		// gone.
		release();
		s_pipe_api = saved;
	}
	void release()
	{
		if (!released) {
			released = true;
			go_on.set_value();
		}
	}
};
// The read entry is a plain function pointer and has no room for state, so the current gate is
// found here. One gate at a time can be in use.
ReadGate *gate;
// Per thread, so a thread opts in by setting it and the test's own reads pass straight through.
thread_local bool gated_thread = false;

int gated_read(int fd, void *buf, int n)
{
	// The flag is tested first, so other threads neither count nor touch the gate. Equality makes
	// it stop once: with stop_at 2, reads 1 and 3 pass.
	if (gated_thread && ++gate->reads == gate->stop_at) {
		gate->reached.set_value();
		gate->go_on.get_future().wait();
	}
	return s_pipe_api_os.read(fd, buf, n);
}

ReadGate::ReadGate(int n) : stop_at(n)
{
	gate = this;
	gated.read = gated_read;
	s_pipe_api = &gated;
}

// A reader in the middle of a message keeps its descriptor until it has
// seen the end, even when the closing peer releases the pair meanwhile:
// descriptor numbers freed by the close must not lead it into a new pipe.
TEST_F(SocketPipe, ReaderOfAClosedPairNeverSeesAnotherPipesBytes)
{
	int listener = make_listener("reuse");
	int client, server;
	std::tie(client, server) = make_pair(listener, "reuse");

	char buf[9] = {};
	std::future<int> reader;
	// The gate at 2 lets the first pipe read through and holds the thread before the second, when
	// four of the eight bytes have been sent.
	ReadGate g(2); // destroyed first: lets the reader go whatever fails
	reader = std::async(std::launch::async, [&] {
		gated_thread = true;
		return s_socket_pipe_read(client, buf, 8);
	});
	ASSERT_EQ(s_socket_pipe_write(server, "half", 4), 4);
	std::future<void> at_second = g.reached.get_future();
	ASSERT_EQ(at_second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	ASSERT_EQ(s_socket_pipe_close(server), 0);
	std::vector<int> fresh;
	// New pipes take the lowest free descriptor numbers, so these eight would pick up a number the
	// close had released too early.
	for (int i = 0; i < 8; i++) {
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		// Four bytes are just what the reader lacks: on a reused descriptor its read would succeed
		// with "halfEVIL" instead of failing.
		EXPECT_EQ(write(fds[1], "EVIL", 4), 4);
		fresh.push_back(fds[0]);
		fresh.push_back(fds[1]);
	}
	g.release();
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_EQ(reader.get(), -1) << buf;
	// These stay open until the reader has finished, so their numbers remain taken while it runs.
	for (int fd : fresh) {
		close(fd);
	}
}

// An accept that comes before any connect waits for one without holding
// the table, so the connect can go through.
// The server's own transfers: what is there or what fits, never a wait.
TEST_F(SocketPipe, RecvAndSendMoveWhatTheyCanWithoutWaiting)
{
	int listener = make_listener("nowait");
	auto [client, server] = make_pair(listener, "nowait");
	char buf[8192];
	// Here 0 means that nothing is waiting; the end of the connection is -1, as checked at the end
	// of the test.
	EXPECT_EQ(s_socket_pipe_recv(server, buf, sizeof(buf)), 0);
	ASSERT_EQ(s_socket_pipe_write(client, "quilm", 5), 5);
	EXPECT_EQ(s_socket_pipe_recv(server, buf, sizeof(buf)), 5);
	EXPECT_EQ(memcmp(buf, "quilm", 5), 0);
	EXPECT_EQ(s_socket_pipe_recv(server, buf, sizeof(buf)), 0);

	// The client reads nothing: the pipe fills, then nothing more fits.
	std::vector<char> block(100000, 'q');
	// The block is larger than the pipe, so a part is taken and the count tells the caller where
	// to go on.
	int taken = s_socket_pipe_send(server, block.data(), (int)block.size());
	EXPECT_GT(taken, 0);
	EXPECT_LT(taken, (int)block.size());
	EXPECT_EQ(s_socket_pipe_send(server, block.data(), (int)block.size()), 0);
	// Room made by the reader is taken again, and the bytes arrive whole.
	ASSERT_EQ(s_socket_pipe_read(client, buf, sizeof(buf)), (int)sizeof(buf));
	int more = s_socket_pipe_send(server, block.data(), (int)block.size());
	EXPECT_GT(more, 0);
	// Exactly what is still in the pipe: everything sent, less the bytes read above. The read
	// waits for its full count, so asking for one byte more would hang.
	std::vector<char> rest((size_t)(taken + more) - sizeof(buf));
	ASSERT_EQ(s_socket_pipe_read(client, rest.data(), (int)rest.size()), (int)rest.size());
	EXPECT_EQ(std::string(rest.begin(), rest.end()), std::string(rest.size(), 'q'));

	// Once the peer has gone, both fail.
	s_socket_pipe_close(client);
	// Already closed above, so it is taken off the list that TearDown goes through.
	opened_.erase(std::find(opened_.begin(), opened_.end(), client));
	EXPECT_EQ(s_socket_pipe_recv(server, buf, sizeof(buf)), -1);
	EXPECT_EQ(s_socket_pipe_send(server, "x", 1), -1);
}

// The pipe backend as the system's, but no new pipe can be made: the
// descriptor limit reached.
int failing_pipe(int *)
{
	return -1;
}

TEST_F(SocketPipe, AnAcceptThatFailsRefusesThePendingConnectAtOnce)
{
	int listener = make_listener("full");
	int client = make_socket();
	s_pipe_api_t full = s_pipe_api_os;
	// Only the making of pipes fails; polling, reading and writing still work, so the pending
	// connect is seen and then refused.
	full.pipe = failing_pipe;
	const s_pipe_api_t *saved = s_pipe_api;
	s_socket_addr_t addr = make_addr("full");
	// Swapped before the connecting thread starts and back after it ends.
	s_pipe_api = &full;
	std::future<int> connected = std::async(
	    std::launch::async, [&] { return s_socket_pipe_connect(client, &addr, sizeof(addr)); });
	struct pollfd pfd = {listener, POLLIN, 0};
	EXPECT_EQ(s_socket_pipe_poll(&pfd, 1, 10000), 1);
	EXPECT_EQ(s_socket_pipe_accept(listener, nullptr, nullptr), -1);
	if (connected.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
		ADD_FAILURE() << "connect waits for an accept that failed";
		// The future's destructor would wait for the stuck thread for ever, so the process is
		// ended without running destructors.
		std::_Exit(1);
	}
	EXPECT_EQ(connected.get(), -1);
	// The thread that used the table has ended by now, and the connection made next needs real
	// pipes.
	s_pipe_api = saved;
	// The listener goes on: the next connection is accepted.
	auto [c2, s2] = make_pair(listener, "full");
	EXPECT_EQ(s_socket_pipe_write(c2, "ok", 2), 2);
	char buf[2];
	EXPECT_EQ(s_socket_pipe_read(s2, buf, 2), 2);
}

TEST_F(SocketPipe, EarlyAcceptDoesNotBlockConnect)
{
	int listener = make_listener("early");
	int client = make_socket();
	std::future<int> acceptor;
	ReadGate g(1);
	// Released in advance, so this gate does not hold the acceptor; it only reports that its first
	// pipe read has begun.
	g.release();
	acceptor = std::async(std::launch::async, [&] {
		gated_thread = true;
		return s_socket_pipe_accept(listener, nullptr, nullptr);
	});
	// Fixes the order: the connect below starts when the accept is already at its pipe read.
	ASSERT_EQ(g.reached.get_future().wait_for(std::chrono::seconds(10)),
		  std::future_status::ready);
	s_socket_addr_t addr = make_addr("early");
	std::future<int> connected = std::async(
	    std::launch::async, [&] { return s_socket_pipe_connect(client, &addr, sizeof(addr)); });
	if (connected.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
		ADD_FAILURE() << "connect blocked behind accept";
		// Both threads may be stuck here and their futures would wait for them, so the process
		// ends at once.
		std::_Exit(1);
	}
	EXPECT_EQ(connected.get(), 0);
	int server = acceptor.get();
	EXPECT_GE(server, SOCKET_PIPE_FIRST);
	// This socket did not come from make_pair, so it is added by hand for TearDown to close.
	opened_.push_back(server);
	EXPECT_EQ(s_socket_pipe_write(server, "ok", 2), 2);
	char buf[2];
	EXPECT_EQ(s_socket_pipe_read(client, buf, 2), 2);
}

TEST_F(SocketPipe, ZeroBytesTouchNothing)
{
	int listener = make_listener("zero");
	int client, server;
	std::tie(client, server) = make_pair(listener, "zero");
	// With a count of 0 the null buffer is accepted; the same pointer with a count of 4 is an
	// error.
	EXPECT_EQ(s_socket_pipe_read(server, nullptr, 0), 0);
	EXPECT_EQ(s_socket_pipe_write(client, nullptr, 0), 0);
	struct pollfd pfd = {server, POLLIN, 0};
	// Also shows that the empty write left nothing for the server to read.
	EXPECT_EQ(s_socket_pipe_poll(&pfd, 1, 0), 0);
}

TEST_F(SocketPipe, UnknownClosedAndNullAnswerMinusOne)
{
	int listener = make_listener("bad");
	int client, server;
	std::tie(client, server) = make_pair(listener, "bad");
	int lonely = make_socket();
	int gone = make_socket();
	ASSERT_EQ(s_socket_pipe_close(gone), 0);
	s_socket_addr_t addr = make_addr("bad");
	char buf[4] = {};
	int len = 44;

	// Three kinds of bad number: one that was valid and is closed, one below the emulated range,
	// and one far above those handed out here.
	for (int soc : {gone, 7, 100000}) {
		SCOPED_TRACE(soc);
		EXPECT_EQ(s_socket_pipe_read(soc, buf, 4), -1);
		EXPECT_EQ(s_socket_pipe_write(soc, buf, 4), -1);
		EXPECT_EQ(s_socket_pipe_bind(soc, &addr, 5), -1);
		EXPECT_EQ(s_socket_pipe_accept(soc, &addr, &len), -1);
		EXPECT_EQ(s_socket_pipe_connect(soc, &addr, sizeof(addr)), -1);
		EXPECT_EQ(s_socket_pipe_close(soc), -1);
	}
	EXPECT_EQ(s_socket_pipe_read(server, nullptr, 4), -1);
	EXPECT_EQ(s_socket_pipe_write(client, nullptr, 4), -1);
	EXPECT_EQ(s_socket_pipe_read(server, buf, -1), -1);
	EXPECT_EQ(s_socket_pipe_bind(server, nullptr, 0), -1);
	EXPECT_EQ(s_socket_pipe_connect(client, nullptr, 0), -1);
	EXPECT_EQ(s_socket_pipe_poll(nullptr, 1, 0), -1);
	// An unconnected socket has nobody to write to.
	EXPECT_EQ(s_socket_pipe_write(lonely, buf, 4), -1);
	// A closed number is no emulated socket any more: the system flags it.
	struct pollfd pfd = {gone, POLLIN, 0};
	// The entry counts as one result, as poll does for a descriptor that is not open.
	EXPECT_EQ(s_socket_pipe_poll(&pfd, 1, 0), 1);
	EXPECT_EQ(pfd.revents, POLLNVAL);
}

// Uses no fixture, so no table has been set up; even the first valid number must be refused.
TEST(SocketPipeState, EveryOperationFailsBeforeInit)
{
	char buf[4] = {};
	s_socket_addr_t addr = make_addr("x");
	EXPECT_EQ(s_socket_pipe_socket(1, 1, 0), -1);
	EXPECT_EQ(s_socket_pipe_read(SOCKET_PIPE_FIRST, buf, 4), -1);
	EXPECT_EQ(s_socket_pipe_write(SOCKET_PIPE_FIRST, buf, 4), -1);
	EXPECT_EQ(s_socket_pipe_bind(SOCKET_PIPE_FIRST, &addr, 3), -1);
	EXPECT_EQ(s_socket_pipe_connect(SOCKET_PIPE_FIRST, &addr, 44), -1);
	EXPECT_EQ(s_socket_pipe_accept(SOCKET_PIPE_FIRST, nullptr, nullptr), -1);
	EXPECT_EQ(s_socket_pipe_close(SOCKET_PIPE_FIRST), -1);
}

// Many clients connect, send a framed payload and close, some of them
// part-way through; every byte of a complete payload must arrive and every
// server handler must see the end of its connection.
TEST_F(SocketPipe, ManyThreadsConnectWriteAndClose)
{
	constexpr int clients = 8;
	constexpr int rounds = 30;
	// 8 clients with 30 rounds each make 240 connections. One round in three is cut short, which
	// gives 80 aborted and 160 complete ones.
	constexpr int total = clients * rounds;
	const char *path = "stress";
	int listener = make_listener(path);

	// Atomic because client and handler threads update these counters at the same time.
	std::atomic<int64_t> sent{0}, received{0};
	std::atomic<int> aborted_sent{0}, aborted_seen{0}, ends_seen{0};
	std::atomic<int> failures{0};

	auto handler = [&](int soc) {
		// A client that quits early may take its unread bytes with it.
		int32_t len = 0;
		std::vector<uint8_t> data;
		if (s_socket_pipe_read(soc, &len, 4) == 4) {
			// The first four bytes give the payload length. If they cannot be read, data stays
			// empty and the connection counts as aborted below.
			data.resize((size_t)len);
		}
		// A client that quits has sent len / 2 bytes, so this read meets the close before its
		// count is full and does not return len.
		if (data.empty() || s_socket_pipe_read(soc, data.data(), len) != len) {
			aborted_seen++;
			s_socket_pipe_close(soc);
			return;
		}
		uint64_t sum = 0;
		for (uint8_t b : data) {
			// Multiplying by 31 makes the sum depend on the order of the bytes, not just on their
			// values. Unsigned overflow wraps, so both sides get the same result.
			sum = sum * 31 + b;
		}
		received += len;
		// The reply tells the client that its payload was read in full, so it can close without
		// losing bytes.
		if (s_socket_pipe_write(soc, &sum, 8) != 8) {
			failures++;
		}
		// The client closes after the reply: the next read fails.
		char more;
		if (s_socket_pipe_read(soc, &more, 1) == -1) {
			ends_seen++;
		}
		s_socket_pipe_close(soc);
	};

	std::thread acceptor([&] {
		std::vector<std::thread> handlers;
		// Expects one connection per client round; if some never come, the poll times out after
		// ten seconds and counts as a failure.
		for (int accepted = 0; accepted < total;) {
			struct pollfd pfd = {listener, POLLIN, 0};
			if (s_socket_pipe_poll(&pfd, 1, 10000) != 1 || pfd.revents != POLLIN) {
				failures++;
				break;
			}
			int soc = s_socket_pipe_accept(listener, nullptr, nullptr);
			if (soc < 0) {
				failures++;
				break;
			}
			accepted++;
			// Each connection gets its own thread, so one handler waiting for its client does not
			// hold up further accepts.
			handlers.emplace_back(handler, soc);
		}
		for (std::thread &t : handlers) {
			t.join();
		}
	});

	s_socket_addr_t addr = make_addr(path);
	std::vector<std::thread> workers;
	for (int c = 0; c < clients; c++) {
		// The client index is captured by value, because the loop variable changes while the
		// threads run.
		workers.emplace_back([&, c] {
			for (int r = 0; r < rounds; r++) {
				// Calls the API directly instead of make_socket, whose list of opened sockets must
				// not be changed by several threads.
				int soc = s_socket_pipe_socket(1, 1, 0);
				if (soc < 0 ||
				    s_socket_pipe_connect(soc, &addr, sizeof(addr)) != 0) {
					failures++;
					// soc may be -1 here, in which case the close just fails.
					s_socket_pipe_close(soc);
					continue;
				}
				// Gives lengths from 1 to 20000 that differ between rounds but repeat on each run.
				// Client 0 in round 0 gets 1; client 7 in round 29 gets 1 + 3092574 % 20000 =
				// 12575.
				int32_t len = 1 + (c * 7919 + r * 104729) % 20000;
				std::vector<uint8_t> data((size_t)len);
				uint64_t sum = 0;
				for (int i = 0; i < len; i++) {
					data[(size_t)i] = (uint8_t)(c + r * i);
					sum = sum * 31 + data[(size_t)i];
				}
				bool abort = (r % 3) == 2;
				// The header still announces len, but an aborted round sends half, rounded down.
				// As len is at least 1, that is always too little, and a length of 1 sends no
				// payload.
				int count = abort ? len / 2 : len;
				if (s_socket_pipe_write(soc, &len, 4) != 4 ||
				    s_socket_pipe_write(soc, data.data(), count) != count) {
					failures++;
				}
				if (abort) {
					aborted_sent++;
				} else {
					uint64_t back = 0;
					// Waiting for the reply before closing matters: a close straight after the
					// write could take unread bytes with it. The sum also proves the content.
					if (s_socket_pipe_read(soc, &back, 8) != 8 || back != sum) {
						failures++;
					}
					sent += len;
				}
				s_socket_pipe_close(soc);
			}
		});
	}

	// Joining has no time limit of its own, so it is done on a helper thread whose future can be
	// waited for with one.
	std::future<void> all = std::async(std::launch::async, [&] {
		for (std::thread &t : workers) {
			t.join();
		}
		acceptor.join();
	});
	if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
		ADD_FAILURE() << "stress run did not finish: deadlock";
		// Stuck threads can be neither joined nor destroyed, so the process has to end here.
		std::_Exit(1);
	}
	EXPECT_EQ(failures.load(), 0);
	// Both totals leave out aborted rounds, so they match only if every complete payload arrived.
	EXPECT_EQ(received.load(), sent.load());
	EXPECT_EQ(aborted_seen.load(), aborted_sent.load());
	// Each connection that was not aborted must have seen its end: 240 less 80 makes 160.
	EXPECT_EQ(ends_seen.load(), total - aborted_sent.load());
}

} // namespace

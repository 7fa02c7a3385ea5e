// No client can stall the server: clients that stop halfway through a
// request, never read, read too slowly, flood, hold slots without a word or
// meet a failing accept, each against the real server (headless driver).
// While the offender misbehaves another client's requests are answered and
// the pointer still moves, with every event delivered in order; the
// offender is dropped exactly when its deadline passes. The deadlines run
// on a test clock that only the test moves, so no check depends on how
// fast the machine is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "server/conn.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/video/headless/headless.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wire_bytes.h"

namespace
{

using Clock = std::chrono::steady_clock;

const int kNoform = WINDOW_MAIN | WINDOW_NOFORM;
const int kDesktop = WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM;

std::atomic<int64_t> g_now{0};

int64_t test_clock(void)
{
	return g_now.load();
}

// A request round trip on a connection that gets nothing unasked: the
// REQ_DISPLAY reply, waited for at most 10 s; its duration in ms, or -1.
double round_trip(RawClient &c)
{
	auto t0 = Clock::now();
	if (!c.send(REQ_DISPLAY)) {
		return -1;
	}
	struct pollfd p = {c.soc(), POLLIN, 0};
	if (s_socket_api_poll(&p, 1, 10000) <= 0 || p.revents != POLLIN) {
		return -1;
	}
	s_surface_t s{};
	int id;
	char *device = nullptr, *driver = nullptr;
	int r = s_protocol_read_display(c.soc(), &s, &id, &device, &driver);
	s_free(device);
	s_free(driver);
	if (r != 0) {
		return -1;
	}
	return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class Stall : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		g_now = s_clock_real();
		s_clock_set_source(test_clock);
		h = std::make_unique<ServerHarness>("headless", true);
		ASSERT_TRUE(h->started());
		// The asker gets nothing unasked: a created window never shown.
		asker = std::make_unique<RawClient>();
		asker_id = raw_connect(*asker);
		ASSERT_GE(asker_id, 0);
		s_protocol_new_reply_t reply;
		ASSERT_TRUE(asker->create(kNoform, -1, {0, 200, 10, 10}, &reply));
		watcher = std::make_unique<RawClient>();
		watcher_id = raw_shown(*h, *watcher, kNoform, {200, 20, 100, 100});
		ASSERT_GE(watcher_id, 0);
	}

	void TearDown() override
	{
		asker.reset();
		watcher.reset();
		h.reset();
		s_clock_set_source(nullptr);
	}

	// Moves the test clock on and lets the server see it.
	void advance(int64_t ms)
	{
		g_now += ms;
		ASSERT_TRUE(h->sync());
	}

	int id_mark(int id)
	{
		int v = 0;
		EXPECT_TRUE(h->run([&] { v = server->id[id]; }));
		return v;
	}

	// The ids taken by connections other than the ones given.
	std::vector<int> taken_but(const std::vector<int> &known)
	{
		std::vector<int> ids;
		EXPECT_TRUE(h->run([&] {
			for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
				if (server->id[id] == 1 &&
				    std::find(known.begin(), known.end(), id) == known.end()) {
					ids.push_back(id);
				}
			}
		}));
		return ids;
	}

	int pending(int id)
	{
		int v = -1;
		EXPECT_TRUE(h->run([&] {
			if (server->client[id].conn != nullptr) {
				v = s_server_conn_pending(server->client[id].conn);
			}
		}));
		return v;
	}

	// The others are served: the asker's requests are answered, the pointer
	// moves on the screen, and the top window gets every motion, in order.
	// With raise the watcher is put on top first; without, it must be there
	// (the server need not fall quiet for this check).
	void expect_served(bool raise = true)
	{
		for (int i = 0; i < 20; i++) {
			double ms = round_trip(*asker);
			ASSERT_GE(ms, 0) << "round trip " << i << " got no answer";
			trips.push_back(ms);
		}
		if (raise) {
			ASSERT_TRUE(watcher->send(REQ_SHOW)); // on top: the events are its
			ASSERT_TRUE(h->sync());
		}
		watcher->drain();
		std::vector<uint16_t> before = h->capture();
		const int kMoves = 20;
		int y = 130 + (served++ % 2) * 30; // never where the last check left it
		for (int i = 0; i < kMoves; i++) {
			ASSERT_EQ(s_video_headless_mouse(20 + 3 * i, y, 0), 0);
		}
		std::vector<int> xs;
		ServerMessage msg;
		while ((int)xs.size() < kMoves && watcher->next(&msg, 10000)) {
			if (msg.code == REQ_EVENT && (msg.event_type & EVENT_POINTER)) {
				xs.push_back(msg.mouse.x);
			}
		}
		std::vector<int> expected;
		for (int i = 0; i < kMoves; i++) {
			expected.push_back(20 + 3 * i);
		}
		EXPECT_EQ(xs, expected) << "pointer events lost or out of order";
		// The last motion has been handled: the cursor is drawn where it went.
		EXPECT_NE(h->capture(), before) << "the cursor did not move on the screen";
	}

	// Drops come exactly when the deadline passes: not at it, one ms later.
	void expect_dropped_after(const std::vector<int> &ids, int64_t deadline, RawClient *probe)
	{
		advance(deadline);
		for (int id : ids) {
			EXPECT_EQ(id_mark(id), 1)
			    << "client " << id << " dropped before its deadline";
		}
		StdoutCapture log;
		advance(1);
		text = log.finish();
		for (int id : ids) {
			EXPECT_EQ(id_mark(id), -1) << "client " << id << " not dropped";
			EXPECT_NE(
			    text.find("Client[" + std::to_string(id) + "] closed the connection"),
			    std::string::npos);
		}
		if (probe != nullptr) {
			EXPECT_TRUE(probe->wait_hangup(10000));
		}
	}

	void print_trips(const char *what)
	{
		std::vector<double> sorted = trips;
		std::sort(sorted.begin(), sorted.end());
		if (sorted.empty()) {
			return;
		}
		printf("[ figures ] %s: %zu round trips of another client, p99 %.3f ms, worst %.3f "
		       "ms\n",
		       what, sorted.size(), sorted[(sorted.size() * 99) / 100], sorted.back());
	}

	std::unique_ptr<ServerHarness> h;
	std::unique_ptr<RawClient> asker;
	std::unique_ptr<RawClient> watcher;
	int watcher_id = -1;
	int asker_id = -1;
	std::vector<double> trips;
	std::string text;
	int served = 0;
};

// A connection that has made its window, so the hand-shake deadline is met.
int made(RawClient &c, int type = kNoform, const s_rect_t &buf = {10, 10, 40, 40})
{
	int id = raw_connect(c);
	s_protocol_new_reply_t reply;
	if (id < 0 || !c.create(type, -1, buf, &reply)) {
		return -1;
	}
	return id;
}

// n requests of one code without payload, in one write.
bool flood(RawClient &c, int code, int n)
{
	std::vector<uint8_t> bytes;
	for (int i = 0; i < n; i++) {
		std::vector<uint8_t> one = WireBytes().i32(code).v;
		bytes.insert(bytes.end(), one.begin(), one.end());
	}
	return s_socket_api_write(c.soc(), bytes.data(), (int)bytes.size()) == (int)bytes.size();
}

struct PartialCase {
	const char *name;
	std::vector<uint8_t> bytes; // a request cut short
	int code;		    // as the log line names it
};

TEST_F(Stall, ARequestBegunMustBeCompleteWithinItsDeadline)
{
	const std::vector<uint8_t> pixels_head =
	    WireBytes().i32(REQ_PIXELS).i32(16).rect(0, 0, 10, 10).i32(201).addr(nullptr).v;
	std::vector<uint8_t> half_pixels = pixels_head;
	half_pixels.resize(half_pixels.size() + 100, 0x1f);
	const PartialCase cases[] = {
	    {"the first byte of a code", {REQ_SHOW}, -1},
	    {"a code and part of its payload", WireBytes().i32(REQ_NEW).i32(kNoform).i32(-1).v,
	     REQ_NEW},
	    {"a title cut short", WireBytes().i32(REQ_TITLE).i32(100).str("cut", false).v,
	     REQ_TITLE},
	    {"half the pixels of a box", half_pixels, REQ_PIXELS},
	};
	for (const PartialCase &c : cases) {
		SCOPED_TRACE(c.name);
		RawClient offender;
		int id = made(offender);
		ASSERT_GE(id, 0);
		ASSERT_EQ(s_socket_api_write(offender.soc(), c.bytes.data(), (int)c.bytes.size()),
			  (int)c.bytes.size());
		ASSERT_TRUE(h->sync());
		expect_served();
		EXPECT_EQ(id_mark(id), 1);
		expect_dropped_after({id}, S_SERVER_REQUEST_MS, &offender);
		EXPECT_NE(text.find("Client[" + std::to_string(id) + "] request (" +
				    std::to_string(c.code) + ") failed, closing it"),
			  std::string::npos)
		    << text;
	}
	print_trips("a request cut short");
}

// Replies the client never reads: they wait in its queue, which may neither
// stay untaken past its deadline nor grow past its bound.
TEST_F(Stall, RepliesNeverReadAreBoundedInSizeAndTime)
{
	struct Case {
		const char *name;
		int requests;
		bool at_once; // over the size bound: dropped without waiting
	};
	const Case cases[] = {
	    {"queue within the bound: the deadline drops it", 2000, false},
	    {"queue past the bound: dropped at once", 4000, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		RawClient offender;
		int id = made(offender);
		ASSERT_GE(id, 0);
		StdoutCapture log;
		ASSERT_TRUE(flood(offender, REQ_DISPLAY, c.requests));
		ASSERT_TRUE(h->sync());
		expect_served();
		std::string line = "Error occured when requesting (" + std::to_string(REQ_DISPLAY) +
				   ") from client[" + std::to_string(id) +
				   "]. Closing it [revents: 0]";
		if (c.at_once) {
			EXPECT_EQ(id_mark(id), -1);
			std::string got = log.finish();
			EXPECT_NE(got.find(line), std::string::npos) << got;
			EXPECT_TRUE(offender.wait_hangup(10000));
			continue;
		}
		log.finish();
		int queued = pending(id);
		EXPECT_GT(queued, 0);
		EXPECT_LE(queued, S_SERVER_OUTPUT_MAX);
		expect_dropped_after({id}, S_SERVER_OUTPUT_MS, &offender);
		EXPECT_NE(text.find(line), std::string::npos) << text;
	}
	print_trips("replies never read");
}

TEST_F(Stall, AcceptFailureFailsThePendingConnectAtOnce)
{
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	ASSERT_TRUE(h->sync());
	StdoutCapture log;
	// Room for the client's own pipe, none for the one accept makes. The
	// limit bounds descriptor numbers, not their count: the free numbers
	// below the highest one in use are taken first, so that exactly the two
	// above it are left.
	int highest = -1;
	DIR *dir = opendir("/proc/self/fd");
	ASSERT_NE(dir, nullptr);
	while (struct dirent *e = readdir(dir)) {
		int fd = atoi(e->d_name);
		if (e->d_name[0] != '.' && fd != dirfd(dir)) {
			highest = std::max(highest, fd);
		}
	}
	closedir(dir);
	std::vector<int> fillers;
	int above = -1;
	while (above < 0) {
		int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		if (fd > highest) {
			above = fd;
			close(fd);
		} else {
			fillers.push_back(fd);
		}
	}
	struct rlimit tight = saved;
	tight.rlim_cur = (rlim_t)above + 2;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
	std::atomic<int> result{1};
	std::thread connecting([&] {
		int soc = s_socket_api_socket(1, 1, 0);
		s_socket_addr_t addr{};
		addr.family = SOCKET_FAMILY_UNIX;
		strncpy(addr.path, SOCKET_PIPE_PATH, sizeof(addr.path) - 1);
		result = soc < 0 ? -2 : s_socket_api_connect(soc, &addr, sizeof(addr));
		if (soc >= 0) {
			s_socket_api_close(soc);
		}
	});
	auto until = Clock::now() + std::chrono::seconds(20);
	while (result == 1 && Clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	setrlimit(RLIMIT_NOFILE, &saved);
	for (int fd : fillers) {
		close(fd);
	}
	if (result == 1) {
		ADD_FAILURE() << "connect still waits for an accept that failed";
		fflush(stdout);
		_exit(1); // the thread cannot be joined
	}
	connecting.join();
	std::string got = log.finish();
	EXPECT_EQ(result, -1);
	EXPECT_NE(got.find("Can not accept new connection"), std::string::npos) << got;
	// With descriptors to spare the next client gets in.
	RawClient next;
	EXPECT_GE(made(next), 0);
	expect_served();
}

// A desktop gets a window list at every title change; one that never reads
// them is dropped once its queue passes the bound, however long the lists.
TEST_F(Stall, ADesktopThatNeverReadsItsWindowListsIsDropped)
{
	RawClient desktop;
	int desktop_id = made(desktop, kDesktop, {0, 0, 320, 240});
	ASSERT_GE(desktop_id, 0);
	std::string title(S_PROTOCOL_STRING_MAX, 't');
	std::vector<std::unique_ptr<RawClient>> wins;
	for (int i = 0; i < 5; i++) {
		wins.push_back(std::make_unique<RawClient>());
		ASSERT_GE(raw_shown(*h, *wins.back(), kNoform, {10 + 20 * i, 10, 15, 15}), 0);
		ASSERT_TRUE(wins.back()->send_title(title.c_str()));
	}
	ASSERT_TRUE(h->sync());
	StdoutCapture log;
	// Each list is 5 entries of 12 + 4096 bytes: the pipe and the bound hold
	// some sixteen of them.
	const int kMostLists = (64 * 1024 + S_SERVER_OUTPUT_MAX) / (5 * 4108) + 2;
	int lists = 0;
	while (id_mark(desktop_id) == 1 && lists < 3 * kMostLists) {
		ASSERT_TRUE(wins[lists % 5]->send_title(title.c_str()));
		ASSERT_TRUE(h->sync());
		lists++;
	}
	std::string got = log.finish();
	EXPECT_EQ(id_mark(desktop_id), -1);
	EXPECT_LE(lists, kMostLists);
	EXPECT_NE(got.find("Error occured when requesting (" + std::to_string(REQ_DESKTOP) +
			   ") from client[" + std::to_string(desktop_id) +
			   "]. Closing it [revents: 0]"),
		  std::string::npos);
	EXPECT_TRUE(desktop.wait_hangup(10000));
	expect_served();
	print_trips("a desktop that never reads");
}

// A child window's descriptor goes in front of its parent's; a child that
// floods requests must not starve the parent all the same.
TEST_F(Stall, AFloodingChildDoesNotStarveItsParent)
{
	RawClient child;
	ASSERT_GE(raw_connect(child), 0);
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(child.create(WINDOW_CHILD | WINDOW_NOFORM, asker_id, {2, 202, 5, 5}, &reply));
	int child_id = taken_but({asker_id, watcher_id})[0];
	std::atomic<bool> stop{false};
	std::atomic<long> sent{0};
	std::thread flooding([&] {
		std::vector<uint8_t> batch;
		for (int i = 0; i < 256; i++) {
			std::vector<uint8_t> one = WireBytes().i32(REQ_EXPOSE).rect(0, 0, 1, 1).v;
			batch.insert(batch.end(), one.begin(), one.end());
		}
		while (!stop) {
			if (s_socket_api_write(child.soc(), batch.data(), (int)batch.size()) !=
			    (int)batch.size()) {
				break;
			}
			sent += 256;
		}
	});
	// The flood is under way before the parent asks.
	auto until = Clock::now() + std::chrono::seconds(20);
	while (sent < 4096 && Clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	long before = sent;
	for (int i = 0; i < 3; i++) {
		expect_served(false); // the watcher is on top: the child is never shown
	}
	long during = sent - before;
	stop = true;
	flooding.join();
	EXPECT_GE(before, 4096);
	EXPECT_GT(during, 0) << "the flood did not go on while the parent was served";
	EXPECT_EQ(id_mark(child_id), 1); // flooding is no fault: it is only served in turn
	print_trips("a flooding child");
}

// Reading a little now and then does not keep a queue alive: it may not
// stay unemptied past its deadline.
TEST_F(Stall, AClientReadingALittleNowAndThenIsDroppedAllTheSame)
{
	RawClient offender;
	int id = made(offender);
	ASSERT_GE(id, 0);
	ASSERT_TRUE(flood(offender, REQ_DISPLAY, 2000));
	ASSERT_TRUE(h->sync());
	ASSERT_GT(pending(id), 0);
	int rounds = 0;
	while (id_mark(id) == 1 && rounds < 5) {
		advance(S_SERVER_OUTPUT_MS - 100);
		uint8_t bytes[64];
		if (offender.connected()) {
			s_socket_api_read(offender.soc(), bytes, sizeof(bytes));
		}
		ASSERT_TRUE(h->sync());
		expect_served();
		rounds++;
	}
	EXPECT_EQ(id_mark(id), -1);
	EXPECT_EQ(rounds, 2); // 900 ms unemptied is allowed, 1800 ms is not
	print_trips("a client reading a little now and then");
}

// Many windows that stop reading at once cost no wait each: they all go
// when their deadline passes, together.
TEST_F(Stall, ManyClientsThatStopReadingAreDroppedTogether)
{
	std::vector<std::unique_ptr<RawClient>> offenders;
	for (int i = 0; i < 20; i++) {
		offenders.push_back(std::make_unique<RawClient>());
		ASSERT_GE(raw_shown(*h, *offenders.back(), kNoform, {5 * i, 5 * i, 30, 30}), 0);
		ASSERT_TRUE(flood(*offenders.back(), REQ_DISPLAY, 1500));
	}
	ASSERT_TRUE(h->sync());
	std::vector<int> ids = taken_but({asker_id, watcher_id});
	ASSERT_EQ(ids.size(), 20u);
	for (int id : ids) {
		EXPECT_GT(pending(id), 0);
	}
	expect_served();
	expect_dropped_after(ids, S_SERVER_OUTPUT_MS, nullptr);
	for (auto &c : offenders) {
		EXPECT_TRUE(c->wait_hangup(10000));
	}
	expect_served();
	print_trips("twenty clients that stop reading");
}

// Connections that never say a word, or send a byte now and then, hold
// slots only until their deadlines.
TEST_F(Stall, SilentAndTricklingConnectionsLoseTheirSlotsOnTime)
{
	const int kEach = (S_SERVER_CLIENTS_MAX - 2) / 2;
	std::vector<std::unique_ptr<RawClient>> silent, trickling;
	for (int i = 0; i < kEach; i++) {
		silent.push_back(std::make_unique<RawClient>());
		ASSERT_TRUE(silent.back()->connected());
	}
	ASSERT_TRUE(h->sync());
	std::vector<int> silent_ids = taken_but({asker_id, watcher_id});
	ASSERT_EQ((int)silent_ids.size(), kEach);
	std::vector<int> known = silent_ids;
	known.push_back(asker_id);
	known.push_back(watcher_id);
	const uint8_t byte = REQ_DISPLAY;
	for (int i = 0; i < kEach; i++) {
		trickling.push_back(std::make_unique<RawClient>());
		ASSERT_TRUE(trickling.back()->connected());
		ASSERT_EQ(s_socket_api_write(trickling.back()->soc(), &byte, 1), 1);
	}
	ASSERT_TRUE(h->sync());
	std::vector<int> trickling_ids = taken_but(known);
	ASSERT_EQ((int)trickling_ids.size(), kEach);

	// Every slot is taken: the next connection is refused, the others served.
	{
		StdoutCapture log;
		RawClient refused;
		EXPECT_TRUE(refused.wait_hangup(10000));
		std::string got = log.finish();
		EXPECT_NE(got.find("MAX amounts of clients reached, closing requesting socket"),
			  std::string::npos);
	}
	expect_served();

	// A byte now and then does not complete a request.
	advance(S_SERVER_REQUEST_MS - 100);
	for (auto &c : trickling) {
		ASSERT_EQ(s_socket_api_write(c->soc(), &byte, 1), 1);
	}
	ASSERT_TRUE(h->sync());
	expect_dropped_after(trickling_ids, 100, nullptr);
	for (int id : silent_ids) {
		EXPECT_EQ(id_mark(id), 1);
	}
	expect_dropped_after(silent_ids, S_SERVER_HANDSHAKE_MS - S_SERVER_REQUEST_MS - 1, nullptr);
	for (auto &c : silent) {
		EXPECT_TRUE(c->wait_hangup(10000));
	}
	RawClient next;
	EXPECT_GE(made(next), 0);
	expect_served();
	print_trips("silent and trickling connections in every slot");
}

// Each window costs some descriptors; under the common soft limit of 1024
// the server raises its own to the hard limit, and 250 windows fit.
TEST(StallLimits, TwoHundredFiftyWindowsFitUnderASoftLimitOf1024)
{
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	if (saved.rlim_max < 2048) {
		GTEST_SKIP() << "the hard descriptor limit is " << saved.rlim_max;
	}
	struct rlimit usual = saved;
	usual.rlim_cur = 1024;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
	StdoutCapture log;
	{
		ServerHarness h;
		ASSERT_TRUE(h.started());
		std::string got = log.finish();
		struct rlimit now;
		ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
		EXPECT_EQ(now.rlim_cur, saved.rlim_max);
		EXPECT_NE(got.find("Descriptor limit: " +
				   std::to_string((unsigned long long)now.rlim_cur)),
			  std::string::npos)
		    << got;
		std::vector<std::unique_ptr<RawClient>> clients;
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			clients.push_back(std::make_unique<RawClient>());
			ASSERT_GE(
			    raw_shown(h, *clients.back(), kNoform, {i % 300, i % 220, 20, 20}), 0)
			    << "window " << i;
		}
		clients.clear();
		ASSERT_TRUE(h.sync());
	}
	setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace

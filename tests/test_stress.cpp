// Load on the real server through the client library: 250 windows at once
// and a 251st refused, a client that stops reading while the others go on,
// and a soak of random window operations and pointer input from several
// threads. Every run is bounded by a count; figures are printed, not
// asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/list.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/window.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/video/headless/headless.h"
#include "server/window.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

using Clock = std::chrono::steady_clock;

const int kNoform = WINDOW_MAIN | WINDOW_NOFORM;

int open_fds()
{
	int n = 0;
	DIR *d = opendir("/proc/self/fd");
	if (d == nullptr) {
		return -1;
	}
	while (readdir(d) != nullptr) {
		n++;
	}
	closedir(d);
	return n;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), -1 when missing.
long status_kib(const char *field)
{
	FILE *fp = fopen("/proc/self/status", "r");
	if (fp == nullptr) {
		return -1;
	}
	char line[256];
	long v = -1;
	size_t n = strlen(field);
	while (fgets(line, sizeof(line), fp) != nullptr) {
		if (strncmp(line, field, n) == 0 && line[n] == ':') {
			v = strtol(line + n + 1, nullptr, 10);
		}
	}
	fclose(fp);
	return v;
}

// Waits (bounded, generously: sanitizers slow 250 windows down a lot) until
// pred holds on the server thread.
bool eventually(ServerHarness &h, const std::function<bool()> &pred, int seconds = 240)
{
	auto end = Clock::now() + std::chrono::seconds(seconds);
	while (Clock::now() < end) {
		bool ok = false;
		if (h.run([&] { ok = pred(); }) && ok) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}

int server_pollfds()
{
	s_pollfds_t *p = server->window->pollfds;
	s_thread_mutex_lock(p->mutex);
	int n = p->list->count;
	s_thread_mutex_unlock(p->mutex);
	return n;
}

int shown_count()
{
	int n = 0;
	while (n < S_SERVER_CLIENTS_MAX && server->pri[n] >= 0) {
		n++;
	}
	return n;
}

// The invariants of the window table and the matrix, on the server thread:
// no unassigned byte, the order packed and without duplicates, every id byte
// inside its shown window, and every shown window owning its drawable area
// wherever no window painted above it covers the pixel (all windows here are
// on the normal layer, so painting follows the order). Returns the number of
// broken pixels or entries.
int broken_invariants()
{
	const s_surface_t *s = server->window->surface;
	int broken = s_server_matrix_dirty();
	int n = shown_count();
	std::vector<int> pos(S_SERVER_CLIENTS_MAX, -1);
	for (int p = 0; p < n; p++) {
		int id = server->pri[p];
		broken += pos[id] >= 0 || server->id[id] != 1;
		pos[id] = p;
	}
	for (int p = n; p < S_SERVER_CLIENTS_MAX; p++) {
		broken += server->pri[p] != -1;
	}
	auto inside = [](const s_rect_t &r, int x, int y) {
		return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
	};
	for (int y = 0; y < s->height; y++) {
		for (int x = 0; x < s->width; x++) {
			int b = s->matrix[y * s->width + x];
			if (b < S_SERVER_CLIENTS_MAX) {
				broken += pos[b] < 0 || !inside(server->client[b].win, x, y);
			} else if (b != MATRIX_NONE && b != MATRIX_CURSOR) {
				broken++;
			}
			if (b == MATRIX_CURSOR) {
				continue;
			}
			// The topmost window whose whole rectangle covers the pixel
			// owns it when the pixel lies in its drawable area.
			for (int p = 0; p < n; p++) {
				const s_server_client_t &c = server->client[server->pri[p]];
				if (inside(c.win, x, y)) {
					if (inside(c.buf, x, y)) {
						broken += b != server->pri[p];
					}
					break;
				}
			}
		}
	}
	return broken;
}

// Joins threads when a scope ends, also through a failed assertion.
struct JoinAll {
	std::vector<std::thread> *threads;
	std::atomic<bool> *stop;
	~JoinAll()
	{
		if (stop != nullptr) {
			*stop = true;
		}
		for (std::thread &t : *threads) {
			if (t.joinable()) {
				t.join();
			}
		}
	}
};

class Stress : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
		// Every emulated connection holds four pipe ends, a window two more.
		struct rlimit lim;
		if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
			lim.rlim_cur = lim.rlim_max;
			setrlimit(RLIMIT_NOFILE, &lim);
		}
	}

	void SetUp() override
	{
		ASSERT_TRUE(h.started());
		ASSERT_TRUE(h.mouse(319, 239, 0));
	}

	ServerHarness h;
};

// A client-library window on its own thread, as an application runs it.
struct AppWindow {
	std::thread thread;
	std::atomic<s_window_t *> window{nullptr};
	std::atomic<int> id{-1};
	std::atomic<bool> failed{false};
	std::atomic<bool> finished{false};

	// A test that fails half-way still ends every window it started.
	~AppWindow()
	{
		auto end = Clock::now() + std::chrono::seconds(60);
		bool told = false;
		while (thread.joinable() && !finished && Clock::now() < end) {
			if (!told && window.load() != nullptr) {
				quit(); // once: the window frees itself when it ends
				told = true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		if (thread.joinable()) {
			if (finished) {
				thread.join();
			} else {
				thread.detach();
			}
		}
	}

	// Creates, places and shows the window, then runs its loop until quit.
	void start(int type, int x, int y, int w, int h, s_client_atevent_t atevent = nullptr,
		   void *data = nullptr)
	{
		thread = std::thread([=, this] {
			s_window_t *win = nullptr;
			if (s_client_init(&win) != 0) {
				failed = true;
				finished = true;
				return;
			}
			win->client->data = data;
			if (atevent != nullptr) {
				s_client_atevent(win, atevent);
			}
			if (s_window_new(win, type, nullptr) != 0 ||
			    s_window_set_geometry(win, WINDOW_NOFORM, x, y, w, h) != 0 ||
			    s_window_show(win) != 0) {
				failed = true;
			}
			id = win->client->id;
			window = win;
			s_client_main(win);
			finished = true;
		});
	}
	void quit()
	{
		s_window_t *w = window.exchange(nullptr);
		if (w != nullptr) {
			s_client_quit(w);
		}
	}
	void join()
	{
		if (thread.joinable()) {
			thread.join();
		}
	}
};

TEST_F(Stress, TwoHundredFiftyWindowsAtOnceAndNoMore)
{
	int fds_before = open_fds();
	int pollfds_before = 0;
	ASSERT_TRUE(h.run([&] { pollfds_before = server_pollfds(); }));
	long rss_before = status_kib("VmRSS");

	// Started from many threads at once; 10 x 10 windows on a grid, apart.
	std::vector<std::unique_ptr<AppWindow>> apps;
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		apps.push_back(std::make_unique<AppWindow>());
		apps.back()->start(kNoform, (i % 25) * 12 + 10, (i / 25) * 12 + 60, 10, 10);
	}
	ASSERT_TRUE(eventually(h, [] { return shown_count() == S_SERVER_CLIENTS_MAX; }))
	    << "not every window came up";
	for (auto &a : apps) {
		ASSERT_FALSE(a->failed);
		auto deadline = Clock::now() + std::chrono::seconds(20);
		while (a->window.load() == nullptr && Clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_NE(a->window.load(), nullptr);
	}
	long rss_full = status_kib("VmRSS");

	// The 251st is accepted by the socket layer and closed by the server.
	StdoutCapture log;
	RawClient extra;
	ASSERT_TRUE(extra.connected());
	EXPECT_TRUE(extra.wait_hangup());
	ASSERT_TRUE(h.sync());
	std::string text = log.finish();
	EXPECT_NE(text.find("MAX amounts of clients reached, closing requesting socket"),
		  std::string::npos);
	extra.close();

	// Every window owns its own square.
	ASSERT_TRUE(h.run([&] {
		EXPECT_EQ(broken_invariants(), 0);
		for (auto &a : apps) {
			const s_server_client_t &c = server->client[a->id];
			EXPECT_EQ(
			    server->window->surface->matrix[(c.buf.y + 5) * 320 + c.buf.x + 5],
			    a->id);
		}
	}));

	// All close, in random order.
	std::vector<int> order(apps.size());
	for (size_t i = 0; i < order.size(); i++) {
		order[i] = (int)i;
	}
	std::shuffle(order.begin(), order.end(), std::mt19937(250));
	for (int i : order) {
		apps[i]->quit();
	}
	for (int i : order) {
		apps[i]->join();
	}
	ASSERT_TRUE(eventually(h, [&] { return server_pollfds() == pollfds_before; }))
	    << "poll descriptors left behind";
	ASSERT_TRUE(h.run([&] {
		const s_surface_t *s = server->window->surface;
		int left = 0;
		for (int i = 0; i < s->width * s->height; i++) {
			left += s->matrix[i] != MATRIX_NONE && s->matrix[i] != MATRIX_CURSOR;
		}
		EXPECT_EQ(left, 0) << "matrix bytes still owned";
		for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
			EXPECT_EQ(server->id[id], -1) << id;
			EXPECT_EQ(server->client[id].soc, -1) << id;
			EXPECT_EQ(server->pri[id], -1) << id;
		}
	}));
	EXPECT_EQ(open_fds(), fds_before) << "descriptors leaked";
	long hwm = status_kib("VmHWM");
	RecordProperty("rss_kib_250_windows", (int)rss_full);
	printf("[ figures ] 250 windows held at once, the 251st refused; process RSS %ld KiB with "
	       "them, %ld KiB before (peak %ld KiB; the server and all 250 clients share it)\n",
	       rss_full, rss_before, hwm);
}

// A client whose window is on top and that never reads: pointer events pile
// up in its connection until the server's write waits out its 1000 ms and
// drops it. Meanwhile another client keeps moving its window and must get
// every answer; how long it is held up is measured.
struct Mover {
	std::mutex lock;
	std::condition_variable cond;
	int configures = 0;
	s_rect_t win{};
};

void mover_event(s_window_t *w, s_event_t *e)
{
	if ((e->type & EVENT_GROUP_MASK) != EVENT_CONFIGURE) {
		return;
	}
	Mover *m = (Mover *)w->client->data;
	std::lock_guard<std::mutex> guard(m->lock);
	m->configures++;
	m->win = w->surface->win;
	m->cond.notify_all();
}

TEST_F(Stress, ASlowReaderIsDroppedWhileOthersAreServed)
{
	Mover mover;
	AppWindow other;
	other.start(kNoform, 200, 150, 40, 40, mover_event, &mover);
	{
		std::unique_lock<std::mutex> guard(mover.lock);
		ASSERT_TRUE(mover.cond.wait_for(guard, std::chrono::seconds(20),
						[&] { return mover.configures > 0; }));
	}
	ASSERT_FALSE(other.failed);
	s_window_t *ow = other.window.load();
	ASSERT_NE(ow, nullptr);

	RawClient slow;
	DisplayInfo info;
	ASSERT_TRUE(slow.display(&info));
	int slow_id = info.id;
	s_protocol_new_reply_t reply;
	ASSERT_TRUE(slow.create(kNoform, -1, {0, 0, 60, 60}, &reply));
	ASSERT_TRUE(slow.send(REQ_SHOW));
	ASSERT_TRUE(h.sync());

	StdoutCapture log;
	std::atomic<bool> gone{false};
	// The pointer wiggles over the slow window: an event per move for it.
	// One move waits at a time: a flood of them queued at once would hold
	// the other client up for as long as the server takes to work through
	// it, however slow the machine is, and that is not what is measured.
	std::vector<std::thread> pointer;
	pointer.emplace_back([&] {
		for (int n = 0; n < 100000 && !gone; n++) {
			s_video_headless_mouse(20 + n % 2, 20, 0);
			s_video_headless_sync();
		}
	});
	JoinAll join_pointer{&pointer, &gone};
	std::vector<double> waits; // ms from a move request to its answer
	int moves = 0, after = 0;
	for (; moves < 3000 && after < 100; moves++) {
		int x = 200 - (moves % 50);
		auto t0 = Clock::now();
		ASSERT_EQ(s_window_set_geometry(ow, WINDOW_NOFORM, x, 150, 40, 40), 0);
		std::unique_lock<std::mutex> guard(mover.lock);
		bool answered = mover.cond.wait_for(guard, std::chrono::seconds(20),
						    [&] { return mover.win.x == x; });
		ASSERT_TRUE(answered) << "move " << moves << " got no answer";
		waits.push_back(
		    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
		if (!gone) {
			gone = slow.wait_hangup(0);
		} else {
			after++;
		}
	}
	gone = true;
	pointer[0].join();
	ASSERT_TRUE(h.sync());
	std::string text = log.finish();
	EXPECT_TRUE(slow.wait_hangup(0)) << "the slow client was never dropped";
	EXPECT_NE(
	    text.find("from client[" + std::to_string(slow_id) + "]. Closing it [revents: 0]"),
	    std::string::npos);
	int mark = 0;
	ASSERT_TRUE(h.run([&] { mark = server->id[slow_id]; }));
	EXPECT_EQ(mark, -1);
	EXPECT_EQ((int)waits.size(), moves); // every move was answered

	std::vector<double> sorted = waits;
	std::sort(sorted.begin(), sorted.end());
	double median = sorted[sorted.size() / 2];
	double worst = sorted.back();
	long stalls = std::count_if(waits.begin(), waits.end(), [](double ms) { return ms > 500; });
	RecordProperty("holdup_ms", (int)worst);
	printf("[ figures ] slow reader dropped after %d moves of another client; that client was "
	       "held up at most %.1f ms, %ld answers took over 500 ms (median %.3f ms over %zu "
	       "moves)\n",
	       moves - after, worst, stalls, median, waits.size());

	other.quit();
	other.join();
	ASSERT_TRUE(h.sync());
}

// Random window operations from several threads plus pointer input, for a
// fixed number of operations.
struct Popup {
	std::mutex lock;
	s_window_t *window = nullptr; // null once it has ended
};

void popup_exit(s_window_t *w)
{
	Popup *p = (Popup *)w->client->data;
	std::lock_guard<std::mutex> guard(p->lock);
	p->window = nullptr;
}

TEST_F(Stress, SoakOfRandomOperations)
{
	constexpr int kThreads = 4;
	constexpr int kPerThread = 5; // 20 windows
	constexpr int kOps = 500;     // per thread
	constexpr int kPointerOps = 1000;

	int pollfds_before = 0;
	ASSERT_TRUE(h.run([&] { pollfds_before = server_pollfds(); }));
	std::vector<std::unique_ptr<AppWindow>> apps;
	for (int i = 0; i < kThreads * kPerThread; i++) {
		apps.push_back(std::make_unique<AppWindow>());
		int type = (i % 2) ? WINDOW_MAIN : kNoform;
		apps.back()->start(type, 10 + 13 * i, 10 + 9 * i, 60, 40);
	}
	ASSERT_TRUE(eventually(h, [&] { return shown_count() == (int)apps.size(); }));
	for (auto &a : apps) {
		auto deadline = Clock::now() + std::chrono::seconds(20);
		while (a->window.load() == nullptr && Clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_NE(a->window.load(), nullptr);
		ASSERT_FALSE(a->failed);
	}

	std::vector<std::unique_ptr<Popup>> popups;
	for (size_t i = 0; i < apps.size(); i++) {
		popups.push_back(std::make_unique<Popup>());
	}
	std::atomic<int> done_ops{0}, failed_requests{0}, popups_made{0}, popups_closed_early{0};
	auto worker = [&](int t) {
		std::mt19937 rng(1000 + t);
		auto pick = [&](int lo, int hi) {
			return lo + (int)(rng() % (unsigned)(hi - lo + 1));
		};
		// The geometry each window was last asked for; the window's own
		// records belong to its loop thread.
		std::vector<s_rect_t> geo;
		for (int k = 0; k < kPerThread; k++) {
			int i = t * kPerThread + k;
			geo.push_back({10 + 13 * i, 10 + 9 * i, 60, 40});
		}
		for (int n = 0; n < kOps; n++) {
			int k = pick(0, kPerThread - 1);
			int i = t * kPerThread + k;
			s_rect_t &g = geo[k];
			s_window_t *w = apps[i]->window;
			Popup &pop = *popups[i];
			int r = 0;
			switch (pick(0, 8)) {
			case 0:
			case 1:
				r = s_window_show(w); // raise
				break;
			case 2:
				g.x = pick(-40, 300);
				g.y = pick(-30, 220);
				r = s_window_set_geometry(w, WINDOW_NOFORM, g.x, g.y, g.w, g.h);
				break;
			case 3:
				g.w = pick(1, 160);
				g.h = pick(1, 120);
				r = s_window_set_geometry(w, WINDOW_NOFORM, g.x, g.y, g.w, g.h);
				break;
			case 4:
				r = s_window_hide(w);
				break;
			case 5:
				r = s_window_set_title(w, "soak %d.%d", i, n);
				break;
			case 6: {
				// A popup over the window, unless one is still up.
				std::lock_guard<std::mutex> guard(pop.lock);
				if (pop.window != nullptr) {
					s_client_quit(pop.window);
					break;
				}
				s_window_t *p = nullptr;
				if (s_client_init(&p) != 0) {
					r = -1;
					break;
				}
				p->client->data = &pop;
				s_client_atexit(p, popup_exit);
				// A raise elsewhere may close it before it is up: its
				// requests then fail, which is no fault.
				if (s_window_new(p, WINDOW_TEMP | WINDOW_NOFORM, w) != 0 ||
				    s_window_set_geometry(p, WINDOW_NOFORM, g.x + 5, g.y + 5, 30,
							  20) != 0 ||
				    s_window_show(p) != 0) {
					popups_closed_early++;
				}
				pop.window = p;
				popups_made++;
				s_client_main(p);
				break;
			}
			default:
				r = s_window_show(w);
				break;
			}
			failed_requests += r != 0;
			done_ops++;
		}
	};
	std::vector<std::thread> threads;
	JoinAll join_workers{&threads, nullptr};
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back(worker, t);
	}
	// Pointer input goes in as it would from a device, without waiting for
	// the server to be idle after each: with the workers' requests always
	// arriving it may not be idle for a long while, and a sync waits for
	// that. The sync after the workers have ended waits for all of it.
	std::mt19937 rng(7);
	for (int n = 0; n < kPointerOps; n++) {
		int x = (int)(rng() % 320), y = (int)(rng() % 240);
		ASSERT_EQ(s_video_headless_mouse(x, y, 0), 0);
		if (n % 5 == 0) {
			ASSERT_EQ(s_video_headless_mouse(x, y, 1), 0);
			ASSERT_EQ(s_video_headless_mouse(x, y, 0), 0);
		}
	}
	for (std::thread &t : threads) {
		t.join();
	}
	ASSERT_TRUE(h.mouse(319, 239, 0));
	ASSERT_TRUE(h.sync());

	EXPECT_EQ(done_ops, kThreads * kOps);
	EXPECT_EQ(failed_requests, 0);
	int broken = -1, shown = 0;
	ASSERT_TRUE(h.run([&] {
		broken = broken_invariants();
		shown = shown_count();
	}));
	EXPECT_EQ(broken, 0);
	printf("[ figures ] soak: %d window operations from %d threads and %d pointer operations "
	       "over %zu windows (%d popups made, %d closed before they were up), %d windows shown "
	       "at the "
	       "end\n",
	       kThreads * kOps, kThreads, kPointerOps, apps.size(), popups_made.load(),
	       popups_closed_early.load(), shown);

	// Quitting a window ends its popups too.
	for (auto &a : apps) {
		a->quit();
	}
	for (auto &a : apps) {
		a->join();
	}
	ASSERT_TRUE(eventually(h, [&] {
		return server_pollfds() == pollfds_before && shown_count() == 0;
	})) << "windows or descriptors left behind";
	ASSERT_TRUE(h.run([&] {
		for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
			EXPECT_EQ(server->id[id], -1) << id;
		}
	}));
}

} // namespace

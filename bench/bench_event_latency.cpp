// Latency of a pointer event from the server to a client's handler, through
// the real server on the headless driver, beside a bare two-thread pipe
// ping-pong and a chain of three bare hops clocked as the events are, in the
// same run, and by turns with the events in one benchmark. Each sample is
// one event; the median and the 99th percentile are reported as counters
// (microseconds).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>
#include <unistd.h>
#include <benchmark/benchmark.h>
#include "bench/bench_support.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/window.h"
#include "server/server.h"
#include "server/socket.h"
#include "server/video/headless/headless.h"
#include "server/window.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 2000;
constexpr auto kWait = std::chrono::seconds(10);

// When the handler last ran, and how often.
std::atomic<int64_t> g_ran_at{0};
std::atomic<int> g_runs{0};
// When the server wrote the event.
std::atomic<int64_t> g_sent_at{0};

void on_over(s_window_t *, s_event_t *, s_handler_t *)
{
	g_ran_at.store(bench_now_ns(), std::memory_order_relaxed);
	g_runs.fetch_add(1, std::memory_order_release);
}

// Waits (bounded), yielding, until count reaches want: by default the
// handler's runs.
bool wait_runs(int want, const std::atomic<int> &count = g_runs)
{
	auto deadline = Clock::now() + kWait;
	while (count.load(std::memory_order_acquire) < want) {
		if (Clock::now() > deadline) {
			return false;
		}
		std::this_thread::yield();
	}
	return true;
}

// One sample: send() makes the event happen and returns the time it started
// (negative on failure); the sample ends when the handler has run.
template <typename Send> bool handler_sample(const Send &send, int64_t *t0, int64_t *t1)
{
	int want = g_runs.load() + 1;
	*t0 = send();
	if (*t0 < 0 || !wait_runs(want)) {
		return false;
	}
	*t1 = g_ran_at.load();
	return true;
}

// One sample a benchmark iteration.
template <typename Send> void measure(benchmark::State &state, const Send &send)
{
	bench_latency_loop(state, "no event within 10 s",
			   [&](int64_t *t0, int64_t *t1) { return handler_sample(send, t0, t1); });
}

// A move of the pointer within the window, through the headless driver, *x
// taking turns between two places: the time it started, or -1.
int64_t inject_move(int *x)
{
	int64_t t0 = bench_now_ns();
	return s_video_headless_mouse(90 + (*x ^= 1), 80, 0) == 0 ? t0 : -1;
}

// The server with one shown window whose pointer handler covers it.
struct Session {
	StdoutCapture quiet;				// the server's log lines
	ServerHarness server{"headless", false, false}; // without the tests' checks
	s_window_t *window = nullptr;
	std::future<int> main;
	bool ok = false;

	Session()
	{
		if (!server.started() || s_client_init(&window) != 0 ||
		    bench_pointer_window(window, on_over) != 0) {
			return;
		}
		s_window_t *w = window;
		main = std::async(std::launch::async, [w] { return s_client_main(w); });
		ok = server.sync();
	}
	~Session()
	{
		if (main.valid()) {
			s_client_quit(window);
			main.wait_for(kWait);
		}
	}
};

// Pointer input injected through the headless driver: the server reads it,
// routes it and writes REQ_EVENT; the client's loop thread reads it and the
// event thread runs the handler.
void BM_PointerInputToHandler(benchmark::State &state)
{
	Session s;
	if (!s.ok) {
		state.SkipWithError("server or client did not start");
		return;
	}
	int x = 0;
	measure(state, [&] { return inject_move(&x); });
}
BENCHMARK(BM_PointerInputToHandler)->UseManualTime()->Iterations(kSamples);

// The server writes its last pointer event again to the window on top: the
// time from that write to the handler.
void BM_ServerWriteToHandler(benchmark::State &state)
{
	Session s;
	if (!s.ok) {
		state.SkipWithError("server or client did not start");
		return;
	}
	// one real event first, so that the server's event is a pointer move
	// over the window
	int want = g_runs.load() + 1;
	if (s_video_headless_mouse(91, 80, 0) != 0 || !wait_runs(want)) {
		state.SkipWithError("no first event");
		return;
	}
	measure(state, [&] {
		// a global: a call the server got to too late must not write
		// into a finished frame
		bool sent = s.server.run([] {
			g_sent_at = bench_now_ns();
			s_server_socket_request(REQ_EVENT, s_server_pos_id(0));
		});
		return sent ? g_sent_at.load() : -1;
	});
}
BENCHMARK(BM_ServerWriteToHandler)->UseManualTime()->Iterations(kSamples);

// Reference: one 4-byte write on a pipe until the reading thread has it,
// with the answer on a second pipe clocking the next round.
void BM_Ref_PipePingPong(benchmark::State &state)
{
	int there[2], back[2];
	if (pipe(there) != 0 || pipe(back) != 0) {
		state.SkipWithError("pipe");
		return;
	}
	std::atomic<int64_t> got_at{0};
	std::thread peer([&] {
		int32_t v;
		while (read(there[0], &v, 4) == 4) {
			got_at.store(bench_now_ns(), std::memory_order_relaxed);
			if (write(back[1], &v, 4) != 4) {
				break;
			}
		}
	});
	int32_t v = 0;
	bench_latency_loop(state, "pipe broke", [&](int64_t *t0, int64_t *t1) {
		*t0 = bench_now_ns();
		if (write(there[1], &v, 4) != 4 || read(back[0], &v, 4) != 4) {
			return false;
		}
		*t1 = got_at.load();
		return true;
	});
	// end of file stops the peer
	close(there[1]);
	peer.join();
	for (int fd : {there[0], back[0], back[1]}) {
		close(fd);
	}
}
BENCHMARK(BM_Ref_PipePingPong)->UseManualTime()->Iterations(kSamples);

// Reference: three bare hops clocked as the events above are. The main
// thread writes 4 bytes into the first pipe and waits, yielding, for the
// third thread; each thread reads its pipe and writes the next, the last
// notes the time. Every thread sleeps between samples as the server's and
// the client's do.
struct Chain3 {
	static constexpr int kHops = 3;
	int fds[kHops][2];
	int made = 0; // pipes open
	std::atomic<int64_t> got_at{0};
	std::atomic<int> got{0};
	std::vector<std::thread> hops;

	Chain3()
	{
		for (; made < kHops; made++) {
			if (pipe(fds[made]) != 0) {
				return;
			}
		}
		for (int j = 0; j < kHops; j++) {
			hops.emplace_back([this, j] {
				int32_t v;
				while (read(fds[j][0], &v, 4) == 4) {
					if (j + 1 < kHops) {
						if (write(fds[j + 1][1], &v, 4) != 4) {
							break;
						}
						continue;
					}
					got_at.store(bench_now_ns(), std::memory_order_relaxed);
					got.fetch_add(1, std::memory_order_release);
				}
				if (j + 1 < kHops) {
					close(fds[j + 1][1]); // end of file stops the next
				}
			});
		}
	}
	~Chain3()
	{
		if (!hops.empty()) {
			close(fds[0][1]);
		}
		for (std::thread &t : hops) {
			t.join();
		}
		for (int j = 0; j < made; j++) {
			close(fds[j][0]);
			if (hops.empty()) {
				close(fds[j][1]);
			}
		}
	}
	bool ok() const
	{
		return made == kHops;
	}
	bool sample(int64_t *t0, int64_t *t1)
	{
		const int want = got.load() + 1;
		int32_t v = 0;
		*t0 = bench_now_ns();
		if (write(fds[0][1], &v, 4) != 4 || !wait_runs(want, got)) {
			return false;
		}
		*t1 = got_at.load();
		return true;
	}
};

void BM_Ref_PipeChain3(benchmark::State &state)
{
	Chain3 chain;
	if (!chain.ok()) {
		state.SkipWithError("pipe");
		return;
	}
	bench_latency_loop(state, "chain broke",
			   [&](int64_t *t0, int64_t *t1) { return chain.sample(t0, t1); });
}
BENCHMARK(BM_Ref_PipeChain3)->UseManualTime()->Iterations(kSamples);

// Pointer input to the handler and three bare hops taken by turns, one
// sample of each an iteration: the ratio of their medians, counter
// "of_chain3", compares times taken side by side, so a machine whose load
// drifts between benchmarks moves both alike. The iteration's time is the
// event's.
void BM_PointerInputBesideChain3(benchmark::State &state)
{
	Session s;
	Chain3 chain;
	if (!s.ok || !chain.ok()) {
		state.SkipWithError("server, client or pipes did not start");
		return;
	}
	std::vector<double> event_us, chain_us;
	int x = 0;
	for (auto _ : state) {
		int64_t e0 = 0, e1 = 0, c0 = 0, c1 = 0;
		if (!handler_sample([&] { return inject_move(&x); }, &e0, &e1)) {
			state.SkipWithError("no event within 10 s");
			break;
		}
		if (!chain.sample(&c0, &c1)) {
			state.SkipWithError("chain broke");
			break;
		}
		state.SetIterationTime((double)(e1 - e0) * 1e-9);
		event_us.push_back((double)(e1 - e0) * 1e-3);
		chain_us.push_back((double)(c1 - c0) * 1e-3);
	}
	if (event_us.empty()) {
		return;
	}
	bench_report_latency(state, event_us);
	std::sort(chain_us.begin(), chain_us.end());
	const double chain_median = chain_us[chain_us.size() / 2];
	state.counters["chain3_median_us"] = chain_median;
	state.counters["of_chain3"] = state.counters["median_us"] / chain_median;
}
BENCHMARK(BM_PointerInputBesideChain3)->UseManualTime()->Iterations(kSamples);

} // namespace

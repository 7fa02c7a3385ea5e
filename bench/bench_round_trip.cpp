// Request round trip of one client (REQ_DISPLAY and its reply) through the
// real server on the headless driver: alone, beside 10 and 100 idle
// connected clients, and beside clients that stall it on purpose (one cut
// off in the middle of a request, one that never reads its replies). The
// figure alone is the reference for the others in the same run. The
// server's deadlines run on a clock held still, so that the stalled clients
// stay for the whole measurement. Median and 99th percentile are reported as
// counters (microseconds).
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench/bench_support.h"
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "server/server.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/wire_bytes.h"

namespace
{

constexpr int kSamples = 3000;
const int kNoform = WINDOW_MAIN | WINDOW_NOFORM;

std::atomic<int64_t> g_now{0};

int64_t held_clock(void)
{
	return g_now.load();
}

// What shares the server with the measured client.
enum Others { kIdle, kCutOff, kNeverReads };

struct Session {
	StdoutCapture quiet; // the server's log lines
	std::unique_ptr<ServerHarness> server;
	std::unique_ptr<RawClient> asker;
	std::vector<std::unique_ptr<RawClient>> others;
	bool ok = false;

	Session(int idle, Others kind)
	{
		g_now = s_clock_real();
		s_clock_set_source(held_clock);
		server = std::make_unique<ServerHarness>("headless", true, false);
		s_protocol_new_reply_t reply;
		if (!server->started()) {
			return;
		}
		asker = std::make_unique<RawClient>();
		if (raw_connect(*asker) < 0 ||
		    !asker->create(kNoform, -1, {0, 0, 10, 10}, &reply)) {
			return;
		}
		for (int i = 0; i < idle; i++) {
			others.push_back(std::make_unique<RawClient>());
			if (raw_shown(*server, *others.back(), kNoform,
				      {i % 300, 20 + i % 200, 20, 20}) < 0) {
				return;
			}
		}
		if (kind != kIdle) {
			others.push_back(std::make_unique<RawClient>());
			RawClient &bad = *others.back();
			if (raw_shown(*server, bad, kNoform, {100, 100, 50, 50}) < 0) {
				return;
			}
			std::vector<uint8_t> bytes;
			if (kind == kCutOff) {
				bytes = WireBytes().i32(REQ_NEW).i32(kNoform).v; // 8 of 28 bytes
			} else {
				for (int i = 0; i < 1500; i++) {
					std::vector<uint8_t> one = WireBytes().i32(REQ_DISPLAY).v;
					bytes.insert(bytes.end(), one.begin(), one.end());
				}
			}
			if (s_socket_api_write(bad.soc(), bytes.data(), (int)bytes.size()) !=
			    (int)bytes.size()) {
				return;
			}
		}
		ok = server->sync();
	}
	~Session()
	{
		others.clear();
		asker.reset();
		server.reset();
		s_clock_set_source(nullptr);
	}
};

void BM_RequestRoundTrip(benchmark::State &state, int idle, Others kind)
{
	Session s(idle, kind);
	if (!s.ok) {
		state.SkipWithError("server or clients did not start");
		return;
	}
	bench_latency_loop(state, "no reply", [&](int64_t *t0, int64_t *t1) {
		*t0 = bench_now_ns();
		s_surface_t surface{};
		int id;
		char *device = nullptr, *driver = nullptr;
		bool ok =
		    s.asker->send(REQ_DISPLAY) &&
		    s_protocol_read_display(s.asker->soc(), &surface, &id, &device, &driver) == 0;
		*t1 = bench_now_ns();
		s_free(device);
		s_free(driver);
		return ok;
	});
}

BENCHMARK_CAPTURE(BM_RequestRoundTrip, alone, 0, kIdle)->UseManualTime()->Iterations(kSamples);
BENCHMARK_CAPTURE(BM_RequestRoundTrip, idle_10, 10, kIdle)->UseManualTime()->Iterations(kSamples);
BENCHMARK_CAPTURE(BM_RequestRoundTrip, idle_100, 100, kIdle)->UseManualTime()->Iterations(kSamples);
BENCHMARK_CAPTURE(BM_RequestRoundTrip, one_cut_off_mid_request, 0, kCutOff)
    ->UseManualTime()
    ->Iterations(kSamples);
BENCHMARK_CAPTURE(BM_RequestRoundTrip, one_never_reading, 0, kNeverReads)
    ->UseManualTime()
    ->Iterations(kSamples);

} // namespace

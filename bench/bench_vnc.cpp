// What the VNC server adds to the server loop per screen update: the same
// update (a 32 x 32 area drawn and announced through s_server_surface_update
// on the server thread, or only announced) without VNC, with the VNC server
// and no viewer, and with one viewer that keeps reading. Timed on the server
// thread itself.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include "server/server.h"
#include "server/video/video.h"
#include "server/vnc.h"
#include "tests/support/rfb_viewer.h"
#include "tests/support/server_harness.h"

namespace
{

constexpr int kUpdates = 2000; // per timed batch
constexpr int kViewerMs = 30000;

enum mode { NO_VNC, NO_VIEWER, ONE_VIEWER };

const char *mode_name(int64_t m)
{
	return m == NO_VNC ? "without VNC" : m == NO_VIEWER ? "VNC, no viewer" : "VNC, one viewer";
}

// A viewer on its own thread that asks for every change and reads it.
class ReadingViewer
{
      public:
	explicit ReadingViewer(int port) : viewer_(port)
	{
		if (!viewer_.ready() || !viewer_.request(false) ||
		    !viewer_.read_update(kViewerMs)) {
			return;
		}
		ok_ = true;
		thread_ = std::thread([this] {
			while (!stop_ && viewer_.request(true)) {
				// Woken now and then so that the end is seen.
				while (!stop_ && !viewer_.read_update(100)) {
				}
				updates_++;
			}
		});
	}
	~ReadingViewer()
	{
		stop_ = true;
		if (thread_.joinable()) {
			thread_.join();
		}
	}
	bool ok() const
	{
		return ok_;
	}
	long updates() const
	{
		return updates_;
	}

      private:
	RfbViewer viewer_;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	std::atomic<long> updates_{0};
	bool ok_ = false;
};

void BM_ScreenUpdate(benchmark::State &state)
{
	int m = (int)state.range(0);
	bool draw = state.range(1) != 0;
	state.SetLabel(std::string(mode_name(m)) + (draw ? ", drawn" : ", announced only"));
	if (m != NO_VNC) {
		char why[256];
		if (s_server_vnc_request(0, nullptr, nullptr, why, sizeof(why)) != 0) {
			state.SkipWithError(why);
			return;
		}
	}
	{
		ServerHarness h("headless", false, false); // without the tests' checks
		s_server_vnc_cancel();
		if (!h.started()) {
			state.SkipWithError("the server did not start");
			return;
		}
		std::unique_ptr<ReadingViewer> viewer;
		if (m == ONE_VIEWER) {
			viewer = std::make_unique<ReadingViewer>(s_server_vnc_port());
			if (!viewer->ok()) {
				state.SkipWithError("the viewer did not connect");
				return;
			}
		}
		uint16_t colour = 0;
		for (auto _ : state) {
			double seconds = 0;
			h.run([&] {
				s_surface_t *s = server->window->surface;
				uint16_t *fb = (uint16_t *)s->screen_buf;
				auto start = std::chrono::steady_clock::now();
				for (int i = 0; i < kUpdates; i++) {
					s_rect_t r = {(i * 37) % (s->width - 32),
						      (i * 53) % (s->height - 32), 32, 32};
					colour++;
					for (int y = r.y; draw && y < r.y + r.h; y++) {
						for (int x = r.x; x < r.x + r.w; x++) {
							fb[y * s->width + x] = colour;
						}
					}
					s_server_surface_update(&r);
				}
				seconds = std::chrono::duration<double>(
					      std::chrono::steady_clock::now() - start)
					      .count();
			});
			state.SetIterationTime(seconds);
		}
		state.SetItemsProcessed(state.iterations() * kUpdates);
		state.counters["time_per_update"] =
		    benchmark::Counter((double)state.iterations() * kUpdates,
				       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
		if (viewer) {
			state.counters["viewer_updates"] = (double)viewer->updates();
		}
	}
}

BENCHMARK(BM_ScreenUpdate)
    ->ArgsProduct({{NO_VNC, NO_VIEWER, ONE_VIEWER}, {1, 0}})
    ->ArgNames({"mode", "draw"})
    ->UseManualTime();

} // namespace

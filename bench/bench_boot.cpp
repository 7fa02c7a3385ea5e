// Boot time: from the start of the server to the first complete desktop
// frame on the headless screen, beside a bare server start; and the decoding
// of the share folder's images the boot reads, with libpng's own simplified
// reader as the reference for the PNG files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <png.h>
#include "lib/image.h"
#include "lib/protocol.h"
#include "server/server.h"
#include "server/single.h"
#include "server/socket.h"
#include "server/video/headless/headless.h"

// The benchmarks link no test support, so the harness is built in here.
#include "tests/support/server_harness.cpp"

namespace
{

using Clock = std::chrono::steady_clock;

// The files the boot decodes with the shipped configuration: the desktop's
// wallpaper and icons, the taskbar's start button and widgets.
const char *const kBootImages[] = {
    "desktop/img/wpaper/quilm.png",   "desktop/img/icons/load.png",
    "desktop/img/icons/simple.png",   "desktop/img/icons/child.png",
    "desktop/img/icons/hide.png",     "desktop/img/icons/object.png",
    "desktop/img/icons/temp.xpm",     "desktop/img/icons/timer.png",
    "desktop/img/icons/logout.png",   "desktop/img/icons/quilm.png",
    "desktop/img/widget/taskbar.png", "desktop/img/widget/button4.png",
    "desktop/img/widget/button3.png",
};

// "..//share//" is taken from the working directory: work from inside the
// build's share folder.
bool enter_share()
{
	static bool ok = chdir(QUILM_SHARE_BUILD_DIR) == 0;
	return ok;
}

std::string share_path(const char *relative)
{
	return std::string(QUILM_SHARE_BUILD_DIR) + relative;
}

std::vector<uint16_t> screen()
{
	std::vector<uint16_t> px(VIDEO_WIDTH * VIDEO_HEIGHT);
	px.resize(s_video_headless_capture(px.data(), (int)px.size()));
	return px;
}

// The taskbar's clock changes every second: frames are compared without it.
bool same_frame(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
	if (a.size() != b.size()) {
		return false;
	}
	const int clock_x = VIDEO_WIDTH - 78, clock_y = VIDEO_HEIGHT - 27;
	for (size_t i = 0; i < a.size(); i++) {
		int x = (int)(i % VIDEO_WIDTH), y = (int)(i / VIDEO_WIDTH);
		if (a[i] != b[i] && !(x >= clock_x && y >= clock_y)) {
			return false;
		}
	}
	return true;
}

bool wait_for(const std::function<bool()> &pred, int seconds = 20)
{
	auto end = Clock::now() + std::chrono::seconds(seconds);
	while (!pred()) {
		if (Clock::now() > end) {
			return false;
		}
		std::this_thread::yield();
	}
	return true;
}

// Closes every window until the launched applications have returned.
bool close_all(ServerHarness &h)
{
	for (int round = 0; round < 20 && s_server_single_running() > 0; round++) {
		h.run([] {
			for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
				if (server->id[id] == 1) {
					s_server_socket_request(REQ_CLOSE, id);
				}
			}
		});
		wait_for([] { return s_server_single_running() == 0; }, 1);
	}
	return s_server_single_running() == 0;
}

// The complete boot screen, from a first boot that is not timed: the screen
// once the desktop is shown and two captures 100 ms apart agree.
const std::vector<uint16_t> &boot_frame()
{
	static std::vector<uint16_t> frame = [] {
		ServerHarness h("headless", false, false); // without the tests' checks
		h.run([] { s_server_single_start(); });
		std::vector<uint16_t> last;
		wait_for([&] {
			int shown = 0;
			h.run([&] { shown = server->pri[0] >= 0; });
			std::vector<uint16_t> now = screen();
			bool same = shown && same_frame(now, last);
			last = now;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			return same;
		});
		close_all(h);
		return last;
	}();
	return frame;
}

void BM_BootServerOnly(benchmark::State &state)
{
	if (!enter_share()) {
		state.SkipWithError("no share folder");
		return;
	}
	for (auto _ : state) {
		auto start = Clock::now();
		ServerHarness h("headless", false, false); // without the tests' checks
		auto up = Clock::now();
		if (!h.started()) {
			state.SkipWithError("the server did not start");
			return;
		}
		state.SetIterationTime(std::chrono::duration<double>(up - start).count());
	}
}
BENCHMARK(BM_BootServerOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BootToDesktop(benchmark::State &state)
{
	if (!enter_share()) {
		state.SkipWithError("no share folder");
		return;
	}
	const std::vector<uint16_t> &frame = boot_frame();
	for (auto _ : state) {
		auto start = Clock::now();
		ServerHarness h("headless", false, false); // without the tests' checks
		h.run([] { s_server_single_start(); });
		bool drawn = wait_for([&] { return same_frame(screen(), frame); });
		auto end = Clock::now();
		if (!drawn || !close_all(h)) {
			state.SkipWithError("the desktop did not come up as on the first boot");
			return;
		}
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
	}
}
BENCHMARK(BM_BootToDesktop)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the boot spends decoding: every image it reads, through the loaders.
void BM_DecodeBootImages(benchmark::State &state)
{
	for (auto _ : state) {
		for (const char *rel : kBootImages) {
			s_image_t *img;
			s_image_init(&img);
			s_image_img(share_path(rel).c_str(), img);
			benchmark::DoNotOptimize(img->rgba);
			s_image_uninit(img);
		}
	}
}
BENCHMARK(BM_DecodeBootImages)->Unit(benchmark::kMicrosecond);

bool is_png(const char *rel)
{
	std::string s = rel;
	return s.size() > 4 && s.compare(s.size() - 4, 4, ".png") == 0;
}

void BM_DecodeBootPng_Quilm(benchmark::State &state)
{
	for (auto _ : state) {
		for (const char *rel : kBootImages) {
			if (!is_png(rel)) {
				continue;
			}
			s_image_t *img;
			s_image_init(&img);
			s_image_img(share_path(rel).c_str(), img);
			benchmark::DoNotOptimize(img->rgba);
			s_image_uninit(img);
		}
	}
}
BENCHMARK(BM_DecodeBootPng_Quilm)->Unit(benchmark::kMicrosecond);

void BM_DecodeBootPng_LibpngSimplified(benchmark::State &state)
{
	std::vector<uint8_t> buf;
	for (auto _ : state) {
		for (const char *rel : kBootImages) {
			if (!is_png(rel)) {
				continue;
			}
			png_image in = {};
			in.version = PNG_IMAGE_VERSION;
			if (png_image_begin_read_from_file(&in, share_path(rel).c_str()) == 0) {
				state.SkipWithError("libpng cannot read a share image");
				return;
			}
			in.format = PNG_FORMAT_RGBA;
			buf.resize(PNG_IMAGE_SIZE(in));
			png_image_finish_read(&in, nullptr, buf.data(), 0, nullptr);
			benchmark::DoNotOptimize(buf.data());
		}
	}
}
BENCHMARK(BM_DecodeBootPng_LibpngSimplified)->Unit(benchmark::kMicrosecond);

} // namespace

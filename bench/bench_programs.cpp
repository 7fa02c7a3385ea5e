// Applications as processes of their own, against the server on the
// headless driver in this process: pointer event to handler for a client
// process beside a built-in (thread) client; a full-screen REQ_PIXELS frame
// over TCP beside a memcpy of the same bytes; and the example's time from
// start to its first frame on the screen.
//
// The client processes are this program again, started with QUILM_BENCH_ROLE
// naming what it is to do (its own main sees to that); a forked copy of a
// process with server threads could not safely use the library.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench/bench_support.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/socket.h"
#include "lib/protocol.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "server/listen.h"
#include "server/video/headless/headless.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

// The example itself, its main renamed: what the last benchmark starts.
#define main hello_main
#include "examples/hello/hello.cpp"
#undef main

extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 1000;
constexpr int kFrames = 200;
constexpr int kStarts = 20;

// The report pipe a client writes its 8-byte timestamps or durations to.
int report_fd = -1;

void write_report(int64_t v)
{
	if (write(report_fd, &v, sizeof(v)) != (ssize_t)sizeof(v)) {
		_exit(3);
	}
}

// Reads one report, waiting at most 10 s; false on time-out or end.
bool read_report(int fd, int64_t *v)
{
	struct pollfd p = {fd, POLLIN, 0};
	if (poll(&p, 1, 10000) != 1) {
		return false;
	}
	return read(fd, v, sizeof(*v)) == (ssize_t)sizeof(*v);
}

void on_over(s_window_t *, s_event_t *, s_handler_t *)
{
	write_report(bench_now_ns());
}

// The latency client: a window whose pointer handler covers it and reports
// when it ran.
std::atomic<s_window_t *> latency_window{nullptr};

int latency_client()
{
	s_window_t *window;
	s_client_init(&window);
	latency_window = window;
	bench_pointer_window(window, on_over);
	s_client_main(window);
	return 0;
}

// The frame client: a full-screen window over TCP (so its drawing goes out
// as REQ_PIXELS). For each frame number read from its go pipe it fills the
// screen with that frame's colour, sent as one box.
uint16_t frame_color(int frame)
{
	return (frame & 1) ? 0xf800 : 0x07e0;
}

int go_fd = -1;

int frames_client()
{
	s_window_t *window;
	s_client_init(&window);
	s_window_new(window, WINDOW_MAIN | WINDOW_NOFORM, nullptr);
	s_surface_t *s = window->surface;
	s_window_set_geometry(window, WINDOW_NOFORM, 0, 0, s->screen_width, s->screen_height);
	s_window_show(window);
	int frame;
	while (read(go_fd, &frame, sizeof(frame)) == (ssize_t)sizeof(frame)) {
		s_box_fill(s, 0, 0, s->screen_width, s->screen_height, frame_color(frame));
	}
	return 0;
}

// A copy started for a role does it and ends; 0 when there is none.
int run_role(void)
{
	const char *role = getenv("QUILM_BENCH_ROLE");
	if (role == nullptr) {
		return -1;
	}
	report_fd = atoi(getenv("QUILM_BENCH_FD"));
	go_fd = atoi(getenv("QUILM_BENCH_GO"));
	if (strcmp(role, "latency") == 0) {
		return latency_client();
	}
	if (strcmp(role, "frames") == 0) {
		return frames_client();
	}
	if (strcmp(role, "hello") == 0) {
		return hello_main();
	}
	return 2;
}

// This program again, in a role, reaching display; its reports come on
// *fd, and what is written to *go reaches it.
pid_t start_role(const char *role, const std::string &display, int *fd, int *go = nullptr)
{
	int p[2], g[2];
	if (pipe(p) != 0) {
		return -1;
	}
	if (pipe(g) != 0) {
		close(p[0]);
		close(p[1]);
		return -1;
	}
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		env.push_back(*e);
	}
	env.push_back(std::string("QUILM_BENCH_ROLE=") + role);
	env.push_back("QUILM_BENCH_FD=" + std::to_string(p[1]));
	env.push_back("QUILM_BENCH_GO=" + std::to_string(g[0]));
	env.push_back("QUILM_DISPLAY=" + display);
	env.push_back("QUILM_SHARE=" QUILM_SHARE_BUILD_DIR);
	std::vector<char *> envp;
	for (std::string &e : env) {
		envp.push_back(e.data());
	}
	envp.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		close(p[0]);
		close(g[1]);
		char *argv[] = {(char *)"/proc/self/exe", nullptr};
		execve("/proc/self/exe", argv, envp.data());
		_exit(127);
	}
	close(p[1]);
	close(g[0]);
	*fd = p[0];
	if (go != nullptr) {
		*go = g[1];
	} else {
		close(g[1]);
	}
	return pid;
}

void end_role(pid_t pid, int fd)
{
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	if (fd >= 0) {
		close(fd);
	}
}

// The server of this process listening on a Unix socket and a TCP port of
// a private folder; programs reach it there.
struct Listening {
	char dir[32] = "/tmp/quilm-bench-XXXXXX";
	std::string path;
	StdoutCapture quiet;
	std::unique_ptr<ServerHarness> server;

	Listening()
	{
		if (mkdtemp(dir) == nullptr) {
			return;
		}
		path = std::string(dir) + "/socket";
		s_server_listen_request(("unix:" + path).c_str());
		s_server_listen_request("tcp:0");
		server = std::make_unique<ServerHarness>("headless", false, false);
	}
	~Listening()
	{
		server.reset();
		s_server_listen_clear();
		rmdir(dir);
	}
	bool ok() const
	{
		return server && server->started();
	}
	std::string unix_display() const
	{
		return "unix:" + path;
	}
	std::string tcp_display() const
	{
		return "tcp:127.0.0.1:" + std::to_string(s_server_listen_tcp_port());
	}
};

// Pointer input through the headless driver until the handler has run,
// with the client as a process or as a thread of this one.
void pointer_latency(benchmark::State &state, bool process)
{
	Listening l;
	if (!l.ok()) {
		state.SkipWithError("server did not start");
		return;
	}
	int fd = -1;
	pid_t pid = -1;
	std::thread thread;
	if (process) {
		pid = start_role("latency", l.unix_display(), &fd);
	} else {
		int p[2];
		if (pipe(p) != 0) {
			state.SkipWithError("pipe");
			return;
		}
		fd = p[0];
		report_fd = p[1];
		thread = std::thread([] { latency_client(); });
	}
	// The window is up once a move over it reaches the handler.
	int x = 0;
	int64_t v;
	bool up = false;
	for (int i = 0; i < 200 && !up; i++) {
		s_video_headless_mouse(90 + (x ^= 1), 80, 0);
		struct pollfd p = {fd, POLLIN, 0};
		up = poll(&p, 1, 50) == 1 && read_report(fd, &v);
	}
	if (!up) {
		state.SkipWithError("the client's window did not come up");
	} else {
		bench_latency_loop(state, "no event within 10 s", [&](int64_t *t0, int64_t *t1) {
			*t0 = bench_now_ns();
			return s_video_headless_mouse(90 + (x ^= 1), 80, 0) == 0 &&
			       read_report(fd, t1);
		});
	}
	if (process) {
		end_role(pid, fd);
	} else {
		// A built-in window goes before its server.
		s_client_quit(latency_window.exchange(nullptr));
		thread.join();
		close(fd);
		close(report_fd);
	}
}

void BM_PointerToHandler_BuiltIn(benchmark::State &state)
{
	pointer_latency(state, false);
}
BENCHMARK(BM_PointerToHandler_BuiltIn)->UseManualTime()->Iterations(kSamples);

void BM_PointerToHandler_Process(benchmark::State &state)
{
	pointer_latency(state, true);
}
BENCHMARK(BM_PointerToHandler_Process)->UseManualTime()->Iterations(kSamples);

// Whether the whole screen shows frame's colour: its first and last pixels
// (one box is drawn in one step of the server thread), the cursor aside.
bool frame_shown(ServerHarness &server, int frame)
{
	std::vector<uint16_t> fb = server.capture();
	return !fb.empty() && fb.front() == frame_color(frame) && fb.back() == frame_color(frame);
}

// A full-screen frame from a TCP client: from asking the client for it until
// it is on the screen (its fill, the REQ_PIXELS of the whole screen over the
// loopback, the server's drawing through the matrix).
void BM_FullScreenFrame_Tcp(benchmark::State &state)
{
	Listening l;
	if (!l.ok()) {
		state.SkipWithError("server did not start");
		return;
	}
	int fd, go;
	pid_t pid = start_role("frames", l.tcp_display(), &fd, &go);
	int frame = 0;
	auto next = [&](int64_t *ns) {
		frame++;
		int64_t t0 = bench_now_ns();
		if (write(go, &frame, sizeof(frame)) != (ssize_t)sizeof(frame)) {
			return false;
		}
		auto end = Clock::now() + std::chrono::seconds(10);
		while (!frame_shown(*l.server, frame)) {
			if (Clock::now() > end) {
				return false;
			}
		}
		*ns = bench_now_ns() - t0;
		return true;
	};
	// The window is up once a first frame has come through.
	int64_t ns;
	bool up = false;
	for (int i = 0; i < 10 && !up; i++) {
		up = next(&ns);
	}
	if (!up) {
		state.SkipWithError("no first frame");
	}
	for (auto _ : state) {
		if (!up) {
			break;
		}
		if (!next(&ns)) {
			state.SkipWithError("no frame within 10 s");
			break;
		}
		state.SetIterationTime((double)ns * 1e-9);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * 320 * 240 * 2);
	close(go);
	end_role(pid, fd);
}
BENCHMARK(BM_FullScreenFrame_Tcp)->UseManualTime()->Iterations(kFrames);

// Reference: the same bytes copied in memory.
void BM_Ref_FullScreenMemcpy(benchmark::State &state)
{
	std::vector<uint8_t> from(320 * 240 * 2, 0x5a), to(320 * 240 * 2);
	for (auto _ : state) {
		memcpy(to.data(), from.data(), from.size());
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)from.size());
}
BENCHMARK(BM_Ref_FullScreenMemcpy);

// Whether the example's 80 x 50 box is on the screen.
bool box_shown(ServerHarness &server, uint16_t box)
{
	std::vector<uint16_t> fb = server.capture();
	return std::count(fb.begin(), fb.end(), box) >= 80 * 50;
}

// The example from its start as a program until its box is on the screen.
void BM_HelloConnectToFirstFrame(benchmark::State &state)
{
	Listening l;
	if (!l.ok()) {
		state.SkipWithError("server did not start");
		return;
	}
	// The box's first pixel, as the example places it in its frame.
	const uint16_t box = 0x3333; // s_color_pack of 0x33, 0x66, 0x99 in 5-6-5
	for (auto _ : state) {
		int64_t t0 = bench_now_ns();
		int fd;
		pid_t pid = start_role("hello", l.unix_display(), &fd);
		bool drawn = false;
		auto end = Clock::now() + std::chrono::seconds(10);
		while (!drawn && Clock::now() < end) {
			drawn = box_shown(*l.server, box);
			if (!drawn) {
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
		}
		int64_t t1 = bench_now_ns();
		end_role(pid, fd);
		if (!drawn) {
			state.SkipWithError("the example's box did not appear within 10 s");
			break;
		}
		state.SetIterationTime((double)(t1 - t0) * 1e-9);
		// Its window gone before the next start.
		end = Clock::now() + std::chrono::seconds(10);
		while (box_shown(*l.server, box) && Clock::now() < end) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
}
BENCHMARK(BM_HelloConnectToFirstFrame)
    ->UseManualTime()
    ->Iterations(kStarts)
    ->Unit(benchmark::kMillisecond);

} // namespace

// The copies in a role never reach the benchmarks.
int main(int argc, char **argv)
{
	int role = run_role();
	if (role >= 0) {
		return role;
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}

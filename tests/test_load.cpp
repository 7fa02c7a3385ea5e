// The load monitor: reading the statistics files (both memory formats, the
// cases that skip a sample), painting bars, curves and histories into a
// private surface, and end to end its window refreshing once a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include "apps/desktop/desktop.h"
#include "apps/load/load.h"
#include "lib/alloc.h"
#include "lib/draw.h"
#include "lib/surface.h"
#include "server/server.h"
#include "server/single.h"
#include "tests/support/apps_server.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"

namespace
{

// Fixture statistics files, handed to the monitor in place of /proc.
class Stats
{
      public:
	Stats()
	{
		stat("cpu  100 20 30 850 0 0 0\ncpu0 100 20 30 850 0 0 0\n");
		loadavg("0.50 0.25 0.10 1/100 1234\n");
		meminfo("MemTotal:        2000000 kB\nMemFree:          500000 kB\n");
		use();
	}
	~Stats()
	{
		load_set_paths(nullptr, nullptr, nullptr);
	}
	void stat(const std::string &text)
	{
		stat_ = fixtures::write_file("stat", text);
	}
	void loadavg(const std::string &text)
	{
		loadavg_ = fixtures::write_file("loadavg", text);
	}
	void meminfo(const std::string &text)
	{
		meminfo_ = fixtures::write_file("meminfo", text);
	}
	void use()
	{
		load_set_paths(stat_.c_str(), loadavg_.c_str(), meminfo_.c_str());
	}
	std::string stat_, loadavg_, meminfo_;
};

struct Record {
	s_load_t *ld = load_new();
	~Record()
	{
		s_free(ld);
	}
};

TEST(LoadSample, TheFirstTickMeasuresSinceBootTheNextTheInterval)
{
	Stats files;
	Record r;
	ASSERT_EQ(load_sample(r.ld), 0);
	EXPECT_FLOAT_EQ(r.ld->user, 10);
	EXPECT_FLOAT_EQ(r.ld->nice, 2);
	EXPECT_FLOAT_EQ(r.ld->system, 3);
	EXPECT_FLOAT_EQ(r.ld->idle, 85);
	EXPECT_FLOAT_EQ(r.ld->total, 100);
	EXPECT_EQ(r.ld->cpu_count[3], 850u);
	files.stat("intr 5\ncpu  150 20 30 900\n");
	ASSERT_EQ(load_sample(r.ld), 0);
	EXPECT_FLOAT_EQ(r.ld->user, 50);
	EXPECT_FLOAT_EQ(r.ld->idle, 50);
	// Counters that wrapped still step forward.
	r.ld->cpu_count[0] = UINT64_MAX - 9;
	files.stat("cpu  40 20 30 950\n");
	ASSERT_EQ(load_sample(r.ld), 0);
	EXPECT_FLOAT_EQ(r.ld->user, 50);
	// Counters that did not move keep the last shares.
	ASSERT_EQ(load_sample(r.ld), 0);
	EXPECT_FLOAT_EQ(r.ld->user, 50);
}

struct SkipCase {
	const char *name;
	const char *stat;    // null: the file is missing
	const char *loadavg; // null: missing
	const char *meminfo; // null: missing
};

TEST(LoadSample, AMissingFileNoCpuLineOrZeroCountersSkipTheSample)
{
	const SkipCase cases[] = {
	    {"no stat", nullptr, "0.1 0.1 0.1\n", "MemTotal: 1 kB\n"},
	    {"no cpu line", "cpu0 1 2 3 4\nintr 5\n", "0.1 0.1 0.1\n", "MemTotal: 1 kB\n"},
	    {"zero counters", "cpu  0 0 0 0 7 7\n", "0.1 0.1 0.1\n", "MemTotal: 1 kB\n"},
	    {"no loadavg", "cpu  1 2 3 4\n", nullptr, "MemTotal: 1 kB\n"},
	    {"no meminfo", "cpu  1 2 3 4\n", "0.1 0.1 0.1\n", nullptr},
	};
	for (const SkipCase &c : cases) {
		std::string dir = fixtures::temp_dir() + "/";
		std::string name = std::string("skip_") + std::to_string(&c - cases);
		std::string stat =
		    c.stat ? fixtures::write_file(name + "_stat", c.stat) : dir + "none";
		std::string avg =
		    c.loadavg ? fixtures::write_file(name + "_avg", c.loadavg) : dir + "none";
		std::string mem =
		    c.meminfo ? fixtures::write_file(name + "_mem", c.meminfo) : dir + "none";
		load_set_paths(stat.c_str(), avg.c_str(), mem.c_str());
		Record r;
		EXPECT_EQ(load_sample(r.ld), -1) << c.name;
		load_set_paths(nullptr, nullptr, nullptr);
	}
}

TEST(LoadSample, LoadAveragesAboveOneAreCapped)
{
	Stats files;
	files.loadavg("2.30 0.75 1.00 3/120 999\n");
	Record r;
	ASSERT_EQ(load_sample(r.ld), 0);
	EXPECT_DOUBLE_EQ(r.ld->load[0], 1.0);
	EXPECT_DOUBLE_EQ(r.ld->load[1], 0.75);
	EXPECT_DOUBLE_EQ(r.ld->load[2], 1.0);
}

struct MemCase {
	const char *name;
	const char *text;
	uint64_t mem[6];
	uint64_t swap[3];
};

TEST(LoadSample, MemoryFromTheSummaryLinesOrTheKilobyteLines)
{
	const MemCase cases[] = {
	    {"summary lines",
	     "        total:    used:    free:  shared: buffers:  cached:\n"
	     "Mem:  64000000 48000000 16000000 1000 4000000 8000000\n"
	     "Swap: 32000000 2000000 30000000\n"
	     "MemTotal:   999 kB\nMemFree:   1 kB\nSwapTotal: 5 kB\nSwapFree: 5 kB\n",
	     {64000000, 48000000, 16000000, 1000, 4000000, 8000000},
	     {32000000, 2000000, 30000000}},
	    {"kilobyte lines",
	     "MemTotal:        8000000 kB\nMemFree:         2000000 kB\n"
	     "MemAvailable:    5000000 kB\nBuffers:          100000 kB\n"
	     "Cached:          3000000 kB\nSwapCached:            0 kB\n"
	     "Shmem:             20000 kB\nSwapTotal:       1000000 kB\n"
	     "SwapFree:         750000 kB\n",
	     {8192000000, 6144000000, 2048000000, 20480000, 102400000, 3072000000},
	     {1024000000, 256000000, 768000000}},
	    {"no swap lines",
	     "MemTotal: 1000 kB\nMemFree: 250 kB\n",
	     {1024000, 768000, 256000, 0, 0, 0},
	     {7, 7, 7}},
	};
	for (const MemCase &c : cases) {
		SCOPED_TRACE(c.name);
		Stats files;
		files.meminfo(c.text);
		Record r;
		r.ld->swap[0] = r.ld->swap[1] = r.ld->swap[2] = 7;
		ASSERT_EQ(load_sample(r.ld), 0);
		for (int i = 0; i < 6; i++) {
			EXPECT_EQ(r.ld->mem[i], c.mem[i]) << "mem " << i;
		}
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(r.ld->swap[i], c.swap[i]) << "swap " << i;
		}
	}
}

// ---- painting into a private 16-bit surface ----

struct Canvas {
	std::vector<uint16_t> px = std::vector<uint16_t>(300 * 300);
	s_surface_t s{};
	Canvas()
	{
		s_surface_init(&s, 300, 300, 16, px.data());
	}
	uint16_t at(int x, int y) const
	{
		return px[(size_t)y * 300 + x];
	}
};

uint16_t pack(int r, int g, int b)
{
	return rgb565_pack((uint8_t)r, (uint8_t)g, (uint8_t)b);
}

const uint16_t kBright = pack(0, 250, 24), kDim = pack(66, 99, 66);

// Segment j of a panel's bar at row top (the panel's y): its first row.
int segment_row(int top, int j)
{
	return top + 19 * 6 + 1 - j * 6;
}

// Lit segments of the bar of the panel starting at row top.
int lit_segments(const Canvas &c, int top)
{
	int lit = 0;
	for (int j = 0; j < 20; j++) {
		uint16_t p = c.at(30, segment_row(top, j) + 1);
		EXPECT_TRUE(p == kBright || p == kDim) << "segment " << j;
		lit += p == kBright;
		// Lit segments come from the bottom up.
		EXPECT_EQ(p == kBright, lit == j + 1) << "segment " << j;
	}
	return lit;
}

struct BarCase {
	float user;
	int lit;
};

TEST(LoadPaint, TheCpuBarLightsFromTheBottomInStepsOfFivePercent)
{
	const BarCase cases[] = {{0, 1}, {4.9f, 1}, {5, 2}, {50, 11}, {94, 19}, {100, 20}};
	for (const BarCase &b : cases) {
		Record r;
		r.ld->user = b.user;
		Canvas c;
		load_paint(r.ld, &c.s);
		EXPECT_EQ(lit_segments(c, 10), b.lit) << "user " << b.user;
		EXPECT_EQ(r.ld->hist_cpu[0], (int)(b.user / 100 * 120));
	}
}

TEST(LoadPaint, PanelsHaveTheirBackgroundBlackAreasAndGrid)
{
	Record r;
	Canvas c;
	load_paint(r.ld, &c.s);
	const uint16_t bg = pack(222, 222, 222), black = pack(0, 0, 0);
	EXPECT_EQ(c.at(5, 5), bg);
	EXPECT_EQ(c.at(295, 150), bg);
	for (int top : {10, 155}) {
		// Between the bar's segments, and the graph with its grid lines.
		EXPECT_EQ(c.at(30, segment_row(top, 0) - 1), black);
		EXPECT_EQ(c.at(61, top + 5), black);
		EXPECT_EQ(c.at(61, top + 6 * 4), kDim);		   // row y + 4L
		EXPECT_EQ(c.at(60 + 207, top + 3), kDim);	   // the first vertical line
		EXPECT_EQ(c.at(60 + 207 - 9 * 23, top + 3), kDim); // the last one
		EXPECT_EQ(c.at(60 + 207 + 1, top + 3), black);
		EXPECT_EQ(c.at(289, top + 5), black);
		EXPECT_EQ(c.at(290, top + 5), bg);
	}
	// The legend marks under the CPU graph.
	EXPECT_EQ(c.at(10 + 40 + 45, 140), kBright);
	EXPECT_EQ(c.at(10 + 40 + 100, 140), pack(255, 255, 255));
	EXPECT_EQ(c.at(10 + 40 + 155, 140), pack(255, 0, 0));
	EXPECT_EQ(c.at(10 + 40 + 215, 140), pack(0, 0, 255));
	EXPECT_EQ(c.at(10 + 40 + 50, 285), kBright);
	EXPECT_EQ(c.at(10 + 40 + 110, 285), pack(255, 255, 255));
}

TEST(LoadPaint, ACappedLoadIsDrawnAtTheTopOfTheGraph)
{
	Stats files;
	files.loadavg("2.30 0.00 0.00\n");
	Record r;
	ASSERT_EQ(load_sample(r.ld), 0);
	Canvas c;
	load_paint(r.ld, &c.s);
	load_paint(r.ld, &c.s);
	EXPECT_EQ(r.ld->hist_load1[0], 120);
	EXPECT_EQ(r.ld->hist_load1[1], 120);
	// The newest column: the 1-minute curve in white on the graph's top row.
	EXPECT_EQ(c.at(289, 10), pack(255, 255, 255));
}

struct SwapCase {
	const char *name;
	uint64_t total, used;
	int height;
};

TEST(LoadPaint, SwapBelowOneMegabyteCountsAsNone)
{
	const SwapCase cases[] = {
	    {"none", 0, 0, 0},
	    {"under a megabyte", 500000, 400000, 0},
	    {"half used", 100000000, 50000000, 60},
	};
	for (const SwapCase &s : cases) {
		Record r;
		r.ld->mem[0] = 100000000;
		r.ld->mem[1] = 60000000;
		r.ld->mem[4] = 5000000;
		r.ld->mem[5] = 5000000;
		r.ld->swap[0] = s.total;
		r.ld->swap[1] = s.used;
		Canvas c;
		load_paint(r.ld, &c.s);
		EXPECT_EQ(r.ld->hist_swap[0], s.height) << s.name;
		// 50 of 100 megabytes in use: the memory bar's lowest eleven.
		EXPECT_EQ(lit_segments(c, 155), 11) << s.name;
		EXPECT_EQ(r.ld->hist_mem[0], 60) << s.name;
		if (s.height == 0) {
			// Both curves at height 0 on the row under the graph, where
			// memory is drawn over swap.
			EXPECT_EQ(c.at(200, 155 + 120), kBright) << s.name;
		}
	}
}

TEST(LoadPaint, After230TicksTheOldestSampleLeavesTheGraph)
{
	Record r;
	Canvas c;
	r.ld->user = 100;
	load_paint(r.ld, &c.s);
	r.ld->user = 0;
	for (int i = 1; i < 230; i++) {
		load_paint(r.ld, &c.s);
	}
	// The full sample is the oldest now, drawn at the graph's left end.
	EXPECT_EQ(r.ld->hist_cpu[229], 120);
	EXPECT_EQ(c.at(60 + 230 - 229, 11), kBright);
	EXPECT_EQ(c.at(60 + 230 - 228, 11), pack(0, 0, 0));
	load_paint(r.ld, &c.s);
	EXPECT_EQ(r.ld->hist_cpu[229], 0);
	EXPECT_EQ(c.at(60 + 230 - 229, 11), pack(0, 0, 0));
}

// ---- end to end ----

class LoadWindow : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(dir_.ok());
		ASSERT_TRUE(server_.started());
	}
	void TearDown() override
	{
		EXPECT_TRUE(close_applications(server_));
	}

	ScratchDir dir_;
	LogWatch log_;
	FakeClock clock_;
	Stats files_;
	ServerHarness server_;
};

TEST_F(LoadWindow, ShowsTheCpuShareAndRefreshesEverySecond)
{
	ASSERT_TRUE(server_.run([] { desktop_self_system("load"); }));
	int id = -1;
	ASSERT_TRUE(wait_until([&] {
		std::vector<int> shown = shown_windows(server_);
		id = shown.empty() ? -1 : shown[0];
		return id >= 0;
	}));
	ASSERT_TRUE(server_.run([&] {
		const s_server_client_t &c = server->client[id];
		EXPECT_EQ(c.buf, (s_rect_t{100, 100, 300, 300})) << rect_str(c.buf);
		EXPECT_STREQ(c.title, "Quilm Load");
		EXPECT_EQ(c.resizeable, 0);
		EXPECT_FALSE(c.type & WINDOW_NOFORM);
	}));
	// Since boot: 10 % user, so segments 0 to 2 of the bar are lit.
	auto seg = [&](int j) {
		ScreenImage img = capture_screen(server_);
		return img.pixels[(size_t)(100 + segment_row(10, j) + 1) * img.w + 130];
	};
	ASSERT_TRUE(wait_until([&] { return seg(2) == kBright && seg(3) == kDim; }));
	// All of the next interval is user time; the timer draws it. Only time
	// that passes inside the window's poll counts, so an advance landing
	// between two loop passes is missed: then another all-user interval.
	bool lit = false;
	for (int k = 1; k <= 20 && !lit; k++) {
		files_.stat("cpu  " + std::to_string(100 + 100 * k) + " 20 30 850\n");
		clock_.advance(1000);
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		while (!(lit = seg(19) == kBright) && std::chrono::steady_clock::now() < end) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	EXPECT_TRUE(lit);
}

} // namespace

// The taskbar: its layout rules, clock and date texts and start-menu reading,
// and end to end the taskbar of the booted desktop on the headless screen:
// the strip, task buttons, raising, the start menu and the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>
#include "apps/desktop/desktop.h"
#include "apps/desktop/taskbar.h"
#include "apps/load/load.h"
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/config.h"
#include "lib/draw.h"
#include "lib/font.h"
#include "lib/image.h"
#include "lib/window.h"
#include "server/server.h"
#include "server/single.h"
#include "server/window.h"
#include "server/video/headless/headless.h"
#include "tests/support/apps_server.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"

namespace
{

// ---- rules without a server ----

struct WidthCase {
	int w, n, bw;
};

TEST(TaskbarList, ButtonsShareTheListUpTo125Pixels)
{
	const WidthCase cases[] = {
	    {209, 6, 34},  {209, 1, 125}, {209, 0, 0},	 {209, 2, 104},
	    {209, 209, 1}, {209, 210, 0}, {320, 2, 125}, {251, 2, 125},
	};
	for (const WidthCase &c : cases) {
		EXPECT_EQ(taskbar_button_width(c.w, c.n), c.bw) << c.n << " tasks in " << c.w;
	}
}

struct AtCase {
	int rel, n, bw, index;
};

TEST(TaskbarList, OnlyAPointerInsideAButtonPicksATask)
{
	const AtCase cases[] = {
	    {0, 6, 34, -1},   {1, 6, 34, 0},   {33, 6, 34, 0}, {34, 6, 34, 1}, {203, 6, 34, 5},
	    {204, 6, 34, -1}, {-3, 6, 34, -1}, {10, 0, 0, -1}, {5, 3, 0, -1},
	};
	for (const AtCase &c : cases) {
		EXPECT_EQ(taskbar_task_at(c.rel, c.n, c.bw), c.index)
		    << "rel " << c.rel << ", " << c.n << " tasks of " << c.bw;
	}
}

const char *const kDays[] = {"Sunday",	 "Monday", "Tuesday", "Wednesday",
			     "Thursday", "Friday", "Saturday"};

TEST(TaskbarDate, WeekdayRuleMatchesTheCalendar)
{
	EXPECT_STREQ(kDays[taskbar_weekday(2004, 1, 1)], "Thursday");
	EXPECT_STREQ(kDays[taskbar_weekday(2004, 3, 1)], "Monday");
	EXPECT_STREQ(kDays[taskbar_weekday(2004, 12, 21)], "Tuesday");
	// Every day of three centuries against the C library's calendar.
	int wrong = 0;
	for (int year = 1901; year <= 2199; year++) {
		for (int yday = 0; yday < 366; yday++) {
			struct tm tm = {};
			tm.tm_year = year - 1900;
			tm.tm_mday = 1 + yday;
			time_t t = timegm(&tm);
			struct tm day;
			gmtime_r(&t, &day);
			if (day.tm_year != year - 1900) {
				break;
			}
			int w = taskbar_weekday(year, day.tm_mon + 1, day.tm_mday);
			if (w != day.tm_wday && wrong++ < 5) {
				ADD_FAILURE() << year << "-" << day.tm_mon + 1 << "-" << day.tm_mday
					      << ": " << w << " instead of " << day.tm_wday;
			}
		}
	}
	EXPECT_EQ(wrong, 0);
}

struct tm at_time(int year, int month, int day, int hour, int min, int sec)
{
	struct tm tm = {};
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = min;
	tm.tm_sec = sec;
	return tm;
}

struct TextCase {
	struct tm tm;
	const char *clock;
	const char *date;
};

TEST(TaskbarDate, ClockBlinksItsColonAndTheDateNamesDayAndMonth)
{
	const TextCase cases[] = {
	    {at_time(2004, 1, 1, 9, 5, 7), "09:05 ", "Thursday 1 January 2004"},
	    {at_time(2004, 1, 1, 9, 5, 8), "09 05 ", "Thursday 1 January 2004"},
	    {at_time(2004, 3, 1, 23, 59, 59), "23:59 ", "Monday 1 March 2004"},
	    {at_time(2004, 12, 21, 0, 0, 0), "00 00 ", "Tuesday 21 December 2004"},
	};
	for (const TextCase &c : cases) {
		char buf[64];
		taskbar_clock_text(&c.tm, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.clock);
		taskbar_date_text(&c.tm, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.date);
	}
}

// The menu as text: entries by name, ">" for submenus, children in [].
std::string menu_str(s_list_t *menu)
{
	std::string out;
	for (int i = 0; !s_list_eol(menu, i); i++) {
		s_taskbar_menu_t *e = (s_taskbar_menu_t *)s_list_get(menu, i);
		out += (i > 0 ? "," : "") + std::string(e->name) + (e->is_program ? "" : ">");
		if (e->children->count > 0) {
			out += "[" + menu_str(e->children) + "]";
		}
	}
	return out;
}

s_config_t *parse(const std::string &text)
{
	std::string path = fixtures::write_file("taskbar.cfg", text);
	s_config_t *cfg;
	s_config_init(&cfg);
	s_config_parse(cfg, path.c_str());
	return cfg;
}

struct MenuCase {
	const char *name;
	const char *entries; // lines of the taskbar_prog category
	const char *menu;
};

TEST(TaskbarMenu, EntriesGoIntoTheFirstSubmenuOfTheirParentsName)
{
	const MenuCase cases[] = {
	    {"flat", "A = a.png|load|\nB = |simple|\n", "A,B"},
	    {"submenu first", "D = d.png||\nS = s.png|simple|D\nL = |load|\n", "D>[S],L"},
	    {"submenu later", "S = s.png|simple|D\nD = d.png||\n", "S,D>"},
	    {"unknown parent", "S = |simple|Nowhere\n", "S"},
	    {"a program is no parent", "P = |load|\nS = |simple|P\n", "P,S"},
	    {"nested", "A = ||\nB = ||A\nC = |x|B\nD = |y|A\n", "A>[B>[C],D]"},
	    {"depth first", "A = ||\nX = ||A\nX = ||\nC = |c|X\n", "A>[X>[C]],X>"},
	    {"dropped", "= a|b|\nShort = a|b\nBare = a\nOk = ||\n", "Ok>"},
	    {"extra bars", "E = i|c|p|q\nF = |f|\n", "E,F"},
	};
	for (const MenuCase &c : cases) {
		s_config_t *cfg =
		    parse(std::string("[other]\nZ = |z|\n[taskbar_prog]\n") + c.entries);
		s_list_t *menu = taskbar_menu_read(cfg);
		EXPECT_EQ(menu_str(menu), c.menu) << c.name;
		taskbar_menu_free(menu);
		s_config_uninit(cfg);
	}
}

TEST(TaskbarMenu, FieldsAreIconCommandAndParent)
{
	s_config_t *cfg = parse("[taskbar_prog]\nDemos = demos.png||\n"
				"Run it = run.png|simple now|Demos\n");
	s_list_t *menu = taskbar_menu_read(cfg);
	ASSERT_EQ(menu->count, 1);
	s_taskbar_menu_t *demos = (s_taskbar_menu_t *)s_list_get(menu, 0);
	EXPECT_STREQ(demos->icon, "demos.png");
	EXPECT_STREQ(demos->command, "");
	EXPECT_EQ(demos->is_program, 0);
	ASSERT_EQ(demos->children->count, 1);
	s_taskbar_menu_t *run = (s_taskbar_menu_t *)s_list_get(demos->children, 0);
	EXPECT_STREQ(run->name, "Run it");
	EXPECT_STREQ(run->icon, "run.png");
	EXPECT_STREQ(run->command, "simple now");
	EXPECT_STREQ(run->parent, "Demos");
	EXPECT_EQ(run->is_program, 1);
	taskbar_menu_free(menu);
	s_config_uninit(cfg);
}

// ---- end to end: the taskbar of the booted desktop ----

constexpr int kW = VIDEO_WIDTH;
constexpr int kTop = VIDEO_HEIGHT - 30; // the taskbar's first screen row
constexpr int kListX = 30, kListW = kW - 111, kListY = kTop + 3;
constexpr int kClockX = kW - 78, kClockY = kTop + 3;
constexpr int kStartX = 3 + 12, kStartY = kTop + 3 + 12;

uint16_t pack(int r, int g, int b)
{
	return rgb565_pack((uint8_t)r, (uint8_t)g, (uint8_t)b);
}

uint16_t at(const ScreenImage &img, int x, int y)
{
	return img.pixels[(size_t)y * img.w + x];
}

// Column 0 of a widget image, packed row by row.
std::vector<uint16_t> pattern(const char *name)
{
	std::string path = std::string("..//share//desktop/img/widget/") + name;
	s_image_t *img;
	s_image_init(&img);
	s_image_img(path.c_str(), img);
	std::vector<uint16_t> col;
	for (int y = 0; y < img->h; y++) {
		uint32_t p = img->rgba[(size_t)y * img->w];
		col.push_back(pack(p >> 24, (p >> 16) & 0xff, (p >> 8) & 0xff));
	}
	s_image_uninit(img);
	return col;
}

class Taskbar : public ::testing::Test
{
      protected:
	Taskbar() : dir_(true)
	{
	}

	void SetUp() override
	{
		ASSERT_TRUE(dir_.ok());
		ASSERT_TRUE(server_.started());
	}

	void TearDown() override
	{
		raws_.clear();
		EXPECT_TRUE(close_applications(server_));
	}

	void config(const std::string &text)
	{
		ASSERT_TRUE(dir_.write_share("desktop/cfg/desktop.cfg", text));
	}

	// Boots the desktop and waits until the desktop window is shown (it
	// comes after the taskbar, and closes any menu opened before) and the
	// taskbar is on the screen.
	void boot()
	{
		ASSERT_TRUE(server_.run([] { s_server_single_start(); }));
		ASSERT_TRUE(wait_until([&] {
			int desktop = window_of(WINDOW_MAIN | WINDOW_NOFORM, -1);
			bool shown = false;
			server_.run([&] { shown = desktop >= 0 && s_server_id_pos(desktop) >= 0; });
			return shown;
		}));
		ASSERT_TRUE(wait_until([&] {
			id_ = window_of(WINDOW_DESKTOP | WINDOW_CHILD, -1);
			if (id_ < 0) {
				return false;
			}
			ScreenImage img = capture_screen(server_);
			return at(img, kClockX, kClockY) == pack(96, 96, 96);
		}));
	}

	// The first slot in use whose type has all of bits and, if parent is not
	// -1, whose parent is parent; -1 when there is none.
	int window_of(int bits, int parent)
	{
		int id = -1;
		server_.run([&] {
			for (int i = 0; i < S_SERVER_CLIENTS_MAX && id < 0; i++) {
				const s_server_client_t &c = server->client[i];
				if (server->id[i] == 1 && (c.type & bits) == bits &&
				    (parent < 0 || c.pid == parent)) {
					id = i;
				}
			}
		});
		return id;
	}

	// Shown temporary windows whose parent is parent.
	std::vector<int> temps_of(int parent)
	{
		std::vector<int> ids;
		for (int id : shown_windows(server_)) {
			server_.run([&] {
				if ((server->client[id].type & WINDOW_TEMP) &&
				    server->client[id].pid == parent) {
					ids.push_back(id);
				}
			});
		}
		return ids;
	}

	s_rect_t buf_of(int id)
	{
		s_rect_t r{};
		server_.run([&] { r = server->client[id].buf; });
		return r;
	}

	// A shown main window of a raw client, titled title; its id.
	int raw_window(const std::string &title)
	{
		raws_.push_back(std::make_unique<RawClient>());
		RawClient &c = *raws_.back();
		s_protocol_new_reply_t reply;
		EXPECT_TRUE(c.create(WINDOW_MAIN, -1, {20, 20, 60, 40}, &reply));
		EXPECT_TRUE(c.send_title(title.c_str()));
		EXPECT_TRUE(c.send(REQ_SHOW));
		EXPECT_TRUE(server_.sync());
		c.drain();
		return shown_windows(server_)[0];
	}

	// A press and release of button 4 at (x, y).
	void click(int x, int y)
	{
		ASSERT_TRUE(server_.click(x, y, 4));
	}

	ScratchDir dir_;
	LogWatch log_;
	FakeClock clock_;
	ServerHarness server_;
	std::vector<std::unique_ptr<RawClient>> raws_;
	int id_ = -1;
};

// A capture with the ownership matrix beside it.
struct Shot {
	ScreenImage img;
	std::vector<uint8_t> matrix;

	bool owns(int x, int y, int id) const
	{
		return matrix[(size_t)y * img.w + x] == id;
	}
};

// A picture drawn with the library into a private 16-bit block, as the
// reference for what the screen must show.
struct Picture {
	int w, h;
	std::vector<uint16_t> px;
	s_surface_t s{};

	Picture(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_)
	{
		s_surface_init(&s, w, h, 16, px.data());
	}
	void fill(int x, int y, int fw, int fh, int r, int g, int b)
	{
		s_box_fill(&s, x, y, fw, fh, s_color_pack(&s, r, g, b));
	}
	// Renders text and blends it at (x, y), at most max_w columns of it.
	void text(const char *font_name, int size, const char *str, int x, int y,
		  int max_w = 1 << 20)
	{
		s_font_t *font;
		ASSERT_EQ(s_font_init(&font, font_name), 0);
		s_font_set_size(font, size);
		s_font_set_rgb(font, 0, 0, 0);
		s_font_set_str(font, str);
		s_font_get_glyph(font);
		s_image_t *img = font->img;
		s_box_put_part_rgba(&s, x, y, std::min(img->w, max_w), img->h, img->w, img->h,
				    img->rgba, 0, 0);
		s_font_uninit(font);
	}
};

// The visible box of str rendered at size with font_name, and its ymax.
s_rect_t text_box(const char *font_name, int size, const char *str, int *ymax = nullptr,
		  int *img_h = nullptr)
{
	s_font_t *font;
	if (s_font_init(&font, font_name) != 0) {
		return {};
	}
	s_font_set_size(font, size);
	s_font_set_str(font, str);
	s_font_get_glyph(font);
	s_image_get_bbox(font->img);
	s_rect_t box = font->img->bbox;
	if (ymax != nullptr) {
		*ymax = font->ymax;
	}
	if (img_h != nullptr) {
		*img_h = font->img->h;
	}
	s_font_uninit(font);
	return box;
}

class TaskbarScreen : public Taskbar
{
      protected:
	Shot shot()
	{
		Shot s;
		s.img = capture_screen(server_);
		server_.run([&] {
			const uint8_t *m = server->window->surface->matrix;
			s.matrix.assign(m, m + (size_t)s.img.w * s.img.h);
		});
		return s;
	}

	// Pixels of the screen area (x, y, pic.w, pic.h) owned by id that differ
	// from the picture; -1 when id owns none of them.
	int differences(const Shot &s, int id, int x, int y, const Picture &pic)
	{
		int owned = 0, diff = 0;
		for (int r = 0; r < pic.h; r++) {
			for (int c = 0; c < pic.w; c++) {
				if (!s.owns(x + c, y + r, id)) {
					continue;
				}
				owned++;
				diff += at(s.img, x + c, y + r) != pic.px[(size_t)r * pic.w + c];
			}
		}
		return owned > 0 ? diff : -1;
	}

	// Waits until the area shows the picture; the differences at the end.
	int wait_picture(int id, int x, int y, const Picture &pic)
	{
		int diff = -1;
		wait_until([&] {
			diff = differences(shot(), id, x, y, pic);
			return diff == 0;
		});
		return diff;
	}

	// Moves the fake clock to the local time tm.
	void set_time(struct tm tm)
	{
		tm.tm_isdst = -1;
		int64_t target = (int64_t)mktime(&tm) * 1000;
		clock_.advance(target - s_gettimeofday());
	}
};

const char *const kConfig = "[desktop]\nshow_desktop = 1\nbg_color = 0x336699\n"
			    "[taskbar_prog]\n"
			    "Demos = demos.png||\n"
			    "Simple = simple.png|simple|Demos\n"
			    "Timer = timer.png|timer|Demos\n"
			    "Load = load.png|load|\n"
			    "Logout = logout.png|quilmlogout|\n";

TEST_F(TaskbarScreen, StripOfWhiteEdgeGreyBottomAndPatternWithAnEmptyList)
{
	config(kConfig);
	boot();
	ASSERT_TRUE(server_.run([&] {
		const s_server_client_t &c = server->client[id_];
		EXPECT_EQ(c.buf, (s_rect_t{0, kTop, kW, 30})) << rect_str(c.buf);
		EXPECT_EQ(c.always_on_top, 1);
		EXPECT_EQ(c.resizeable, 0);
	}));
	std::vector<uint16_t> bg = pattern("taskbar.png");
	ASSERT_GE(bg.size(), 29u);
	const uint16_t white = pack(255, 255, 255), grey = pack(115, 117, 115);
	// The strip reaches the screen in several updates: wait for all of it.
	wait_passing([&] {
		Shot s = shot();
		int wrong = 0, checked = 0;
		auto expect = [&](int x, int y, uint16_t want) {
			if (s.owns(x, y, id_)) {
				checked++;
				if (at(s.img, x, y) != want && wrong++ < 5) {
					ADD_FAILURE() << "at " << x << "," << y;
				}
			}
		};
		for (int x = 0; x < kW; x++) {
			expect(x, kTop, white);
			expect(x, kTop + 29, x == 0 ? white : grey);
		}
		for (int y = kTop; y < kTop + 30; y++) {
			expect(0, y, white);
		}
		// Between the widgets, and over the whole empty task list: the pattern.
		for (int x : {1, 2, 27, 28, 29, 240, 241, 318, 319}) {
			for (int y = 1; y < 29; y++) {
				expect(x, kTop + y, bg[y]);
			}
		}
		for (int x = kListX; x < kListX + kListW; x++) {
			for (int y = 0; y < 24; y++) {
				expect(x, kListY + y, bg[3 + y]);
			}
		}
		EXPECT_EQ(wrong, 0);
		EXPECT_GT(checked, 5000);
	});
}

struct ButtonsCase {
	int tasks;
	int bw;
};

class TaskbarButtons : public TaskbarScreen, public ::testing::WithParamInterface<ButtonsCase>
{
};

TEST_P(TaskbarButtons, ShareTheListAndTheTopWindowsLooksPressed)
{
	const ButtonsCase &c = GetParam();
	config(kConfig);
	boot();
	for (int i = 0; i < c.tasks; i++) {
		raw_window("Task");
	}
	std::vector<uint16_t> bg = pattern("taskbar.png");
	std::vector<uint16_t> top = pattern("button4.png");
	std::vector<uint16_t> other = pattern("button3.png");
	const uint16_t face = pack(123, 121, 115);
	// Row 0 of the list: the buttons' grey from 2 columns in to 2 before
	// their end, the pattern elsewhere.
	std::vector<uint16_t> row;
	for (int x = 0; x < kListW; x++) {
		int o = x % c.bw;
		bool in = x < c.tasks * c.bw && o >= 2 && o <= c.bw - 3;
		row.push_back(in ? face : bg[3]);
	}
	Shot s;
	// Every button, each drawn in its own update, and the titles on them.
	wait_passing([&] {
		s = shot();
		for (int x = 0; x < kListW; x++) {
			if (s.owns(kListX + x, kListY, id_)) {
				EXPECT_EQ(at(s.img, kListX + x, kListY), row[x])
				    << "row 0, column " << x;
			}
		}
		for (int j = 0; j < c.tasks; j++) {
			int x0 = kListX + j * c.bw;
			const std::vector<uint16_t> &want = j == c.tasks - 1 ? top : other;
			for (int x = x0 + 3; x <= x0 + c.bw - 4; x++) {
				EXPECT_EQ(at(s.img, x, kListY + 1), want[0])
				    << "button " << j << ", column " << x;
			}
			EXPECT_EQ(at(s.img, x0 + 2, kListY + 10), face);
			EXPECT_EQ(at(s.img, x0 + c.bw - 3, kListY + 10), face);
		}

		// The same title sits one pixel further right and down on the pressed
		// button.
		auto title_corner = [&](int j, const std::vector<uint16_t> &f) {
			int x0 = kListX + j * c.bw;
			int minx = 1000, miny = 1000;
			for (int y = 1; y <= 22; y++) {
				for (int x = x0 + 3; x <= x0 + c.bw - 4; x++) {
					if (at(s.img, x, kListY + y) != f[y - 1]) {
						minx = std::min(minx, x - x0);
						miny = std::min(miny, y);
					}
				}
			}
			return std::make_pair(minx, miny);
		};
		if (c.tasks >= 2) {
			auto pressed = title_corner(c.tasks - 1, top);
			auto plain = title_corner(0, other);
			EXPECT_EQ(pressed.first, plain.first + 1);
			EXPECT_EQ(pressed.second, plain.second + 1);
		}
	});
}

INSTANTIATE_TEST_SUITE_P(Counts, TaskbarButtons,
			 ::testing::Values(ButtonsCase{1, 125}, ButtonsCase{2, 104},
					   ButtonsCase{6, 34}),
			 [](const auto &info) { return std::to_string(info.param.tasks); });

TEST(TaskbarTitle, IsCutTo49Characters)
{
	std::string sixty;
	for (int i = 0; i < 60; i++) {
		sixty += (char)('A' + i % 26);
	}
	char buf[64];
	taskbar_title(sixty.c_str(), buf, sizeof(buf));
	EXPECT_EQ(std::string(buf), sixty.substr(0, 49));
	taskbar_title("Short", buf, sizeof(buf));
	EXPECT_STREQ(buf, "Short");
	taskbar_title(nullptr, buf, sizeof(buf));
	EXPECT_STREQ(buf, "");
}

TEST_F(TaskbarScreen, ALongTitleIsClippedTwelvePixelsShortOfTheButton)
{
	config(kConfig);
	boot();
	raw_window(std::string(60, 'W'));
	std::vector<uint16_t> other = pattern("button3.png");
	std::vector<uint16_t> top = pattern("button4.png");
	// The only task is on top: its title starts at column 7 and may use
	// 125 - 12 columns, so the last three face columns stay clear.
	// The button and its title come in separate updates.
	wait_passing([&] {
		Shot s = shot();
		EXPECT_EQ(at(s.img, kListX + 3, kListY + 1), top[0]);
		int last = -1;
		for (int x = kListX + 3; x <= kListX + 121; x++) {
			for (int y = 1; y <= 22; y++) {
				if (at(s.img, x, kListY + y) != top[y - 1]) {
					last = std::max(last, x - kListX);
				}
			}
		}
		EXPECT_EQ(last, 7 + 113 - 1);
	});
}

TEST_F(TaskbarScreen, AReleaseOnAButtonRaisesItsWindowAndNowhereElse)
{
	config(kConfig);
	boot();
	int a = raw_window("A");
	int b = raw_window("B");
	auto pos = [&](int id) {
		std::vector<int> order = shown_windows(server_);
		return std::find(order.begin(), order.end(), id) - order.begin();
	};
	ASSERT_LT(pos(b), pos(a));
	// Two tasks of 104: a release inside the first raises a.
	click(kListX + 52, kListY + 12);
	ASSERT_TRUE(wait_until([&] { return pos(a) < pos(b); }));
	click(kListX + 104 + 52, kListY + 12);
	ASSERT_TRUE(wait_until([&] { return pos(b) < pos(a); }));

	// The list's left edge and the column right of the last button.
	click(kListX, kListY + 12);
	click(kListX + 2 * 104, kListY + 12);
	// A hover on the clock comes after those releases on the same thread;
	// once its pop-up is up, any raise they asked for has been sent.
	ASSERT_TRUE(server_.mouse(kClockX + 20, kClockY + 10, 0));
	ASSERT_TRUE(server_.mouse(kClockX + 21, kClockY + 10, 0));
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	ASSERT_TRUE(server_.sync());
	EXPECT_LT(pos(b), pos(a));
	EXPECT_EQ(shown_windows(server_)[1], id_);
}

// The start menu's entries of kConfig at the top level.
const char *const kTopEntries[] = {"Demos", "Load", "Logout"};

TEST_F(TaskbarScreen, StartMenuRisesFromTheTaskbarWithIconsLabelsAndMarks)
{
	config(kConfig);
	boot();
	click(kStartX, kStartY);
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	int menu = temps_of(id_)[0];
	// Three entries from row 210: 79 rows, from row 130 to row 208.
	EXPECT_EQ(buf_of(menu), (s_rect_t{0, 130, 150, 79})) << rect_str(buf_of(menu));

	const uint16_t stripe = pack(197, 198, 189), white = pack(255, 255, 255);
	const uint16_t black = pack(0, 0, 0);
	// The menu's frame, icons and labels come in several updates.
	wait_passing([&] {
		Shot s = shot();
		auto px = [&](int x, int y) { return at(s.img, x, 130 + y); };
		EXPECT_EQ(px(0, 0), black);
		EXPECT_EQ(px(149, 78), black);
		EXPECT_EQ(px(1, 1), stripe);
		EXPECT_EQ(px(25, 1), white);
		for (int i = 0; i < 3; i++) {
			SCOPED_TRACE(kTopEntries[i]);
			int l = 22 * (i + 1);
			// The icon, scaled to 18 x 18 on its own background, at (4, l - 14).
			int inside = 0;
			for (int y = l - 14; y < l + 4; y++) {
				for (int x = 4; x < 22; x++) {
					inside += px(x, y) != stripe;
				}
			}
			EXPECT_EQ(inside, 18 * 18);
			for (int k = 3; k <= 22; k++) {
				EXPECT_EQ(px(k, l - 15), stripe);
				EXPECT_EQ(px(k, l + 4), stripe);
				EXPECT_EQ(px(3, l - 14 + (k - 3)), stripe);
				EXPECT_EQ(px(22, l - 14 + (k - 3)), stripe);
			}
			// The label with its base line on row l.
			int ymax = 0;
			s_rect_t box = text_box("arial.ttf", 13, kTopEntries[i], &ymax);
			int top = 1000, bottom = -1, left = 1000;
			for (int y = l - 16; y <= l + 5; y++) {
				for (int x = 26; x < 120; x++) {
					if (px(x, y) != white) {
						top = std::min(top, y);
						bottom = std::max(bottom, y);
						left = std::min(left, x);
					}
				}
			}
			EXPECT_EQ(top, l - ymax + box.y);
			EXPECT_EQ(bottom, l - ymax + box.y + box.h - 1);
			EXPECT_EQ(left, 30 + box.x);
			// Only the submenu has its ">" mark, ending before column 140.
			int mark = 0, right = -1;
			for (int y = l - 16; y <= l + 2; y++) {
				for (int x = 120; x < 149; x++) {
					if (px(x, y) != white) {
						mark++;
						right = std::max(right, x);
					}
				}
			}
			EXPECT_EQ(mark > 0, i == 0);
			if (i == 0) {
				EXPECT_LT(right, 140);
				EXPECT_GT(right, 130);
			}
		}
	});
}

TEST_F(TaskbarScreen, ChoosingASubmenuOpensItBesideTheEntryAndAProgramStarts)
{
	config(kConfig);
	boot();
	Shot before = shot();
	click(kStartX, kStartY);
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	int menu = temps_of(id_)[0];
	wait_passing([&] {
		// Pressed: a grey top and left edge, white right and bottom edge.
		Shot s = shot();
		EXPECT_EQ(at(s.img, 3, kTop + 3), pack(115, 117, 115));
		EXPECT_EQ(at(s.img, 3, kTop + 20), pack(115, 117, 115));
		EXPECT_EQ(at(s.img, 28, kTop + 10), pack(255, 255, 255));
		EXPECT_EQ(at(s.img, 10, kTop + 28), pack(255, 255, 255));
	});

	// Demos: its handler ends on the label's box, and the submenu of two
	// entries ends two rows above that, overlapping the menu by 12 columns.
	int img_h = 0;
	s_rect_t box = text_box("arial.ttf", 13, "Demos", nullptr, &img_h);
	int b = 130 + 22 + box.y;
	ASSERT_TRUE(server_.mouse(60, 130 + 22 + box.y - 2, 0));
	ASSERT_TRUE(server_.mouse(60, 130 + 22 + box.y - 2, 4));
	ASSERT_TRUE(server_.mouse(60, 130 + 22 + box.y - 2, 0));
	int sub = -1;
	ASSERT_TRUE(wait_until([&] {
		std::vector<int> t = temps_of(menu);
		sub = t.empty() ? -1 : t[0];
		return sub >= 0;
	}));
	EXPECT_EQ(buf_of(sub), (s_rect_t{150 - 12, b - 2 * 22 - 14, 150, 2 * 22 + 13}))
	    << rect_str(buf_of(sub));
	EXPECT_EQ(temps_of(id_).size(), 1u);

	// Simple, the first entry of the submenu.
	s_rect_t sb = buf_of(sub);
	click(sb.x + 60, sb.y + 17);
	EXPECT_TRUE(log_.wait_for("started application simple"));
	// Its window closes the menus, and the start button is released.
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).empty() && temps_of(menu).empty(); }));
	ASSERT_TRUE(wait_until([&] {
		Shot now = shot();
		for (int y = kTop + 3; y < kTop + 29; y++) {
			for (int x = 3; x < 30; x++) {
				if (now.owns(x, y, id_) && before.owns(x, y, id_) &&
				    at(now.img, x, y) != at(before.img, x, y)) {
					return false;
				}
			}
		}
		return true;
	}));
}

TEST_F(TaskbarScreen, ASecondPressWhileTheMenuIsOpenLeavesOneMenu)
{
	config(kConfig);
	boot();
	click(kStartX, kStartY);
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	int exits = log_.count("Exiting (WINDOW_TEMP");
	// The press closes the open menu; the taskbar waits for it, then opens
	// a new one.
	click(kStartX, kStartY);
	ASSERT_TRUE(log_.wait_for("Exiting (WINDOW_TEMP", exits + 1));
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(server_.sync());
		EXPECT_EQ(temps_of(id_).size(), 1u);
	}
	wait_passing([&] {
		// The old menu's release drawing came before the new press drawing.
		Shot s = shot();
		EXPECT_EQ(at(s.img, 3, kTop + 3), pack(115, 117, 115));
		EXPECT_EQ(at(s.img, 28, kTop + 10), pack(255, 255, 255));
	});
	// Still answering: a press elsewhere closes the menu, the next opens one.
	click(200, 100);
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).empty(); }));
	click(kStartX, kStartY);
	EXPECT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	EXPECT_EQ(log_.count("did not close"), 0);
}

// The clock as the library draws it for text.
Picture clock_picture(const char *text)
{
	Picture p(75, 24);
	p.fill(0, 0, 75, 24, 96, 96, 96);
	p.fill(1, 1, 74, 23, 255, 255, 255);
	p.fill(1, 1, 73, 22, 220, 220, 220);
	p.text("veramono.ttf", 24, text, 3, 4, 75 - 6);
	return p;
}

TEST_F(TaskbarScreen, ClockBlinksItsColonEverySecond)
{
	config(kConfig);
	set_time(at_time(2004, 1, 1, 9, 5, 7));
	boot();
	EXPECT_EQ(wait_picture(id_, kClockX, kClockY, clock_picture("09:05 ")), 0);
	clock_.advance(1000);
	EXPECT_EQ(wait_picture(id_, kClockX, kClockY, clock_picture("09 05 ")), 0);
}

struct DateCase {
	const char *name;
	struct tm tm;
	const char *text;
};

class TaskbarDatePopup : public TaskbarScreen, public ::testing::WithParamInterface<DateCase>
{
};

TEST_P(TaskbarDatePopup, ShowsTheDateAboveLeftOfThePointerUntilItLeavesTheClock)
{
	const DateCase &c = GetParam();
	config(kConfig);
	set_time(c.tm);
	boot();
	// Pointer events go to the top window: a click beside the clock puts
	// the taskbar there (one on the clock could open the pop-up at the
	// click, before the pointer reaches its place).
	const int px = kClockX + 30, py = kClockY + 12;
	click(kClockX - 2, py);
	ASSERT_TRUE(server_.mouse(px, py, 0));
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	int popup = temps_of(id_)[0];
	s_rect_t box = text_box("arial.ttf", 12, c.text);
	s_rect_t want = {px - box.w - 8, py - box.h - 8, box.w + 8, box.h + 8};
	EXPECT_EQ(buf_of(popup), want) << rect_str(buf_of(popup));
	Picture pic(want.w, want.h);
	pic.fill(0, 0, want.w, want.h, 0, 0, 0);
	pic.fill(1, 1, want.w - 2, want.h - 2, 255, 255, 222);
	pic.text("arial.ttf", 12, c.text, 4, 4);
	EXPECT_EQ(wait_picture(popup, want.x, want.y, pic), 0);

	// Leaving the clock closes it; coming back opens a new one.
	ASSERT_TRUE(server_.mouse(kClockX - 2, py, 0));
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).empty(); }));
	ASSERT_TRUE(server_.mouse(px, py, 0));
	EXPECT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Days, TaskbarDatePopup,
			 ::testing::Values(DateCase{"NewYear2004", at_time(2004, 1, 1, 12, 0, 0),
						    "Thursday 1 January 2004"},
					   DateCase{"March2004", at_time(2004, 3, 1, 12, 0, 0),
						    "Monday 1 March 2004"}),
			 [](const auto &info) { return std::string(info.param.name); });

std::string shipped_config()
{
	std::ifstream in(std::string(QUILM_SHARE_BUILD_DIR) + "desktop/cfg/desktop.cfg");
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// The shipped desktop with the framed "child" demo, the load monitor (on
// fixture statistics) above it and an open start menu, against a reference picture.
class TaskbarPicture : public TaskbarScreen
{
      protected:
	TaskbarPicture()
	{
		stat_ = fixtures::write_file("stat", "cpu  300 0 100 600\n");
		avg_ = fixtures::write_file("loadavg", "0.60 0.40 0.20 1/80 321\n");
		mem_ = fixtures::write_file("meminfo", "MemTotal: 62500 kB\nMemFree: 20000 kB\n"
						       "Buffers: 2000 kB\nCached: 8000 kB\n"
						       "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
		load_set_paths(stat_.c_str(), avg_.c_str(), mem_.c_str());
	}
	~TaskbarPicture() override
	{
		load_set_paths(nullptr, nullptr, nullptr);
	}
	std::string stat_, avg_, mem_;
};

TEST_F(TaskbarPicture, DesktopWithMenuLoadMonitorAndDemoMatchesTheReference)
{
	ASSERT_TRUE(dir_.write_share("desktop/cfg/desktop.cfg", shipped_config()));
	set_time(at_time(2004, 12, 21, 9, 5, 7));
	boot();
	// The desktop window shows after the taskbar.
	const size_t shown = 2;
	ASSERT_TRUE(wait_until([&] { return shown_windows(server_).size() == shown; }));
	// The desktop has drawn all of its boot picture before windows open over
	// it: on a slow machine it may still be drawing its icons when the demos
	// appear.
	ASSERT_EQ(wait_desktop_boot_picture(server_), "");
	ASSERT_TRUE(server_.run([] { desktop_self_system("child"); }));
	ASSERT_TRUE(wait_until([&] { return shown_windows(server_).size() == shown + 1; }));
	ASSERT_TRUE(server_.run([] { desktop_self_system("load"); }));
	ASSERT_TRUE(wait_until([&] { return shown_windows(server_).size() == shown + 2; }));
	click(kStartX, kStartY);
	ASSERT_TRUE(wait_until([&] { return temps_of(id_).size() == 1; }));
	// Settled: two equal captures in a row with the menu's last label drawn.
	ScreenImage last;
	ASSERT_TRUE(wait_until([&] {
		ScreenImage now = capture_screen(server_);
		bool same = now.pixels == last.pixels;
		last = now;
		int dark = 0;
		for (int x = 30; x < 120; x++) {
			dark += at(now, x, 130 + 60) == pack(0, 0, 0);
		}
		return same && dark > 0;
	}));
	// Text comes from FreeType and may differ a little between versions.
	const std::vector<LooseArea> text = {
	    {{0, 130, 150, 79}, 0.2},
	    {{30, 213, 290, 24}, 0.2},
	    {{0, 0, 320, 130}, 0.1},
	    {{150, 130, 170, 80}, 0.1},
	};
	std::string ref = std::string(QUILM_TEST_DATA) + "/ref/taskbar_desktop.png";
	// Under load a pause in the drawing passes for the settled screen: the
	// picture may still change into the reference.
	std::string diff;
	wait_until([&] {
		diff = screen_compare(ref, last, text);
		last = capture_screen(server_);
		return diff.empty();
	});
	EXPECT_EQ(diff, "");
}

} // namespace

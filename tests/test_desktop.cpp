// The desktop shell: its settings, icon entries and colours, its launcher,
// and end to end the desktop booted by the launcher on the headless screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>
#include "apps/desktop/desktop.h"
#include "lib/alloc.h"
#include "lib/config.h"
#include "lib/handler.h"
#include "lib/image.h"
#include "lib/surface.h"
#include "lib/window.h"
#include "server/server.h"
#include "server/single.h"
#include "server/video/headless/headless.h"
#include "tests/support/apps_server.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/screen_image.h"
#include "tests/support/server_harness.h"

namespace
{

constexpr int kScreenW = VIDEO_WIDTH;
constexpr int kDesktopH = VIDEO_HEIGHT - 30;

// ---- settings, without a server ----

struct ColorCase {
	const char *value;
	int rgb;
};

TEST(DesktopColor, ReadsSixHexDigitsAfterTheFirstX)
{
	const ColorCase cases[] = {
	    {"336699", 0x336699},   {"0x336699", 0x336699}, {"#x336699", 0x336699},
	    {"0xFFFFFF", 0xffffff}, {"ffffff", 0xffffff},   {"x12x345678", 0x120345},
	    {"0x3366", 0x336600},   {"3", 0x300000},	    {"", 0x000000},
	    {"x", 0x000000},	    {"zz6699", 0x006699},   {"0x33669912", 0x336699},
	};
	for (const ColorCase &c : cases) {
		EXPECT_EQ(desktop_color(c.value), c.rgb) << "value \"" << c.value << "\"";
	}
}

struct IconCase {
	const char *label;
	const char *value;
	bool kept;
	int x, y;
	const char *icon, *command;
};

TEST(DesktopIcon, EntriesNeedFourFieldsAndALabelIconAndCommand)
{
	const IconCase cases[] = {
	    {"Load", "load.png|load|14|10", true, 14, 10, "load.png", "load"},
	    {"Run", "a.png|load now|-3|x", true, -3, 0, "a.png", "load now"},
	    {"Extra", "a.png|load|1|2|more", true, 1, 2, "a.png", "load"},
	    {"Gaps", "a.png|load||", true, 0, 0, "a.png", "load"},
	    {"", "a.png|load|1|2", false, 0, 0, nullptr, nullptr},
	    {"NoIcon", "|load|1|2", false, 0, 0, nullptr, nullptr},
	    {"NoCommand", "a.png||1|2", false, 0, 0, nullptr, nullptr},
	    {"Short", "a.png|load|1", false, 0, 0, nullptr, nullptr},
	    {"Bare", "a.png", false, 0, 0, nullptr, nullptr},
	    {"Empty", "", false, 0, 0, nullptr, nullptr},
	};
	for (const IconCase &c : cases) {
		SCOPED_TRACE(std::string(c.label) + " = " + c.value);
		s_desktop_icon_t *icon = desktop_icon_parse(c.label, c.value);
		ASSERT_EQ(icon != nullptr, c.kept);
		if (icon == nullptr) {
			continue;
		}
		EXPECT_STREQ(icon->label, c.label);
		EXPECT_STREQ(icon->icon, c.icon);
		EXPECT_STREQ(icon->command, c.command);
		EXPECT_EQ(icon->x, c.x);
		EXPECT_EQ(icon->y, c.y);
		desktop_icon_free(icon);
	}
}

s_desktop_settings_t *read_settings(const std::string &text)
{
	std::string path = fixtures::write_file("desktop.cfg", text);
	s_config_t *cfg;
	s_config_init(&cfg);
	s_config_parse(cfg, path.c_str());
	s_desktop_settings_t *st = desktop_settings_read(cfg);
	s_config_uninit(cfg);
	return st;
}

TEST(DesktopSettings, ReadsTheDesktopAndIconCategoriesOnly)
{
	s_desktop_settings_t *st = read_settings("[taskbar_prog]\n"
						 "show_icons = 1\n"
						 "Menu = m.png|load|\n"
						 "[desktop]\n"
						 "show_icons = 1\n"
						 "show_desktop = 2\n"
						 "scale_img = yes\n"
						 "bg_image = one.png\n"
						 "bg_image = two.png\n"
						 "bg_color = #x336699\n"
						 "text_color = 0xFFFFFF\n"
						 "unknown = 5\n"
						 "[desktop_prog]\n"
						 "B = b.png|simple|70|10\n"
						 "Dropped = b.png||70|10\n"
						 "[other]\n"
						 "C = c.png|child|1|1\n"
						 "[desktop_prog]\n"
						 "A = a.png|load|14|10\n");
	EXPECT_EQ(st->show_icons, 1);
	EXPECT_EQ(st->show_desktop, 2);
	EXPECT_EQ(st->scale_img, 0);
	EXPECT_STREQ(st->bg_image, "two.png");
	EXPECT_EQ(st->bg_color, 0x336699);
	EXPECT_EQ(st->text_color, 0xffffff);
	ASSERT_EQ(st->icons->count, 2);
	EXPECT_STREQ(((s_desktop_icon_t *)s_list_get(st->icons, 0))->label, "B");
	EXPECT_STREQ(((s_desktop_icon_t *)s_list_get(st->icons, 1))->label, "A");
	desktop_settings_free(st);
}

TEST(DesktopSettings, AnEmptyConfigurationMeansBlackHiddenAndIconless)
{
	s_desktop_settings_t *st = read_settings("");
	EXPECT_EQ(st->show_icons, 0);
	EXPECT_EQ(st->show_desktop, 0);
	EXPECT_EQ(st->scale_img, 0);
	EXPECT_EQ(st->bg_image, nullptr);
	EXPECT_EQ(st->bg_color, 0);
	EXPECT_EQ(st->text_color, 0);
	EXPECT_EQ(st->icons->count, 0);
	desktop_settings_free(st);
}

// ---- the shipped share folder ----

std::string shipped(const std::string &relative)
{
	return std::string(QUILM_SHARE_BUILD_DIR) + "desktop/" + relative;
}

// Width and height of a shipped image, through the system's own loaders.
std::pair<int, int> image_size(const std::string &path)
{
	s_image_t *img;
	s_image_init(&img);
	s_image_img(path.c_str(), img);
	std::pair<int, int> size{img->w, img->h};
	s_image_uninit(img);
	return size;
}

TEST(ShippedShare, TheConfigurationNamesImagesAndApplicationsThatExist)
{
	s_config_t *cfg;
	s_config_init(&cfg);
	ASSERT_EQ(s_config_parse(cfg, shipped("cfg/desktop.cfg").c_str()), 0);
	s_desktop_settings_t *st = desktop_settings_read(cfg);
	EXPECT_EQ(st->show_icons, 1);
	EXPECT_EQ(st->show_desktop, 1);
	ASSERT_NE(st->bg_image, nullptr);
	EXPECT_EQ(image_size(shipped("img/wpaper/") + st->bg_image),
		  std::make_pair(kScreenW, kDesktopH));
	// Every application but the desktop itself has an icon, each in its cell.
	std::vector<std::string> commands;
	for (int i = 0; !s_list_eol(st->icons, i); i++) {
		s_desktop_icon_t *icon = (s_desktop_icon_t *)s_list_get(st->icons, i);
		SCOPED_TRACE(icon->label);
		auto [w, h] = image_size(shipped("img/icons/") + icon->icon);
		EXPECT_LE(w, 32);
		EXPECT_LE(h, 32);
		EXPECT_GE(icon->x, 0);
		EXPECT_LE(icon->x + w, kScreenW);
		EXPECT_LE(icon->y + 35 + 14, kDesktopH);
		EXPECT_NE(s_server_single_find(icon->command), nullptr);
		commands.push_back(icon->command);
	}
	for (int i = 1; s_server_single_list[i] != nullptr; i++) {
		EXPECT_NE(
		    std::find(commands.begin(), commands.end(), s_server_single_list[i]->argv[0]),
		    commands.end())
		    << s_server_single_list[i]->argv[0];
	}
	desktop_settings_free(st);

	// The start menu's entries: icon|command|submenu.
	int entries = 0;
	for (int c = 0; !s_list_eol(cfg->category, c); c++) {
		s_config_cat_t *cat = (s_config_cat_t *)s_list_get(cfg->category, c);
		if (strcmp(cat->name, "taskbar_prog") != 0) {
			continue;
		}
		for (int v = 0; !s_list_eol(cat->variable, v); v++) {
			s_config_var_t *var = (s_config_var_t *)s_list_get(cat->variable, v);
			SCOPED_TRACE(var->name);
			std::string value = var->value;
			size_t bar1 = value.find('|'), bar2 = value.find('|', bar1 + 1);
			ASSERT_NE(bar2, std::string::npos);
			std::string command = value.substr(bar1 + 1, bar2 - bar1 - 1);
			std::string icon = value.substr(0, bar1);
			if (!icon.empty()) {
				EXPECT_GT(image_size(shipped("img/icons/") + icon).first, 0);
			}
			EXPECT_TRUE(command.empty() ||
				    s_server_single_find(command.c_str()) != nullptr);
			entries++;
		}
	}
	EXPECT_GT(entries, 0);
	s_config_uninit(cfg);
}

TEST(ShippedShare, TaskbarImagesHaveTheSizesTheTaskbarUses)
{
	EXPECT_EQ(image_size(shipped("img/widget/taskbar.png")), std::make_pair(1, 30));
	EXPECT_EQ(image_size(shipped("img/widget/button3.png")), std::make_pair(1, 22));
	EXPECT_EQ(image_size(shipped("img/widget/button4.png")), std::make_pair(1, 22));
	auto [w, h] = image_size(shipped("img/icons/quilm.png"));
	EXPECT_LE(w, 24);
	EXPECT_LE(h, 24);
}

struct UnknownCase {
	const char *command;
	const char *name;
};

TEST(DesktopLauncher, ACommandNamingNoApplicationIsLoggedAndStartsNothing)
{
	const UnknownCase cases[] = {
	    {"nosuch", "nosuch"},
	    {"nosuch with more words", "nosuch"},
	    {"Load", "Load"},
	    {" load", ""},
	};
	for (const UnknownCase &c : cases) {
		LogWatch log;
		EXPECT_EQ(desktop_self_system(c.command), 0);
		std::string name = c.name;
		EXPECT_EQ(log.count("Error executing " + name + ". Could not find " + name +
				    " in single application list."),
			  1)
		    << "command \"" << c.command << "\"";
		EXPECT_EQ(log.count("started application"), 0);
		EXPECT_EQ(s_server_single_running(), 0);
	}
}

// ---- end to end: the launcher boots the desktop on the headless screen ----

// Centre of the shipped "Simple" and "Load" icons.
constexpr int kSimpleX = 72 + 16, kSimpleY = 10 + 16;
constexpr int kLoadX = 14 + 16, kLoadY = 10 + 16;

std::string ref_path(const char *name)
{
	return std::string(QUILM_TEST_DATA) + "/ref/" + name;
}

// The slot of the desktop window: the one main window without a frame.
int desktop_id(ServerHarness &h)
{
	int id = -1;
	h.run([&] {
		for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
			int type = server->client[i].type;
			if (server->id[i] == 1 && (type & WINDOW_MAIN) && (type & WINDOW_NOFORM)) {
				id = i;
				return;
			}
		}
	});
	return id;
}

// The screen with the pixels the window id does not own (the cursor, other
// windows, the background) blanked to 0, so they never take part.
ScreenImage owned_by(ServerHarness &h, int id)
{
	ScreenImage img = capture_screen(h);
	h.run([&] {
		const uint8_t *m = server->window->surface->matrix;
		for (size_t i = 0; i < img.pixels.size(); i++) {
			if (m[i] != id) {
				img.pixels[i] = 0;
			}
		}
	});
	return img;
}

uint16_t at(const ScreenImage &img, int x, int y)
{
	return img.pixels[(size_t)y * img.w + x];
}

uint16_t rgb(int c)
{
	return rgb565_pack((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
}

class Desktop : public ::testing::Test
{
      protected:
	explicit Desktop(bool own_share = false) : dir_(own_share)
	{
	}

	void SetUp() override
	{
		ASSERT_TRUE(dir_.ok());
		ASSERT_TRUE(server_.started());
	}

	void TearDown() override
	{
		EXPECT_TRUE(close_applications(server_));
	}

	// Starts the boot applications as main does, on the server thread.
	void boot()
	{
		ASSERT_TRUE(server_.run([] { s_server_single_start(); }));
	}

	// Boots and waits for the desktop window to be shown.
	void boot_shown()
	{
		boot();
		ASSERT_TRUE(wait_until([&] {
			id_ = desktop_id(server_);
			std::vector<int> shown = shown_windows(server_);
			return id_ >= 0 &&
			       std::find(shown.begin(), shown.end(), id_) != shown.end();
		}));
	}

	// A click with button 4, after the clock has moved by gap_ms.
	void click(int x, int y, int gap_ms)
	{
		clock_.advance(gap_ms);
		ASSERT_TRUE(server_.click(x, y, 4));
	}

	ScratchDir dir_;
	LogWatch log_;
	FakeClock clock_;
	ServerHarness server_;
	int id_ = -1;
};

TEST_F(Desktop, BootsToTheShippedDesktop)
{
	// The taskbar's clock shows the (fake) time of day in this zone.
	setenv("TZ", "UTC0", 1);
	tzset();
	boot_shown();
	EXPECT_EQ(log_.count("started application"), 1);
	std::string text = log_.text();
	size_t starting = text.find("starting applications");
	size_t started = text.find("started application desktop");
	ASSERT_NE(starting, std::string::npos);
	ASSERT_NE(started, std::string::npos);
	EXPECT_LT(starting, started);

	// Placed over the screen above the taskbar, below every other window.
	ASSERT_TRUE(server_.run([&] {
		const s_server_client_t &c = server->client[id_];
		EXPECT_EQ(c.buf, (s_rect_t{0, 0, kScreenW, kDesktopH})) << rect_str(c.buf);
		EXPECT_EQ(c.always_on_top, -1);
		EXPECT_EQ(c.resizeable, 0);
	}));

	// The boot screen, once the desktop has drawn it; a change to the
	// shipped images or the taskbar's look needs a new reference
	// (QUILM_UPDATE_REFS=1). The labels, the wallpaper's lettering and the
	// clock come from FreeType, so they may differ a little.
	const std::string ref = ref_path("desktop_boot.png");
	const std::vector<LooseArea> text_areas = {
	    {{0, 44, 190, 17}, 0.15},
	    {{0, 110, 190, 17}, 0.15},
	    {{0, 176, 190, 17}, 0.15},
	    {{190, 134, 130, 44}, 0.15},
	    {{kScreenW - 78, kDesktopH + 3, 75, 24}, 0.15},
	};
	ScreenImage wanted;
	if (screen_png_read(ref, &wanted)) {
		wait_until([&] { return capture_screen(server_).pixels == wanted.pixels; });
	} else {
		// Making the reference: wait for two equal captures in a row.
		ScreenImage last;
		wait_until([&] {
			ScreenImage now = capture_screen(server_);
			bool same = now.pixels == last.pixels;
			last = now;
			return same && at(now, 200, 5) != 0;
		});
	}
	std::string diff = screen_compare(ref, capture_screen(server_), text_areas);
	EXPECT_EQ(diff, "");
}

struct ClickCase {
	const char *name;
	std::vector<int> gaps; // before each click on the icon, in ms
	bool launches;
};

class DesktopClicks : public Desktop, public ::testing::WithParamInterface<ClickCase>
{
};

TEST_P(DesktopClicks, OnlyADoubleClickLaunches)
{
	const ClickCase &c = GetParam();
	boot_shown();
	for (int gap : c.gaps) {
		click(kSimpleX, kSimpleY, gap);
	}
	if (c.launches) {
		EXPECT_TRUE(log_.wait_for("started application simple"));
		// Its window is up before anything is closed.
		EXPECT_TRUE(wait_until([&] { return shown_app_windows(server_) == 1; }));
		return;
	}
	// A double click on another icon afterwards is handled after the clicks
	// above, so once it has launched they are known to have done nothing.
	click(kLoadX, kLoadY, 1000);
	click(kLoadX, kLoadY, 100);
	EXPECT_TRUE(log_.wait_for("started application load"));
	// Launches are counted on the desktop's thread, in click order.
	EXPECT_EQ(s_server_single_running(), 2);
	EXPECT_EQ(log_.count("started application simple"), 0);
	EXPECT_TRUE(wait_until([&] { return shown_app_windows(server_) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Patterns, DesktopClicks,
			 ::testing::Values(ClickCase{"SingleClick", {0}, false},
					   ClickCase{"QuickSecondClick", {0, 100}, true},
					   ClickCase{"SlowSecondClick", {0, 700}, false},
					   ClickCase{"ThirdQuickClick", {0, 700, 100}, true}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Desktop, OnlyTheFirstWordOfACommandNamesTheApplication)
{
	EXPECT_EQ(desktop_self_system("load now please"), 0);
	EXPECT_TRUE(log_.wait_for("started application load"));
	EXPECT_EQ(log_.count("Error executing"), 0);
	EXPECT_TRUE(wait_until([&] { return shown_app_windows(server_) == 1; }));
}

// Desktops of the test's own configuration.
class OwnDesktop : public Desktop
{
      protected:
	OwnDesktop() : Desktop(true)
	{
	}

	void config(const std::string &text)
	{
		ASSERT_TRUE(dir_.write_share("desktop/cfg/desktop.cfg", text));
	}

	// A w x h PNG: rows of 0xRRGGBBAA words (AA an opacity).
	void png(const std::string &relative, int w, int h, const std::vector<uint32_t> &pixels)
	{
		fixtures::PngFile f;
		f.w = w;
		f.h = h;
		f.color_type = 6;
		for (int y = 0; y < h; y++) {
			std::vector<uint8_t> row;
			for (int x = 0; x < w; x++) {
				uint32_t p = pixels[(size_t)y * w + x];
				row.insert(row.end(), {(uint8_t)(p >> 24), (uint8_t)(p >> 16),
						       (uint8_t)(p >> 8), (uint8_t)p});
			}
			f.rows.push_back(row);
		}
		std::vector<uint8_t> bytes = fixtures::png_build(f);
		ASSERT_TRUE(dir_.write_share(relative, std::string(bytes.begin(), bytes.end())));
	}
};

TEST_F(OwnDesktop, WithoutAConfigurationTheDesktopIsBlackAndNeverShown)
{
	s_config_t *cfg;
	s_config_init(&cfg);
	EXPECT_EQ(s_config_parse(cfg, DESKTOP_CONFIG), -1);
	EXPECT_EQ(log_.count("Unable to open file : ..//share//desktop/cfg/desktop.cfg"), 1);
	s_window_t *w;
	ASSERT_EQ(s_client_init(&w), 0);
	ASSERT_EQ(s_window_new(w, WINDOW_MAIN | WINDOW_NOFORM, nullptr), 0);
	desktop_window_setup(w, cfg);
	ASSERT_TRUE(server_.sync());

	s_desktop_settings_t *st = (s_desktop_settings_t *)w->client->data;
	ASSERT_NE(st, nullptr);
	EXPECT_EQ(st->show_desktop, 0);
	EXPECT_EQ(st->icons->count, 0);
	s_handlers_t *handlers = w->handlers;
	EXPECT_EQ(handlers->list->count, 0);
	// A black buffer of the drawable area only.
	s_surface_t *s = w->surface;
	ASSERT_EQ(s->width, kScreenW);
	ASSERT_EQ(s->height, kDesktopH);
	std::vector<uint8_t> black((size_t)kScreenW * kDesktopH * s->bytesperpixel, 0);
	EXPECT_TRUE(std::equal(black.begin(), black.end(), s->backbuf));
	int id = w->client->id;
	ASSERT_TRUE(server_.run([&] {
		const s_server_client_t &c = server->client[id];
		EXPECT_EQ(c.buf, (s_rect_t{0, 0, kScreenW, kDesktopH})) << rect_str(c.buf);
		EXPECT_EQ(c.always_on_top, -1);
		EXPECT_EQ(c.resizeable, 0);
	}));
	EXPECT_TRUE(shown_windows(server_).empty());
	EXPECT_EQ(s->mode & DRAW_TO_SCREEN, 0);

	// The loop ends at once and the window's end releases the settings.
	s_client_quit(w);
	EXPECT_EQ(s_client_main(w), 0);
	s_config_uninit(cfg);
}

TEST_F(OwnDesktop, WithoutAConfigurationTheTaskbarStillComesUp)
{
	boot();
	EXPECT_TRUE(log_.wait_for("Unable to open file : ..//share//desktop/cfg/desktop.cfg"));
	auto taskbar_shown = [&] {
		bool shown = false;
		server_.run([&] {
			for (int pos = 0; pos < S_SERVER_CLIENTS_MAX && server->pri[pos] >= 0;
			     pos++) {
				int type = server->client[server->pri[pos]].type;
				shown = shown || ((type & WINDOW_DESKTOP) && (type & WINDOW_CHILD));
			}
		});
		return shown;
	};
	EXPECT_TRUE(wait_until(taskbar_shown));
	// Closed only once the desktop's own set-up has reached the server.
	EXPECT_TRUE(wait_until([&] {
		int id = desktop_id(server_);
		int resizeable = 1;
		server_.run([&] { resizeable = id >= 0 ? server->client[id].resizeable : 1; });
		return resizeable == 0;
	}));
}

struct WallpaperCase {
	const char *name;
	int scale;
};

class OwnWallpaper : public OwnDesktop, public ::testing::WithParamInterface<WallpaperCase>
{
};

TEST_P(OwnWallpaper, IsBlendedOverTheBackgroundAndPlacedOrScaled)
{
	// 16 x 8: the left half opaque red, the right half fully transparent.
	std::vector<uint32_t> pixels;
	for (int i = 0; i < 16 * 8; i++) {
		pixels.push_back(i % 16 < 8 ? 0xff0000ff : 0x00ff0000);
	}
	png("desktop/img/wpaper/half.png", 16, 8, pixels);
	config("[desktop]\nshow_desktop = 1\nbg_image = half.png\nbg_color = 0x336699\n"
	       "scale_img = " +
	       std::to_string(GetParam().scale) + "\n");
	boot_shown();
	const uint16_t red = rgb(0xff0000), bg = rgb(0x336699);
	bool scaled = GetParam().scale != 0;
	int red_w = scaled ? kScreenW / 2 : 8;
	int red_h = scaled ? kDesktopH : 8;
	// Nearest-pixel scaling may move the edge by a pixel.
	int slack = scaled ? 1 : 0;
	// Pixels of the desktop that are neither the wallpaper nor the
	// background; black ones are those it has not drawn yet.
	int wrong = 0, undrawn = 0;
	ScreenImage img;
	auto check = [&] {
		img = owned_by(server_, id_);
		std::vector<uint8_t> mine(img.pixels.size());
		server_.run([&] {
			const uint8_t *m = server->window->surface->matrix;
			for (size_t i = 0; i < mine.size(); i++) {
				mine[i] = m[i] == id_;
			}
		});
		wrong = undrawn = 0;
		for (int y = 0; y < kDesktopH; y++) {
			for (int x = 0; x < kScreenW; x++) {
				uint16_t p = at(img, x, y);
				if (std::abs(x - red_w) <= slack || !mine[(size_t)y * img.w + x]) {
					continue;
				}
				uint16_t want = (x < red_w && y < red_h) ? red : bg;
				undrawn += p == 0;
				wrong += p != 0 && p != want;
			}
		}
		return wrong == 0 && undrawn == 0;
	};
	// The picture reaches the screen in several updates: wait for the last.
	EXPECT_TRUE(wait_until(check)) << wrong << " wrong and " << undrawn << " undrawn pixels";
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(at(img, red_w - 1 - slack, red_h - 1), red);
	EXPECT_EQ(at(img, red_w + slack, red_h - 1), bg);
	EXPECT_EQ(at(img, 20, kDesktopH - 1), scaled ? red : bg);
}

INSTANTIATE_TEST_SUITE_P(Scale, OwnWallpaper,
			 ::testing::Values(WallpaperCase{"Placed", 0}, WallpaperCase{"Scaled", 1}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(OwnDesktop, IconSitsInItsCellWithTheLabelBelowAndClicksOnItsVisibleBox)
{
	// A 16 x 16 icon whose outer two rows and columns are transparent: its
	// visible box is (2, 2, 12, 12).
	std::vector<uint32_t> pixels;
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			bool inside = x >= 2 && x < 14 && y >= 2 && y < 14;
			pixels.push_back(inside ? 0x00ff00ff : 0x00000000);
		}
	}
	png("desktop/img/icons/square.png", 16, 16, pixels);
	config("[desktop]\nshow_icons = 1\nshow_desktop = 1\nbg_color = 0x336699\n"
	       "text_color = 0xFFFFFF\n"
	       "[desktop_prog]\nSquare = square.png|simple|40|100\n");
	boot_shown();
	const uint16_t green = rgb(0x00ff00), bg = rgb(0x336699);
	auto light = [](uint16_t p) {
		uint8_t r, g, b;
		rgb565_unpack(p, &r, &g, &b);
		return r > 160 && g > 160 && b > 160;
	};
	// The icon and its label reach the screen in separate updates.
	wait_passing([&] {
		ScreenImage img = owned_by(server_, id_);
		// Drawn from row 100 + (32 - 16) / 2 = 108; the box starts 2 further in.
		EXPECT_EQ(at(img, 41, 109), bg);
		EXPECT_EQ(at(img, 42, 110), green);
		EXPECT_EQ(at(img, 53, 121), green);
		EXPECT_EQ(at(img, 54, 122), bg);
		EXPECT_EQ(at(img, 42, 107), bg);
		// The white label starts at row 135; nothing of it above.
		int label_rows = 0, above = 0;
		for (int y = 124; y < 160; y++) {
			bool white_row = false;
			for (int x = 20; x < 80; x++) {
				white_row = white_row || light(at(img, x, y));
			}
			label_rows += white_row && y >= 135;
			above += white_row && y < 135;
		}
		EXPECT_GT(label_rows, 3);
		EXPECT_EQ(above, 0);
	});

	// A double click inside the image but outside its visible box does
	// nothing; one on the box launches.
	click(41, 109, 1000);
	click(41, 109, 100);
	click(42, 110, 1000);
	click(42, 110, 100);
	EXPECT_TRUE(log_.wait_for("started application simple"));
	EXPECT_EQ(s_server_single_running(), 2);
	EXPECT_TRUE(wait_until([&] { return shown_app_windows(server_) == 1; }));
}

TEST_F(OwnDesktop, AnIconNamingNoApplicationLogsAndStartsNothing)
{
	config("[desktop]\nshow_icons = 1\nshow_desktop = 1\n"
	       "[desktop_prog]\nNothing = load.png|nosuch at all|40|40\n");
	boot_shown();
	click(56, 56, 1000);
	click(56, 56, 100);
	EXPECT_TRUE(log_.wait_for("Error executing nosuch. Could not find nosuch in single "
				  "application list."));
	EXPECT_EQ(s_server_single_running(), 1);
	EXPECT_EQ(log_.count("started application"), 1);
}

TEST(DesktopDeath, AMissingIconEndsTheProgramWithTheLoadersMessage)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    dup2(2, 1);
		    ScratchDir dir(true);
		    // The fatal log ends the process without the destructor.
		    static std::string root = dir.root();
		    atexit([] { std::filesystem::remove_all(root); });
		    dir.write_share("desktop/cfg/desktop.cfg",
				    "[desktop]\nshow_icons = 1\n"
				    "[desktop_prog]\nGone = missing.png|load|0|0\n");
		    ServerHarness h;
		    h.run([] { s_server_single_start(); });
		    wait_until([] { return false; });
		    exit(0);
	    },
	    ::testing::ExitedWithCode(1),
	    "Could not open file \\(\\.\\.//share//desktop/img/icons/missing\\.png\\) for reading");
}

} // namespace

// The built-in theme: the 36 images with their sizes, visible boxes,
// transparency and tones, and theme loading and freeing.
#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/font.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/theme.h"
#include "server/theme_data.h"
#include "tests/support/server_harness.h"
#include "tests/support/server_record.h"

namespace
{

// One expected result. The size and the box have to hold in each state of the image, so a case
// carries no state.
struct ImageCase {
	bool button;
	int index;
	int w, h;
	// The box reads x, y, width, height: {0, 1, 5, 20} in a 5 by 21 image leaves out only row 0.
	s_rect_t bbox;
};

// Twelve form images in two states and four button images in three give 24 + 12 = 36, the total
// the first test counts.
const ImageCase kImages[] = {
    {false, 0, 5, 21, {0, 1, 5, 20}},  {false, 1, 2, 21, {0, 0, 2, 21}},
    {false, 2, 2, 21, {0, 0, 2, 21}},  {false, 3, 2, 21, {0, 0, 2, 21}},
    {false, 4, 2, 21, {0, 0, 2, 21}},  {false, 5, 2, 21, {0, 0, 2, 21}},
    {false, 6, 5, 21, {0, 1, 5, 20}},  {false, 7, 3, 1, {0, 0, 3, 1}},
    {false, 8, 3, 1, {0, 0, 3, 1}},    {false, 9, 5, 5, {0, 0, 5, 5}},
    {false, 10, 1, 3, {0, 0, 1, 3}},   {false, 11, 5, 5, {0, 0, 5, 5}},
    {true, 0, 17, 21, {0, 3, 17, 16}}, {true, 1, 17, 21, {0, 3, 17, 16}},
    {true, 2, 17, 21, {0, 3, 17, 16}}, {true, 3, 14, 21, {0, 4, 14, 14}},
};

// Owns the pixel buffer that the theme data call puts in img.rgba and frees it on destruction. A
// copy would free the same buffer twice, so helpers take it by reference.
struct Image {
	s_image_t img{};
	Image(bool button, int state, int index)
	{
		if (button) {
			s_server_theme_data_button(state, index, &img);
		} else {
			s_server_theme_data_form(state, index, &img);
		}
	}
	~Image()
	{
		s_free(img.rgba);
	}
	// Pixels are stored row by row: at(1, 2) in an image 5 wide reads element 11. Nothing checks
	// the range, so x and y must lie inside the image.
	uint32_t at(int x, int y) const
	{
		return img.rgba[y * img.w + x];
	}
	// The low byte is transparency, not opacity: 0xff is invisible and 0 is opaque.
	bool clear(int x, int y) const
	{
		return (at(x, y) & 0xff) == 0xff;
	}
};

TEST(ThemeImages, SizesAndVisibleBoxesInEveryState)
{
	int images = 0;
	for (const ImageCase &c : kImages) {
		for (int state = 0; state < (c.button ? 3 : 2); state++) {
			Image i(c.button, state, c.index);
			SCOPED_TRACE((c.button ? "button " : "form ") + std::to_string(c.index) +
				     " state " + std::to_string(state));
			EXPECT_EQ(i.img.w, c.w);
			EXPECT_EQ(i.img.h, c.h);
			EXPECT_EQ(i.img.bbox, c.bbox);
			// Pixels are either opaque or invisible: the form is drawn
			// through a mask.
			for (int k = 0; k < c.w * c.h; k++) {
				uint32_t t = i.img.rgba[k] & 0xff;
				EXPECT_TRUE(t == 0 || t == 0xff);
			}
			images++;
		}
	}
	EXPECT_EQ(images, 36);
}

TEST(ThemeImages, BorderTonesRunFromOutlineInwards)
{
	// Each tone is red, green, blue, then a zero byte for opaque. The first row is the inactive
	// state, the second the active one.
	const uint32_t tones[2][3] = {{0xbcbbc300, 0xfbfbfc00, 0xc7c7d300},
				      {0x706f7f00, 0xf8f8fa00, 0x8889a100}};
	for (int s = 0; s < 2; s++) {
		const uint32_t *t = tones[s];
		// The left border is read left to right from its outer edge. The right and bottom borders
		// are read towards their outer edge, so they expect the same tones reversed.
		Image left(false, s, 7), right(false, s, 8), bottom(false, s, 10);
		EXPECT_EQ((std::vector<uint32_t>{left.at(0, 0), left.at(1, 0), left.at(2, 0)}),
			  (std::vector<uint32_t>{t[0], t[1], t[2]}));
		EXPECT_EQ((std::vector<uint32_t>{right.at(0, 0), right.at(1, 0), right.at(2, 0)}),
			  (std::vector<uint32_t>{t[2], t[1], t[0]}));
		EXPECT_EQ(
		    (std::vector<uint32_t>{bottom.at(0, 0), bottom.at(0, 1), bottom.at(0, 2)}),
		    (std::vector<uint32_t>{t[2], t[1], t[0]}));
		Image slice(false, s, 3);
		EXPECT_EQ(slice.at(0, 0), t[0]) << "the title bar's outline row";
		EXPECT_EQ(slice.at(0, 1), t[1]) << "its highlight row";
	}
}

TEST(ThemeImages, BottomCornersLeaveTheDrawableAreaTransparent)
{
	for (int s = 0; s < 2; s++) {
		Image bl(false, s, 9), br(false, s, 11);
		for (int y = 0; y < 2; y++) {
			for (int x = 0; x < 2; x++) {
				// In these 5 by 5 corners the drawable area is the 2 by 2 block facing the window:
				// columns 3 and 4 on the left, 0 and 1 on the right.
				EXPECT_TRUE(bl.clear(3 + x, y));
				EXPECT_TRUE(br.clear(x, y));
			}
		}
		// Outside those corners the border is solid where it meets the
		// side and bottom borders.
		for (int k = 0; k < 3; k++) {
			EXPECT_FALSE(bl.clear(k, 0));
			EXPECT_FALSE(br.clear(2 + k, 0));
			EXPECT_FALSE(bl.clear(4, 2 + k));
			EXPECT_FALSE(br.clear(0, 2 + k));
		}
	}
}

TEST(ThemeImages, TitleBarGradientLightensDownwardsAndIsPalerInactive)
{
	auto sum = [](uint32_t p) { return (p >> 24) + ((p >> 16) & 0xff) + ((p >> 8) & 0xff); };
	Image inactive(false, 0, 5), active(false, 1, 5);
	// Each row is compared with the one above, so starting at 3 makes row 2 the first one used and
	// keeps the outline and highlight rows out of the gradient.
	for (int y = 3; y <= 18; y++) {
		EXPECT_GE(sum(active.at(0, y)), sum(active.at(0, y - 1))) << y;
		EXPECT_GE(sum(inactive.at(0, y)), sum(active.at(0, y))) << y;
	}
	uint32_t top = active.at(0, 2);
	// The shift binds tighter than the mask, so this compares the blue byte with the red one.
	EXPECT_GT(top >> 8 & 0xff, top >> 24) << "bluish at the top";
	// 3 * 0xe8 is 696 out of a possible 765.
	EXPECT_GT(sum(active.at(0, 18)), 3 * 0xe8) << "nearly white at the bottom";
}

TEST(ThemeImages, PressedButtonsAreDarkerThanNormalOnes)
{
	// Adds up the colour of rows 4 to 17 without the outer columns. Those rows lie inside the
	// visible box of all four buttons, and a button has the same size in each state, so the totals
	// can be compared directly.
	auto face = [](const Image &i) {
		long total = 0;
		for (int y = 4; y < 18; y++) {
			for (int x = 1; x < i.img.w - 1; x++) {
				uint32_t p = i.at(x, y);
				total += (p >> 24) + ((p >> 16) & 0xff) + ((p >> 8) & 0xff);
			}
		}
		return total;
	};
	for (int k = 0; k < 4; k++) {
		// Button states are 0 for inactive, 1 for normal and 2 for pressed.
		Image normal(true, 1, k), pressed(true, 2, k), inactive(true, 0, k);
		EXPECT_LT(face(pressed), face(normal)) << k;
		EXPECT_NE(face(inactive), face(normal)) << k;
	}
}

// Relative theme names resolve from the working directory, so the suite changes it once, for the
// whole process. TearDown runs before rec is destroyed, so the theme is freed while the recorded
// server still exists.
class ThemeLoad : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
	}
	void TearDown() override
	{
		// One test frees the theme itself, so this call must also cope with a theme that is
		// already freed.
		s_server_theme_free();
	}
	ServerRecord rec;
};

TEST_F(ThemeLoad, ConvertsEveryImageAndOpensTheFonts)
{
	s_server_theme_load("..//share//themes//silverado.so");
	const s_theme_t &t = server->theme;
	EXPECT_EQ(t.title_stretch, 0);
	EXPECT_EQ(t.title_yoff[0], 1);
	EXPECT_EQ(t.title_yoff[1], 1);
	EXPECT_EQ(t.form_min_w, 75);
	EXPECT_EQ(t.form_min_h, 27);
	EXPECT_EQ(t.title_min_w, 81);
	for (int s = 0; s < 2; s++) {
		ASSERT_NE(t.font[s], nullptr);
		EXPECT_EQ(t.font[s]->size, 13);
		for (int i = 0; i < 12; i++) {
			EXPECT_NE(t.form_img[s][i].pixbuf, nullptr);
			EXPECT_NE(t.form_img[s][i].alpha, nullptr);
			// Loading swaps the rgba source for a pixbuf and an alpha plane, so the source pointer
			// must be null afterwards.
			EXPECT_EQ(t.form_img[s][i].rgba, nullptr);
		}
	}
	for (int s = 0; s < 3; s++) {
		for (int i = 0; i < 4; i++) {
			EXPECT_NE(t.button_img[s][i].pixbuf, nullptr);
			EXPECT_EQ(t.button_img[s][i].rgba, nullptr);
		}
	}
	// The left border in the screen's format: outline, highlight, shade.
	const uint16_t *px = (const uint16_t *)t.form_img[1][7].pixbuf;
	const s_surface_t *scr = server->window->surface;
	// These are the active outline and shade tones, packed for the window's surface. Reading them
	// through a 16-bit pointer relies on a screen with 16-bit pixels.
	EXPECT_EQ(px[0], s_color_pack(scr, 0x70, 0x6f, 0x7f));
	EXPECT_EQ(px[2], s_color_pack(scr, 0x88, 0x89, 0xa1));
	// The rounded corner's first row is transparent.
	EXPECT_EQ(t.form_img[1][0].alpha[0], 0);
	// Image 0 is 5 pixels wide, so 5 * 3 is the first pixel of row 3. Alpha here runs opposite to
	// the low byte of rgba: 0 is transparent.
	EXPECT_NE(t.form_img[1][0].alpha[5 * 3], 0);

	s_server_theme_free();
	for (int s = 0; s < 2; s++) {
		EXPECT_EQ(t.font[s], nullptr);
		EXPECT_EQ(t.form_img[s][3].pixbuf, nullptr);
		EXPECT_EQ(t.form_img[s][3].alpha, nullptr);
	}
}

TEST_F(ThemeLoad, LoadingAgainLeavesTheScreenAsItWas)
{
	// The two windows overlap, from x 100 to 160 and y 90 to 130, so the comparison also covers
	// which one is on top.
	rec.slot(4, WINDOW_MAIN, {40, 50, 120, 80});
	server->client[4].title = s_strdup("First");
	rec.slot(7, WINDOW_MAIN, {100, 90, 150, 100});
	server->client[7].title = s_strdup("Second");
	s_server_theme_load(nullptr);
	s_server_pri_set(SURFACE_FOCUS, 4);
	s_server_pri_set(SURFACE_FOCUS, 7);
	// The picture to compare with is itself taken after a reload, with window 7 focused last.
	s_server_theme_load(nullptr);
	auto before = rec.framebuffer;
	const char *names[] = {"..//share//themes//silverado.so", "..//share//themes//microgui.so",
			       "..//share//themes//keramik.so"};
	for (const char *name : names) {
		// The name must make no difference to the picture: all three have to match the one loaded
		// with a null name.
		s_server_theme_load(name);
	}
	EXPECT_EQ(rec.framebuffer, before);
	// The frames are there: the title bar row of window 7 is not background.
	EXPECT_EQ(rec.matrix(100 - 3 + 10, 90 - 21), 7);
	// With a border 3 wide and a title bar 21 high, the point is x 107, y 69: the top row of the
	// frame, ten pixels in from its left edge.
	EXPECT_NE(rec.pixel(100 - 3 + 10, 90 - 21), 0);
}

} // namespace

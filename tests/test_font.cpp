// Text rendering with the shipped TrueType fonts from the build's share folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "lib/font.h"
#include "tests/support/stdout_capture.h"

namespace
{

// Ties a font's lifetime to its FontPtr. unique_ptr does not call the deleter for a null pointer,
// so a failed open needs no special handling.
struct FontDeleter {
	void operator()(s_font_t *f) const
	{
		s_font_uninit(f);
	}
};
using FontPtr = std::unique_ptr<s_font_t, FontDeleter>;

// Each rendering replaces what the font holds in img, so tests copy the pixels before rendering
// again. A pixel is the colour shifted left by 8 with inverted coverage in the low byte: 0xff is
// fully transparent, 0 fully opaque.
class FontTest : public testing::Test
{
      protected:
	// Fonts are found through the share path relative to the working
	// directory, as from <build>/bin.
	static void SetUpTestSuite()
	{
		// The working directory belongs to the whole process and is set once, before the first
		// test of the suite. Font paths start with "..", so they resolve from here to the build's
		// share folder.
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
	}

	static FontPtr open(const char *name, int size)
	{
		s_font_t *f = nullptr;
		EXPECT_EQ(s_font_init(&f, name), 0) << name;
		// After a failed init there is nothing to size, and the caller receives an empty FontPtr.
		if (f != nullptr) {
			EXPECT_EQ(s_font_set_size(f, size), 0);
		}
		return FontPtr(f);
	}

	static void render(s_font_t *f, const std::string &text)
	{
		// The string must be set first; s_font_get_glyph then draws it into img.
		s_font_set_str(f, text.c_str());
		EXPECT_EQ(s_font_get_glyph(f), 0);
	}

	static uint32_t at(const s_font_t *f, int x, int y)
	{
		return f->img->rgba[(size_t)y * (size_t)f->img->w + (size_t)x];
	}

	static bool row_visible(const s_font_t *f, int y)
	{
		for (int x = 0; x < f->img->w; x++) {
			if ((at(f, x, y) & 0xff) != 0xff) {
				return true;
			}
		}
		return false;
	}

	static int visible_count(const s_font_t *f)
	{
		int n = 0;
		for (int y = 0; y < f->img->h; y++) {
			for (int x = 0; x < f->img->w; x++) {
				n += (at(f, x, y) & 0xff) != 0xff;
			}
		}
		return n;
	}

	static int count_of(const std::string &text, const std::string &word)
	{
		int n = 0;
		// The search resumes one character after the last hit, so overlapping matches count too.
		for (size_t p = text.find(word); p != std::string::npos;
		     p = text.find(word, p + 1)) {
			n++;
		}
		return n;
	}

	// What the font must hold after rendering one glyph at pen 0: FreeType's
	// own coverage bitmap of it in the font's colour.
	static std::vector<uint32_t> reference_image(s_font_t *f, FT_UInt index, int *coverage64,
						     int *full)
	{
		// Call this only after rendering the same glyph, because the image size and ymax are read
		// from the font. It uses the font's own face, so the size in force applies.
		FT_Face face = f->ft->face;
		EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_DEFAULT), 0);
		EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
		const FT_Bitmap &bm = face->glyph->bitmap;
		std::vector<uint32_t> img((size_t)f->img->w * (size_t)f->img->h, 0xff);
		// bitmap_top counts upward from the baseline while image rows count downward: ymax 15 and
		// bitmap_top 12 put the first bitmap row in image row 3.
		int top = f->ymax - face->glyph->bitmap_top;
		for (unsigned r = 0; r < bm.rows; r++) {
			for (unsigned c = 0; c < bm.width; c++) {
				int v = bm.buffer[r * (unsigned)bm.pitch + c];
				// Uncovered pixels keep 0xff and carry no colour.
				if (v == 0) {
					continue;
				}
				*coverage64 += v == 64;
				*full += v == 255;
				// The column is the bitmap column alone; the glyph's left bearing is not added.
				size_t i = (size_t)(top + (int)r) * (size_t)f->img->w + c;
				EXPECT_LT(i, img.size());
				if (i < img.size()) {
					img[i] = f->rgb << 8 | (uint32_t)(255 - v);
				}
			}
		}
		return img;
	}

	// Pen column at which the last character of text was drawn: where the
	// image of that character alone matches, pixel for pixel.
	static int pen_of_last(s_font_t *f, const std::string &text)
	{
		// The single character's pixels are copied because the next render replaces them.
		render(f, text.substr(text.size() - 1));
		std::vector<uint32_t> single(f->img->rgba, f->img->rgba + f->img->w * f->img->h);
		int sw = f->img->w, sh = f->img->h, symax = f->ymax;
		render(f, text);
		// The two images may have different heights above the baseline; this row offset lines the
		// baselines up.
		int dy = f->ymax - symax;
		// The candidate may overhang the right edge by up to three columns, as only visible pixels
		// are compared.
		for (int d = 0; d + sw <= f->img->w + 3; d++) {
			bool match = true;
			int compared = 0;
			for (int y = 0; y < sh && match; y++) {
				for (int x = 0; x < sw && match; x++) {
					uint32_t p = single[(size_t)(y * sw + x)];
					// Transparent pixels are skipped, since a neighbouring character may show
					// through there.
					if ((p & 0xff) == 0xff) {
						continue;
					}
					int tx = d + x, ty = dy + y;
					// The bounds are tested before at() reads the pixel, and a visible pixel
					// falling outside the image is a mismatch.
					match = tx < f->img->w && ty >= 0 && ty < f->img->h &&
						at(f, tx, ty) == p;
					compared++;
				}
			}
			// A character without visible pixels would otherwise match at column 0.
			if (match && compared > 0) {
				return d;
			}
		}
		return -1;
	}

	static int advance_of(s_font_t *f, FT_UInt index)
	{
		EXPECT_EQ(FT_Load_Glyph(f->ft->face, index, FT_LOAD_DEFAULT), 0);
		// FreeType gives the advance in 1/64 pixel, so 1728 becomes 27.
		return (int)(f->ft->face->glyph->advance.x >> 6);
	}
};

} // namespace

TEST_F(FontTest, OpensTheShippedFontsWithMetrics)
{
	for (const char *name : {"arial.ttf", "veramono.ttf"}) {
		FontPtr f = open(name, 13);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->size, 13);
		EXPECT_EQ(f->rgb, 0u);
		EXPECT_GT(f->ascent, 0);
		EXPECT_LT(f->descent, 0);
		EXPECT_GT(f->height, 0);
		EXPECT_GT(f->max_advance, 0);
		// Whole pixels, the fraction dropped toward zero.
		const FT_Size_Metrics &m = f->ft->face->size->metrics;
		// The cast matters for negative values: a descender of -200 is -3.125 pixels and gives -3,
		// where a shift by 6 would give -4.
		EXPECT_EQ(f->descent, (int)(m.descender / 64.0));
		EXPECT_EQ(f->height, (int)(m.height / 64.0));
	}
	FontPtr a = open("arial.ttf", 13);
	FontPtr b = open("arial.ttf", 13);
	// Each font has its own FreeType library object, which lets fonts be used on separate threads
	// without a shared lock.
	EXPECT_NE(a->ft->library, b->ft->library);
}

TEST_F(FontTest, MissingFontFails)
{
	StdoutCapture out;
	// Starting from a non-null value shows that the failing init itself writes the null.
	s_font_t *f = reinterpret_cast<s_font_t *>(0x1);
	EXPECT_EQ(s_font_init(&f, "no_such_font.ttf"), -1);
	EXPECT_EQ(f, nullptr);
	EXPECT_NE(out.finish().find("FT_New_Face (..//share//fonts//no_such_font.ttf)"),
		  std::string::npos);
	EXPECT_EQ(s_font_uninit(nullptr), 0);
}

TEST_F(FontTest, EmptyStringIsThreeByThreeTransparent)
{
	FontPtr f = open("arial.ttf", 13);
	render(f.get(), "g"); // something before, so that the reset shows
	render(f.get(), "");
	EXPECT_EQ(f->img->w, 3);
	EXPECT_EQ(f->img->h, 3);
	EXPECT_EQ(f->ymin, 0);
	EXPECT_EQ(f->ymax, 0);
	for (int i = 0; i < 9; i++) {
		EXPECT_EQ(f->img->rgba[i], 0x000000ffu);
	}
}

TEST_F(FontTest, SpacesAreTransparentAndSpacedByTheirAdvance)
{
	FontPtr f = open("veramono.ttf", 13);
	std::vector<int> widths;
	for (int n = 1; n <= 4; n++) {
		render(f.get(), std::string((size_t)n, ' '));
		EXPECT_EQ(f->img->h, 3);
		EXPECT_EQ(f->ymin, 0);
		EXPECT_EQ(f->ymax, 0);
		EXPECT_EQ(visible_count(f.get()), 0);
		widths.push_back(f->img->w);
	}
	EXPECT_EQ(widths[0], 3);
	// The step is one space's advance. The last space adds none, so n spaces are 3 + (n - 1) *
	// step wide.
	int step = widths[1] - widths[0];
	EXPECT_GT(step, 0);
	EXPECT_EQ(widths[2], 3 + 2 * step);
	EXPECT_EQ(widths[3], 3 + 3 * step);
}

TEST_F(FontTest, DescenderLiesBelowTheBaseline)
{
	FontPtr f = open("arial.ttf", 20);
	render(f.get(), "g");
	ASSERT_LT(f->ymin, 0);
	ASSERT_GT(f->ymax, 0);
	// Three spare rows follow the ink. With ymax 11 and ymin -4 the image has 18 rows: 0 to 10
	// above the baseline, 11 to 14 below it, 15 to 17 spare.
	EXPECT_EQ(f->img->h, f->ymax - f->ymin + 3);
	EXPECT_TRUE(row_visible(f.get(), f->ymax)) << "first row below the baseline";
	EXPECT_TRUE(row_visible(f.get(), f->ymax - f->ymin - 1)) << "lowest descender row";
	for (int y = f->ymax - f->ymin; y < f->img->h; y++) {
		EXPECT_FALSE(row_visible(f.get(), y)) << "spare row " << y;
	}
}

TEST_F(FontTest, PixelsCarryColourAndCoverage)
{
	struct Case {
		int r, g, b;
		uint32_t rgb;
	};
	// Only the low eight bits of each component count: 0x112, 0x234 and 0x356 become 0x12, 0x34
	// and 0x56.
	const Case cases[] = {{255, 0, 0, 0xff0000}, {0x112, 0x234, 0x356, 0x123456}, {0, 0, 0, 0}};
	for (const Case &c : cases) {
		FontPtr f = open("arial.ttf", 40);
		s_font_set_rgb(f.get(), c.r, c.g, c.b);
		EXPECT_EQ(f->rgb, c.rgb);
		render(f.get(), "O");
		std::vector<uint32_t> img(f->img->rgba, f->img->rgba + f->img->w * f->img->h);
		int coverage64 = 0, full = 0;
		std::vector<uint32_t> expect = reference_image(
		    f.get(), FT_Get_Char_Index(f->ft->face, 'O'), &coverage64, &full);
		EXPECT_EQ(img, expect);
		// The glyph must contain both a fully covered pixel and one of coverage 64, or the two
		// searches below would have nothing to find.
		ASSERT_GT(full, 0);
		ASSERT_GT(coverage64, 0);
		if (c.rgb == 0xff0000) {
			EXPECT_NE(std::find(img.begin(), img.end(), 0xff000000u), img.end());
			// Coverage 64 is stored as 255 - 64 = 191, which is 0xbf.
			EXPECT_NE(std::find(img.begin(), img.end(), 0xff0000bfu), img.end());
		}
	}
}

TEST_F(FontTest, ByteWithoutGlyphUsesGlyphZero)
{
	FontPtr f = open("arial.ttf", 30);
	// The test depends on the font having no glyph for this byte; FreeType reports that as index
	// 0.
	ASSERT_EQ(FT_Get_Char_Index(f->ft->face, 0x01), 0u);
	StdoutCapture out;
	render(f.get(), "\x01");
	std::string log = out.finish();
	EXPECT_EQ(count_of(log, "FT_Get_Char_Index"), 1);
	int c64 = 0, full = 0;
	std::vector<uint32_t> img(f->img->rgba, f->img->rgba + f->img->w * f->img->h);
	EXPECT_EQ(img, reference_image(f.get(), 0, &c64, &full));
	EXPECT_GT(visible_count(f.get()), 0);

	StdoutCapture twice;
	// The x is not a hex digit, so it ends the first escape. The missing glyph is logged at each
	// occurrence, not once per font.
	render(f.get(), "\x01x\x01");
	EXPECT_EQ(count_of(twice.finish(), "FT_Get_Char_Index"), 2);
}

TEST_F(FontTest, HighBytesAreLatin1CodePoints)
{
	FontPtr f = open("arial.ttf", 20);
	ASSERT_NE(FT_Get_Char_Index(f->ft->face, 0xe9), 0u);
	StdoutCapture out;
	// A lone 0xe9 is not valid UTF-8, so a match shows that the byte itself is the code point. It
	// must be widened as unsigned, as char can be signed.
	render(f.get(), "\xe9");
	EXPECT_EQ(count_of(out.finish(), "FT_Get_Char_Index"), 0);
	int c64 = 0, full = 0;
	std::vector<uint32_t> img(f->img->rgba, f->img->rgba + f->img->w * f->img->h);
	EXPECT_EQ(img, reference_image(f.get(), FT_Get_Char_Index(f->ft->face, 0xe9), &c64, &full));
}

TEST_F(FontTest, RepeatedSizeMakesNoFreeTypeCall)
{
	FontPtr f = open("arial.ttf", 13);
	FT_Face face = f->ft->face;
	int ascent = f->ascent;
	// Behind the font's back: only a real call would undo this.
	ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 30), 0);
	// Size 13 is already stored, so the face keeps the 30 set directly above.
	EXPECT_EQ(s_font_set_size(f.get(), 13), 0);
	EXPECT_EQ(face->size->metrics.y_ppem, 30);
	EXPECT_EQ(f->ascent, ascent);
	EXPECT_EQ(s_font_set_size(f.get(), 14), 0);
	EXPECT_EQ(face->size->metrics.y_ppem, 14);
	EXPECT_EQ(f->size, 14);
}

TEST_F(FontTest, KerningOnlyBetweenKeptGlyphsOfKerningFaces)
{
	FontPtr arial = open("arial.ttf", 40);
	FT_Face face = arial->ft->face;
	ASSERT_TRUE(FT_HAS_KERNING(face));
	FT_UInt a = FT_Get_Char_Index(face, 'A'), v = FT_Get_Char_Index(face, 'V');
	FT_Vector kern;
	ASSERT_EQ(FT_Get_Kerning(face, a, v, FT_KERNING_DEFAULT, &kern), 0);
	int k = (int)(kern.x >> 6);
	// With no negative kerning, the kerned and unkerned positions would coincide and the checks
	// below would prove nothing.
	ASSERT_LT(k, 0);
	int adv_a = advance_of(arial.get(), a);
	EXPECT_EQ(pen_of_last(arial.get(), "AV"), adv_a + k);
	// Glyph 0 in between: neither pair is kerned.
	int adv_0 = advance_of(arial.get(), 0);
	// The pen moves by the plain advances of A and glyph 0, although A and V would be kerned if
	// adjacent.
	EXPECT_EQ(pen_of_last(arial.get(), "A\x01V"), adv_a + adv_0);

	FontPtr mono = open("veramono.ttf", 40);
	ASSERT_FALSE(FT_HAS_KERNING(mono->ft->face));
	EXPECT_EQ(pen_of_last(mono.get(), "AV"),
		  advance_of(mono.get(), FT_Get_Char_Index(mono->ft->face, 'A')));
}

TEST_F(FontTest, FontsOnSeparateThreadsRenderAlike)
{
	const std::string text = "Quilm window title 0123456789";
	FontPtr ref = open("arial.ttf", 13);
	render(ref.get(), text);
	std::vector<uint32_t> expect(ref->img->rgba, ref->img->rgba + ref->img->w * ref->img->h);
	// Each thread writes only its own int, so the counters need no lock; they are read after the
	// joins.
	std::vector<int> mismatches(4, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		// The index is captured by value because the loop variable changes while the threads run.
		threads.emplace_back([&, t]() {
			s_font_t *f;
			if (s_font_init(&f, "arial.ttf") != 0) {
				// -1 separates a failed open from a count of differing renderings.
				mismatches[(size_t)t] = -1;
				return;
			}
			s_font_set_size(f, 13);
			for (int i = 0; i < 50; i++) {
				s_font_set_str(f, text.c_str());
				s_font_get_glyph(f);
				std::vector<uint32_t> got(f->img->rgba,
							  f->img->rgba + f->img->w * f->img->h);
				mismatches[(size_t)t] += got != expect;
			}
			s_font_uninit(f);
		});
	}
	for (auto &th : threads) {
		th.join();
	}
	EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

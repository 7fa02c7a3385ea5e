// Draws the desktop's installation images into a share folder: the
// wallpaper, the program icons, the start button and the taskbar widgets.
// Usage: gen_share <share dir>; the TrueType font is read from
// <share dir>/fonts/arial.ttf. Shapes are drawn from signed distances so that
// their edges are smooth; the wallpaper is dithered to the screen's 5-6-5
// levels so that its gradients do not band.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{

struct Rgba {
	float r, g, b, a; // 0..1, straight alpha
};

// Takes 0xRRGGBB and scales each byte to 0..1: 0xff7a2e gives about 1, 0.48 and 0.18.
Rgba hex(unsigned rgb, float a = 1.0f)
{
	return {((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f,
		a};
}

Rgba mix(Rgba p, Rgba q, float t)
{
	// Because t is held to 0..1, a gradient keeps its end colour past either end.
	t = std::clamp(t, 0.0f, 1.0f);
	return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
		p.a + (q.a - p.a) * t};
}

// Premultiplied pixels; painting composites "over".
struct Canvas {
	int w, h;
	std::vector<float> px; // r, g, b, a per pixel

	// All zeros means fully transparent. The cast comes first so that the product is worked out in
	// size_t and not in int.
	Canvas(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 4, 0.0f)
	{
	}

	void blend(int x, int y, Rgba c, float coverage)
	{
		// Points off the canvas are dropped here, so shapes, shadows and glyphs may hang over the
		// edge without checks by their callers.
		if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0.0f) {
			return;
		}
		float a = c.a * std::min(coverage, 1.0f);
		float *p = &px[((size_t)y * w + x) * 4];
		// The colour comes in straight and is stored multiplied by its alpha. White at alpha 0.5
		// over opaque black leaves 0.5 + 0 * 0.5 = 0.5 in each colour and 0.5 + 1 * 0.5 = 1 in
		// alpha.
		p[0] = c.r * a + p[0] * (1 - a);
		p[1] = c.g * a + p[1] * (1 - a);
		p[2] = c.b * a + p[2] * (1 - a);
		p[3] = a + p[3] * (1 - a);
	}

	Rgba at(int x, int y) const
	{
		const float *p = &px[((size_t)y * w + x) * 4];
		// Undoes the multiplication by alpha that blend() did. A pixel without alpha would divide
		// by zero, so it comes back as transparent black. Unlike blend(), this does not check x
		// and y.
		if (p[3] <= 0.0f) {
			return {0, 0, 0, 0};
		}
		return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
	}
};

using Sdf = std::function<float(float x, float y)>;
using Paint = std::function<Rgba(float x, float y)>;

// Fills the shape whose signed distance is sdf; soft widens the edge (1 is
// a plain anti-aliased edge, more gives a blurred one for shadows and glows).
void fill(Canvas &cv, const Sdf &sdf, const Paint &paint, float soft = 1.0f)
{
	for (int y = 0; y < cv.h; y++) {
		for (int x = 0; x < cv.w; x++) {
			// Distances are taken at the pixel's centre, so a shape edge on a whole coordinate
			// falls between two pixels and stays sharp.
			float px = x + 0.5f, py = y + 0.5f;
			float d = sdf(px, py);
			// Coverage is one half on the edge and falls from 1 to 0 over soft pixels around it. A
			// pixel 0.25 outside gets 0.25 with soft 1 and 0.375 with soft 2.
			float cov = std::clamp(0.5f - d / soft, 0.0f, 1.0f);
			if (cov > 0.0f) {
				cv.blend(x, y, paint(px, py), cov);
			}
		}
	}
}

// Turns one colour into a paint that ignores the position, so both forms of fill share a single
// loop.
void fill(Canvas &cv, const Sdf &sdf, Rgba c, float soft = 1.0f)
{
	fill(
	    cv, sdf, [c](float, float) { return c; }, soft);
}

// y0 and y1 must differ, as their difference is the divisor. From 3 to 29, row 16 gets an even mix
// of the two colours.
Paint vgrad(float y0, Rgba top, float y1, Rgba bottom)
{
	return [=](float, float y) { return mix(top, bottom, (y - y0) / (y1 - y0)); };
}

// Sets the sign rule the other shapes follow: negative inside, 0 on the edge, positive outside,
// measured in pixels.
Sdf circle(float cx, float cy, float r)
{
	return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}

// The band lies half inside and half outside r: with r 10 and width 2 it runs from 9 to 11, and
// the distance at 10 is -1.
Sdf ring(float cx, float cy, float r, float width)
{
	return
	    [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2; };
}

// Box from (x0, y0) to (x1, y1) with corners rounded by radius.
Sdf rbox(float x0, float y0, float x1, float y1, float radius)
{
	return [=](float x, float y) {
		float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
		// Measures to a box made smaller by radius on each side and takes radius off again at the
		// end, which turns the corners into arcs. In a box from 0 to 10 with radius 2, the corner
		// 10, 10 gives hypot(2, 2) - 2 = 0.83, so it is cut off. The radius must not exceed half
		// the shorter side, or hx or hy turns negative.
		float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
		float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
		float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
		return outside + std::min(std::max(qx, qy), 0.0f) - radius;
	};
}

// A stroke of the given width from (ax, ay) to (bx, by) with round ends.
Sdf segment(float ax, float ay, float bx, float by, float width)
{
	return [=](float x, float y) {
		float dx = bx - ax, dy = by - ay;
		// t is the place on the line nearest to the point, 0 at the first end and 1 at the second.
		// Holding it to that range makes the ends round. The two ends must differ, since their
		// squared distance is the divisor.
		float t =
		    std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
		return std::hypot(x - ax - t * dx, y - ay - t * dy) - width / 2;
	};
}

// Keeps what is inside a and outside b. b need not be a closed shape: a function that is negative
// on one side of a line cuts off that whole side.
Sdf minus(Sdf a, Sdf b)
{
	return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

Sdf unite(Sdf a, Sdf b)
{
	return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

Sdf offset(Sdf a, float dx, float dy)
{
	// Asks the shape about the point moved back by dx, dy, which moves the shape itself forward: a
	// positive dy goes down.
	return [=](float x, float y) { return a(x - dx, y - dy); };
}

// Text through FreeType, composited at pen position (x, baseline).
struct Font {
	// Both handles belong to this object and are released in its destructor, so a Font is passed
	// by reference and not copied.
	FT_Library lib = nullptr;
	FT_Face face = nullptr;

	explicit Font(const std::string &path)
	{
		// A font that cannot be opened ends the program here, so the methods below can rely on
		// face.
		if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
			fprintf(stderr, "gen_share: cannot open font %s\n", path.c_str());
			exit(1);
		}
	}
	~Font()
	{
		// The face goes first, because closing the library also destroys the faces still open in
		// it.
		FT_Done_Face(face);
		FT_Done_FreeType(lib);
	}

	int width(const std::string &text, int size)
	{
		// A width of 0 tells FreeType to use the height for both.
		FT_Set_Pixel_Sizes(face, 0, size);
		long pen = 0;
		for (unsigned char ch : text) {
			if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT) == 0) {
				// The advance is in 1/64 pixel and is cut to whole pixels: 850 gives 13. draw()
				// cuts it the same way and also skips glyphs that fail to load, so the width
				// measured here matches where its pen ends.
				pen += face->glyph->advance.x >> 6;
			}
		}
		return (int)pen;
	}

	void draw(Canvas &cv, const std::string &text, int size, int x, int baseline, Rgba c)
	{
		FT_Set_Pixel_Sizes(face, 0, size);
		int pen = x;
		// Each byte is looked up as one character code, so text outside ASCII in a multi-byte
		// encoding would come out as several glyphs.
		for (unsigned char ch : text) {
			if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) {
				continue;
			}
			FT_GlyphSlot g = face->glyph;
			for (unsigned r = 0; r < g->bitmap.rows; r++) {
				for (unsigned col = 0; col < g->bitmap.width; col++) {
					float cov =
					    g->bitmap.buffer[r * g->bitmap.pitch + col] / 255.0f;
					// bitmap_top counts upwards from the baseline while canvas rows count
					// downwards, hence the subtraction: with baseline 157 and bitmap_top 17, the
					// glyph starts in row 140.
					cv.blend(pen + g->bitmap_left + (int)col,
						 baseline - g->bitmap_top + (int)r, c, cov);
				}
			}
			pen += (int)(g->advance.x >> 6);
		}
	}
};

// 4 x 4 ordered dither thresholds, 0..1.
float bayer(int x, int y)
{
	static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
	// The added half keeps the thresholds between 0.03 and 0.97, clear of both 0 and 1. Masking
	// with 3 repeats the pattern every 4 pixels.
	return (m[y & 3][x & 3] + 0.5f) / 16.0f;
}

// Quantises v (0..1) to the levels a channel of `bits` bits keeps, as the
// screen truncates 8-bit values.
int dither(float v, int bits, float threshold)
{
	int levels = (1 << bits) - 1;
	// The threshold decides between the two nearest levels. For v 0.5 and 5 bits, v * levels is
	// 15.5, so the 8 thresholds above one half give 16 and the other 8 give 15, and the block
	// averages 15.5.
	int q = (int)std::floor(v * levels + threshold);
	q = std::clamp(q, 0, levels);
	// Widens the level to 8 bits by repeating its top bits below: of 5 bits, 16 becomes 132 and 31
	// becomes 255. Cutting the result back to its top bits gives q again. The shifts need bits
	// between 4 and 8.
	return (q << (8 - bits)) | (q >> (2 * bits - 8));
}

bool mkdirs(const std::string &path)
{
	// Creates each leading part in turn: for a/b/c that is a, a/b and a/b/c. Starting at 1 keeps
	// the slash of an absolute path from giving an empty first part.
	for (size_t i = 1; i <= path.size(); i++) {
		if (i == path.size() || path[i] == '/') {
			std::string part = path.substr(0, i);
			// A part that is already there is no failure, so the program can run again on the same
			// folder.
			if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
				perror(part.c_str());
				return false;
			}
		}
	}
	return true;
}

// Writes the canvas as 8-bit RGBA (alpha) or RGB over black; dithered to
// 5-6-5 levels when asked.
bool write_png(const std::string &path, const Canvas &cv, bool alpha, bool dithered = false)
{
	FILE *fp = fopen(path.c_str(), "wb");
	if (fp == nullptr) {
		perror(path.c_str());
		return false;
	}
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// libpng reports an error by jumping back to this point, so it has to be set before the first
	// call that writes to the file.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		fclose(fp);
		fprintf(stderr, "gen_share: cannot write %s\n", path.c_str());
		return false;
	}
	png_init_io(png, fp);
	int channels = alpha ? 4 : 3;
	png_set_IHDR(png, info, cv.w, cv.h, 8,
		     alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
		     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	std::vector<png_byte> row((size_t)cv.w * channels);
	for (int y = 0; y < cv.h; y++) {
		for (int x = 0; x < cv.w; x++) {
			Rgba c = cv.at(x, y);
			if (!alpha) {
				// Multiplying by alpha is the same as laying the pixel over black. With alpha
				// kept, the colour stays straight, as PNG expects it.
				c = {c.r * c.a, c.g * c.a, c.b * c.a, 1.0f};
			}
			png_byte *p = &row[(size_t)x * channels];
			if (dithered) {
				// One threshold serves all three channels of a pixel; it depends on the position
				// alone, so the output is the same on each run.
				float t = bayer(x, y);
				p[0] = (png_byte)dither(c.r, 5, t);
				p[1] = (png_byte)dither(c.g, 6, t);
				p[2] = (png_byte)dither(c.b, 5, t);
			} else {
				p[0] = (png_byte)std::lround(c.r * 255);
				p[1] = (png_byte)std::lround(c.g * 255);
				p[2] = (png_byte)std::lround(c.b * 255);
			}
			if (alpha) {
				p[3] = (png_byte)std::lround(c.a * 255);
			}
		}
		png_write_row(png, row.data());
	}
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	// The last buffered bytes may reach the disk only now, so a failed close counts as a failed
	// write.
	return fclose(fp) == 0;
}

// The Quilm mark: a ring with a tail, holding the four window panes the
// demonstration programs paint (red, green, blue, white).
void draw_mark(Canvas &cv, float cx, float cy, float r, bool shadow)
{
	float width = r * 0.30f;
	// The ring and its tail become one shape, so the gradient runs across both without a seam. The
	// tail starts inside the ring and runs down to the right.
	Sdf q = unite(ring(cx, cy, r, width), segment(cx + r * 0.45f, cy + r * 0.45f,
						      cx + r * 1.02f, cy + r * 1.02f, width));
	// Painted before the mark itself, so that just the part sticking out below and to the right
	// stays visible.
	if (shadow) {
		fill(cv, offset(q, r * 0.06f, r * 0.10f), hex(0x000000, 0.45f), r * 0.18f);
	}
	fill(cv, q, vgrad(cy - r, hex(0xffd36b), cy + r, hex(0xff7a2e)));
	// A thin highlight along the upper inside of the ring.
	fill(cv,
	     minus(ring(cx, cy - r * 0.03f, r - width * 0.18f, width * 0.22f),
		   [=](float, float y) { return cy - r * 0.25f - y; }),
	     hex(0xffffff, 0.35f));
	float pane = r * 0.36f, gap = r * 0.10f;
	const unsigned colors[4] = {0xe8453c, 0x3cb95a, 0x3a7be0, 0xf4f4f4};
	for (int i = 0; i < 4; i++) {
		// i % 2 picks the column and i / 2 the row, with the gap centred on cx, cy. For r 34 a
		// pane is 12.24 wide and the gap 3.4, so the left panes start 13.94 before the centre and
		// the right ones 1.7 after it.
		float x0 = cx - pane - gap / 2 + (i % 2) * (pane + gap);
		float y0 = cy - pane - gap / 2 + (i / 2) * (pane + gap);
		fill(cv, rbox(x0, y0, x0 + pane, y0 + pane, pane * 0.18f),
		     vgrad(y0, mix(hex(colors[i]), hex(0xffffff), 0.25f), y0 + pane,
			   hex(colors[i])));
	}
}

Canvas wallpaper(Font &font)
{
	// These 210 rows and the 30 of the taskbar strip drawn in main() add up to 240.
	const int w = 320, h = 210;
	Canvas cv(w, h);
	// A distance of -1 everywhere gives full coverage, so this paints the whole canvas.
	fill(
	    cv, [](float, float) { return -1.0f; }, vgrad(0, hex(0x101a3a), h, hex(0x1d5877)));
	// A soft light behind the mark.
	const float mx = 246, my = 84;
	fill(
	    cv, [](float, float) { return -1.0f; },
	    [=](float x, float y) {
		    // Stretching y by 1.2 makes the light wider than it is high. Its alpha is 0.42 at the
		    // centre and about 0.25 at a distance of 60.
		    float d = std::hypot(x - mx, (y - my) * 1.2f);
		    return hex(0x5fb4d6, 0.42f * std::exp(-d * d / (2 * 60.0f * 60.0f)));
	    });
	// Rolling hills along the bottom, lighter towards the front.
	struct Hill {
		float base, amp, period, phase;
		unsigned color;
		float alpha;
	};
	const Hill hills[] = {{150, 9, 70, 0.6f, 0x3e86a3, 0.30f},
			      {168, 7, 52, 2.1f, 0x2f6f8f, 0.55f},
			      {186, 6, 83, 4.0f, 0x16435e, 0.85f}};
	for (const Hill &hl : hills) {
		fill(
		    cv,
		    [=](float x, float y) {
			    // The distance is measured straight down to a sine line and is negative below it,
			    // so everything under the line is filled. The first hill's line moves between rows
			    // 141 and 159. Later hills are painted over earlier ones, so the array order is
			    // back to front.
			    return hl.base +
				   hl.amp * std::sin(x / hl.period * 2 * (float)M_PI + hl.phase) -
				   y;
		    },
		    hex(hl.color, hl.alpha));
	}
	// A few stars in the dark upper sky.
	const float stars[][3] = {{22, 14, 0.9f},  {61, 37, 0.6f},   {104, 9, 0.8f},
				  {139, 28, 0.5f}, {172, 12, 0.7f},  {198, 41, 0.5f},
				  {300, 18, 0.8f}, {283, 52, 0.5f},  {12, 66, 0.5f},
				  {154, 60, 0.4f}, {126, 88, 0.35f}, {311, 96, 0.4f}};
	for (const auto &s : stars) {
		// The third number sets both brightness and size: 0.9 gives a radius of 1.0, and 0.4 one
		// of 0.75.
		fill(cv, circle(s[0], s[1], 0.55f + s[2] * 0.5f), hex(0xffffff, s[2]));
	}
	draw_mark(cv, mx, my, 34, true);
	const std::string name = "Quilm";
	// The width has to be measured at the size used for drawing, or the name would not be centred
	// under the mark.
	int tw = font.width(name, 24);
	int tx = (int)mx - tw / 2 + 2;
	// The dark copy, one pixel right and down, must come first so that the white text covers most
	// of it.
	font.draw(cv, name, 24, tx + 1, 158, hex(0x000000, 0.5f));
	font.draw(cv, name, 24, tx, 157, hex(0xffffff, 0.95f));
	const std::string tag = "windows for the GP2X";
	int gw = font.width(tag, 10);
	font.draw(cv, tag, 10, (int)mx - gw / 2 + 2, 172, hex(0xbfe3f2, 0.9f));
	return cv;
}

// A small framed window: title bar, body; icons reuse it.
void draw_window(Canvas &cv, float x0, float y0, float x1, float y1, unsigned title, unsigned body,
		 float alpha = 1.0f)
{
	// The order of the fills matters, as each covers part of the one before: shadow, dark frame,
	// title bar, the small square at its right end, body.
	fill(cv, offset(rbox(x0, y0, x1, y1, 2.5f), 1, 1.5f), hex(0x000000, 0.35f * alpha), 1.8f);
	fill(cv, rbox(x0, y0, x1, y1, 2.5f), hex(0x1d2633, alpha));
	fill(cv, rbox(x0 + 1, y0 + 1, x1 - 1, y0 + 6, 1.5f),
	     vgrad(y0 + 1, mix(hex(title), hex(0xffffff), 0.35f), y0 + 6, hex(title)));
	fill(cv, rbox(x1 - 5, y0 + 2, x1 - 2, y0 + 5, 0.8f), hex(0xf0f0f0, 0.9f * alpha));
	// The body starts one row below the title bar and stays one pixel inside the edges, so the
	// dark frame shows as an outline and as a line between the two.
	fill(cv, rbox(x0 + 1, y0 + 7, x1 - 1, y1 - 1, 1.5f), hex(body, alpha));
}

Canvas icon_load()
{
	Canvas cv(32, 32);
	fill(cv, offset(rbox(2, 3, 30, 29, 4), 0.8f, 1.2f), hex(0x000000, 0.4f), 2);
	fill(cv, rbox(2, 3, 30, 29, 4), vgrad(3, hex(0x3a4a5e), 29, hex(0x1c2532)));
	fill(cv, rbox(4, 5, 28, 27, 2.5f), vgrad(5, hex(0x0d1a14), 27, hex(0x081109)));
	for (int i = 1; i < 4; i++) {
		fill(cv, segment(5, 5 + i * 5.5f, 27, 5 + i * 5.5f, 0.6f), hex(0x2f6b45, 0.6f));
	}
	const float pts[][2] = {{5, 21}, {9, 17}, {13, 19}, {17, 10}, {21, 14}, {24, 8}, {27, 11}};
	// Seven points make six strokes, hence the i + 1 in the condition. For each stroke a wide
	// faint glow goes under the thin bright line.
	for (int i = 0; i + 1 < 7; i++) {
		fill(cv, segment(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], 3.5f),
		     hex(0x4dff8a, 0.25f), 2.5f);
		fill(cv, segment(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], 1.5f),
		     hex(0x6dffa0));
	}
	fill(cv, rbox(7, 23, 16, 25.5f, 1), hex(0x37c7ff));
	fill(cv, rbox(18, 23, 25, 25.5f, 1), hex(0xffa23a));
	return cv;
}

Canvas icon_simple()
{
	Canvas cv(32, 32);
	draw_window(cv, 2, 4, 30, 28, 0x3a7be0, 0xdedede);
	const unsigned quad[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
	for (int i = 0; i < 4; i++) {
		// The four panes are 7 x 6 and touch each other, filling 9, 13 to 23, 25. The grey outline
		// below is half a pixel wide around exactly that area, so the two must change together.
		float x0 = 9 + (i % 2) * 7, y0 = 13 + (i / 2) * 6;
		fill(cv, rbox(x0, y0, x0 + 7, y0 + 6, 0.5f), hex(quad[i]));
	}
	fill(cv, minus(rbox(8.5f, 12.5f, 23.5f, 25.5f, 0.8f), rbox(9, 13, 23, 25, 0.5f)),
	     hex(0x555555));
	return cv;
}

Canvas icon_child()
{
	Canvas cv(32, 32);
	draw_window(cv, 1, 3, 22, 20, 0x7a8aa0, 0xc9d3de);
	// Painted second, so this window overlaps the first and appears in front of it.
	draw_window(cv, 9, 11, 31, 29, 0x3cb95a, 0xeef2f4);
	fill(cv, rbox(13, 21, 19, 26, 1), hex(0x3cb95a));
	fill(cv, rbox(21, 21, 27, 26, 1), hex(0x3a7be0));
	return cv;
}

Canvas icon_hide()
{
	Canvas cv(32, 32);
	draw_window(cv, 2, 3, 30, 27, 0x9aa6b5, 0xe3e8ee, 0.55f);
	// An eye, half closed.
	Sdf eye = [](float x, float y) {
		// The eye is where two large circles overlap, which is what the larger of the two
		// distances gives. Above x 16 it runs from row 16.5, the top of the lower circle, to row
		// 21.5, the bottom of the upper one.
		float a = std::hypot(x - 16, y - 8) - 13.5f;  // lower lid arc
		float b = std::hypot(x - 16, y - 30) - 13.5f; // upper lid arc
		return std::max(a, b);
	};
	fill(cv, offset(eye, 0.5f, 1), hex(0x000000, 0.35f), 1.5f);
	fill(cv, eye, hex(0xffffff));
	fill(cv, circle(16, 19, 4.2f), vgrad(15, hex(0x4aa3ff), 23, hex(0x1c4f9a)));
	fill(cv, circle(16, 19, 1.8f), hex(0x0a0f18));
	fill(cv, circle(17.4f, 17.6f, 0.9f), hex(0xffffff, 0.9f));
	// Taking away the same eye moved down by 1.2 leaves a thin strip along its upper edge. It is
	// painted last so that it also crosses the iris.
	fill(cv, minus(eye, offset(eye, 0, 1.2f)), hex(0x333d4a));
	return cv;
}

Canvas icon_timer()
{
	Canvas cv(32, 32);
	fill(cv, rbox(13, 1, 19, 5, 1), vgrad(1, hex(0xd8dde3), 5, hex(0x8c96a1)));
	fill(cv, segment(24, 6, 26.5f, 8.5f, 3), hex(0x8c96a1));
	fill(cv, offset(circle(16, 18, 12.5f), 0.8f, 1.2f), hex(0x000000, 0.4f), 2);
	fill(cv, circle(16, 18, 12.5f), vgrad(5, hex(0xe5e9ee), 31, hex(0x7d8894)));
	fill(cv, circle(16, 18, 10.3f), vgrad(8, hex(0xffffff), 28, hex(0xe4eaf0)));
	for (int i = 0; i < 12; i++) {
		// Steps of 30 degrees, clockwise from twelve o'clock: sine goes to x and cosine is
		// subtracted from y, because rows count downwards. Each third mark starts further in and
		// is thicker.
		float a = i * (float)M_PI / 6;
		float r0 = (i % 3 == 0) ? 7.2f : 8.2f;
		fill(cv,
		     segment(16 + r0 * std::sin(a), 18 - r0 * std::cos(a), 16 + 9.3f * std::sin(a),
			     18 - 9.3f * std::cos(a), i % 3 == 0 ? 1.3f : 0.8f),
		     hex(0x3a4452));
	}
	// A sweep of elapsed time, then the hands.
	fill(
	    cv,
	    [](float x, float y) {
		    // With the arguments in this order the angle is 0 at twelve o'clock and grows
		    // clockwise; the left half of the dial is negative and so left out. Outside the sweep
		    // the distance is a plain 1.0, which gives no coverage.
		    float a = std::atan2(x - 16, 18 - y);
		    float d = std::hypot(x - 16, y - 18) - 9.5f;
		    return (a >= 0 && a <= 2.2f) ? d : 1.0f;
	    },
	    hex(0xff7a2e, 0.35f));
	fill(cv, segment(16, 18, 16, 10.5f, 1.6f), hex(0x1d2633));
	// The red hand uses the same angle of 2.2 as the end of the sweep, so it lies along its edge;
	// change both together.
	fill(cv, segment(16, 18, 16 + 7.5f * std::sin(2.2f), 18 - 7.5f * std::cos(2.2f), 1.1f),
	     hex(0xe8453c));
	fill(cv, circle(16, 18, 1.6f), hex(0x1d2633));
	return cv;
}

Canvas icon_object()
{
	Canvas cv(32, 32);
	// A root with three children, joined by lines.
	const unsigned color[3] = {0xe8453c, 0x3cb95a, 0x3a7be0};
	// The lines come first and reach one pixel into the boxes, which then cover their ends.
	fill(cv, segment(16, 10, 16, 15, 1.4f), hex(0x2b3442));
	fill(cv, segment(5, 15, 27, 15, 1.4f), hex(0x2b3442));
	for (int i = 0; i < 3; i++) {
		// The centres 5, 16 and 27 match the boxes below, which start at 0.5 + i * 11 and are 9
		// wide.
		float cx = 5 + i * 11;
		fill(cv, segment(cx, 15, cx, 20, 1.4f), hex(0x2b3442));
	}
	fill(cv, offset(rbox(9, 2, 23, 11, 2), 0.6f, 1), hex(0x000000, 0.35f), 1.5f);
	fill(cv, rbox(9, 2, 23, 11, 2), vgrad(2, hex(0xfafafa), 11, hex(0xc5ccd5)));
	fill(cv, minus(rbox(9, 2, 23, 11, 2), rbox(10, 3, 22, 10, 1.3f)), hex(0x4a5566));
	for (int i = 0; i < 3; i++) {
		float x0 = 0.5f + i * 11;
		fill(cv, offset(rbox(x0, 19, x0 + 9, 28, 2), 0.6f, 1), hex(0x000000, 0.35f), 1.5f);
		fill(cv, rbox(x0, 19, x0 + 9, 28, 2),
		     vgrad(19, mix(hex(color[i]), hex(0xffffff), 0.35f), 28, hex(color[i])));
	}
	return cv;
}

Canvas icon_logout()
{
	Canvas cv(32, 32);
	fill(cv, offset(circle(16, 16, 13.5f), 0.8f, 1.3f), hex(0x000000, 0.45f), 2);
	fill(cv, circle(16, 16, 13.5f), vgrad(2, hex(0xff6b5a), 30, hex(0xb3151b)));
	// The shape taken away is the half of the plane above row 12, where y - 12 is negative, so the
	// faint rim shows below that row.
	fill(cv, minus(ring(16, 16, 13, 1.2f), [](float, float y) { return y - 12; }),
	     hex(0xffffff, 0.25f));
	// The part cut out is a wedge that widens upwards: half a pixel to each side of x 16 at row
	// 11, and 0.55 more for each row above. The upright stroke of the sign then passes through it.
	Sdf arc = minus(ring(16, 17, 7.5f, 2.6f), [](float x, float y) {
		// The gap at the top of the power sign.
		return std::fabs(x - 16) - (11 - y) * 0.55f - 0.5f;
	});
	fill(cv, unite(arc, segment(16, 7, 16, 15, 2.6f)), hex(0xffffff));
	return cv;
}

Canvas icon_folder()
{
	Canvas cv(32, 32);
	fill(cv, offset(rbox(2, 7, 30, 27, 2.5f), 0.8f, 1.2f), hex(0x000000, 0.4f), 2);
	// Painted from back to front: the tab, the back of the folder, then the lighter front that
	// starts three rows lower.
	fill(cv, rbox(2, 5, 14, 11, 2), hex(0xd99a1e));
	fill(cv, rbox(2, 8, 30, 27, 2.5f), vgrad(8, hex(0xe7ab2c), 27, hex(0xc98613)));
	fill(cv, rbox(3, 11, 29, 26, 2), vgrad(11, hex(0xffd870), 26, hex(0xf2b53c)));
	draw_mark(cv, 16, 18.5f, 5.2f, false);
	return cv;
}

Canvas start_button()
{
	Canvas cv(24, 24);
	// The centre lies up and left of the middle to leave room for the tail, which ends near 21.3
	// of the 24 pixels.
	draw_mark(cv, 11.2f, 11.0f, 8.6f, true);
	return cv;
}

// A column pattern: one pixel wide, a vertical gradient through stops.
Canvas column(int h, const std::vector<std::pair<float, unsigned>> &stops)
{
	Canvas cv(1, h);
	for (int y = 0; y < h; y++) {
		float t = h > 1 ? (float)y / (h - 1) : 0;
		size_t i = 0;
		// Finds the pair of stops around t and stays on the last pair at the end. The stops have
		// to be in rising order and there must be at least two. With 30 rows and stops at 0, 0.08
		// and 0.5, row 2 has t 0.069 and uses the first pair; row 3 has 0.103 and uses the second.
		while (i + 2 < stops.size() && t > stops[i + 1].first) {
			i++;
		}
		float span = stops[i + 1].first - stops[i].first;
		// Two stops at the same place would divide by zero, so the earlier one's colour is used
		// then.
		Rgba c = mix(hex(stops[i].second), hex(stops[i + 1].second),
			     span > 0 ? (t - stops[i].first) / span : 0);
		cv.blend(0, y, c, 1);
	}
	return cv;
}

// Temporary windows opening one from another: flat shapes, so the file is
// a plain XPM with a transparent background.
bool write_temp_xpm(const std::string &path)
{
	// The first character of each entry is the key used in the rows below. The space maps to None,
	// which makes every cell no box touches transparent.
	static const char *const colors[] = {
	    "  c None",	   ". c #1D2633", "+ c #E3E8EE", "@ c #B4B4B4", "# c #E8453C",
	    "$ c #5A8FD8", "% c #3A6DB8", "& c #FFFFFF", "* c #7A8AA0",
	};
	const int ncolors = (int)(sizeof(colors) / sizeof(colors[0]));
	std::vector<std::string> rows(32, std::string(32, ' '));
	// Both corners are included, and nothing checks them against the 32 x 32 grid, so the callers
	// have to stay within 0 to 31.
	auto box = [&](int x0, int y0, int x1, int y1, char c) {
		for (int y = y0; y <= y1; y++) {
			for (int x = x0; x <= x1; x++) {
				rows[y][x] = c;
			}
		}
	};
	// Three cascading windows, back to front.
	const int origin[3][2] = {{1, 2}, {7, 8}, {13, 14}};
	for (int i = 0; i < 3; i++) {
		int x0 = origin[i][0], y0 = origin[i][1];
		// Each window is 18 x 16 cells. The last one starts at 13, 14 and ends at 30, 29, just
		// inside the grid.
		int x1 = x0 + 17, y1 = y0 + 15;
		box(x0, y0, x1, y1, '.');
		box(x0 + 1, y0 + 1, x1 - 1, y0 + 4, i == 2 ? '$' : '*');
		// Paints over the lower three of the four title rows, which leaves the top row as a
		// lighter edge on the front window. The two behind use the same grey twice and stay flat.
		box(x0 + 1, y0 + 2, x1 - 1, y0 + 4, i == 2 ? '%' : '*');
		box(x0 + 1, y0 + 5, x1 - 1, y1 - 1, i == 2 ? '+' : '@');
		box(x0 + 2, y0 + 7, x0 + 5, y0 + 10, '.');
		box(x0 + 3, y0 + 8, x0 + 4, y0 + 9, '#');
		box(x1 - 4, y0 + 2, x1 - 2, y0 + 3, '&');
	}
	FILE *fp = fopen(path.c_str(), "w");
	if (fp == nullptr) {
		perror(path.c_str());
		return false;
	}
	fprintf(fp, "/* XPM */\nstatic char *temp[] = {\n\"32 32 %d 1\",\n", ncolors);
	for (int i = 0; i < ncolors; i++) {
		fprintf(fp, "\"%s\",\n", colors[i]);
	}
	for (int y = 0; y < 32; y++) {
		// The last row gets no comma, as it closes the C array that an XPM file is.
		fprintf(fp, "\"%s\"%s\n", rows[y].c_str(), y < 31 ? "," : "");
	}
	fprintf(fp, "};\n");
	return fclose(fp) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <share dir>\n", argv[0]);
		return 1;
	}
	const std::string share = argv[1];
	const std::string img = share + "/desktop/img";
	// Each call also creates the parents that the three folders share. The first failure ends the
	// program before anything is drawn.
	if (!mkdirs(img + "/wpaper") || !mkdirs(img + "/icons") || !mkdirs(img + "/widget")) {
		return 1;
	}
	Font font(share + "/fonts/arial.ttf");

	// Of all the images, this one alone is dithered. It is also written without alpha, because its
	// first fill covers the whole canvas.
	bool ok = write_png(img + "/wpaper/quilm.png", wallpaper(font), false, true);
	const std::pair<const char *, Canvas (*)()> icons[] = {
	    {"load.png", icon_load},	 {"simple.png", icon_simple}, {"child.png", icon_child},
	    {"hide.png", icon_hide},	 {"timer.png", icon_timer},   {"object.png", icon_object},
	    {"logout.png", icon_logout}, {"demos.png", icon_folder},  {"quilm.png", start_button},
	};
	for (const auto &[name, draw] : icons) {
		// The write stands to the left of &&, so it runs even after an earlier failure: one bad
		// file does not keep the rest from being written, and ok still remembers it.
		ok = write_png(img + "/icons/" + name, draw(), true) && ok;
	}
	ok = write_temp_xpm(img + "/icons/temp.xpm") && ok;

	// The taskbar strip (30 rows) and the task button faces (22 rows): the
	// face of the top window is darker and lit from below, as if pressed.
	ok = write_png(img + "/widget/taskbar.png",
		       column(30, {{0, 0x8ea3bf},
				   {0.08f, 0x6e86a8},
				   {0.5f, 0x4f6688},
				   {0.52f, 0x465c7c},
				   {1, 0x33445e}}),
		       false) &&
	     ok;
	ok = write_png(
		 img + "/widget/button3.png",
		 column(22, {{0, 0xf4f7fb}, {0.5f, 0xdde5ee}, {0.55f, 0xd2dce8}, {1, 0xbac8d8}}),
		 false) &&
	     ok;
	ok = write_png(img + "/widget/button4.png",
		       column(22, {{0, 0x7890b0}, {0.35f, 0x9fb2ca}, {1, 0xc8d5e4}}), false) &&
	     ok;
	// Any single failed image makes the exit status 1, so a build that calls this can tell that
	// the folder is incomplete.
	return ok ? 0 : 1;
}

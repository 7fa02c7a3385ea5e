// The built-in theme, drawn from character tables: every letter of a table
// names a tone of the form state, so the pieces stay readable and the two
// states share their shapes.
#include "server/theme_data.h"

#include <cstring>
#include "lib/alloc.h"

namespace
{

// Colours are 0xRRGGBB; the images store them as 0xRRGGBB00 (opaque).
struct palette {
	uint32_t outline;
	uint32_t highlight;
	uint32_t shade;
	uint32_t bar_top; // title bar gradient, first and last row
	uint32_t bar_bottom;
	uint32_t button_edge;
	uint32_t face_top; // button face gradient
	uint32_t face_bottom;
	uint32_t glyph;
	uint32_t folder_back;
	uint32_t folder_front;
};

constexpr uint32_t mix(uint32_t a, uint32_t b, int num, int den)
{
	uint32_t out = 0;
	for (int shift = 0; shift <= 16; shift += 8) {
		int ca = (int)((a >> shift) & 0xff);
		int cb = (int)((b >> shift) & 0xff);
		int c = ca + (cb - ca) * num / den;
		out |= (uint32_t)c << shift;
	}
	return out;
}

// The inactive set is paler than the active one; both keep the three tones
// of the frame's bevel.
constexpr palette palettes[2] = {
    {0xbcbbc3, 0xfbfbfc, 0xc7c7d3, 0xdfe2ea, 0xf7f8fa, 0xc4c4cd, 0xfdfdfe, 0xe9eaef, 0xaaa9b5,
     0xe2ddcb, 0xefebdc},
    {0x706f7f, 0xf8f8fa, 0x8889a1, 0x9aa7c6, 0xf0f2f7, 0x7f7f92, 0xffffff, 0xd3d8e5, 0x3f3e4f,
     0xd9c27e, 0xf1dd9c},
};

// Title bar rows: 0 outline, 1 highlight, 2..18 gradient, 19 and 20 shadow.
constexpr int BAR_H = 21;
constexpr int BAR_GRADIENT_FIRST = 2;
constexpr int BAR_GRADIENT_LAST = 18;

uint32_t bar_gradient(const palette &p, int row)
{
	return mix(p.bar_top, p.bar_bottom, row - BAR_GRADIENT_FIRST,
		   BAR_GRADIENT_LAST - BAR_GRADIENT_FIRST);
}

// Tone of a table letter at a row of its piece. 'g' and 's' follow the
// title bar's rows (gradient, shadow), 'f' the button face's (rows 0..h-1).
struct tones {
	const palette &p;
	int face_rows;
	bool pressed;

	bool get(char letter, int row, uint32_t *out) const
	{
		uint32_t face =
		    mix(p.face_top, p.face_bottom, row, face_rows > 1 ? face_rows - 1 : 1);
		if (pressed) {
			face = mix(face, p.shade, 2, 5);
		}
		switch (letter) {
		case 'O':
			*out = p.outline;
			return true;
		case 'H':
			*out = p.highlight;
			return true;
		case 'S':
			*out = p.shade;
			return true;
		case 'g':
			*out = bar_gradient(p, row);
			return true;
		case 's':
			*out = mix(p.bar_bottom, p.shade, 1, 2);
			return true;
		case 'E':
			*out = p.button_edge;
			return true;
		case 'f':
			*out = face;
			return true;
		case 'w': // inner top edge: lit when raised, in shadow when sunk
			*out = pressed ? mix(p.shade, p.button_edge, 1, 2) : p.highlight;
			return true;
		case 'l': // inner bottom edge: the other way round
			*out = pressed ? p.highlight : mix(p.face_bottom, p.shade, 1, 2);
			return true;
		case 'k':
			*out = p.glyph;
			return true;
		case 'b':
			*out = pressed ? mix(p.folder_back, p.shade, 1, 3) : p.folder_back;
			return true;
		case 'F':
			*out = pressed ? mix(p.folder_front, p.shade, 1, 3) : p.folder_front;
			return true;
		default:
			return false; // '.' and anything else: transparent
		}
	}
};

void image_new(s_image_t *img, int w, int h)
{
	s_free(img->rgba);
	img->w = w;
	img->h = h;
	img->rgba = (uint32_t *)s_malloc(sizeof(uint32_t) * (size_t)(w * h));
	for (int i = 0; i < w * h; i++) {
		img->rgba[i] = 0x000000ff;
	}
}

// Paints a table onto img at (x, y); row r of the table is row y + r of the
// image, which is the row the tones see.
template <size_t N>
void paint(s_image_t *img, const tones &t, int x, int y, const char *const (&rows)[N],
	   bool mirror = false)
{
	for (size_t r = 0; r < N; r++) {
		int len = (int)strlen(rows[r]);
		for (int c = 0; c < len; c++) {
			int px = x + (mirror ? len - 1 - c : c);
			int py = y + (int)r;
			uint32_t rgb;
			if (px < 0 || py < 0 || px >= img->w || py >= img->h ||
			    !t.get(rows[r][c], py, &rgb)) {
				continue;
			}
			img->rgba[py * img->w + px] = rgb << 8;
		}
	}
}

// clang-format off

// Left end of the title bar: the top-left corner is rounded, and the border
// columns (outline, highlight) run on below.
constexpr const char *title_left[] = {
	".....",
	"..OOO",
	".OHHH",
	"OHggg", "OHggg", "OHggg", "OHggg", "OHggg", "OHggg", "OHggg", "OHggg",
	"OHggg", "OHggg", "OHggg", "OHggg", "OHggg", "OHggg", "OHggg", "OHggg",
	"OHsss",
	"OHSSS",
};

// One column of the middle of the title bar.
constexpr const char *title_slice[] = {
	"O", "H",
	"g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g", "g",
	"s", "S",
};

// Bottom-left corner; mirrored for the bottom right. The top-right 2 x 2
// pixels lie over the drawable area and stay transparent.
constexpr const char *bottom_left[] = {
	"OHS..",
	"OHS..",
	"OHSSS",
	"OHHHH",
	".OOOO",
};

// The raised face shared by the three right-hand buttons (rows 3..18).
constexpr const char *button_face[] = {
	".EEEEEEEEEEEEEEE.",
	"EwwwwwwwwwwwwwwwE",
	"EfffffffffffffffE", "EfffffffffffffffE", "EfffffffffffffffE",
	"EfffffffffffffffE", "EfffffffffffffffE", "EfffffffffffffffE",
	"EfffffffffffffffE", "EfffffffffffffffE", "EfffffffffffffffE",
	"EfffffffffffffffE", "EfffffffffffffffE", "EfffffffffffffffE",
	"ElllllllllllllllE",
	".EEEEEEEEEEEEEEE.",
};

constexpr const char *glyph_close[] = {
	"kk....kk",
	"kkk..kkk",
	".kkkkkk.",
	"..kkkk..",
	"..kkkk..",
	".kkkkkk.",
	"kkk..kkk",
	"kk....kk",
};

constexpr const char *glyph_maximize[] = {
	"kkkkkkkkk",
	"kkkkkkkkk",
	"k.......k",
	"k.......k",
	"k.......k",
	"k.......k",
	"k.......k",
	"kkkkkkkkk",
};

constexpr const char *glyph_hide[] = {
	"kkkkkkkkk",
	"kkkkkkkkk",
};

// The menu button: a folder (rows 4..17).
constexpr const char *folder[] = {
	".EEEEE........",
	"EwwwwwEEEEEEE.",
	"EbbbbbbbbbbbbE",
	"EbbbbbbbbbbbbE",
	"EEEEEEEEEEEEEE",
	"EwwwwwwwwwwwwE",
	"EFFFFFFFFFFFFE",
	"EFFFFFFFFFFFFE",
	"EFFFFFFFFFFFFE",
	"EFFFFFFFFFFFFE",
	"EFFFFFFFFFFFFE",
	"EFFFFFFFFFFFFE",
	"EllllllllllllE",
	"EEEEEEEEEEEEEE",
};

// clang-format on

constexpr const char *border_left[] = {"OHS"};
constexpr const char *bottom_rows[] = {"S", "H", "O"};

void finish(s_image_t *img)
{
	s_image_get_bbox(img);
}

} // namespace

void s_server_theme_data_form(int state, int index, s_image_t *img)
{
	const tones t{palettes[state ? 1 : 0], 1, false};
	switch (index) {
	case 0:
		image_new(img, 5, BAR_H);
		paint(img, t, 0, 0, title_left);
		break;
	case 6:
		image_new(img, 5, BAR_H);
		paint(img, t, 0, 0, title_left, true);
		break;
	case 7:
		image_new(img, 3, 1);
		paint(img, t, 0, 0, border_left);
		break;
	case 8:
		image_new(img, 3, 1);
		paint(img, t, 0, 0, border_left, true);
		break;
	case 9:
		image_new(img, 5, 5);
		paint(img, t, 0, 0, bottom_left);
		break;
	case 10:
		image_new(img, 1, 3);
		paint(img, t, 0, 0, bottom_rows);
		break;
	case 11:
		image_new(img, 5, 5);
		paint(img, t, 0, 0, bottom_left, true);
		break;
	default: // 1..5: the slices of the title bar
		image_new(img, 2, BAR_H);
		paint(img, t, 0, 0, title_slice);
		paint(img, t, 1, 0, title_slice);
		break;
	}
	finish(img);
}

void s_server_theme_data_button(int state, int index, s_image_t *img)
{
	const palette &p = palettes[state == 0 ? 0 : 1];
	const bool pressed = state == THEME_BUTTON_PRESSED;
	// Sunk buttons show their glyph one pixel down and right.
	const int push = pressed ? 1 : 0;
	if (index == THEME_BUTTON_MENU) {
		image_new(img, 14, BAR_H);
		const tones t{p, 14, pressed};
		paint(img, t, 0, 4, folder);
		finish(img);
		return;
	}
	image_new(img, 17, BAR_H);
	// The face's rows are counted from its own top (row 3).
	tones face{p, 16, pressed};
	s_image_t tmp = {};
	image_new(&tmp, 17, 16);
	paint(&tmp, face, 0, 0, button_face);
	for (int r = 0; r < 16; r++) {
		memcpy(&img->rgba[(3 + r) * 17], &tmp.rgba[r * 17], sizeof(uint32_t) * 17);
	}
	s_free(tmp.rgba);
	switch (index) {
	case THEME_BUTTON_CLOSE:
		paint(img, face, 4 + push, 7 + push, glyph_close);
		break;
	case THEME_BUTTON_MAXIMIZE:
		paint(img, face, 4 + push, 7 + push, glyph_maximize);
		break;
	default:
		paint(img, face, 4 + push, 13 + push, glyph_hide);
		break;
	}
	finish(img);
}

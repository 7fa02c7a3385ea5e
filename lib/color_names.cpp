/*
 * Maps colour names to 8-bit RGB through one table built at compile time: a hand-written list
 * followed by a computed run of grays. Lookup scans it from the front, and iteration hands out the
 * same array, so both see the same entries in the same order.
 */
#include "lib/color_names.h"

#include <array>
#include <cstddef>
#include <strings.h>

namespace
{

constexpr int COLOR_NAMED_COUNT = 133;
// Gray0 and Gray100 are both included, hence 101 rather than 100; with the 133 named colours the
// table has 234 entries.
constexpr int COLOR_GRAY_COUNT = 101;
constexpr int COLOR_COUNT = COLOR_NAMED_COUNT + COLOR_GRAY_COUNT;

// COLOR_NAMED_COUNT must change with this list: an extra entry does not compile, while a missing
// one leaves a blank-named black entry that an empty name would match. A name may have at most 23
// characters plus its terminator; the longest here, LightGoldenrodYellow, has 20. Colours are not
// unique (Tan equals burlywood, Navy equals NavyBlue), so a colour cannot be turned back into one
// name. Transparent is 0, 0, 1, a single step of blue away from Black, which keeps the two
// distinct by value.
constexpr s_color_name_t s_color_named[COLOR_NAMED_COUNT] = {
    {"AliceBlue", 240, 248, 255},
    {"AntiqueWhite", 250, 235, 215},
    {"Aquamarine", 50, 191, 193},
    {"Azure", 240, 255, 255},
    {"Beige", 245, 245, 220},
    {"Bisque", 255, 228, 196},
    {"Black", 0, 0, 0},
    {"BlanchedAlmond", 255, 235, 205},
    {"Blue", 0, 0, 255},
    {"BlueViolet", 138, 43, 226},
    {"Brown", 165, 42, 42},
    {"burlywood", 222, 184, 135},
    {"CadetBlue", 95, 146, 158},
    {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30},
    {"Coral", 255, 114, 86},
    {"CornflowerBlue", 34, 34, 152},
    {"cornsilk", 255, 248, 220},
    {"Cyan", 0, 255, 255},
    {"DarkGoldenrod", 184, 134, 11},
    {"DarkGreen", 0, 86, 45},
    {"DarkKhaki", 189, 183, 107},
    {"DarkOliveGreen", 85, 86, 47},
    {"DarkOrange", 255, 140, 0},
    {"DarkOrchid", 139, 32, 139},
    {"DarkSalmon", 233, 150, 122},
    {"DarkSeaGreen", 143, 188, 143},
    {"DarkSlateBlue", 56, 75, 102},
    {"DarkSlateGray", 47, 79, 79},
    {"DarkTurquoise", 0, 166, 166},
    {"DarkViolet", 148, 0, 211},
    {"DeepPink", 255, 20, 147},
    {"DeepSkyBlue", 0, 191, 255},
    {"DimGray", 84, 84, 84},
    {"DodgerBlue", 30, 144, 255},
    {"Firebrick", 142, 35, 35},
    {"FloralWhite", 255, 250, 240},
    {"ForestGreen", 80, 159, 105},
    {"gainsboro", 220, 220, 220},
    {"GhostWhite", 248, 248, 255},
    {"Gold", 218, 170, 0},
    {"Goldenrod", 239, 223, 132},
    {"Gray", 126, 126, 126},
    {"Green", 0, 255, 0},
    {"GreenYellow", 173, 255, 47},
    {"honeydew", 240, 255, 240},
    {"HotPink", 255, 105, 180},
    {"IndianRed", 107, 57, 57},
    {"ivory", 255, 255, 240},
    {"Khaki", 179, 179, 126},
    {"lavender", 230, 230, 250},
    {"LavenderBlush", 255, 240, 245},
    {"LawnGreen", 124, 252, 0},
    {"LemonChiffon", 255, 250, 205},
    {"LightBlue", 176, 226, 255},
    {"LightCoral", 240, 128, 128},
    {"LightCyan", 224, 255, 255},
    {"LightGoldenrod", 238, 221, 130},
    {"LightGoldenrodYellow", 250, 250, 210},
    {"LightGray", 168, 168, 168},
    {"LightPink", 255, 182, 193},
    {"LightSalmon", 255, 160, 122},
    {"LightSeaGreen", 32, 178, 170},
    {"LightSkyBlue", 135, 206, 250},
    {"LightSlateBlue", 132, 112, 255},
    {"LightSlateGray", 119, 136, 153},
    {"LightSteelBlue", 124, 152, 211},
    {"LightYellow", 255, 255, 224},
    {"LimeGreen", 0, 175, 20},
    {"linen", 250, 240, 230},
    {"Magenta", 255, 0, 255},
    {"Maroon", 143, 0, 82},
    {"MediumAquamarine", 0, 147, 143},
    {"MediumBlue", 50, 50, 204},
    {"MediumForestGreen", 50, 129, 75},
    {"MediumGoldenrod", 209, 193, 102},
    {"MediumOrchid", 189, 82, 189},
    {"MediumPurple", 147, 112, 219},
    {"MediumSeaGreen", 52, 119, 102},
    {"MediumSlateBlue", 106, 106, 141},
    {"MediumSpringGreen", 35, 142, 35},
    {"MediumTurquoise", 0, 210, 210},
    {"MediumVioletRed", 213, 32, 121},
    {"MidnightBlue", 47, 47, 100},
    {"MintCream", 245, 255, 250},
    {"MistyRose", 255, 228, 225},
    {"moccasin", 255, 228, 181},
    {"NavajoWhite", 255, 222, 173},
    {"Navy", 35, 35, 117},
    {"NavyBlue", 35, 35, 117},
    {"OldLace", 253, 245, 230},
    {"OliveDrab", 107, 142, 35},
    {"Orange", 255, 135, 0},
    {"OrangeRed", 255, 69, 0},
    {"Orchid", 239, 132, 239},
    {"PaleGoldenrod", 238, 232, 170},
    {"PaleGreen", 115, 222, 120},
    {"PaleTurquoise", 175, 238, 238},
    {"PaleVioletRed", 219, 112, 147},
    {"PapayaWhip", 255, 239, 213},
    {"PeachPuff", 255, 218, 185},
    {"peru", 205, 133, 63},
    {"Pink", 255, 181, 197},
    {"Plum", 197, 72, 155},
    {"PowderBlue", 176, 224, 230},
    {"purple", 160, 32, 240},
    {"Red", 255, 0, 0},
    {"RosyBrown", 188, 143, 143},
    {"RoyalBlue", 65, 105, 225},
    {"SaddleBrown", 139, 69, 19},
    {"Salmon", 233, 150, 122},
    {"SandyBrown", 244, 164, 96},
    {"SeaGreen", 82, 149, 132},
    {"seashell", 255, 245, 238},
    {"Sienna", 150, 82, 45},
    {"SkyBlue", 114, 159, 255},
    {"SlateBlue", 126, 136, 171},
    {"SlateGray", 112, 128, 144},
    {"snow", 255, 250, 250},
    {"SpringGreen", 65, 172, 65},
    {"SteelBlue", 84, 112, 170},
    {"Tan", 222, 184, 135},
    {"Thistle", 216, 191, 216},
    {"tomato", 255, 99, 71},
    {"Transparent", 0, 0, 1},
    {"Turquoise", 25, 204, 223},
    {"Violet", 156, 62, 206},
    {"VioletRed", 243, 62, 150},
    {"Wheat", 245, 222, 179},
    {"White", 255, 255, 255},
    {"WhiteSmoke", 245, 245, 245},
    {"Yellow", 255, 255, 0},
    {"YellowGreen", 50, 216, 56},
};

// Gray0 .. Gray100: N * 2.55 rounded half up, as doubles.
constexpr s_color_name_t s_color_gray(int n)
{
	// Zeroing the whole entry first gives the unused tail of the name a defined value, which
	// compile-time evaluation needs before C++20.
	s_color_name_t c{};
	const char *prefix = "Gray";
	int len = 0;
	while (prefix[len] != '\0') {
		c.name[len] = prefix[len];
		len++;
	}
	// Digits are written without leading zeros: 7 gives Gray7 and 42 gives Gray42. For 100 this
	// branch writes the 1 and the next one writes (100 / 10) % 10, which is 0, before the final 0.
	if (n >= 100) {
		c.name[len++] = (char)('0' + n / 100);
	}
	if (n >= 10) {
		c.name[len++] = (char)('0' + (n / 10) % 10);
	}
	c.name[len++] = (char)('0' + n % 10);
	c.name[len] = '\0';
	// The cast truncates, so adding 0.5 does the rounding: 1 gives 3.05 and becomes 3. The double
	// nearest 2.55 lies slightly below it, so 50 comes out just under 127.5 and yields 127, not
	// 128.
	uint8_t v = (uint8_t)(int)(n * 2.55 + 0.5);
	c.r = c.g = c.b = v;
	return c;
}

constexpr std::array<s_color_name_t, COLOR_COUNT> s_color_table_make()
{
	std::array<s_color_name_t, COLOR_COUNT> t{};
	for (int i = 0; i < COLOR_NAMED_COUNT; i++) {
		t[i] = s_color_named[i];
	}
	for (int n = 0; n < COLOR_GRAY_COUNT; n++) {
		t[COLOR_NAMED_COUNT + n] = s_color_gray(n);
	}
	return t;
}

// Being constexpr, the table needs no start-up code and can be used from other static
// initialisers.
constexpr std::array<s_color_name_t, COLOR_COUNT> s_color_table = s_color_table_make();

// These two pin the halves that depend on double arithmetic: exact decimals would give 127.5 and
// 229.5 and round up to 128 and 230. Computing the grays another way, for instance in integers,
// would trip them.
static_assert(s_color_table[COLOR_NAMED_COUNT + 50].r == 127, "Gray50");
static_assert(s_color_table[COLOR_NAMED_COUNT + 90].g == 229, "Gray90");
// Index 6 is the third digit, after the four letters of the prefix and the digits 1 and 0, so this
// checks that the last entry carries the full name.
static_assert(s_color_table[COLOR_COUNT - 1].name[6] == '0', "Gray100");

} // namespace

int s_color_name_find(const char *name, int *r, int *g, int *b)
{
	for (const s_color_name_t &c : s_color_table) {
		// The whole name must match apart from case: "gray" finds the entry with 126, "GRAY0"
		// finds black, and the spelling "grey" is not in the table.
		if (strcasecmp(c.name, name) == 0) {
			*r = c.r;
			*g = c.g;
			*b = c.b;
			return 0;
		}
	}
	// On a miss the three outputs keep whatever the caller had in them.
	return -1;
}

const s_color_name_t *s_color_names(int *count)
{
	if (count != NULL) {
		*count = COLOR_COUNT;
	}
	// Points at static storage that is valid for the whole run and must not be freed. The grays
	// start at index 133, so Gray50 is entry 183.
	return s_color_table.data();
}

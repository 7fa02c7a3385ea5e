#include "lib/image_xpm.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include "lib/alloc.h"
#include "lib/color_names.h"
#include "lib/debug.h"

namespace
{

constexpr int S_XPM_LINE = 1048576;
constexpr int S_XPM_KEY = 10;
constexpr int S_XPM_GUESS_CHARS = 10;
constexpr uint64_t S_XPM_GUESS_CAP = (uint64_t)1 << 40;

typedef struct s_image_xpm_color_s {
	char key[S_XPM_KEY];
	uint8_t transparency;
	uint8_t red;
	uint8_t green;
	uint8_t blue;
} s_image_xpm_color_t;

// The two orders in which XPM writers number their colours.
constexpr char XPM_ALPHABET1[] =
    " .+@#$%&*=-;>,')!~{]^/(_:<[}|1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ`";
constexpr char XPM_ALPHABET2[] =
    " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|";
static_assert(sizeof(XPM_ALPHABET1) == 93 && sizeof(XPM_ALPHABET2) == 93, "92 characters each");

struct xpm_positions_t {
	int8_t pos[256];
};

constexpr xpm_positions_t xpm_positions(const char *alphabet)
{
	xpm_positions_t t{};
	for (int i = 0; i < 256; i++) {
		t.pos[i] = -1;
	}
	for (int i = 0; alphabet[i] != '\0'; i++) {
		t.pos[(uint8_t)alphabet[i]] = (int8_t)i;
	}
	return t;
}

constexpr xpm_positions_t XPM_POS1 = xpm_positions(XPM_ALPHABET1);
constexpr xpm_positions_t XPM_POS2 = xpm_positions(XPM_ALPHABET2);

constexpr bool xpm_same_characters()
{
	for (int i = 0; i < 256; i++) {
		if ((XPM_POS1.pos[i] < 0) != (XPM_POS2.pos[i] < 0)) {
			return false;
		}
	}
	return true;
}
static_assert(xpm_same_characters(), "both alphabets hold the same characters");

#define S_XPM_FAIL(load, level, ...)                                                               \
	do {                                                                                       \
		S_IMAGE_LOAD_FAIL(load, level, __VA_ARGS__);                                       \
		goto out;                                                                          \
	} while (0)

// Reads the next line that is not a comment; its length, or -1 at the end.
int s_image_xpm_read_line(char *line, FILE *fp, int skip_comments)
{
	while (fgets(line, S_XPM_LINE, fp) != NULL) {
		if (skip_comments && line[0] == '/' && line[1] == '*') {
			continue;
		}
		return (int)strlen(line);
	}
	return -1;
}

void s_image_xpm_parse_color(const char *line, int len, int cpp, s_image_xpm_color_t *color)
{
	int klen = (cpp < S_XPM_KEY - 1) ? cpp : S_XPM_KEY - 1;
	for (int k = 0; k < klen && 1 + k < len; k++) {
		color->key[k] = line[1 + k];
	}

	const char *p;
	if ((p = strstr(line, "c #")) != NULL) {
		char word[10] = {0};
		sscanf(p, "c #%9s", word);
		color->red = (uint8_t)s_image_hex2(word);
		color->green = (uint8_t)s_image_hex2(word + 2);
		color->blue = (uint8_t)s_image_hex2(word + 4);
		return;
	}
	if ((p = strstr(line, "c ")) != NULL) {
		char word[30] = {0};
		sscanf(p, "c %29s", word);
		// Drops the closing quote and comma that follow the last word.
		size_t n = strlen(word);
		word[n >= 2 ? n - 2 : 0] = '\0';
		if (strcasecmp(word, "none") == 0) {
			color->transparency = 255;
			return;
		}
		int r, g, b;
		if (s_color_name_find(word, &r, &g, &b) == 0) {
			color->red = (uint8_t)r;
			color->green = (uint8_t)g;
			color->blue = (uint8_t)b;
		}
		return;
	}
	color->transparency = 255;
}

// Index of the first colour entry worth comparing: the key read as a base-92
// number in either alphabet, the smaller of the two; 0 when a character is
// in neither.
uint64_t s_image_xpm_guess(const char *pixel, int cpp)
{
	uint64_t g1 = 0;
	uint64_t g2 = 0;
	uint64_t weight = 1;
	int n = (cpp < S_XPM_GUESS_CHARS) ? cpp : S_XPM_GUESS_CHARS;
	for (int k = 0; k < n; k++) {
		int p1 = XPM_POS1.pos[(uint8_t)pixel[k]];
		int p2 = XPM_POS2.pos[(uint8_t)pixel[k]];
		if (p1 < 0 || p2 < 0) {
			return 0;
		}
		g1 += (uint64_t)p1 * weight;
		g2 += (uint64_t)p2 * weight;
		g1 = (g1 < S_XPM_GUESS_CAP) ? g1 : S_XPM_GUESS_CAP;
		g2 = (g2 < S_XPM_GUESS_CAP) ? g2 : S_XPM_GUESS_CAP;
		weight = (weight < S_XPM_GUESS_CAP) ? weight * 92 : S_XPM_GUESS_CAP;
	}
	return (g1 < g2) ? g1 : g2;
}

// One row of w pixels from its line of len characters: each cpp of them
// name a colour, looked for from the guessed entry on. A pixel beyond the
// line's end or of no known colour keeps what row holds.
void decode_row(const char *line, int len, int cpp, const s_image_xpm_color_t *colors, int ncolors,
		uint32_t *row, int w)
{
	int klen = (cpp < S_XPM_KEY - 1) ? cpp : S_XPM_KEY - 1;
	for (int x = 0; x < w; x++) {
		uint64_t pos = 1 + (uint64_t)x * (uint64_t)cpp;
		if (pos + (uint64_t)cpp > (uint64_t)len) {
			break;
		}
		const char *pixel = line + pos;
		for (uint64_t e = s_image_xpm_guess(pixel, cpp); e < (uint64_t)ncolors; e++) {
			const s_image_xpm_color_t *c = &colors[e];
			if (memcmp(c->key, pixel, (size_t)klen) == 0) {
				row[x] = (uint32_t)c->red << 24 | (uint32_t)c->green << 16 |
					 (uint32_t)c->blue << 8 | c->transparency;
				break;
			}
		}
	}
}

} // namespace

int s_image_xpm_is(const char *path)
{
	FILE *fp = fopen(path, "r");
	if (fp == NULL) {
		debugf(DEBUG_FATAL | DEBUG_CLIENT, "Coult not open file (%s) for reading", path);
		return -1;
	}
	char head[9];
	int r = 1;
	if (fread(head, 1, 9, fp) == 9) {
		r = memcmp(head, "/* XPM */", 9);
	}
	fclose(fp);
	return r;
}

int s_image_xpm_stream(FILE *fp, s_image_t *img, const s_image_load_t *load)
{
	int ret = -1;
	int w = 0, h = 0, ncolors = 0, cpp = 0;
	int len;
	s_image_xpm_color_t *colors = NULL;
	char *line = (char *)s_malloc(S_XPM_LINE);
	size_t npixels;

	while ((len = s_image_xpm_read_line(line, fp, 0)) >= 0 && line[0] != '"') {
	}
	if (len < 0) {
		S_XPM_FAIL(load, DEBUG_FATAL | DEBUG_CLIENT, "Not enough memory");
	}
	sscanf(line + 1, "%d %d %d %d", &w, &h, &ncolors, &cpp);
	// Negative counts mean nothing to read.
	w = (w > 0) ? w : 0;
	h = (h > 0) ? h : 0;
	ncolors = (ncolors > 0) ? ncolors : 0;
	cpp = (cpp > 0) ? cpp : 0;
	if (load->max_pixels != 0 && ((uint64_t)w * (uint64_t)h > load->max_pixels ||
				      (uint64_t)ncolors > load->max_pixels)) {
		S_XPM_FAIL(load, DEBUG_FATAL | DEBUG_CLIENT, "Not enough memory");
	}

	// The pixel count must fit the address space (32 bits on the console).
	if ((uint64_t)w * (uint64_t)h >= SIZE_MAX / sizeof(uint32_t)) {
		S_XPM_FAIL(load, DEBUG_FATAL | DEBUG_CLIENT, "Not enough memory");
	}
	colors = (s_image_xpm_color_t *)s_calloc((size_t)ncolors + 1, sizeof(s_image_xpm_color_t));
	npixels = (size_t)w * (size_t)h;
	img->w = w;
	img->h = h;
	img->rgba = (uint32_t *)s_calloc(npixels + 1, sizeof(uint32_t));
	// A pixel without a matching colour stays transparent in its own place.
	for (size_t i = 0; i < npixels; i++) {
		img->rgba[i] = 0xff;
	}

	for (int i = 0; i < ncolors; i++) {
		if ((len = s_image_xpm_read_line(line, fp, 1)) < 0) {
			break;
		}
		s_image_xpm_parse_color(line, len, cpp, &colors[i]);
	}

	for (int y = 0; y < h; y++) {
		if ((len = s_image_xpm_read_line(line, fp, 1)) < 0) {
			break;
		}
		decode_row(line, len, cpp, colors, ncolors, img->rgba + (size_t)y * (size_t)w, w);
	}
	ret = 0;
out:
	s_free(colors);
	s_free(line);
	return ret;
}

int s_image_xpm(const char *path, s_image_t *img)
{
	FILE *fp = fopen(path, "r");
	if (fp == NULL) {
		debugf(DEBUG_FATAL | DEBUG_CLIENT, "Coult not open file (%s) for reading", path);
		return -1;
	}
	s_image_load_t load = {path, 1, 0};
	int r = s_image_xpm_stream(fp, img, &load);
	fclose(fp);
	return r;
}

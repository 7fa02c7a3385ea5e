/// @file
/// Fonts: one TrueType face at one pixel size, rendering whole byte strings
/// into anti-aliased images of one colour.
#pragma once

#include <cstdint>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <quilm/image.h>

typedef struct s_font_ft_s {
	FT_Face face;
	FT_Library library;
} s_font_ft_t;

typedef struct s_font_s {
	int32_t ymin; ///< lowest row of the last string, relative to the baseline, up is positive
	int32_t ymax; ///< highest row; the baseline lies ymax rows below the top of img
	char *str;
	int32_t size;
	int32_t ascent;
	int32_t descent;
	int32_t height;
	int32_t max_advance;
	uint32_t rgb; ///< 0x00RRGGBB
	s_image_t *img;
	s_font_ft_t *ft;
} s_font_t;

/// Opens "..//share//fonts/<name>" (relative to the working directory), or
/// else "$QUILM_SHARE/fonts/<name>", with a FreeType library of its own.
/// 0, or -1 with *font set to null.
int s_font_init(s_font_t **font, const char *name);
int s_font_uninit(s_font_t *font);
int s_font_set_str(s_font_t *font, const char *str);
int s_font_set_size(s_font_t *font, int size);
int s_font_set_rgb(s_font_t *font, int r, int g, int b);
/// Renders str into img (w, h and rgba) and sets ymin and ymax.
int s_font_get_glyph(s_font_t *font);

#include "lib/font.h"

#include <cstdio>
#include <cstring>
#include FT_GLYPH_H
#include <cstdlib>
#include <string>
#include "lib/alloc.h"
#include "lib/debug.h"

#define S_FONT_DIR "..//share//fonts/"

namespace
{

int try_face(s_font_ft_t *ft, const char *dir, const char *name, char **path)
{
	size_t len = strlen(dir) + strlen(name) + 2;
	s_free(*path);
	*path = (char *)s_malloc(len);
	snprintf(*path, len, "%s/%s", dir, name);
	return FT_New_Face(ft->library, *path, 0, &ft->face) != 0 ? -1 : 0;
}

// The share folder beside the working directory, as for every application;
// a program started elsewhere finds the fonts through QUILM_SHARE.
int open_face(s_font_ft_t *ft, const char *name)
{
	char *path = nullptr;
	int r = try_face(ft, S_FONT_DIR, name, &path);
	const char *share = getenv("QUILM_SHARE");
	if (r != 0 && share != nullptr && *share != '\0') {
		std::string dir = std::string(share) + "/fonts";
		r = try_face(ft, dir.c_str(), name, &path);
	}
	if (r != 0) {
		debugf(0, "FT_New_Face (%s)", path);
	}
	s_free(path);
	return r;
}

} // namespace

int s_font_init(s_font_t **font, const char *name)
{
	s_font_t *f = (s_font_t *)s_calloc(1, sizeof(s_font_t));
	f->ft = (s_font_ft_t *)s_calloc(1, sizeof(s_font_ft_t));
	*font = f;

	if (FT_Init_FreeType(&f->ft->library) != 0) {
		debugf(0, "FT_Init_FreeType");
		goto err_lib;
	}
	if (open_face(f->ft, name) != 0) {
		goto err_face;
	}
	s_image_init(&f->img);
	f->rgb = 0;
	return 0;

err_face:
	FT_Done_FreeType(f->ft->library);
err_lib:
	s_free(f->ft);
	s_free(f);
	*font = NULL;
	return -1;
}

int s_font_uninit(s_font_t *font)
{
	if (font == NULL) {
		return 0;
	}
	s_image_uninit(font->img);
	FT_Done_Face(font->ft->face);
	FT_Done_FreeType(font->ft->library);
	s_free(font->str);
	s_free(font->ft);
	s_free(font);
	return 0;
}

int s_font_set_size(s_font_t *font, int size)
{
	if (size == font->size) {
		return 0;
	}
	FT_Face face = font->ft->face;
	if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)size) != 0) {
		debugf(0, "FT_Set_Pixel_Sizes");
		return -1;
	}
	font->size = size;
	// 26.6 values, truncated toward zero.
	font->ascent = (int32_t)(face->size->metrics.ascender / 64);
	font->descent = (int32_t)(face->size->metrics.descender / 64);
	font->height = (int32_t)(face->size->metrics.height / 64);
	font->max_advance = (int32_t)(face->size->metrics.max_advance / 64);
	return 0;
}

int s_font_set_str(s_font_t *font, const char *str)
{
	s_free(font->str);
	font->str = s_strdup(str);
	return 0;
}

int s_font_set_rgb(s_font_t *font, int r, int g, int b)
{
	font->rgb = (uint32_t)(r & 0xff) << 16 | (uint32_t)(g & 0xff) << 8 | (uint32_t)(b & 0xff);
	return 0;
}

namespace
{

// Coverage of bitmap pixel (c, r): 8-bit grey as it is, 1-bit as 0 or 255;
// other modes draw nothing.
int s_font_coverage(const FT_Bitmap *bm, const uint8_t *row, unsigned int c)
{
	switch (bm->pixel_mode) {
	case FT_PIXEL_MODE_GRAY:
		return row[c];
	case FT_PIXEL_MODE_MONO:
		return (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
	default:
		return 0;
	}
}

// Copies one rendered glyph into img with its first column at pen x; pixels
// that would fall outside img are left out.
void s_font_draw_bitmap(s_font_t *font, const FT_BitmapGlyph bit, int pen_x)
{
	const FT_Bitmap *bm = &bit->bitmap;
	s_image_t *img = font->img;
	const uint32_t color = font->rgb << 8;
	int top = font->ymax - bit->top;
	for (unsigned int r = 0; r < bm->rows; r++) {
		int y = top + (int)r;
		if (y < 0 || y >= img->h) {
			continue;
		}
		const uint8_t *row =
		    (bm->pitch >= 0) ? bm->buffer + (size_t)r * (size_t)bm->pitch
				     : bm->buffer + (size_t)(bm->rows - 1 - r) * (size_t)-bm->pitch;
		uint32_t *out = img->rgba + (size_t)y * (size_t)img->w;
		for (unsigned int c = 0; c < bm->width; c++) {
			int v = s_font_coverage(bm, row, c);
			int x = pen_x + (int)c;
			if (v == 0 || x < 0 || x >= img->w) {
				continue;
			}
			out[x] = color | (uint32_t)(255 - v);
		}
	}
}

} // namespace

namespace
{

// Glyphs loaded for a string, each with its pen position in pixels.
struct glyph_run {
	FT_Vector *pos;
	FT_Glyph *glyphs;
	size_t count;
};

// Loads each character's glyph and places it on the pen line, kerned where the face
// can; characters whose glyph does not load are left out.
glyph_run load_glyphs(FT_Face face, const uint8_t *str)
{
	size_t n = strlen((const char *)str);
	glyph_run run = {(FT_Vector *)s_calloc(n + 1, sizeof(FT_Vector)),
			 (FT_Glyph *)s_calloc(n + 1, sizeof(FT_Glyph)), 0};
	int kerning = FT_HAS_KERNING(face) ? 1 : 0;

	FT_Pos pen = 0;
	FT_UInt previous = 0;
	for (size_t i = 0; i < n; i++) {
		FT_UInt index = FT_Get_Char_Index(face, str[i]);
		if (index == 0) {
			debugf(0, "FT_Get_Char_Index");
		}
		if (kerning && previous != 0 && index != 0) {
			FT_Vector delta = {0, 0};
			if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) !=
			    0) {
				debugf(0, "FT_Get_Kerning");
				delta.x = 0;
			}
			pen += delta.x >> 6;
		}
		run.pos[run.count].x = pen;
		run.pos[run.count].y = 0;
		FT_Error e = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT);
		if (e != 0) {
			debugf(0, "FT_Load_Glyph (%d, 0x%x)", e, e);
			continue;
		}
		e = FT_Get_Glyph(face->glyph, &run.glyphs[run.count]);
		if (e != 0) {
			debugf(0, "FT_Get_Glyph (%d, 0x%x)", e, e);
			continue;
		}
		run.count++;
		pen += face->glyph->advance.x >> 6;
		previous = index;
	}
	return run;
}

// The run's pixel bounding box; an empty run has an empty box on the baseline.
FT_BBox measure_glyphs(const glyph_run &run)
{
	FT_BBox all = {32000, 32000, -32000, -32000};
	for (size_t k = 0; k < run.count; k++) {
		FT_BBox box;
		FT_Glyph_Get_CBox(run.glyphs[k], FT_GLYPH_BBOX_PIXELS, &box);
		box.xMin += run.pos[k].x;
		box.xMax += run.pos[k].x;
		box.yMin += run.pos[k].y;
		box.yMax += run.pos[k].y;
		all.xMin = (box.xMin < all.xMin) ? box.xMin : all.xMin;
		all.yMin = (box.yMin < all.yMin) ? box.yMin : all.yMin;
		all.xMax = (box.xMax > all.xMax) ? box.xMax : all.xMax;
		all.yMax = (box.yMax > all.yMax) ? box.yMax : all.yMax;
	}
	if (run.count == 0) {
		all.yMin = all.yMax = 0;
		all.xMin = all.xMax = 0;
	}
	return all;
}

// Sizes the font's image to the box with a margin and clears it to transparent.
void clear_image(s_font_t *font, const FT_BBox &box)
{
	s_image_t *img = font->img;
	img->w = (int)(box.xMax - box.xMin) + 3;
	img->h = (int)(box.yMax - box.yMin) + 3;
	font->ymax = (int32_t)box.yMax;
	font->ymin = (int32_t)box.yMin;
	s_image_free_rgba(img);
	size_t npixels = (size_t)img->w * (size_t)img->h;
	img->rgba = (uint32_t *)s_malloc(npixels * sizeof(uint32_t));
	for (size_t i = 0; i < npixels; i++) {
		img->rgba[i] = 0x000000ff;
	}
}

// Renders each glyph at its pen position into the image and releases the run.
void render_glyphs(s_font_t *font, glyph_run &run)
{
	for (size_t k = 0; k < run.count; k++) {
		FT_Vector origin = {run.pos[k].x * 64, 0};
		FT_Error e = FT_Glyph_To_Bitmap(&run.glyphs[k], FT_RENDER_MODE_NORMAL, &origin, 1);
		if (e != 0) {
			debugf(0, "FT_Glyph_To_Bitmap (%d, 0x%x)", e, e);
		} else {
			s_font_draw_bitmap(font, (FT_BitmapGlyph)run.glyphs[k], (int)run.pos[k].x);
		}
		// The glyph is released in both cases; a failed conversion keeps
		// the original.
		FT_Done_Glyph(run.glyphs[k]);
	}
	s_free(run.pos);
	s_free(run.glyphs);
}

} // namespace

int s_font_get_glyph(s_font_t *font)
{
	const uint8_t *str = (const uint8_t *)(font->str != NULL ? font->str : "");
	glyph_run run = load_glyphs(font->ft->face, str);
	clear_image(font, measure_glyphs(run));
	render_glyphs(font, run);
	return 0;
}

// Image decoding and text rendering beside reference libraries: the GIF
// decoder against giflib, the PNG loader against a bare libpng read, and
// string rendering against FreeType rendering the glyphs alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <png.h>
#include <unistd.h>
#include <vector>
#include "lib/font.h"
#include "lib/image.h"
#include "lib/image_gif.h"
#include "lib/image_png.h"
#ifdef QUILM_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace
{

constexpr int W = 320;
constexpr int H = 240;

// A picture with smooth areas and noise, so LZW sees long and short strings.
std::vector<uint8_t> test_indices()
{
	// Indices lie row after row, so pixel (x, y) is at y * W + x. The GIF writer and the PNG
	// builder both rely on that order.
	std::vector<uint8_t> p((size_t)W * H);
	// The seed is fixed, so each call gives the same picture. It steps once a pixel, whether or
	// not the pixel takes noise.
	uint32_t seed = 12345;
	for (int y = 0; y < H; y++) {
		for (int x = 0; x < W; x++) {
			seed = seed * 1103515245u + 12345u;
			// Blocks of 8 x 6 pixels share one value: at x = 16, y = 12 it is 2 * 7 + 2 * 13 = 40.
			// The mask keeps it a valid index into 256 colours.
			int v = ((x / 8) * 7 + (y / 6) * 13) & 0xff;
			// Three bits of the seed decide, so about one pixel in eight is replaced by noise.
			if (((seed >> 16) & 7) == 0) {
				v = (int)((seed >> 8) & 0xff);
			}
			p[(size_t)y * W + (size_t)x] = (uint8_t)v;
		}
	}
	return p;
}

// Packs a colour as 0xRRGGBB for an index from 0 to 255: 10 gives 0x72F56E. Green is 255 - i, so
// no two indices share a colour and a wrongly decoded index shows up when pixels are compared.
uint32_t map_rgb(int i)
{
	return (uint32_t)(i * 37 & 0xff) << 16 | (uint32_t)(255 - i) << 8 |
	       (uint32_t)(i * 11 & 0xff);
}

// Read position in a file held in memory, handed to giflib as its user data. The bytes are
// borrowed and must outlive the decoder.
struct Memory {
	const std::vector<uint8_t> *bytes;
	size_t pos;
};

FILE *open_memory(const std::vector<uint8_t> &bytes)
{
	// The stream reads the vector's own storage, so the vector must stay unchanged until fclose.
	// The cast drops const only to suit fmemopen; the mode is read-only.
	return fmemopen((void *)bytes.data(), bytes.size(), "rb");
}

// Decodes the file and returns the decoder's result, 0 on success. With out given, the first
// frame's pixels are copied there for comparison; the timed loop passes NULL and skips that copy.
int quilm_gif(const std::vector<uint8_t> &file, std::vector<uint32_t> *out)
{
	FILE *fp = open_memory(file);
	s_image_t *img;
	s_image_init(&img);
	s_image_load_t load = {"bench", 0, 0};
	int r = s_image_gif_stream(fp, img, &load);
	fclose(fp);
	s_image_t *f = (s_image_t *)s_list_get(img->frames, 0);
	// The copy must come before s_image_uninit, as f was obtained through img.
	if (r == 0 && f != NULL && out != NULL) {
		out->assign(f->rgba, f->rgba + (size_t)f->w * (size_t)f->h);
	}
	benchmark::DoNotOptimize(f);
	s_image_uninit(img);
	return r;
}

#ifdef QUILM_HAVE_GIFLIB

int gif_write(GifFileType *gif, const GifByteType *data, int n)
{
	auto *out = (std::vector<uint8_t> *)gif->UserData;
	out->insert(out->end(), data, data + n);
	// giflib takes any count other than n as a write error.
	return n;
}

int gif_read(GifFileType *gif, GifByteType *data, int n)
{
	auto *m = (Memory *)gif->UserData;
	// Near the end fewer bytes than asked are copied: with 10 left and n = 255, k is 10, and after
	// that 0. giflib sees the short count as the end of the data.
	size_t k = std::min((size_t)n, m->bytes->size() - m->pos);
	memcpy(data, m->bytes->data() + m->pos, k);
	m->pos += k;
	return (int)k;
}

// The benchmark's file is written by giflib's encoder, not by our tests.
std::vector<uint8_t> make_gif()
{
	std::vector<uint8_t> out;
	int err = 0;
	GifFileType *gif = EGifOpen(&out, gif_write, &err);
	GifColorType colors[256];
	for (int i = 0; i < 256; i++) {
		uint32_t c = map_rgb(i);
		colors[i] = {(GifByteType)(c >> 16), (GifByteType)(c >> 8), (GifByteType)c};
	}
	ColorMapObject *map = GifMakeMapObject(256, colors);
	// The colours go in as the global map, so the image descriptor below passes NULL for a map of
	// its own.
	EGifPutScreenDesc(gif, W, H, 8, 0, map);
	EGifPutImageDesc(gif, 0, 0, W, H, false, NULL);
	std::vector<uint8_t> px = test_indices();
	for (int y = 0; y < H; y++) {
		EGifPutLine(gif, px.data() + (size_t)y * W, W);
	}
	// Closing writes the GIF trailer, so out is a complete file only after this call.
	EGifCloseFile(gif, &err);
	GifFreeMapObject(map);
	return out;
}

// giflib decoding to the same 0xRRGGBBTT pixels an application would use.
int giflib_gif(const std::vector<uint8_t> &file, std::vector<uint32_t> *out)
{
	Memory m = {&file, 0};
	int err = 0;
	GifFileType *gif = DGifOpen(&m, gif_read, &err);
	if (gif == NULL || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
		return -1;
	}
	const SavedImage &si = gif->SavedImages[0];
	// An image's own colour map takes precedence over the global one.
	const ColorMapObject *map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
	// Entries beyond the map stay 0. With 256 entries, any 8-bit raster index is within the table.
	uint32_t table[256] = {0};
	for (int i = 0; i < map->ColorCount && i < 256; i++) {
		// Shifted one byte further than map_rgb, leaving the low TT byte 0: index 10 becomes
		// 0x72F56E00.
		table[i] = (uint32_t)map->Colors[i].Red << 24 |
			   (uint32_t)map->Colors[i].Green << 16 |
			   (uint32_t)map->Colors[i].Blue << 8;
	}
	size_t n = (size_t)si.ImageDesc.Width * (size_t)si.ImageDesc.Height;
	std::vector<uint32_t> rgba(n);
	for (size_t i = 0; i < n; i++) {
		rgba[i] = table[si.RasterBits[i]];
	}
	// Keeps the conversion from being optimised away when out is NULL.
	benchmark::DoNotOptimize(rgba.data());
	if (out != NULL) {
		*out = rgba;
	}
	DGifCloseFile(gif, &err);
	return 0;
}

const std::vector<uint8_t> &gif_file()
{
	// Encoded once, on first use, so both GIF benchmarks decode identical bytes and encoding stays
	// out of the timed loops.
	static const std::vector<uint8_t> file = make_gif();
	return file;
}

void BM_GifDecode_Quilm(benchmark::State &state)
{
	const std::vector<uint8_t> &file = gif_file();
	std::vector<uint32_t> ours, ref;
	// One untimed decode with each library first: times are reported only if both give the same
	// pixels.
	if (quilm_gif(file, &ours) != 0 || giflib_gif(file, &ref) != 0 || ours != ref) {
		state.SkipWithError("decoders disagree");
		return;
	}
	for (auto _ : state) {
		quilm_gif(file, NULL);
	}
	// An item is a pixel, 320 * 240 = 76800 an iteration, so the rates of the decoders compare
	// directly.
	state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_GifDecode_Quilm)->Unit(benchmark::kMicrosecond);

void BM_GifDecode_Giflib(benchmark::State &state)
{
	const std::vector<uint8_t> &file = gif_file();
	for (auto _ : state) {
		giflib_gif(file, NULL);
	}
	state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_GifDecode_Giflib)->Unit(benchmark::kMicrosecond);

#endif

const std::vector<uint8_t> &png_file()
{
	static const std::vector<uint8_t> file = [] {
		std::vector<uint8_t> rgba((size_t)W * H * 4);
		std::vector<uint8_t> idx = test_indices();
		for (size_t i = 0; i < idx.size(); i++) {
			uint32_t c = map_rgb(idx[i]);
			rgba[i * 4 + 0] = (uint8_t)(c >> 16);
			rgba[i * 4 + 1] = (uint8_t)(c >> 8);
			rgba[i * 4 + 2] = (uint8_t)c;
			// Alpha runs through 0 to 255 again and again (pixel 300 gets 44), so the file holds
			// transparent, partly transparent and opaque pixels.
			rgba[i * 4 + 3] = (uint8_t)(i & 0xff);
		}
		png_image image;
		memset(&image, 0, sizeof(image));
		image.version = PNG_IMAGE_VERSION;
		image.width = W;
		image.height = H;
		image.format = PNG_FORMAT_RGBA;
		png_alloc_size_t size = 0;
		// With no buffer this call only reports the size needed; the second one writes the file
		// into a buffer of that size.
		png_image_write_to_memory(&image, NULL, &size, 0, rgba.data(), 0, NULL);
		std::vector<uint8_t> out(size);
		png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, NULL);
		out.resize(size);
		return out;
	}();
	return file;
}

void BM_PngLoad_Quilm(benchmark::State &state)
{
	const std::vector<uint8_t> &file = png_file();
	for (auto _ : state) {
		// Opening the stream and creating and freeing the image are timed too, as their
		// counterparts are in the libpng benchmark.
		FILE *fp = open_memory(file);
		s_image_t *img;
		s_image_init(&img);
		s_image_load_t load = {"bench", 0, 0};
		if (s_image_png_stream(fp, img, &load) != 0) {
			state.SkipWithError("load failed");
		}
		benchmark::DoNotOptimize(img->rgba);
		fclose(fp);
		s_image_uninit(img);
	}
	state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_PngLoad_Quilm)->Unit(benchmark::kMicrosecond);

// The same file read by libpng into rows, with nothing converted.
void BM_PngLoad_Libpng(benchmark::State &state)
{
	const std::vector<uint8_t> &file = png_file();
	for (auto _ : state) {
		FILE *fp = open_memory(file);
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
		png_infop info = png_create_info_struct(png);
		// libpng reports errors by jumping back here. Each read structure has its own jump buffer,
		// so this is set anew every iteration.
		if (setjmp(png_jmpbuf(png))) {
			state.SkipWithError("libpng failed");
			break;
		}
		png_init_io(png, fp);
		png_read_info(png, info);
		png_read_update_info(png, info);
		png_uint_32 h = png_get_image_height(png, info);
		// No conversion was requested, so a row keeps the file's 8-bit RGBA layout: 320 * 4 = 1280
		// bytes.
		size_t rowbytes = png_get_rowbytes(png, info);
		std::vector<png_bytep> rows(h);
		for (auto &r : rows) {
			r = (png_bytep)malloc(rowbytes);
		}
		png_read_image(png, rows.data());
		benchmark::DoNotOptimize(rows.data());
		for (auto &r : rows) {
			free(r);
		}
		png_destroy_read_struct(&png, &info, NULL);
		fclose(fp);
	}
	state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_PngLoad_Libpng)->Unit(benchmark::kMicrosecond);

const char *const TITLE = "Quilm Load Monitor - 12:34:56 "; // 30 characters

// Fonts are opened through the share path relative to the working directory.
bool enter_share_parent()
{
	// The directory is changed once; later calls return the first result. This affects the whole
	// process, so relative paths used afterwards start from there.
	static bool ok = chdir(QUILM_SHARE_BUILD_DIR "../bench") == 0;
	return ok;
}

void BM_TextTitle_Quilm(benchmark::State &state)
{
	s_font_t *font;
	if (!enter_share_parent() || s_font_init(&font, "arial.ttf") != 0) {
		state.SkipWithError("no font");
		return;
	}
	s_font_set_size(font, 13);
	for (auto _ : state) {
		// String and size are set again each round, so their cost is part of the measured time.
		s_font_set_str(font, TITLE);
		s_font_set_size(font, 13);
		s_font_get_glyph(font);
		benchmark::DoNotOptimize(font->img->rgba);
	}
	s_font_uninit(font);
}
BENCHMARK(BM_TextTitle_Quilm)->Unit(benchmark::kMicrosecond);

// FreeType alone: load and render each glyph of the title, kerning included,
// without composing an image.
void BM_TextTitle_FreeType(benchmark::State &state)
{
	FT_Library lib;
	FT_Face face;
	if (FT_Init_FreeType(&lib) != 0 ||
	    FT_New_Face(lib, QUILM_SHARE_BUILD_DIR "fonts/arial.ttf", 0, &face) != 0) {
		state.SkipWithError("no font");
		return;
	}
	// A width of 0 means the same as the height, giving 13 pixels as in the benchmark above.
	FT_Set_Pixel_Sizes(face, 0, 13);
	for (auto _ : state) {
		FT_UInt prev = 0;
		FT_Pos pen = 0;
		for (const char *p = TITLE; *p; p++) {
			// The cast keeps a character above 127 from becoming a negative code where char is
			// signed.
			FT_UInt idx = FT_Get_Char_Index(face, (uint8_t)*p);
			// Kerning needs a pair of real glyphs: there is none before the first character, and
			// index 0 means the font lacks the character.
			if (prev != 0 && idx != 0) {
				FT_Vector d;
				FT_Get_Kerning(face, prev, idx, FT_KERNING_DEFAULT, &d);
				// FreeType gives distances in 1/64 pixel, so the shift yields whole pixels: 448
				// becomes 7.
				pen += d.x >> 6;
			}
			// The bitmap is rendered into the face's single glyph slot, which the next load
			// overwrites.
			FT_Load_Glyph(face, idx, FT_LOAD_RENDER);
			benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
			pen += face->glyph->advance.x >> 6;
			prev = idx;
		}
		benchmark::DoNotOptimize(pen);
	}
	// The face goes first, because FT_Done_FreeType also destroys faces still open in the library.
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
}
BENCHMARK(BM_TextTitle_FreeType)->Unit(benchmark::kMicrosecond);

} // namespace

// Writes a small seed corpus for the image fuzzers: image_seeds <dir> makes
// <dir>/gif, <dir>/png and <dir>/xpm with a few valid files of each kind.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

// The tools build links no test support, so the fixture writers are built
// into this one program.
#include "tests/support/image_fixtures.cpp"

using namespace fixtures;

namespace
{

// Returns false on any failure, but only a failed open prints a message.
bool save(const std::string &path, const std::vector<uint8_t> &bytes)
{
	FILE *fp = fopen(path.c_str(), "wb");
	if (fp == NULL) {
		perror(path.c_str());
		return false;
	}
	bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
	// fclose comes first so the file is closed even after a short write, and so an error while
	// flushing buffered data also counts as failure.
	return fclose(fp) == 0 && ok;
}

// Needs n of at least 2, since red divides by n - 1. ramp(4) gives reds 0, 85, 170 and 255; green
// wraps past 255 from i = 37 on.
std::vector<Rgb> ramp(int n)
{
	std::vector<Rgb> map;
	for (int i = 0; i < n; i++) {
		map.push_back({(uint8_t)(i * 255 / (n - 1)), (uint8_t)(i * 7), (uint8_t)(255 - i)});
	}
	return map;
}

GifFrame gif_frame(int w, int h, int colors, int min_code_size)
{
	GifFrame f;
	f.w = w;
	f.h = h;
	f.min_code_size = min_code_size;
	for (int i = 0; i < w * h; i++) {
		// The i / w term shifts each row. With w = 8 and 4 colors, row 1 starts at (56 + 1) % 4 =
		// 1; without it, every row would repeat row 0. Indices stay below colors, so the map in
		// use needs at least that many entries.
		f.pixels.push_back((uint8_t)((i * 7 + i / w) % colors));
	}
	return f;
}

std::vector<GifFile> gif_seeds()
{
	std::vector<GifFile> files;
	GifFile one;
	one.screen_w = one.screen_h = 16;
	one.global_map = ramp(16);
	one.frames = {gif_frame(16, 16, 16, 4)};
	files.push_back(one);

	GifFile anim;
	anim.version = "87a";
	anim.screen_w = anim.screen_h = 12;
	anim.global_map = ramp(4);
	anim.comment = true;
	GifFrame a = gif_frame(8, 5, 4, 2);
	a.interlaced = true;
	a.gce = true;
	a.gce_delay = 5;
	a.gce_transparent = 1;
	GifFrame b = gif_frame(4, 4, 4, 2);
	b.left = 3;
	b.top = 2;
	b.local_map = ramp(4);
	anim.frames = {a, b};
	files.push_back(anim);

	GifFile big;
	big.screen_w = 64;
	big.screen_h = 64;
	big.global_map = ramp(256);
	big.frames = {gif_frame(64, 64, 256, 8)};
	big.block_size = 17;
	files.push_back(big);
	return files;
}

PngFile png_seed(int color_type, int depth, bool interlaced)
{
	PngFile p;
	p.w = 7;
	p.h = 5;
	p.color_type = color_type;
	p.bit_depth = depth;
	p.interlaced = interlaced;
	int channels = color_type == 2 ? 3 : color_type == 6 ? 4 : 1;
	// Rounds up to whole bytes: 7 pixels at 4 bits make 28 bits, so 4 bytes.
	size_t rowbytes = ((size_t)p.w * (size_t)channels * (size_t)depth + 7) / 8;
	for (int y = 0; y < p.h; y++) {
		std::vector<uint8_t> row(rowbytes);
		for (size_t i = 0; i < rowbytes; i++) {
			row[i] = (uint8_t)(i * 31 + (size_t)y * 17);
		}
		p.rows.push_back(row);
	}
	// The row bytes are arbitrary, so the palette covers every index the depth can hold: 16
	// entries at depth 4.
	if (color_type == 3) {
		p.palette = ramp(1 << depth);
	}
	return p;
}

const char *const xpm_seeds[] = {
    "/* XPM */\nstatic char *a[] = {\n\"4 3 3 1\",\n\"  c None\",\n\". c #FF0000\",\n\"+ c "
    "blue\",\n"
    "/* pixels */\n\" .+ \",\n\"..++\",\n\"+. .\"};\n",
    "/* XPM */\nstatic char *b[] = {\n\"3 2 4 2 0 0\",\n\"   c Gray50\",\n\" . c #00ff00\",\n\" X "
    "c "
    "LightGoldenrodYellow\",\n\" o s sym c red m black\",\n\"   . X\",\n\" o .  \"};\n",
};

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <dir>\n", argv[0]);
		return 2;
	}
	std::string dir = argv[1];
	for (const char *sub : {"", "/gif", "/png", "/xpm"}) {
		// Results are ignored so that a rerun over existing directories works; a directory that
		// could not be made shows up when save fails to open a file in it.
		mkdir((dir + sub).c_str(), 0755);
	}
	bool ok = true;
	int n = 0;
	for (GifFile &g : gif_seeds()) {
		// &= still calls save after an earlier failure, so one bad file does not stop the rest.
		ok &= save(dir + "/gif/seed" + std::to_string(n++) + ".gif", gif_build(g));
	}
	const struct {
		int type, depth;
		bool interlaced;
	} pngs[] = {{2, 8, false},  {6, 8, false}, {3, 8, false}, {3, 4, false},
		    {2, 16, false}, {6, 8, true},  {0, 8, false}};
	n = 0;
	for (const auto &p : pngs) {
		ok &= save(dir + "/png/seed" + std::to_string(n++) + ".png",
			   png_build(png_seed(p.type, p.depth, p.interlaced)));
	}
	n = 0;
	for (const char *x : xpm_seeds) {
		std::string s = x;
		ok &= save(dir + "/xpm/seed" + std::to_string(n++) + ".xpm",
			   std::vector<uint8_t>(s.begin(), s.end()));
	}
	return ok ? 0 : 1;
}

/*
 * Builds GIF and PNG files in memory and writes bytes to a scratch folder. For a GIF, gif_build
 * writes the header and colour maps, then turns each frame's pixels into LZW codes, packs the
 * codes into bytes and cuts those into length-prefixed blocks; a frame with raw data skips the
 * encoder. It also stores the encoder's statistics in the frames it was given, so it changes its
 * argument. PNG files come from libpng, whose output is collected by a callback. The scratch
 * folder is made once per process and shared by the later writes.
 */
#include "tests/support/image_fixtures.h"

#include <cstdio>
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <png.h>
#include <stdexcept>
#include <unistd.h>

namespace fixtures
{

// prefix holds the code of the longest known string. A pixel that extends it to another known
// string only moves prefix; otherwise prefix is written and the longer string gets the next code.
// Pixels must be below 1 << min_code_size, or they collide with the clear code and those after it.
// With min_code_size 2 the pixels 1, 1, 1 give the codes 4 (clear), 1, 6 and 5 (end), each 3 bits
// wide; 6 stands for the string 1, 1 that was added just before.
std::vector<GifCode> gif_lzw_encode(const std::vector<uint8_t> &pixels, int min_code_size,
				    bool clear_when_full, GifEncodeStats *stats)
{
	GifEncodeStats local;
	GifEncodeStats &st = stats ? *stats : local;
	st = GifEncodeStats();
	const int clear = 1 << min_code_size;
	const int end = clear + 1;
	std::vector<GifCode> out;
	// dict[prefix * 256 + pixel] = code of the string prefix + pixel.
	std::vector<int> dict(4096 * 256, -1);
	int next = clear + 2; // encoder's next free entry
	// One bit more than the pixels need, because the clear and end codes lie above the pixel
	// values.
	int width = min_code_size + 1;
	// The decoder's counters, one code behind the encoder's table.
	int dec_max = clear + 2;
	// The first value that no longer fits the current width: 8 while codes have 3 bits.
	int dec_size = 2 * clear;
	int since_clear = 0;

	auto reset = [&]() {
		std::fill(dict.begin(), dict.end(), -1);
		next = clear + 2;
		width = min_code_size + 1;
		dec_max = clear + 2;
		dec_size = 2 * clear;
		since_clear = 0;
	};
	auto emit = [&](int code) {
		out.push_back({code, width});
		if (code == clear) {
			return;
		}
		if (code == next - 1 && since_clear > 0) {
			st.kwkwk++;
		}
		// A decoder adds no entry for the first code after a clear, so counting starts with the
		// second. With min_code_size 2, dec_max goes from 6 to 8 by the third code, and the fourth
		// is written with 4 bits. At 4096 the width stays at 12.
		if (since_clear++ >= 1 && dec_max < 4096) {
			dec_max++;
			if (dec_max >= dec_size && dec_size < 4096) {
				dec_size *= 2;
				width++;
			}
		}
	};

	emit(clear);
	// An image without pixels is just a clear code and an end code.
	if (pixels.empty()) {
		emit(end);
		return out;
	}
	int prefix = pixels[0];
	for (size_t i = 1; i < pixels.size(); i++) {
		int p = pixels[i];
		int code = dict[(size_t)prefix * 256 + (size_t)p];
		if (code >= 0) {
			prefix = code;
			continue;
		}
		emit(prefix);
		if (next < 4096) {
			dict[(size_t)prefix * 256 + (size_t)p] = next++;
		} else {
			st.table_full = true;
			if (clear_when_full) {
				// The clear code still goes out at the old width, so it must be written before
				// reset() narrows it. The pixel that did not fit starts the next string below, so
				// none is lost.
				emit(clear);
				st.clears++;
				reset();
			}
		}
		prefix = p;
	}
	emit(prefix);
	emit(end);
	return out;
}

std::vector<uint8_t> gif_pack_codes(const std::vector<GifCode> &codes)
{
	std::vector<uint8_t> out;
	uint32_t acc = 0;
	int bits = 0;
	for (const GifCode &c : codes) {
		// Fewer than 8 bits are waiting here, so a 12-bit code fits in acc with ease. The 3-bit
		// codes 4, 1, 6, 5 come out as the bytes 0x8C and 0x0B.
		acc |= (uint32_t)c.code << bits;
		bits += c.width;
		while (bits >= 8) {
			out.push_back((uint8_t)acc);
			acc >>= 8;
			bits -= 8;
		}
	}
	// The last byte is filled up with zero bits.
	if (bits > 0) {
		out.push_back((uint8_t)acc);
	}
	return out;
}

namespace
{

void put16(std::vector<uint8_t> &b, int v)
{
	// Low byte first: 320 is written as 0x40, 0x01.
	b.push_back((uint8_t)(v & 0xff));
	b.push_back((uint8_t)((v >> 8) & 0xff));
}

// log2 of the table size minus one, as the packed fields store it.
int map_bits(size_t entries)
{
	// Sizes are rounded up to a power of two: 4 entries give 1, and 5 entries give 2, which stands
	// for 8.
	int n = 0;
	while ((size_t)(2 << n) < entries) {
		n++;
	}
	return n;
}

void put_map(std::vector<uint8_t> &b, const std::vector<Rgb> &map)
{
	// A reader takes the map's length from the packed field, so a short map is padded with black;
	// without this the bytes after it would be read as colours.
	size_t entries = (size_t)2 << map_bits(map.size());
	for (size_t i = 0; i < entries; i++) {
		Rgb c = i < map.size() ? map[i] : Rgb{0, 0, 0};
		b.push_back(c.r);
		b.push_back(c.g);
		b.push_back(c.b);
	}
}

void put_blocks(std::vector<uint8_t> &b, const std::vector<uint8_t> &data, int block_size)
{
	// The length has to fit one byte and the loop has to advance, so block_size must be from 1 to
	// 255. With 255, 300 bytes become blocks of 255 and 45.
	for (size_t i = 0; i < data.size(); i += (size_t)block_size) {
		size_t n = std::min(data.size() - i, (size_t)block_size);
		b.push_back((uint8_t)n);
		b.insert(b.end(), data.begin() + (long)i, data.begin() + (long)(i + n));
	}
	// A block of length zero ends the sequence, also when there was no data.
	b.push_back(0);
}

// Rows in the order an interlaced file stores them.
std::vector<uint8_t> interlace(const GifFrame &f)
{
	static const int start[4] = {0, 4, 2, 1};
	static const int step[4] = {8, 8, 4, 2};
	std::vector<uint8_t> out;
	for (int pass = 0; pass < 4; pass++) {
		// For 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. pixels must hold w * h values,
		// since the rows are copied without a check.
		for (int y = start[pass]; y < f.h; y += step[pass]) {
			out.insert(out.end(), f.pixels.begin() + (long)y * f.w,
				   f.pixels.begin() + (long)(y + 1) * f.w);
		}
	}
	return out;
}

} // namespace

std::vector<uint8_t> gif_build(GifFile &file)
{
	std::vector<uint8_t> b;
	std::string sig = "GIF" + file.version;
	b.insert(b.end(), sig.begin(), sig.end());
	put16(b, file.screen_w);
	put16(b, file.screen_h);
	if (file.global_map.empty()) {
		b.push_back(0);
	} else {
		// The top bit announces the map and the low three bits give its size: 4 entries make 0xF1.
		b.push_back((uint8_t)(0x80 | 0x70 | map_bits(file.global_map.size())));
	}
	b.push_back(0); // background
	b.push_back(0); // aspect
	if (!file.global_map.empty()) {
		put_map(b, file.global_map);
	}
	if (file.comment) {
		b.push_back('!');
		b.push_back(0xfe);
		std::string text = "made by a test";
		put_blocks(b, std::vector<uint8_t>(text.begin(), text.end()), file.block_size);
	}
	for (GifFrame &f : file.frames) {
		if (f.gce) {
			b.push_back('!');
			b.push_back(0xf9);
			b.push_back(4);
			b.push_back(f.gce_transparent >= 0 ? 1 : 0);
			put16(b, f.gce_delay);
			// The block has a fixed length, so the index is written as 0 when there is no
			// transparent colour.
			b.push_back((uint8_t)(f.gce_transparent >= 0 ? f.gce_transparent : 0));
			b.push_back(0);
		}
		b.push_back(',');
		put16(b, f.left);
		put16(b, f.top);
		put16(b, f.w);
		put16(b, f.h);
		uint8_t packed = 0;
		if (!f.local_map.empty()) {
			packed |= (uint8_t)(0x80 | map_bits(f.local_map.size()));
		}
		if (f.interlaced) {
			packed |= 0x40;
		}
		b.push_back(packed);
		if (!f.local_map.empty()) {
			put_map(b, f.local_map);
		}
		b.push_back((uint8_t)f.min_code_size);
		std::vector<uint8_t> data;
		// Raw bytes are used as they stand and f.stats keeps its earlier values.
		if (f.use_raw) {
			data = f.raw_data;
		} else {
			// Rows are reordered before encoding, because the LZW strings run across rows in the
			// order they are stored.
			std::vector<uint8_t> order = f.interlaced ? interlace(f) : f.pixels;
			data = gif_pack_codes(
			    gif_lzw_encode(order, f.min_code_size, f.clear_when_full, &f.stats));
		}
		put_blocks(b, data, file.block_size);
	}
	// Without the trailer the file simply stops after its last frame.
	if (file.trailer) {
		b.push_back(';');
	}
	return b;
}

namespace
{

struct PngBuffer {
	std::vector<uint8_t> bytes;
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t n)
{
	auto *buf = (PngBuffer *)png_get_io_ptr(png);
	buf->bytes.insert(buf->bytes.end(), data, data + n);
}

// Memory needs no flushing, but given a null function libpng would fall back on one that treats
// the io pointer as a FILE.
void png_flush_bytes(png_structp)
{
}

} // namespace

std::vector<uint8_t> png_build(const PngFile &file)
{
	PngBuffer buf;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	png_infop info = png_create_info_struct(png);
	// libpng reports an error by jumping back to this point, where it becomes a C++ exception.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		throw std::runtime_error("libpng could not write the fixture");
	}
	png_set_write_fn(png, &buf, png_write_bytes, png_flush_bytes);
	png_set_IHDR(png, info, (png_uint_32)file.w, (png_uint_32)file.h, file.bit_depth,
		     file.color_type, file.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
		     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	std::vector<png_color> pal;
	for (const Rgb &c : file.palette) {
		pal.push_back({c.r, c.g, c.b});
	}
	if (!pal.empty()) {
		png_set_PLTE(png, info, pal.data(), (int)pal.size());
	}
	if (!file.trns.empty()) {
		png_set_tRNS(png, info, file.trns.data(), (int)file.trns.size(), NULL);
	}
	// Fixtures may hold indices beyond a short palette on purpose.
	png_set_check_for_invalid_index(png, 0);
	png_write_info(png, info);
	std::vector<png_bytep> rows;
	for (const auto &r : file.rows) {
		// libpng gets bare pointers into file.rows, without lengths, so there must be h rows, each
		// long enough for w pixels at the given depth.
		rows.push_back((png_bytep)r.data());
	}
	png_write_image(png, rows.data());
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return buf.bytes;
}

std::string temp_dir()
{
	static std::string dir;
	if (dir.empty()) {
		const char *tmp = getenv("TMPDIR");
		std::string tmpl = std::string(tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp") +
				   "/quilm_image_XXXXXX";
		std::vector<char> name(tmpl.begin(), tmpl.end());
		name.push_back('\0');
		if (mkdtemp(name.data()) == NULL) {
			throw std::runtime_error("mkdtemp failed");
		}
		dir = name.data();
		// Gone with the process that made it (not with a child's exit).
		static const pid_t maker = getpid();
		// The handler can use dir without a capture because it is static. It is registered after
		// dir was constructed, so it runs before dir is destroyed.
		atexit([] {
			if (getpid() == maker) {
				std::error_code ec;
				std::filesystem::remove_all(dir, ec);
			}
		});
	}
	return dir;
}

std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes)
{
	std::string path = temp_dir() + "/" + name;
	// An existing file of that name is replaced. Folders within name are not created, so a missing
	// one ends in the exception.
	FILE *fp = fopen(path.c_str(), "wb");
	if (fp == NULL) {
		throw std::runtime_error("cannot write " + path);
	}
	// With no bytes the file is still created, empty.
	if (!bytes.empty()) {
		fwrite(bytes.data(), 1, bytes.size(), fp);
	}
	fclose(fp);
	return path;
}

std::string write_file(const std::string &name, const std::string &text)
{
	// The text is written byte for byte, without a closing zero.
	return write_file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace fixtures

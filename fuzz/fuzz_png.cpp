// libFuzzer target: the PNG loader on arbitrary bytes. Bad data must end in
// a quiet failure, never in a read or write outside a buffer.
#include <cstdint>
#include <cstdio>
#include <vector>
#include <zlib.h>
#include "lib/image.h"
#include "lib/image_png.h"

namespace
{

// Mutated chunks mostly fail their checksum at once; rewriting every CRC
// lets the mutations reach the decoder and the conversion.
std::vector<uint8_t> with_valid_crcs(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> b(data, data + size);
	size_t pos = 8;
	while (pos + 12 <= b.size()) {
		uint32_t len = (uint32_t)b[pos] << 24 | (uint32_t)b[pos + 1] << 16 |
			       (uint32_t)b[pos + 2] << 8 | b[pos + 3];
		if (len > b.size() - pos - 12) {
			break;
		}
		uint32_t crc = (uint32_t)crc32(0, b.data() + pos + 4, len + 4);
		size_t at = pos + 8 + len;
		b[at] = (uint8_t)(crc >> 24);
		b[at + 1] = (uint8_t)(crc >> 16);
		b[at + 2] = (uint8_t)(crc >> 8);
		b[at + 3] = (uint8_t)crc;
		pos = at + 4;
	}
	return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) {
		return 0;
	}
	std::vector<uint8_t> bytes = with_valid_crcs(data, size);
	FILE *fp = fmemopen(bytes.data(), bytes.size(), "rb");
	if (fp == NULL) {
		return 0;
	}
	s_image_t *img;
	s_image_init(&img);
	// Bounded so that a header alone cannot ask for gigabytes.
	s_image_load_t load = {"fuzz", 0, 1u << 20};
	s_image_png_stream(fp, img, &load);
	fclose(fp);
	s_image_uninit(img);
	return 0;
}

// libFuzzer target: the PNG loader on arbitrary bytes.
#include <vector>
#include <zlib.h>
#include "fuzz/fuzz_common.h"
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
	std::vector<uint8_t> bytes = with_valid_crcs(data, size);
	return fuzz_image_stream(bytes.data(), bytes.size(), 1u << 20, s_image_png_stream);
}

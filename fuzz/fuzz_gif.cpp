// libFuzzer target: the GIF loader on arbitrary bytes.
#include "fuzz/fuzz_common.h"
#include "lib/image_gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz_image_stream(data, size, 1u << 20, s_image_gif_stream);
}

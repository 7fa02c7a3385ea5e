// libFuzzer target: the XPM loader on arbitrary bytes.
#include "fuzz/fuzz_common.h"
#include "lib/image_xpm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz_image_stream(data, size, 1u << 14, s_image_xpm_stream);
}

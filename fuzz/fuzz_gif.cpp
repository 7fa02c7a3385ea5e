// libFuzzer target: the GIF loader on arbitrary bytes. Bad data must end in
// a quiet failure, never in a read or write outside a buffer.
#include <cstdint>
#include <cstdio>
#include "lib/image.h"
#include "lib/image_gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) {
		return 0;
	}
	FILE *fp = fmemopen((void *)data, size, "rb");
	if (fp == NULL) {
		return 0;
	}
	s_image_t *img;
	s_image_init(&img);
	// Bounded so that a header alone cannot ask for gigabytes.
	s_image_load_t load = {"fuzz", 0, 1u << 20};
	s_image_gif_stream(fp, img, &load);
	fclose(fp);
	s_image_uninit(img);
	return 0;
}

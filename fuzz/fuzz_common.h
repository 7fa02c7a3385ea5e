// Shared by the image loader fuzz targets: one stream loader run over the
// fuzzer's bytes. Bad data must end in a quiet failure, never in a read or
// write outside a buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include "lib/image.h"

using fuzz_image_stream_t = int (*)(FILE *fp, s_image_t *img, const s_image_load_t *load);

// max_pixels bounds the load, so that a header alone cannot ask for gigabytes.
inline int fuzz_image_stream(const uint8_t *data, size_t size, uint64_t max_pixels,
			     fuzz_image_stream_t stream)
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
	s_image_load_t load = {"fuzz", 0, max_pixels};
	stream(fp, img, &load);
	fclose(fp);
	s_image_uninit(img);
	return 0;
}

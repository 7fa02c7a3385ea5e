// PNG loader over libpng: colour, palette and colour-with-alpha files into
// the rgba of an image record.
#pragma once

#include <cstdio>
#include "lib/image.h"

// 0 when the file starts with the PNG signature, non-zero otherwise.
int s_image_png_is(const char *path);
// Loads the file; errors end the program.
int s_image_png(const char *path, s_image_t *img);
// Reads an open stream (signature included); 0, or -1 on a failure.
int s_image_png_stream(FILE *fp, s_image_t *img, const s_image_load_t *load);

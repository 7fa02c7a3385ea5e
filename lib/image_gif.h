// GIF loader with its own LZW decoder: every image of the file becomes a
// frame of the record, with its position, delay and transparency.
#pragma once

#include <cstdio>
#include "lib/image.h"

// 0 for a file with a GIF87a or GIF89a signature, -1 otherwise.
int s_image_gif_is(const char *path);
// Loads every image of the file as a frame; errors end the program.
int s_image_gif(const char *path, s_image_t *img);
// Decodes an open stream; 0, or -1 for data the file loader treats as fatal.
int s_image_gif_stream(FILE *fp, s_image_t *img, const s_image_load_t *load);

// XPM loader: an own line parser for the header, the colour lines (hex
// values, colour names, None) and the pixel rows.
#pragma once

#include <cstdio>
#include "lib/image.h"

// 0 when the file starts with "/* XPM */", non-zero otherwise.
int s_image_xpm_is(const char *path);
// Loads the file; a missing header or an open failure ends the program.
int s_image_xpm(const char *path, s_image_t *img);
// Reads an open stream from its start; 0, or -1 on a failure.
int s_image_xpm_stream(FILE *fp, s_image_t *img, const s_image_load_t *load);

// Screen pictures of the headless driver: RGB 5-6-5 pixels written as PNG
// or plain-text PNM files, read back from PNG, hashed, and compared with an
// expected picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "lib/rect.h"

#define PICTURE_OTHER 0
#define PICTURE_PNG 1
#define PICTURE_PNM 2

// What a file name asks for, by its ending (".png", ".pnm", any case).
int s_video_headless_picture_kind(const char *path);

// Writes a w x h picture to path (relative to the start folder), as PNG when
// the name ends in ".png" and as plain-text PNM (P3) otherwise; channels are
// widened by shifting, as in the server's own screenshots. 0, or -1 when the
// file cannot be written.
int s_video_headless_picture_write(const char *path, const uint16_t *pixels, int w, int h);

// Reads a PNG file into RGB 5-6-5 pixels, each channel cut to its top bits
// (so a picture written above reads back exactly). 0, or -1 with the reason
// in error.
int s_video_headless_picture_read(const char *path, std::vector<uint16_t> *pixels, int *w, int *h,
				  std::string *error);

// A 64-bit FNV-1a hash of the pixels, as the screen's fingerprint.
uint64_t s_video_headless_picture_hash(const uint16_t *pixels, int count);

// Compares the area of a screen of width sw (the whole screen when area is
// empty) with the picture at path. 0 when they are equal; 1 when they differ,
// with "N pixels differ" in report and PATH.actual.png (what the screen
// shows) and PATH.diff.png (differing pixels red over a dimmed copy) written
// beside it; -1 when the picture cannot be read or has another size. With
// update set, writes the area to path instead and returns 0.
int s_video_headless_picture_expect(const char *path, const uint16_t *screen, int sw, int sh,
				    s_rect_t area, bool update, std::string *report);

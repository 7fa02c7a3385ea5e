/// @file
/// The image record every loaded or rendered picture passes through, with its
/// derived forms and the loader entry that picks a format by content.
#pragma once

#include <cstdint>
#include <quilm/debug.h>
#include <quilm/list.h>
#include <quilm/rect.h>
#include <quilm/surface.h>

/// Pixels of rgba are 0xRRGGBBTT; TT is a transparency (0 opaque, 255 invisible).
typedef struct s_image_s {
	int32_t x;
	int32_t y;
	int32_t w;
	int32_t h;
	uint8_t *pixbuf;
	uint8_t *alpha;
	s_rect_t bbox;
	int32_t delay;
	uint32_t *rgba;
	s_list_t *frames;
} s_image_t;

int s_image_init(s_image_t **img);
int s_image_uninit(s_image_t *img);
int s_image_frames_init(s_image_t *img);
int s_image_frames_uninit(s_image_t *img);

int s_image_free_rgba(s_image_t *img);
int s_image_free_alpha(s_image_t *img);
int s_image_free_pixbuf(s_image_t *img);

void s_image_get_bbox(s_image_t *img);
int s_image_make_alpha(s_image_t *img);
int s_image_make_pixbuf(s_surface_t *surface, s_image_t *img);

/// Value of the first two characters as hex digits; anything else counts 0.
int s_image_hex2(const char *digits);

/// Loads a PNG, XPM or GIF file; an unreadable or unknown file is fatal.
int s_image_img(const char *path, s_image_t *img);

/// How a loader reports bad data. The file loaders above use path, fatal = 1
/// and no limit; tests and fuzzers decode streams quietly and bounded.
typedef struct s_image_load_s {
	const char *path;    ///< named in the messages
	int fatal;	     ///< failures are logged at DEBUG_FATAL (ending the process)
	uint64_t max_pixels; ///< 0: no limit; else the most pixels (and colours) accepted
} s_image_load_t;

/// Reports a loader failure: logged (ending the process) for fatal loads only.
#define S_IMAGE_LOAD_FAIL(load, level, ...)                                                        \
	do {                                                                                       \
		if ((load)->fatal) {                                                               \
			debugf((level), __VA_ARGS__);                                              \
		}                                                                                  \
	} while (0)

/*
 * Decodes a GIF stream into frames appended to the image's list, which must already exist. After
 * the signature, screen header and global colour map, a loop reads blocks until the trailer:
 * extensions leave delay and transparency in the shared state, and an image block uses them for
 * its frame. Pixels come from an LZW decoder, which takes codes from a bit reader, which in turn
 * refills its buffer from the file's sub-blocks. The decoder must be started afresh for each
 * image, and each image's data must be consumed through its terminator so that the next block is
 * found.
 */
#include "lib/image_gif.h"

#include <cstring>
#include "lib/alloc.h"
#include "lib/debug.h"

namespace
{

constexpr int S_GIF_TABLE = 4096;
constexpr int S_GIF_STACK = 8192;
// The first codes are one bit wider than this size, so 11 gives 12-bit codes and a clear code of
// 2048, which still fits the table of 4096.
constexpr int S_GIF_MAX_CODE_SIZE = 11;

// Decoder answers besides pixel values.
constexpr int S_GIF_DRY = -1;	  // no more codes
constexpr int S_GIF_END = -2;	  // end code
constexpr int S_GIF_CORRUPT = -3; // a code chain deeper than the stack

typedef struct s_image_gif_state_s {
	// Holds at most two kept bytes and a sub-block of 255; the rest gives room for the three-byte
	// load of a code near the end.
	uint8_t buf[280];
	int cur_bit;
	int last_bit;
	int done;
	int last_byte;
	int fresh;
	int code_size;
	int set_code_size;
	// The next free table entry. When it reaches max_code_size, codes grow by one bit.
	int max_code;
	int max_code_size;
	int first_code;
	int old_code;
	int clear_code;
	int end_code;
	int prefix[S_GIF_TABLE];
	int suffix[S_GIF_TABLE];
	int stack[S_GIF_STACK];
	int *sp;
	// Set when the last sub-block read was the terminator. Skipping again after that would eat
	// into the next block.
	int zero_block;
	// Colour index that becomes invisible, or -1 for none.
	int transparent;
	int delay_time;
	int input_flag;
	int disposal;
	int screen_width;
	int screen_height;
	uint8_t cmap[3][256];
	int bit_pixel;
	int color_resolution;
	int background;
	int aspect_ratio;
	int grayscale;
	// Bookkeeping of this loader.
	FILE *fp;
	const s_image_load_t *load;
	// Sum over all frames so far, so the limit covers the whole file and not just one image.
	uint64_t pixels;
} s_image_gif_state_t;

// Logs at the fatal level when the caller asked for it, else fails quietly.
#define S_GIF_FAIL(st, ...)                                                                        \
	do {                                                                                       \
		S_IMAGE_LOAD_FAIL((st)->load, DEBUG_FATAL, __VA_ARGS__);                           \
		return -1;                                                                         \
	} while (0)

int s_image_gif_read_file(uint8_t *buffer, size_t n, FILE *fp)
{
	return (fread(buffer, 1, n, fp) == n) ? 0 : -1;
}

// Returns the number of bytes read, 0 at the terminator or -1 on a failed read. The buffer needs
// room for 255 bytes.
int s_image_gif_read_block(FILE *fp, uint8_t *buffer, s_image_gif_state_t *st)
{
	uint8_t count;
	if (s_image_gif_read_file(&count, 1, fp) != 0) {
		return -1;
	}
	st->zero_block = (count == 0);
	if (count > 0 && s_image_gif_read_file(buffer, count, fp) != 0) {
		return -1;
	}
	return count;
}

int s_image_gif_read_color_map(FILE *fp, int n, uint8_t map[3][256])
{
	for (int i = 0; i < n; i++) {
		uint8_t rgb[3];
		if (s_image_gif_read_file(rgb, 3, fp) != 0) {
			return 1;
		}
		map[0][i] = rgb[0];
		map[1][i] = rgb[1];
		map[2][i] = rgb[2];
	}
	return 0;
}

void s_image_gif_skip_blocks(s_image_gif_state_t *st)
{
	uint8_t buf[256];
	while (s_image_gif_read_block(st->fp, buf, st) > 0) {
	}
}

// Codes are packed least significant bit first across sub-blocks. A code is
// only ever taken from bits that were read: the data ends at the terminator
// or at a sub-block that cannot be read.
inline int s_image_gif_read_code(int code_size, int init, s_image_gif_state_t *st)
{
	if (init) {
		st->cur_bit = 0;
		st->last_bit = 0;
		st->last_byte = 0;
		st->done = 0;
		return 0;
	}
	// A loop, because one sub-block may hold as little as a byte, less than a code needs.
	while (st->cur_bit + code_size > st->last_bit) {
		if (st->done) {
			return S_GIF_DRY;
		}
		// Fewer than code_size bits are left, so at most two bytes.
		int first = st->cur_bit >> 3;
		int keep = st->last_byte - first;
		memmove(st->buf, st->buf + first, (size_t)keep);
		int n = s_image_gif_read_block(st->fp, st->buf + keep, st);
		if (n <= 0) {
			// At the terminator the leftover bits are still moved into place, and the next round
			// reports that the codes are dry.
			st->done = 1;
			if (n < 0) {
				return S_GIF_DRY;
			}
		}
		st->cur_bit &= 7;
		st->last_byte = keep + n;
		st->last_bit = st->last_byte * 8;
	}
	const uint8_t *p = st->buf + (st->cur_bit >> 3);
	// A 12-bit code that starts at bit 7 of a byte ends in the third byte, so three are loaded.
	uint32_t bits = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
	int code = (int)((bits >> (st->cur_bit & 7)) & ((1u << code_size) - 1));
	st->cur_bit += code_size;
	return code;
}

// Codes below the clear code stand for themselves. With a set_code_size of 8 the clear code is
// 256, the end code 257 and the first free entry 258; codes start at 9 bits and widen when the
// table reaches 512.
void s_image_gif_reset_tables(s_image_gif_state_t *st)
{
	for (int i = 0; i < st->clear_code; i++) {
		st->prefix[i] = 0;
		st->suffix[i] = i;
	}
	for (int i = st->clear_code; i < S_GIF_TABLE; i++) {
		st->prefix[i] = 0;
		st->suffix[i] = 0;
	}
	st->code_size = st->set_code_size + 1;
	st->max_code_size = 2 * st->clear_code;
	st->max_code = st->clear_code + 2;
	st->sp = st->stack;
}

// Next pixel value; S_GIF_DRY when the codes run out, S_GIF_END at the end
// code, S_GIF_CORRUPT for a chain that would overflow the stack.
inline int s_image_gif_lwz_read_byte(int init, int input_code_size, s_image_gif_state_t *st)
{
	if (init) {
		st->set_code_size = input_code_size;
		st->clear_code = 1 << st->set_code_size;
		st->end_code = st->clear_code + 1;
		s_image_gif_read_code(0, 1, st);
		st->fresh = 1;
		s_image_gif_reset_tables(st);
		return 0;
	}
	// The first code has no predecessor to extend, so it is returned directly and adds no table
	// entry. Leading clear codes change nothing here, as the tables were just reset.
	if (st->fresh) {
		st->fresh = 0;
		int code;
		do {
			code = s_image_gif_read_code(st->code_size, 0, st);
		} while (code == st->clear_code);
		st->first_code = st->old_code = code;
		return code;
	}
	if (st->sp > st->stack) {
		return *--st->sp;
	}
	int *const top = st->stack + S_GIF_STACK;
	int code;
	while ((code = s_image_gif_read_code(st->code_size, 0, st)) >= 0) {
		if (code == st->clear_code) {
			s_image_gif_reset_tables(st);
			code = s_image_gif_read_code(st->code_size, 0, st);
			st->first_code = st->old_code = code;
			return code;
		}
		if (code == st->end_code) {
			if (!st->zero_block) {
				s_image_gif_skip_blocks(st);
			}
			return S_GIF_END;
		}
		int incode = code;
		// The code may name the entry about to be made: the previous string plus its own first
		// pixel. With a clear code of 4 and a first free entry of 6, code 1 followed by 6 pushes
		// first_code 1, then falls back to old_code 1 and pushes 1 again, so 6 yields two pixels
		// of 1.
		if (code >= st->max_code) {
			*st->sp++ = st->first_code;
			code = st->old_code;
		}
		// The chain runs from the last pixel to the first, so popping the stack gives them in
		// display order. The limit keeps one slot free for the push after the loop.
		while (code >= st->clear_code) {
			if (st->sp >= top - 1) {
				return S_GIF_CORRUPT;
			}
			*st->sp++ = st->suffix[code];
			code = st->prefix[code];
		}
		st->first_code = st->suffix[code];
		*st->sp++ = st->first_code;
		// A full table takes no more entries and the width stays as it is until a clear code.
		if (st->max_code < S_GIF_TABLE) {
			st->prefix[st->max_code] = st->old_code;
			st->suffix[st->max_code] = st->first_code;
			st->max_code++;
			if (st->max_code >= st->max_code_size && st->max_code_size < S_GIF_TABLE) {
				st->max_code_size *= 2;
				st->code_size++;
			}
		}
		// The code as read is kept, since code itself has been walked down to the chain's first
		// pixel.
		st->old_code = incode;
		if (st->sp > st->stack) {
			return *--st->sp;
		}
	}
	return code;
}

// Decodes one image's data into its frame. Corrupt data (a code size the
// tables cannot hold, a value beyond the colour map, a runaway chain) ends
// the frame like data that stops early, and the rest of its data is skipped.
int s_image_gif_read_image(s_image_gif_state_t *st, s_image_t *frame, uint8_t cmap[3][256],
			   int interlaced)
{
	static constexpr int pass_start[4] = {0, 4, 2, 1};
	static constexpr int pass_step[4] = {8, 8, 4, 2};

	uint8_t c;
	if (s_image_gif_read_file(&c, 1, st->fp) != 0) {
		S_GIF_FAIL(st, "s_image_gif_read_file error");
	}
	// Earlier blocks leave this set, which would keep corrupt data below from being skipped.
	st->zero_block = 0;
	if (c > S_GIF_MAX_CODE_SIZE || frame->w <= 0 || frame->h <= 0) {
		s_image_gif_skip_blocks(st);
		return 0;
	}

	uint32_t colors[256];
	for (int i = 0; i < 256; i++) {
		// With transparent at -1 no index matches and every colour is opaque.
		colors[i] = (uint32_t)cmap[0][i] << 24 | (uint32_t)cmap[1][i] << 16 |
			    (uint32_t)cmap[2][i] << 8 | (i == st->transparent ? 0xffu : 0u);
	}

	s_image_gif_lwz_read_byte(1, c, st);
	const int w = frame->w;
	const int h = frame->h;
	int x = 0;
	int y = 0;
	int pass = 0;
	uint32_t *row = frame->rgba;
	bool complete = false;
	while (y < h) {
		// The decoder's own first step, taken here: pop a pending pixel.
		int v = (st->sp > st->stack) ? *--st->sp : s_image_gif_lwz_read_byte(0, 0, st);
		if (v < 0 || v > 255) {
			// The end code has already skipped the rest, and a dry reader has nothing left to
			// skip.
			if ((v == S_GIF_CORRUPT || v > 255) && !st->zero_block) {
				s_image_gif_skip_blocks(st);
			}
			break;
		}
		row[x] = colors[v];
		if (++x < w) {
			continue;
		}
		x = 0;
		if (!interlaced) {
			y++;
		} else {
			y += pass_step[pass];
			// Passes that start below the image are passed over. For a height of 10 the rows come
			// as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9; for a height of 3, the second pass
			// is empty and the order is 0, 2, 1.
			while (y >= h && ++pass < 4) {
				y = pass_start[pass];
			}
			if (pass >= 4) {
				complete = true;
				break;
			}
		}
		row = frame->rgba + (size_t)y * (size_t)w;
	}
	// After the last pixel the end code and the terminator may still be
	// unread (the reader takes a sub-block only when it needs its bits):
	// what is left of the data is no block of the file.
	if ((complete || y >= h) && !st->done) {
		s_image_gif_skip_blocks(st);
	}
	return 0;
}

int s_image_gif_read_extension(s_image_gif_state_t *st)
{
	uint8_t label;
	if (s_image_gif_read_file(&label, 1, st->fp) != 0) {
		S_GIF_FAIL(st, "s_image_gif_read_file error");
	}
	if (label == 0xf9) {
		// Zeroed, so fields missing from a short block read as 0.
		uint8_t b[256] = {0};
		if (s_image_gif_read_block(st->fp, b, st) >= 0) {
			st->disposal = (b[0] >> 2) & 7;
			st->input_flag = (b[0] >> 1) & 1;
			st->delay_time = b[1] | b[2] << 8;
			if (b[0] & 1) {
				st->transparent = b[3];
			}
		}
	}
	s_image_gif_skip_blocks(st);
	return 0;
}

int s_image_gif_read_frame(s_image_gif_state_t *st, s_image_t *img)
{
	uint8_t d[9];
	if (s_image_gif_read_file(d, 9, st->fp) != 0) {
		S_GIF_FAIL(st, "s_image_gif_read_file error");
	}
	int w = d[4] | d[5] << 8;
	int h = d[6] | d[7] << 8;
	// Counted before anything is allocated. With a limit of 1000000, a first frame of 800 by 800
	// passes at 640000 and a second is refused at 1280000.
	st->pixels += (uint64_t)w * (uint64_t)h;
	if (st->load->max_pixels != 0 && st->pixels > st->load->max_pixels) {
		S_GIF_FAIL(st, "Not enough memory");
	}
	s_image_t *frame;
	s_image_init(&frame);
	frame->x = d[0] | d[1] << 8;
	frame->y = d[2] | d[3] << 8;
	frame->w = w;
	frame->h = h;
	// GIF delays are in hundredths of a second, so 10 becomes 100 milliseconds. With no delay read
	// before the frame, delay_time is -1 and this gives -10.
	frame->delay = st->delay_time * 10;
	frame->rgba = (uint32_t *)s_calloc((size_t)w * (size_t)h + 1, sizeof(uint32_t));
	// From here the list owns the frame, so the failures below leave it to be freed with the
	// image.
	s_list_add(img->frames, frame, -1);

	uint8_t local[3][256];
	uint8_t(*cmap)[256] = st->cmap;
	if (d[8] & 0x80) {
		// Indexes beyond a short local map give black.
		memset(local, 0, sizeof(local));
		if (s_image_gif_read_color_map(st->fp, 1 << ((d[8] & 7) + 1), local) != 0) {
			S_GIF_FAIL(st, "s_image_gif_read_color_map error");
		}
		cmap = local;
	}
	return s_image_gif_read_image(st, frame, cmap, (d[8] & 0x40) != 0);
}

int s_image_gif_decode(s_image_gif_state_t *st, s_image_t *img)
{
	uint8_t sig[6];
	if (s_image_gif_read_file(sig, 6, st->fp) != 0) {
		S_GIF_FAIL(st, "s_image_gif_read_file error");
	}
	if (memcmp(sig, "GIF", 3) != 0 ||
	    (memcmp(sig + 3, "87a", 3) != 0 && memcmp(sig + 3, "89a", 3) != 0)) {
		S_GIF_FAIL(st, "%s is not gif file", st->load->path);
	}
	st->transparent = -1;
	st->delay_time = -1;
	st->input_flag = -1;
	st->disposal = 0;

	uint8_t s[7];
	if (s_image_gif_read_file(s, 7, st->fp) != 0) {
		S_GIF_FAIL(st, "s_image_gif_read_file error");
	}
	st->screen_width = s[0] | s[1] << 8;
	st->screen_height = s[2] | s[3] << 8;
	st->bit_pixel = 2 << (s[4] & 7);
	st->color_resolution = ((s[4] & 0x70) >> 3) + 1;
	st->background = s[5];
	st->aspect_ratio = s[6];
	if (s[4] & 0x80) {
		if (s_image_gif_read_color_map(st->fp, st->bit_pixel, st->cmap) != 0) {
			S_GIF_FAIL(st, "s_image_gif_read_color_map error");
		}
		st->grayscale = 0;
	}

	// Bytes that start no known block are stepped over one at a time. Only the trailer ends the
	// loop with success; a file that stops earlier fails, though frames already decoded stay on
	// the list.
	while (1) {
		uint8_t c;
		if (s_image_gif_read_file(&c, 1, st->fp) != 0) {
			S_GIF_FAIL(st, "s_image_gif_read_file error");
		}
		if (c == ';') {
			return 0;
		}
		int r = 0;
		if (c == '!') {
			r = s_image_gif_read_extension(st);
		} else if (c == ',') {
			r = s_image_gif_read_frame(st, img);
		}
		if (r != 0) {
			return r;
		}
	}
}

} // namespace

int s_image_gif_is(const char *path)
{
	FILE *fp = fopen(path, "r");
	if (fp == NULL) {
		debugf(DEBUG_FATAL, "Could not open file %s", path);
		return -1;
	}
	uint8_t sig[6];
	int r = -1;
	if (fread(sig, 1, 6, fp) == 6 && memcmp(sig, "GIF", 3) == 0 &&
	    (memcmp(sig + 3, "87a", 3) == 0 || memcmp(sig + 3, "89a", 3) == 0)) {
		r = 0;
	}
	fclose(fp);
	return r;
}

// Leaves fp open for the caller and adds only frames: the image's own size and rgba are not set,
// and the screen size goes away with the state.
int s_image_gif_stream(FILE *fp, s_image_t *img, const s_image_load_t *load)
{
	s_image_gif_state_t *st = (s_image_gif_state_t *)s_calloc(1, sizeof(s_image_gif_state_t));
	st->fp = fp;
	st->load = load;
	int r = s_image_gif_decode(st, img);
	s_free(st);
	return r;
}

int s_image_gif(const char *path, s_image_t *img)
{
	FILE *fp = fopen(path, "r");
	if (fp == NULL) {
		debugf(DEBUG_FATAL, "Could not open file %s", path);
		return -1;
	}
	// Failures are reported as fatal, and a max_pixels of 0 means no limit.
	s_image_load_t load = {path, 1, 0};
	int r = s_image_gif_stream(fp, img, &load);
	fclose(fp);
	return r;
}

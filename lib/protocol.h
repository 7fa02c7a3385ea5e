// The client/server wire protocol: request codes, every message layout and
// a field-by-field codec that both ends use over the socket API.
#pragma once

#include <cstddef>
#include <cstdint>
#include "lib/rect.h"

struct s_surface_s;
struct s_event_s;
struct s_mouse_s;
struct s_key_s;
struct s_desktop_s;
struct s_desktop_client_s;

// Request codes. Every message starts with one as a 4-byte int; the code
// alone decides the rest of the layout, in each direction.
#define REQ_NEW 1
#define REQ_HIDE 2
#define REQ_SHOW 3
#define REQ_CLOSE 5
#define REQ_TITLE 6
#define REQ_EVENT 7
#define REQ_EXPOSE 8
#define REQ_PIXELS 9
#define REQ_DISPLAY 10
#define REQ_FORMDRAW 11
#define REQ_CONFIGURE 12
#define REQ_CONFIGURE_NOFORM 13
#define REQ_DESKTOP 14

// The form word of REQ_CONFIGURE (every bit but WINDOW_NOFORM) and of
// REQ_CONFIGURE_NOFORM (WINDOW_NOFORM only).
#define S_PROTOCOL_FORM_FRAMED (~0x40)
#define S_PROTOCOL_FORM_NOFORM 0x40

// Layout rules: fields follow each other without padding; integers are
// 32-bit host order; the two 64-bit times of the mouse record go low word
// first. Address fields (framebuffer and matrix of the REQ_DISPLAY reply, the
// ignored buffer word of REQ_PIXELS) are pointer-sized on both ends: 8 bytes
// on 64-bit PCs, 4 on the 32-bit console. Both ends live in one process and
// one build, so they always agree.
#define S_PROTOCOL_ADDR_SIZE ((int)sizeof(void *))
#define S_PROTOCOL_RECT_SIZE 16
#define S_PROTOCOL_MOUSE_SIZE 56
#define S_PROTOCOL_KEY_SIZE 760

// REQ_PIXELS header with its pixels: a box at (x, y), w x h pixels in the
// screen format, len bytes at buf. Clients fill x and y relative to the
// drawable area; the request converts them to screen coordinates in place.
typedef struct s_putbox_s {
	int bitsperpixel; // informational; the server does not use it
	int x;
	int y;
	int w;
	int h;
	int len;
	uint8_t *buf;
} s_putbox_t;

// REQ_NEW, client -> server (24 bytes):
//   0 type | 4 parent id (-1 without one) | 8 buf (16)
typedef struct s_protocol_new_s {
	int type;
	int parent;
	s_rect_t buf;
} s_protocol_new_t;

// REQ_NEW reply, server -> client without a code (32 bytes):
//   0 buf (16) | 16 win (16)
typedef struct s_protocol_new_reply_s {
	s_rect_t buf;
	s_rect_t win;
} s_protocol_new_reply_t;

// REQ_CONFIGURE and REQ_CONFIGURE_NOFORM, client -> server (28 bytes):
//   0 form | 4 rect (16) | 20 resizeable | 24 always_on_top
// The rectangle is a drawable area when form has WINDOW_NOFORM, else the
// whole window.
typedef struct s_protocol_configure_s {
	int form;
	s_rect_t rect;
	int resizeable;
	int always_on_top;
} s_protocol_configure_t;

// REQ_EXPOSE, server -> client (64 bytes):
//   0 buf (16) | 16 win (16) | 32 pri | 36 rect (16) | 52 screen_width
//   | 56 screen_pitch | 60 screen_height
// pri is -1 for a window that is not shown; rect is all zero when nothing
// needs drawing.
typedef struct s_protocol_expose_s {
	s_rect_t buf;
	s_rect_t win;
	int pri;
	s_rect_t rect;
	int screen_width;
	int screen_pitch;
	int screen_height;
} s_protocol_expose_t;

// Other layouts, written by the functions below:
//   REQ_HIDE, REQ_SHOW, REQ_CLOSE, REQ_DISPLAY, REQ_FORMDRAW: no payload.
//   REQ_TITLE: len, then len + 1 bytes (the title and one NUL).
//   REQ_EXPOSE, client -> server: the drawn rectangle (16).
//   REQ_PIXELS: the put-box header, then len pixel bytes. Header offsets:
//     0 bitsperpixel | 4 x | 8 y | 12 w | 16 h | 20 len | 24 buf address.
//   REQ_DESKTOP, client -> server: the id of the window to raise (4).
//   REQ_DESKTOP, server -> client: count, then per window id, pri, len and
//     len title bytes without NUL.
//   REQ_EVENT, server -> client: type, then the mouse record (56) if type
//     has EVENT_POINTER, then the keyboard record (760) if it has EVENT_KEY.
//   Mouse record: 0 x | 4 y | 8 event_buttons | 12 clicks | 16 buttons
//     | 20 time (8) | 28 press_x | 32 press_y | 36 press_buttons
//     | 40 old_buttons | 44 click_time (8) | 52 cursor.
//   Keyboard record: 0 ascii | 4 button | 8 keycode | 12 scancode
//     | 16 state (185 ints) | 756 flags.
//   REQ_DISPLAY reply, server -> client without a code (with A the address
//     size): 0 bytesperpixel | 4 bitsperpixel | 8 colors | 12 blue_offset
//     | 16 green_offset | 20 red_offset | 24 blue_length | 28 green_length
//     | 32 red_length | 36 screen_buf (A) | 36+A matrix (A)
//     | 36+2A screen_mem_size | 40+2A screen_mem_base | 44+2A screen_width
//     | 48+2A screen_pitch | 52+2A screen_height | 56+2A reserved1 | 60+2A id
//     | 64+2A reserved2 | 68+2A need_expose | 72+2A device length dl
//     | 76+2A device (dl + 1, with NUL) | 77+2A+dl driver length nl
//     | 81+2A+dl driver (nl + 1, with NUL).
//   screen_mem_base is a plain int on the wire like the other sizes.

// Where the codec moves bytes. On a socket every field is one exact-count
// transfer of the socket API. In memory, readers take bytes from in[in_pos]
// up to in_len and set more when a message runs past them (it is incomplete:
// nothing is allocated for it and in_pos is then of no meaning), and writers
// append to out, which grows (s_realloc) and belongs to the record.
typedef struct s_protocol_io_s {
	int soc; // the socket, or -1 for memory
	const uint8_t *in;
	int in_len;
	int in_pos;
	int more;
	uint8_t *out;
	int out_len;
	int out_cap;
} s_protocol_io_t;

void s_protocol_io_socket(s_protocol_io_t *io, int soc);
// Reading from the len bytes at in, writing to a buffer of its own.
void s_protocol_io_memory(s_protocol_io_t *io, const uint8_t *in, int len);
// Releases what the writer appended to.
void s_protocol_io_free(s_protocol_io_t *io);

// Every message function comes in two forms with one definition: put / get
// on an io record, and write / read on socket soc. Each returns 0, or -1 at
// the first short transfer (or, in memory, the first field that is not there
// yet). Readers fill only what they have read. Messages start with the code,
// sent with s_protocol_write_code.

// Plain fields.
int s_protocol_put_int(s_protocol_io_t *io, int value);
int s_protocol_write_int(int soc, int value);
int s_protocol_get_int(s_protocol_io_t *io, int *value);
int s_protocol_read_int(int soc, int *value);
int s_protocol_put_rect(s_protocol_io_t *io, const s_rect_t *rect);
int s_protocol_write_rect(int soc, const s_rect_t *rect);
int s_protocol_get_rect(s_protocol_io_t *io, s_rect_t *rect);
int s_protocol_read_rect(int soc, s_rect_t *rect);
int s_protocol_put_code(s_protocol_io_t *io, int code);
int s_protocol_write_code(int soc, int code);
int s_protocol_get_code(s_protocol_io_t *io, int *code);
int s_protocol_read_code(int soc, int *code);

// A length-prefixed string: len, then len bytes, then a NUL when with_nul is
// set (titles of REQ_TITLE, device and driver of REQ_DISPLAY; the entries of
// the REQ_DESKTOP list carry no NUL). The reader allocates len + 1 bytes
// with s_malloc and always terminates them. It keeps at most
// S_PROTOCOL_STRING_MAX bytes and reads and drops the rest of a longer
// string; a negative length, or one above S_PROTOCOL_STRING_DISCARD_MAX,
// fails before anything is allocated or read (a peer must not make the
// reader allocate or wait for whatever it names). The writer cuts a string at
// S_PROTOCOL_STRING_MAX bytes; a null string is written as the empty string.
#define S_PROTOCOL_STRING_MAX 4096
#define S_PROTOCOL_STRING_DISCARD_MAX (1 << 20)
int s_protocol_put_string(s_protocol_io_t *io, const char *str, int with_nul);
int s_protocol_write_string(int soc, const char *str, int with_nul);
int s_protocol_get_string(s_protocol_io_t *io, char **str, int *len, int with_nul);
int s_protocol_read_string(int soc, char **str, int *len, int with_nul);

// REQ_NEW request and reply.
int s_protocol_put_new(s_protocol_io_t *io, const s_protocol_new_t *msg);
int s_protocol_write_new(int soc, const s_protocol_new_t *msg);
int s_protocol_get_new(s_protocol_io_t *io, s_protocol_new_t *msg);
int s_protocol_read_new(int soc, s_protocol_new_t *msg);
int s_protocol_put_new_reply(s_protocol_io_t *io, const s_protocol_new_reply_t *msg);
int s_protocol_write_new_reply(int soc, const s_protocol_new_reply_t *msg);
int s_protocol_get_new_reply(s_protocol_io_t *io, s_protocol_new_reply_t *msg);
int s_protocol_read_new_reply(int soc, s_protocol_new_reply_t *msg);

// REQ_TITLE payload (the reader's title is allocated; see read_string).
int s_protocol_put_title(s_protocol_io_t *io, const char *title);
int s_protocol_write_title(int soc, const char *title);
int s_protocol_get_title(s_protocol_io_t *io, char **title);
int s_protocol_read_title(int soc, char **title);

// REQ_PIXELS payload: header and box->len bytes from box->buf. The reader
// ignores the address word, allocates len bytes (at least 1) with s_malloc
// into box->buf and reads the pixels into it; on failure box->buf is null.
// A negative len fails.
int s_protocol_put_pixels(s_protocol_io_t *io, const s_putbox_t *box);
int s_protocol_write_pixels(int soc, const s_putbox_t *box);
int s_protocol_get_pixels(s_protocol_io_t *io, s_putbox_t *box);
int s_protocol_read_pixels(int soc, s_putbox_t *box);
// The same in two steps, so that a receiver can judge len before the
// pixels are allocated: the header (box->buf null), then the len bytes.
int s_protocol_get_pixels_header(s_protocol_io_t *io, s_putbox_t *box);
int s_protocol_read_pixels_header(int soc, s_putbox_t *box);
int s_protocol_get_pixels_data(s_protocol_io_t *io, s_putbox_t *box);
int s_protocol_read_pixels_data(int soc, s_putbox_t *box);

// REQ_CONFIGURE / REQ_CONFIGURE_NOFORM payload.
int s_protocol_put_configure(s_protocol_io_t *io, const s_protocol_configure_t *msg);
int s_protocol_write_configure(int soc, const s_protocol_configure_t *msg);
int s_protocol_get_configure(s_protocol_io_t *io, s_protocol_configure_t *msg);
int s_protocol_read_configure(int soc, s_protocol_configure_t *msg);

// REQ_EXPOSE, server -> client.
int s_protocol_put_expose(s_protocol_io_t *io, const s_protocol_expose_t *msg);
int s_protocol_write_expose(int soc, const s_protocol_expose_t *msg);
int s_protocol_get_expose(s_protocol_io_t *io, s_protocol_expose_t *msg);
int s_protocol_read_expose(int soc, s_protocol_expose_t *msg);

// REQ_DISPLAY reply. The writer takes the pixel format, the addresses and
// the screen fields from surface; the reader stores them into surface, the
// id into *id and the two strings, newly allocated, into *device and
// *driver (null when they were not reached).
int s_protocol_put_display(s_protocol_io_t *io, const struct s_surface_s *surface, int id,
			   const char *device, const char *driver);
int s_protocol_write_display(int soc, const struct s_surface_s *surface, int id, const char *device,
			     const char *driver);
int s_protocol_get_display(s_protocol_io_t *io, struct s_surface_s *surface, int *id, char **device,
			   char **driver);
int s_protocol_read_display(int soc, struct s_surface_s *surface, int *id, char **device,
			    char **driver);

// REQ_EVENT payload: the type, then mouse and key as the type asks. The
// reader needs event->mouse / event->key allocated for the parts it reads.
int s_protocol_put_event(s_protocol_io_t *io, const struct s_event_s *event);
int s_protocol_write_event(int soc, const struct s_event_s *event);
int s_protocol_get_event(s_protocol_io_t *io, struct s_event_s *event);
int s_protocol_read_event(int soc, struct s_event_s *event);
int s_protocol_put_mouse(s_protocol_io_t *io, const struct s_mouse_s *mouse);
int s_protocol_write_mouse(int soc, const struct s_mouse_s *mouse);
int s_protocol_get_mouse(s_protocol_io_t *io, struct s_mouse_s *mouse);
int s_protocol_read_mouse(int soc, struct s_mouse_s *mouse);
int s_protocol_put_key(s_protocol_io_t *io, const struct s_key_s *key);
int s_protocol_write_key(int soc, const struct s_key_s *key);
int s_protocol_get_key(s_protocol_io_t *io, struct s_key_s *key);
int s_protocol_read_key(int soc, struct s_key_s *key);

// REQ_DESKTOP, server -> client. The server writes the count, then one
// entry per listed window; write_desktop does both from a list of
// s_desktop_client_t. read_desktop reads the count and appends each entry,
// allocated, to desktop->clients (which must exist); on failure the entries
// read in full so far stay listed.
int s_protocol_put_desktop_entry(s_protocol_io_t *io, int id, int pri, const char *title);
int s_protocol_write_desktop_entry(int soc, int id, int pri, const char *title);
int s_protocol_get_desktop_entry(s_protocol_io_t *io, struct s_desktop_client_s *entry);
int s_protocol_read_desktop_entry(int soc, struct s_desktop_client_s *entry);
int s_protocol_put_desktop(s_protocol_io_t *io, const struct s_desktop_s *desktop);
int s_protocol_write_desktop(int soc, const struct s_desktop_s *desktop);
int s_protocol_get_desktop(s_protocol_io_t *io, struct s_desktop_s *desktop);
int s_protocol_read_desktop(int soc, struct s_desktop_s *desktop);

// Byte images of the fixed-size records, used by the functions above (and
// by tests): encode writes exactly the record's size into out, decode reads
// it from in.
void s_protocol_encode_rect(uint8_t *out, const s_rect_t *rect);
void s_protocol_decode_rect(const uint8_t *in, s_rect_t *rect);
void s_protocol_encode_mouse(uint8_t *out, const struct s_mouse_s *mouse);
void s_protocol_decode_mouse(const uint8_t *in, struct s_mouse_s *mouse);
void s_protocol_encode_key(uint8_t *out, const struct s_key_s *key);
void s_protocol_decode_key(const uint8_t *in, struct s_key_s *key);

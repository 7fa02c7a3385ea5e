// Field-by-field codec of the wire messages, over the socket API or over
// bytes in memory.

#include "lib/protocol.h"

#include <cstring>
#include "lib/alloc.h"
#include "lib/event.h"
#include "lib/socket_api.h"
#include "lib/surface.h"

namespace
{

// Integers are copied byte-wise so that no record layout or alignment ever
// reaches the wire.
void put32(uint8_t *out, int32_t value)
{
	// The bytes keep the machine's own order, so both ends must have the same endianness.
	memcpy(out, &value, 4);
}

int32_t get32(const uint8_t *in)
{
	int32_t value;
	memcpy(&value, in, 4);
	return value;
}

// 64-bit values go as two 32-bit words, low word first.
void put64(uint8_t *out, int64_t value)
{
	// Shifting is done on the unsigned form. 0x0000000100000002 goes out as the word 2, then the
	// word 1.
	uint64_t u = (uint64_t)value;
	put32(out, (int32_t)(uint32_t)(u & 0xffffffffu));
	put32(out + 4, (int32_t)(uint32_t)(u >> 32));
}

int64_t get64(const uint8_t *in)
{
	// Each word passes through uint32_t before it is widened. A low word of 0xffffffff is -1 as
	// int32_t, and widening that directly would set all the upper bits and swamp hi.
	uint64_t lo = (uint32_t)get32(in);
	uint64_t hi = (uint32_t)get32(in + 4);
	return (int64_t)(lo | (hi << 32));
}

} // namespace

void s_protocol_io_socket(s_protocol_io_t *io, int soc)
{
	*io = {};
	io->soc = soc;
}

// Sets up a record that reads from in and collects what is written in a buffer of its own. in is
// borrowed, not copied, so it must outlive the reads.
void s_protocol_io_memory(s_protocol_io_t *io, const uint8_t *in, int len)
{
	*io = {};
	// The reset leaves soc at 0, which the byte routines would take for a socket, as they test soc
	// >= 0.
	io->soc = -1;
	io->in = in;
	io->in_len = len;
}

// Frees only the output buffer; in stays the caller's. With the three output fields cleared, the
// record can be written to again from an empty buffer.
void s_protocol_io_free(s_protocol_io_t *io)
{
	s_free(io->out);
	io->out = nullptr;
	io->out_len = 0;
	io->out_cap = 0;
}

namespace
{

// Whether n more bytes can be read: always on a socket (the read waits for
// them); in memory only when they are there, else the message is marked
// incomplete.
int have(s_protocol_io_t *io, int64_t n)
{
	if (io->soc >= 0) {
		return 1;
	}
	// Compared in 64 bits, so that a length plus its NUL cannot overflow. With in_len 10 and
	// in_pos 8, asking for 4 bytes finds 2 left, sets more and fails. A negative n is refused in
	// the same way.
	if (n < 0 || n > (int64_t)io->in_len - io->in_pos) {
		io->more = 1;
		return 0;
	}
	return 1;
}

// Every put function ends here. On a socket a short write counts as failure; in memory the bytes
// are appended to out, which grows as needed.
int send_bytes(s_protocol_io_t *io, const void *buf, int n)
{
	if (io->soc >= 0) {
		return s_socket_api_write(io->soc, buf, n) == n ? 0 : -1;
	}
	if (n <= 0) {
		return n == 0 ? 0 : -1;
	}
	// Keeps out_len within an int. Once this has passed, the plain int sums below cannot overflow.
	if ((int64_t)io->out_len + n > INT32_MAX) {
		return -1;
	}
	if (io->out_len + n > io->out_cap) {
		// Doubling keeps the number of reallocations low over many small fields. With out_len 250,
		// a capacity of 256 and n 300, 550 bytes are needed, so cap goes 512, then 1024.
		int64_t cap = io->out_cap > 0 ? io->out_cap : 256;
		while (cap < io->out_len + n) {
			cap *= 2;
		}
		// Doubling 2^30 gives 2^31, one more than an int holds. The clamped size is still enough,
		// because the total was checked against the same limit.
		cap = cap > INT32_MAX ? INT32_MAX : cap;
		io->out = (uint8_t *)s_realloc(io->out, (size_t)cap);
		io->out_cap = (int)cap;
	}
	memcpy(io->out + io->out_len, buf, (size_t)n);
	io->out_len += n;
	return 0;
}

// Every get function ends here. It takes all n bytes or fails; a failed read in memory does not
// move in_pos, but the fields read before it stay consumed, so a message cut short has to be
// decoded again from its start.
int recv_bytes(s_protocol_io_t *io, void *buf, int n)
{
	if (io->soc >= 0) {
		return s_socket_api_read(io->soc, buf, n) == n ? 0 : -1;
	}
	if (!have(io, n)) {
		return -1;
	}
	// With n 0 there is nothing to copy, and memcpy must not be given a null pointer even then.
	if (n > 0) {
		memcpy(buf, io->in + io->in_pos, (size_t)n);
		io->in_pos += n;
	}
	return 0;
}

// Sends the pointer's value, not what it points to. It takes sizeof(uintptr_t) bytes, 8 in a
// 64-bit process and 4 in a 32-bit one, so both ends must agree on the pointer size.
int send_addr(s_protocol_io_t *io, const void *addr)
{
	uintptr_t value = (uintptr_t)addr;
	uint8_t b[sizeof(value)];
	memcpy(b, &value, sizeof(value));
	return send_bytes(io, b, sizeof(b));
}

int recv_addr(s_protocol_io_t *io, uintptr_t *addr)
{
	uint8_t b[sizeof(*addr)];
	if (recv_bytes(io, b, sizeof(b))) {
		return -1;
	}
	memcpy(addr, b, sizeof(b));
	return 0;
}

} // namespace

int s_protocol_put_int(s_protocol_io_t *io, int value)
{
	uint8_t b[4];
	put32(b, value);
	return send_bytes(io, b, 4);
}

// *value is written only once all four bytes have arrived; on failure it keeps what it had.
int s_protocol_get_int(s_protocol_io_t *io, int *value)
{
	uint8_t b[4];
	if (recv_bytes(io, b, 4)) {
		return -1;
	}
	*value = get32(b);
	return 0;
}

int s_protocol_put_code(s_protocol_io_t *io, int code)
{
	return s_protocol_put_int(io, code);
}

int s_protocol_get_code(s_protocol_io_t *io, int *code)
{
	return s_protocol_get_int(io, code);
}

// Writes 16 bytes from out on, in the order x, y, w, h; s_protocol_decode_rect must read the same
// offsets.
void s_protocol_encode_rect(uint8_t *out, const s_rect_t *rect)
{
	put32(out, rect->x);
	put32(out + 4, rect->y);
	put32(out + 8, rect->w);
	put32(out + 12, rect->h);
}

void s_protocol_decode_rect(const uint8_t *in, s_rect_t *rect)
{
	rect->x = get32(in);
	rect->y = get32(in + 4);
	rect->w = get32(in + 8);
	rect->h = get32(in + 12);
}

int s_protocol_put_rect(s_protocol_io_t *io, const s_rect_t *rect)
{
	uint8_t b[S_PROTOCOL_RECT_SIZE];
	s_protocol_encode_rect(b, rect);
	return send_bytes(io, b, sizeof(b));
}

int s_protocol_get_rect(s_protocol_io_t *io, s_rect_t *rect)
{
	uint8_t b[S_PROTOCOL_RECT_SIZE];
	if (recv_bytes(io, b, sizeof(b))) {
		return -1;
	}
	s_protocol_decode_rect(b, rect);
	return 0;
}

// Sends the length, then the bytes. The length never counts the trailing byte that with_nul adds,
// so "abc" goes as 3, three characters and one byte more. The reader must pass the same with_nul,
// or the next field starts one byte off.
int s_protocol_put_string(s_protocol_io_t *io, const char *str, int with_nul)
{
	if (str == nullptr) {
		str = "";
	}
	// Cut at the cap: a reader keeps no more, and a longer length would
	// cost the writer its connection at an older peer.
	size_t full = strlen(str);
	// The comparison is made in size_t, before the cast, so a very long string cannot turn into a
	// negative int.
	int len = full > S_PROTOCOL_STRING_MAX ? S_PROTOCOL_STRING_MAX : (int)full;
	if (s_protocol_put_int(io, len) || send_bytes(io, str, len)) {
		return -1;
	}
	return with_nul ? send_bytes(io, "", 1) : 0;
}

// On success *str is a new terminated string that the caller frees, and *len (when asked for) is
// the length kept, which may be less than the length sent. On failure *str is null and *len is
// untouched.
int s_protocol_get_string(s_protocol_io_t *io, char **str, int *len, int with_nul)
{
	int n;
	*str = nullptr;
	if (s_protocol_get_int(io, &n)) {
		return -1;
	}
	// A length from the peer is trusted only as far as it can be sound.
	if (n < 0 || n > S_PROTOCOL_STRING_DISCARD_MAX ||
	    !have(io, (int64_t)n + (with_nul ? 1 : 0))) {
		// Nothing has been allocated yet. In memory the whole string has to be present before any
		// of it is taken.
		return -1;
	}
	// Only the kept part is allocated, with one byte more for the terminator, however long the
	// string on the wire is.
	int keep = n > S_PROTOCOL_STRING_MAX ? S_PROTOCOL_STRING_MAX : n;
	char *s = (char *)s_malloc((size_t)keep + 1);
	if (recv_bytes(io, s, keep)) {
		s_free(s);
		return -1;
	}
	// The rest of a longer string (and the NUL) is read and dropped, so the
	// connection stays in step.
	for (int rest = n - keep + (with_nul ? 1 : 0); rest > 0;) {
		// The surplus goes through a small fixed buffer, so its length costs no memory. 1200
		// surplus characters and a NUL make 1201 bytes, dropped as 512, 512 and 177.
		char skip[512];
		int part = rest < (int)sizeof(skip) ? rest : (int)sizeof(skip);
		if (recv_bytes(io, skip, part)) {
			s_free(s);
			return -1;
		}
		rest -= part;
	}
	// The terminator is set here in every case, as a NUL from the wire went into skip and a string
	// sent without one has none.
	s[keep] = '\0';
	*str = s;
	if (len != nullptr) {
		*len = keep;
	}
	return 0;
}

// The order on the wire is type, parent, buf; s_protocol_get_new has to read it in the same order,
// since fields carry no tags.
int s_protocol_put_new(s_protocol_io_t *io, const s_protocol_new_t *msg)
{
	if (s_protocol_put_int(io, msg->type) || s_protocol_put_int(io, msg->parent)) {
		return -1;
	}
	return s_protocol_put_rect(io, &msg->buf);
}

int s_protocol_get_new(s_protocol_io_t *io, s_protocol_new_t *msg)
{
	if (s_protocol_get_int(io, &msg->type) || s_protocol_get_int(io, &msg->parent)) {
		return -1;
	}
	return s_protocol_get_rect(io, &msg->buf);
}

int s_protocol_put_new_reply(s_protocol_io_t *io, const s_protocol_new_reply_t *msg)
{
	if (s_protocol_put_rect(io, &msg->buf)) {
		return -1;
	}
	return s_protocol_put_rect(io, &msg->win);
}

// buf comes before win, as written. If win fails, msg->buf has already been overwritten, so msg is
// of use only when 0 is returned.
int s_protocol_get_new_reply(s_protocol_io_t *io, s_protocol_new_reply_t *msg)
{
	if (s_protocol_get_rect(io, &msg->buf)) {
		return -1;
	}
	return s_protocol_get_rect(io, &msg->win);
}

int s_protocol_put_title(s_protocol_io_t *io, const char *title)
{
	return s_protocol_put_string(io, title, 1);
}

// The caller frees *title. Its length is not handed back, so a title cut at the cap looks like any
// other.
int s_protocol_get_title(s_protocol_io_t *io, char **title)
{
	return s_protocol_get_string(io, title, nullptr, 1);
}

// Sends a header of six integers and an address, then box->len bytes. The length is taken from box
// as it stands and not worked out from w, h and bitsperpixel.
int s_protocol_put_pixels(s_protocol_io_t *io, const s_putbox_t *box)
{
	if (s_protocol_put_int(io, box->bitsperpixel) || s_protocol_put_int(io, box->x) ||
	    s_protocol_put_int(io, box->y) || s_protocol_put_int(io, box->w) ||
	    s_protocol_put_int(io, box->h) || s_protocol_put_int(io, box->len) ||
	    send_addr(io, box->buf)) {
		return -1;
	}
	// A box without data ends with its header.
	if (box->len <= 0) {
		return 0;
	}
	return send_bytes(io, box->buf, box->len);
}

// Reads both halves in one go. A caller that wants to look at the size first can call the two
// itself, header before data, because the data half relies on box->len.
int s_protocol_get_pixels(s_protocol_io_t *io, s_putbox_t *box)
{
	if (s_protocol_get_pixels_header(io, box)) {
		return -1;
	}
	return s_protocol_get_pixels_data(io, box);
}

// Fills in everything but the pixels. The address is read to keep the stream in step and then
// dropped, as it means something only in the sender's address space; box->buf is left null.
int s_protocol_get_pixels_header(s_protocol_io_t *io, s_putbox_t *box)
{
	uintptr_t addr;
	box->buf = nullptr;
	if (s_protocol_get_int(io, &box->bitsperpixel) || s_protocol_get_int(io, &box->x) ||
	    s_protocol_get_int(io, &box->y) || s_protocol_get_int(io, &box->w) ||
	    s_protocol_get_int(io, &box->h) || s_protocol_get_int(io, &box->len) ||
	    recv_addr(io, &addr)) {
		return -1;
	}
	return 0;
}

// Needs box->len from the header. On success box->buf is a new buffer that the caller frees; on
// failure it is null.
int s_protocol_get_pixels_data(s_protocol_io_t *io, s_putbox_t *box)
{
	box->buf = nullptr;
	// Checked before the allocation, so a negative length never becomes a huge size_t, and in
	// memory an incomplete message allocates nothing.
	if (box->len < 0 || !have(io, box->len)) {
		return -1;
	}
	// A length of 0 still asks for one byte, so that an empty box does not depend on what an
	// allocation of size 0 returns.
	uint8_t *buf = (uint8_t *)s_malloc(box->len > 0 ? (size_t)box->len : 1);
	if (recv_bytes(io, buf, box->len)) {
		s_free(buf);
		return -1;
	}
	box->buf = buf;
	return 0;
}

int s_protocol_put_configure(s_protocol_io_t *io, const s_protocol_configure_t *msg)
{
	if (s_protocol_put_int(io, msg->form) || s_protocol_put_rect(io, &msg->rect) ||
	    s_protocol_put_int(io, msg->resizeable) || s_protocol_put_int(io, msg->always_on_top)) {
		return -1;
	}
	return 0;
}

// Fields are stored as they arrive, so after a failure msg may be partly new and partly old.
int s_protocol_get_configure(s_protocol_io_t *io, s_protocol_configure_t *msg)
{
	if (s_protocol_get_int(io, &msg->form) || s_protocol_get_rect(io, &msg->rect) ||
	    s_protocol_get_int(io, &msg->resizeable) ||
	    s_protocol_get_int(io, &msg->always_on_top)) {
		return -1;
	}
	return 0;
}

// The three rectangles and four integers go in this order; a change here needs the same change in
// s_protocol_get_expose.
int s_protocol_put_expose(s_protocol_io_t *io, const s_protocol_expose_t *msg)
{
	if (s_protocol_put_rect(io, &msg->buf) || s_protocol_put_rect(io, &msg->win) ||
	    s_protocol_put_int(io, msg->pri) || s_protocol_put_rect(io, &msg->rect) ||
	    s_protocol_put_int(io, msg->screen_width) ||
	    s_protocol_put_int(io, msg->screen_pitch) ||
	    s_protocol_put_int(io, msg->screen_height)) {
		return -1;
	}
	return 0;
}

int s_protocol_get_expose(s_protocol_io_t *io, s_protocol_expose_t *msg)
{
	if (s_protocol_get_rect(io, &msg->buf) || s_protocol_get_rect(io, &msg->win) ||
	    s_protocol_get_int(io, &msg->pri) || s_protocol_get_rect(io, &msg->rect) ||
	    s_protocol_get_int(io, &msg->screen_width) ||
	    s_protocol_get_int(io, &msg->screen_pitch) ||
	    s_protocol_get_int(io, &msg->screen_height)) {
		return -1;
	}
	return 0;
}

// Order on the wire: nine integers of pixel format, the two addresses, nine more integers, then
// the device and driver strings, both with their trailing byte.
int s_protocol_put_display(s_protocol_io_t *io, const s_surface_t *surface, int id,
			   const char *device, const char *driver)
{
	// The place in this array is the place on the wire; the array in s_protocol_get_display has to
	// list the same fields in the same order.
	const int format[9] = {surface->bytesperpixel, surface->bitsperpixel, surface->colors,
			       surface->blue_offset,   surface->green_offset, surface->red_offset,
			       surface->blue_length,   surface->green_length, surface->red_length};
	for (int v : format) {
		if (s_protocol_put_int(io, v)) {
			return -1;
		}
	}
	if (send_addr(io, surface->screen_buf) || send_addr(io, surface->matrix)) {
		return -1;
	}
	// screen_mem_base is cut to its low 32 bits and sent as an int. A base of 0xe0000000 travels
	// as a negative number and is turned back by the reader's cast to uint32_t.
	const int rest[9] = {surface->screen_mem_size,
			     (int)(uint32_t)surface->screen_mem_base,
			     surface->screen_width,
			     surface->screen_pitch,
			     surface->screen_height,
			     surface->reserved1,
			     id,
			     surface->reserved2,
			     surface->need_expose};
	for (int v : rest) {
		if (s_protocol_put_int(io, v)) {
			return -1;
		}
	}
	if (s_protocol_put_string(io, device, 1)) {
		return -1;
	}
	return s_protocol_put_string(io, driver, 1);
}

// Fills surface and *id as the fields arrive. Both strings start out null, and on success the
// caller frees them.
int s_protocol_get_display(s_protocol_io_t *io, s_surface_t *surface, int *id, char **device,
			   char **driver)
{
	int *const format[9] = {
	    &surface->bytesperpixel, &surface->bitsperpixel, &surface->colors,
	    &surface->blue_offset,   &surface->green_offset, &surface->red_offset,
	    &surface->blue_length,   &surface->green_length, &surface->red_length};
	uintptr_t screen_buf, matrix;
	int mem_base;

	*device = nullptr;
	*driver = nullptr;
	for (int *v : format) {
		if (s_protocol_get_int(io, v)) {
			return -1;
		}
	}
	if (recv_addr(io, &screen_buf)) {
		return -1;
	}
	// The addresses are stored just as the sender had them; nothing here maps that memory into
	// this process.
	surface->screen_buf = (uint8_t *)screen_buf;
	if (recv_addr(io, &matrix)) {
		return -1;
	}
	surface->matrix = (uint8_t *)matrix;
	if (s_protocol_get_int(io, &surface->screen_mem_size) ||
	    s_protocol_get_int(io, &mem_base)) {
		return -1;
	}
	surface->screen_mem_base = (uint32_t)mem_base;
	// Seven entries against the writer's nine: the memory size and base were read above, since the
	// base needs a conversion and cannot be stored through an int pointer.
	int *const rest[7] = {&surface->screen_width,
			      &surface->screen_pitch,
			      &surface->screen_height,
			      &surface->reserved1,
			      id,
			      &surface->reserved2,
			      &surface->need_expose};
	for (int *v : rest) {
		if (s_protocol_get_int(io, v)) {
			return -1;
		}
	}
	if (s_protocol_get_string(io, device, nullptr, 1)) {
		return -1;
	}
	// If this read fails, *device already holds its string, which is still the caller's to free.
	return s_protocol_get_string(io, driver, nullptr, 1);
}

// Ten 4-byte and two 8-byte values, 56 bytes in all. time takes bytes 20 to 27 and click_time 44
// to 51, which is why the offsets jump by 8 there.
void s_protocol_encode_mouse(uint8_t *out, const s_mouse_t *mouse)
{
	put32(out + 0, mouse->x);
	put32(out + 4, mouse->y);
	put32(out + 8, mouse->event_buttons);
	put32(out + 12, mouse->clicks);
	put32(out + 16, mouse->buttons);
	put64(out + 20, mouse->time);
	put32(out + 28, mouse->press_x);
	put32(out + 32, mouse->press_y);
	put32(out + 36, mouse->press_buttons);
	put32(out + 40, mouse->old_buttons);
	put64(out + 44, mouse->click_time);
	put32(out + 52, mouse->cursor);
}

void s_protocol_decode_mouse(const uint8_t *in, s_mouse_t *mouse)
{
	mouse->x = get32(in + 0);
	mouse->y = get32(in + 4);
	mouse->event_buttons = get32(in + 8);
	mouse->clicks = get32(in + 12);
	mouse->buttons = get32(in + 16);
	// Offset 20 is not a multiple of 8. That does no harm, as get64 copies bytes and never reads
	// through a 64-bit pointer.
	mouse->time = get64(in + 20);
	mouse->press_x = get32(in + 28);
	mouse->press_y = get32(in + 32);
	mouse->press_buttons = get32(in + 36);
	mouse->old_buttons = get32(in + 40);
	mouse->click_time = get64(in + 44);
	mouse->cursor = get32(in + 52);
}

// Four integers, then one for each key state, then the flags. state[i] lies at 16 + 4 * i, so
// state[2] is at byte 24.
void s_protocol_encode_key(uint8_t *out, const s_key_t *key)
{
	put32(out + 0, key->ascii);
	put32(out + 4, key->button);
	put32(out + 8, key->keycode);
	put32(out + 12, key->scancode);
	for (int i = 0; i < KEY_STATE_COUNT; i++) {
		put32(out + 16 + 4 * i, key->state[i]);
	}
	put32(out + 16 + 4 * KEY_STATE_COUNT, key->flags);
}

void s_protocol_decode_key(const uint8_t *in, s_key_t *key)
{
	key->ascii = get32(in + 0);
	key->button = get32(in + 4);
	key->keycode = get32(in + 8);
	key->scancode = get32(in + 12);
	for (int i = 0; i < KEY_STATE_COUNT; i++) {
		key->state[i] = get32(in + 16 + 4 * i);
	}
	key->flags = get32(in + 16 + 4 * KEY_STATE_COUNT);
}

// Ties the offsets used above to the buffers below. Were KEY_STATE_COUNT to grow without the
// record size, encoding would write past the end of the array in s_protocol_put_key. 760 bytes
// leave room for 185 states.
static_assert(16 + 4 * KEY_STATE_COUNT + 4 == S_PROTOCOL_KEY_SIZE, "keyboard record is 760 bytes");

int s_protocol_put_mouse(s_protocol_io_t *io, const s_mouse_t *mouse)
{
	uint8_t b[S_PROTOCOL_MOUSE_SIZE];
	s_protocol_encode_mouse(b, mouse);
	return send_bytes(io, b, sizeof(b));
}

// The whole record is received before any of it is decoded, so a failed read leaves *mouse
// unchanged.
int s_protocol_get_mouse(s_protocol_io_t *io, s_mouse_t *mouse)
{
	uint8_t b[S_PROTOCOL_MOUSE_SIZE];
	if (recv_bytes(io, b, sizeof(b))) {
		return -1;
	}
	s_protocol_decode_mouse(b, mouse);
	return 0;
}

int s_protocol_put_key(s_protocol_io_t *io, const s_key_t *key)
{
	uint8_t b[S_PROTOCOL_KEY_SIZE];
	s_protocol_encode_key(b, key);
	return send_bytes(io, b, sizeof(b));
}

int s_protocol_get_key(s_protocol_io_t *io, s_key_t *key)
{
	uint8_t b[S_PROTOCOL_KEY_SIZE];
	if (recv_bytes(io, b, sizeof(b))) {
		return -1;
	}
	s_protocol_decode_key(b, key);
	return 0;
}

// The type goes first because its bits tell the reader which records follow: a mouse record, a key
// record, both in that order, or neither.
int s_protocol_put_event(s_protocol_io_t *io, const s_event_t *event)
{
	if (s_protocol_put_int(io, event->type)) {
		return -1;
	}
	if ((event->type & EVENT_POINTER) && s_protocol_put_mouse(io, event->mouse)) {
		return -1;
	}
	if ((event->type & EVENT_KEY) && s_protocol_put_key(io, event->key)) {
		return -1;
	}
	return 0;
}

// event->mouse and event->key must already point to storage for the types that may arrive; the
// records are decoded into them and nothing is allocated here.
int s_protocol_get_event(s_protocol_io_t *io, s_event_t *event)
{
	if (s_protocol_get_int(io, &event->type)) {
		return -1;
	}
	if ((event->type & EVENT_POINTER) && s_protocol_get_mouse(io, event->mouse)) {
		return -1;
	}
	if ((event->type & EVENT_KEY) && s_protocol_get_key(io, event->key)) {
		return -1;
	}
	return 0;
}

int s_protocol_put_desktop_entry(s_protocol_io_t *io, int id, int pri, const char *title)
{
	if (s_protocol_put_int(io, id) || s_protocol_put_int(io, pri)) {
		return -1;
	}
	// Sent without the trailing byte, unlike window titles, so the reader passes 0 for with_nul
	// too.
	return s_protocol_put_string(io, title, 0);
}

int s_protocol_get_desktop_entry(s_protocol_io_t *io, s_desktop_client_t *entry)
{
	// Cleared first, so an entry whose numbers fail to arrive holds no stray title pointer.
	entry->title = nullptr;
	entry->title_len = 0;
	if (s_protocol_get_int(io, &entry->id) || s_protocol_get_int(io, &entry->pri)) {
		return -1;
	}
	return s_protocol_get_string(io, &entry->title, &entry->title_len, 0);
}

// Sends the number of clients, then one entry for each. A desktop without a list goes out as a
// count of 0.
int s_protocol_put_desktop(s_protocol_io_t *io, const s_desktop_t *desktop)
{
	s_list_t *list = desktop->clients;
	int count = list != nullptr ? list->count : 0;
	if (s_protocol_put_int(io, count)) {
		return -1;
	}
	for (int pos = 0; pos < count; pos++) {
		const s_desktop_client_t *c = (const s_desktop_client_t *)s_list_get(list, pos);
		if (s_protocol_put_desktop_entry(io, c->id, c->pri, c->title)) {
			return -1;
		}
	}
	return 0;
}

// desktop->clients must already be a list. Entries are appended in the order sent, to whatever it
// holds; a count of 0 or less adds none. After a failure the entries read so far stay in the list.
int s_protocol_get_desktop(s_protocol_io_t *io, s_desktop_t *desktop)
{
	int count;
	if (s_protocol_get_int(io, &count)) {
		return -1;
	}
	for (int i = 0; i < count; i++) {
		s_desktop_client_t *c = (s_desktop_client_t *)s_calloc(1, sizeof(*c));
		if (s_protocol_get_desktop_entry(io, c)) {
			// Only the record needs freeing, since a failed entry read leaves its title null.
			s_free(c);
			return -1;
		}
		s_list_add(desktop->clients, c, -1);
	}
	return 0;
}

namespace
{

// The socket forms: one io record on soc per call.
template <typename... Params, typename... Args>
int on_socket(int soc, int (*fn)(s_protocol_io_t *, Params...), Args... args)
{
	// The record can live on the stack for one call: on a socket nothing is buffered, so no
	// position is lost between calls and there is no output to free. Params and Args are deduced
	// apart, so an argument only has to convert to the parameter's type.
	s_protocol_io_t io;
	s_protocol_io_socket(&io, soc);
	return fn(&io, args...);
}

} // namespace

int s_protocol_write_int(int soc, int value)
{
	return on_socket(soc, s_protocol_put_int, value);
}

int s_protocol_read_int(int soc, int *value)
{
	return on_socket(soc, s_protocol_get_int, value);
}

int s_protocol_write_rect(int soc, const s_rect_t *rect)
{
	return on_socket(soc, s_protocol_put_rect, rect);
}

int s_protocol_read_rect(int soc, s_rect_t *rect)
{
	return on_socket(soc, s_protocol_get_rect, rect);
}

int s_protocol_write_code(int soc, int code)
{
	return on_socket(soc, s_protocol_put_code, code);
}

int s_protocol_read_code(int soc, int *code)
{
	return on_socket(soc, s_protocol_get_code, code);
}

int s_protocol_write_string(int soc, const char *str, int with_nul)
{
	return on_socket(soc, s_protocol_put_string, str, with_nul);
}

// Takes a string straight from the socket; the ownership and length rules are those of
// s_protocol_get_string.
int s_protocol_read_string(int soc, char **str, int *len, int with_nul)
{
	return on_socket(soc, s_protocol_get_string, str, len, with_nul);
}

int s_protocol_write_new(int soc, const s_protocol_new_t *msg)
{
	return on_socket(soc, s_protocol_put_new, msg);
}

int s_protocol_read_new(int soc, s_protocol_new_t *msg)
{
	return on_socket(soc, s_protocol_get_new, msg);
}

int s_protocol_write_new_reply(int soc, const s_protocol_new_reply_t *msg)
{
	return on_socket(soc, s_protocol_put_new_reply, msg);
}

int s_protocol_read_new_reply(int soc, s_protocol_new_reply_t *msg)
{
	return on_socket(soc, s_protocol_get_new_reply, msg);
}

int s_protocol_write_title(int soc, const char *title)
{
	return on_socket(soc, s_protocol_put_title, title);
}

int s_protocol_read_title(int soc, char **title)
{
	return on_socket(soc, s_protocol_get_title, title);
}

int s_protocol_write_pixels(int soc, const s_putbox_t *box)
{
	return on_socket(soc, s_protocol_put_pixels, box);
}

int s_protocol_read_pixels(int soc, s_putbox_t *box)
{
	return on_socket(soc, s_protocol_get_pixels, box);
}

// Leaves the pixel bytes unread on the socket. s_protocol_read_pixels_data has to take them with
// the same box before anything else is read from soc.
int s_protocol_read_pixels_header(int soc, s_putbox_t *box)
{
	return on_socket(soc, s_protocol_get_pixels_header, box);
}

int s_protocol_read_pixels_data(int soc, s_putbox_t *box)
{
	return on_socket(soc, s_protocol_get_pixels_data, box);
}

int s_protocol_write_configure(int soc, const s_protocol_configure_t *msg)
{
	return on_socket(soc, s_protocol_put_configure, msg);
}

int s_protocol_read_configure(int soc, s_protocol_configure_t *msg)
{
	return on_socket(soc, s_protocol_get_configure, msg);
}

int s_protocol_write_expose(int soc, const s_protocol_expose_t *msg)
{
	return on_socket(soc, s_protocol_put_expose, msg);
}

int s_protocol_read_expose(int soc, s_protocol_expose_t *msg)
{
	return on_socket(soc, s_protocol_get_expose, msg);
}

int s_protocol_write_display(int soc, const struct s_surface_s *surface, int id, const char *device,
			     const char *driver)
{
	return on_socket(soc, s_protocol_put_display, surface, id, device, driver);
}

int s_protocol_read_display(int soc, struct s_surface_s *surface, int *id, char **device,
			    char **driver)
{
	return on_socket(soc, s_protocol_get_display, surface, id, device, driver);
}

int s_protocol_write_event(int soc, const struct s_event_s *event)
{
	return on_socket(soc, s_protocol_put_event, event);
}

// Blocks for the type and then for the records its bits call for, so event needs its mouse and key
// storage set beforehand.
int s_protocol_read_event(int soc, struct s_event_s *event)
{
	return on_socket(soc, s_protocol_get_event, event);
}

int s_protocol_write_mouse(int soc, const struct s_mouse_s *mouse)
{
	return on_socket(soc, s_protocol_put_mouse, mouse);
}

int s_protocol_read_mouse(int soc, struct s_mouse_s *mouse)
{
	return on_socket(soc, s_protocol_get_mouse, mouse);
}

int s_protocol_write_key(int soc, const struct s_key_s *key)
{
	return on_socket(soc, s_protocol_put_key, key);
}

int s_protocol_read_key(int soc, struct s_key_s *key)
{
	return on_socket(soc, s_protocol_get_key, key);
}

int s_protocol_write_desktop_entry(int soc, int id, int pri, const char *title)
{
	return on_socket(soc, s_protocol_put_desktop_entry, id, pri, title);
}

// Reads one entry without the count that s_protocol_read_desktop expects in front; the caller
// frees entry->title.
int s_protocol_read_desktop_entry(int soc, struct s_desktop_client_s *entry)
{
	return on_socket(soc, s_protocol_get_desktop_entry, entry);
}

int s_protocol_write_desktop(int soc, const struct s_desktop_s *desktop)
{
	return on_socket(soc, s_protocol_put_desktop, desktop);
}

int s_protocol_read_desktop(int soc, struct s_desktop_s *desktop)
{
	return on_socket(soc, s_protocol_get_desktop, desktop);
}

// Field-by-field codec of the wire messages over the socket API.

#include "lib/protocol.h"

#include <cstring>
#include "lib/alloc.h"
#include "lib/event.h"
#include "lib/socket_api.h"
#include "lib/surface.h"

// Integers are copied byte-wise so that no record layout or alignment ever
// reaches the wire.
static void put32(uint8_t *out, int32_t value)
{
	memcpy(out, &value, 4);
}

static int32_t get32(const uint8_t *in)
{
	int32_t value;
	memcpy(&value, in, 4);
	return value;
}

// 64-bit values go as two 32-bit words, low word first.
static void put64(uint8_t *out, int64_t value)
{
	uint64_t u = (uint64_t)value;
	put32(out, (int32_t)(uint32_t)(u & 0xffffffffu));
	put32(out + 4, (int32_t)(uint32_t)(u >> 32));
}

static int64_t get64(const uint8_t *in)
{
	uint64_t lo = (uint32_t)get32(in);
	uint64_t hi = (uint32_t)get32(in + 4);
	return (int64_t)(lo | (hi << 32));
}

static int send_bytes(int soc, const void *buf, int n)
{
	return s_socket_api_write(soc, buf, n) == n ? 0 : -1;
}

static int recv_bytes(int soc, void *buf, int n)
{
	return s_socket_api_read(soc, buf, n) == n ? 0 : -1;
}

static int send_addr(int soc, const void *addr)
{
	uintptr_t value = (uintptr_t)addr;
	uint8_t b[sizeof(value)];
	memcpy(b, &value, sizeof(value));
	return send_bytes(soc, b, sizeof(b));
}

static int recv_addr(int soc, uintptr_t *addr)
{
	uint8_t b[sizeof(*addr)];
	if (recv_bytes(soc, b, sizeof(b)))
		return -1;
	memcpy(addr, b, sizeof(b));
	return 0;
}

int s_protocol_write_int(int soc, int value)
{
	uint8_t b[4];
	put32(b, value);
	return send_bytes(soc, b, 4);
}

int s_protocol_read_int(int soc, int *value)
{
	uint8_t b[4];
	if (recv_bytes(soc, b, 4))
		return -1;
	*value = get32(b);
	return 0;
}

int s_protocol_write_code(int soc, int code)
{
	return s_protocol_write_int(soc, code);
}

int s_protocol_read_code(int soc, int *code)
{
	return s_protocol_read_int(soc, code);
}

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

int s_protocol_write_rect(int soc, const s_rect_t *rect)
{
	uint8_t b[S_PROTOCOL_RECT_SIZE];
	s_protocol_encode_rect(b, rect);
	return send_bytes(soc, b, sizeof(b));
}

int s_protocol_read_rect(int soc, s_rect_t *rect)
{
	uint8_t b[S_PROTOCOL_RECT_SIZE];
	if (recv_bytes(soc, b, sizeof(b)))
		return -1;
	s_protocol_decode_rect(b, rect);
	return 0;
}

int s_protocol_write_string(int soc, const char *str, int with_nul)
{
	if (str == nullptr)
		str = "";
	// Cut at the cap: a reader keeps no more, and a longer length would
	// cost the writer its connection at an older peer.
	size_t full = strlen(str);
	int len = full > S_PROTOCOL_STRING_MAX ? S_PROTOCOL_STRING_MAX : (int)full;
	if (s_protocol_write_int(soc, len) || send_bytes(soc, str, len))
		return -1;
	return with_nul ? send_bytes(soc, "", 1) : 0;
}

int s_protocol_read_string(int soc, char **str, int *len, int with_nul)
{
	int n;
	*str = nullptr;
	if (s_protocol_read_int(soc, &n))
		return -1;
	// A length from the peer is trusted only as far as it can be sound.
	if (n < 0 || n > S_PROTOCOL_STRING_DISCARD_MAX)
		return -1;
	int keep = n > S_PROTOCOL_STRING_MAX ? S_PROTOCOL_STRING_MAX : n;
	char *s = (char *)s_malloc((size_t)keep + 1);
	if (recv_bytes(soc, s, keep)) {
		s_free(s);
		return -1;
	}
	// The rest of a longer string (and the NUL) is read and dropped, so the
	// connection stays in step.
	for (int rest = n - keep + (with_nul ? 1 : 0); rest > 0;) {
		char skip[512];
		int part = rest < (int)sizeof(skip) ? rest : (int)sizeof(skip);
		if (recv_bytes(soc, skip, part)) {
			s_free(s);
			return -1;
		}
		rest -= part;
	}
	s[keep] = '\0';
	*str = s;
	if (len != nullptr)
		*len = keep;
	return 0;
}

int s_protocol_write_new(int soc, const s_protocol_new_t *msg)
{
	if (s_protocol_write_int(soc, msg->type) || s_protocol_write_int(soc, msg->parent))
		return -1;
	return s_protocol_write_rect(soc, &msg->buf);
}

int s_protocol_read_new(int soc, s_protocol_new_t *msg)
{
	if (s_protocol_read_int(soc, &msg->type) || s_protocol_read_int(soc, &msg->parent))
		return -1;
	return s_protocol_read_rect(soc, &msg->buf);
}

int s_protocol_write_new_reply(int soc, const s_protocol_new_reply_t *msg)
{
	if (s_protocol_write_rect(soc, &msg->buf))
		return -1;
	return s_protocol_write_rect(soc, &msg->win);
}

int s_protocol_read_new_reply(int soc, s_protocol_new_reply_t *msg)
{
	if (s_protocol_read_rect(soc, &msg->buf))
		return -1;
	return s_protocol_read_rect(soc, &msg->win);
}

int s_protocol_write_title(int soc, const char *title)
{
	return s_protocol_write_string(soc, title, 1);
}

int s_protocol_read_title(int soc, char **title)
{
	return s_protocol_read_string(soc, title, nullptr, 1);
}

int s_protocol_write_pixels(int soc, const s_putbox_t *box)
{
	if (s_protocol_write_int(soc, box->bitsperpixel) || s_protocol_write_int(soc, box->x) ||
	    s_protocol_write_int(soc, box->y) || s_protocol_write_int(soc, box->w) ||
	    s_protocol_write_int(soc, box->h) || s_protocol_write_int(soc, box->len) ||
	    send_addr(soc, box->buf))
		return -1;
	if (box->len <= 0)
		return 0;
	return send_bytes(soc, box->buf, box->len);
}

int s_protocol_read_pixels(int soc, s_putbox_t *box)
{
	if (s_protocol_read_pixels_header(soc, box))
		return -1;
	return s_protocol_read_pixels_data(soc, box);
}

int s_protocol_read_pixels_header(int soc, s_putbox_t *box)
{
	uintptr_t addr;
	box->buf = nullptr;
	if (s_protocol_read_int(soc, &box->bitsperpixel) || s_protocol_read_int(soc, &box->x) ||
	    s_protocol_read_int(soc, &box->y) || s_protocol_read_int(soc, &box->w) ||
	    s_protocol_read_int(soc, &box->h) || s_protocol_read_int(soc, &box->len) ||
	    recv_addr(soc, &addr))
		return -1;
	return 0;
}

int s_protocol_read_pixels_data(int soc, s_putbox_t *box)
{
	box->buf = nullptr;
	if (box->len < 0)
		return -1;
	uint8_t *buf = (uint8_t *)s_malloc(box->len > 0 ? (size_t)box->len : 1);
	if (recv_bytes(soc, buf, box->len)) {
		s_free(buf);
		return -1;
	}
	box->buf = buf;
	return 0;
}

int s_protocol_write_configure(int soc, const s_protocol_configure_t *msg)
{
	if (s_protocol_write_int(soc, msg->form) || s_protocol_write_rect(soc, &msg->rect) ||
	    s_protocol_write_int(soc, msg->resizeable) ||
	    s_protocol_write_int(soc, msg->always_on_top))
		return -1;
	return 0;
}

int s_protocol_read_configure(int soc, s_protocol_configure_t *msg)
{
	if (s_protocol_read_int(soc, &msg->form) || s_protocol_read_rect(soc, &msg->rect) ||
	    s_protocol_read_int(soc, &msg->resizeable) ||
	    s_protocol_read_int(soc, &msg->always_on_top))
		return -1;
	return 0;
}

int s_protocol_write_expose(int soc, const s_protocol_expose_t *msg)
{
	if (s_protocol_write_rect(soc, &msg->buf) || s_protocol_write_rect(soc, &msg->win) ||
	    s_protocol_write_int(soc, msg->pri) || s_protocol_write_rect(soc, &msg->rect) ||
	    s_protocol_write_int(soc, msg->screen_width) ||
	    s_protocol_write_int(soc, msg->screen_pitch) ||
	    s_protocol_write_int(soc, msg->screen_height))
		return -1;
	return 0;
}

int s_protocol_read_expose(int soc, s_protocol_expose_t *msg)
{
	if (s_protocol_read_rect(soc, &msg->buf) || s_protocol_read_rect(soc, &msg->win) ||
	    s_protocol_read_int(soc, &msg->pri) || s_protocol_read_rect(soc, &msg->rect) ||
	    s_protocol_read_int(soc, &msg->screen_width) ||
	    s_protocol_read_int(soc, &msg->screen_pitch) ||
	    s_protocol_read_int(soc, &msg->screen_height))
		return -1;
	return 0;
}

int s_protocol_write_display(int soc, const s_surface_t *surface, int id, const char *device,
			     const char *driver)
{
	const int format[9] = {surface->bytesperpixel, surface->bitsperpixel, surface->colors,
			       surface->blue_offset,   surface->green_offset, surface->red_offset,
			       surface->blue_length,   surface->green_length, surface->red_length};
	for (int v : format) {
		if (s_protocol_write_int(soc, v))
			return -1;
	}
	if (send_addr(soc, surface->screen_buf) || send_addr(soc, surface->matrix))
		return -1;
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
		if (s_protocol_write_int(soc, v))
			return -1;
	}
	if (s_protocol_write_string(soc, device, 1))
		return -1;
	return s_protocol_write_string(soc, driver, 1);
}

int s_protocol_read_display(int soc, s_surface_t *surface, int *id, char **device, char **driver)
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
		if (s_protocol_read_int(soc, v))
			return -1;
	}
	if (recv_addr(soc, &screen_buf))
		return -1;
	surface->screen_buf = (uint8_t *)screen_buf;
	if (recv_addr(soc, &matrix))
		return -1;
	surface->matrix = (uint8_t *)matrix;
	if (s_protocol_read_int(soc, &surface->screen_mem_size) ||
	    s_protocol_read_int(soc, &mem_base))
		return -1;
	surface->screen_mem_base = (uint32_t)mem_base;
	int *const rest[7] = {&surface->screen_width,
			      &surface->screen_pitch,
			      &surface->screen_height,
			      &surface->reserved1,
			      id,
			      &surface->reserved2,
			      &surface->need_expose};
	for (int *v : rest) {
		if (s_protocol_read_int(soc, v))
			return -1;
	}
	if (s_protocol_read_string(soc, device, nullptr, 1))
		return -1;
	return s_protocol_read_string(soc, driver, nullptr, 1);
}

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
	mouse->time = get64(in + 20);
	mouse->press_x = get32(in + 28);
	mouse->press_y = get32(in + 32);
	mouse->press_buttons = get32(in + 36);
	mouse->old_buttons = get32(in + 40);
	mouse->click_time = get64(in + 44);
	mouse->cursor = get32(in + 52);
}

void s_protocol_encode_key(uint8_t *out, const s_key_t *key)
{
	put32(out + 0, key->ascii);
	put32(out + 4, key->button);
	put32(out + 8, key->keycode);
	put32(out + 12, key->scancode);
	for (int i = 0; i < KEY_STATE_COUNT; i++)
		put32(out + 16 + 4 * i, key->state[i]);
	put32(out + 16 + 4 * KEY_STATE_COUNT, key->flags);
}

void s_protocol_decode_key(const uint8_t *in, s_key_t *key)
{
	key->ascii = get32(in + 0);
	key->button = get32(in + 4);
	key->keycode = get32(in + 8);
	key->scancode = get32(in + 12);
	for (int i = 0; i < KEY_STATE_COUNT; i++)
		key->state[i] = get32(in + 16 + 4 * i);
	key->flags = get32(in + 16 + 4 * KEY_STATE_COUNT);
}

static_assert(16 + 4 * KEY_STATE_COUNT + 4 == S_PROTOCOL_KEY_SIZE, "keyboard record is 760 bytes");

int s_protocol_write_mouse(int soc, const s_mouse_t *mouse)
{
	uint8_t b[S_PROTOCOL_MOUSE_SIZE];
	s_protocol_encode_mouse(b, mouse);
	return send_bytes(soc, b, sizeof(b));
}

int s_protocol_read_mouse(int soc, s_mouse_t *mouse)
{
	uint8_t b[S_PROTOCOL_MOUSE_SIZE];
	if (recv_bytes(soc, b, sizeof(b)))
		return -1;
	s_protocol_decode_mouse(b, mouse);
	return 0;
}

int s_protocol_write_key(int soc, const s_key_t *key)
{
	uint8_t b[S_PROTOCOL_KEY_SIZE];
	s_protocol_encode_key(b, key);
	return send_bytes(soc, b, sizeof(b));
}

int s_protocol_read_key(int soc, s_key_t *key)
{
	uint8_t b[S_PROTOCOL_KEY_SIZE];
	if (recv_bytes(soc, b, sizeof(b)))
		return -1;
	s_protocol_decode_key(b, key);
	return 0;
}

int s_protocol_write_event(int soc, const s_event_t *event)
{
	if (s_protocol_write_int(soc, event->type))
		return -1;
	if ((event->type & EVENT_POINTER) && s_protocol_write_mouse(soc, event->mouse))
		return -1;
	if ((event->type & EVENT_KEY) && s_protocol_write_key(soc, event->key))
		return -1;
	return 0;
}

int s_protocol_read_event(int soc, s_event_t *event)
{
	if (s_protocol_read_int(soc, &event->type))
		return -1;
	if ((event->type & EVENT_POINTER) && s_protocol_read_mouse(soc, event->mouse))
		return -1;
	if ((event->type & EVENT_KEY) && s_protocol_read_key(soc, event->key))
		return -1;
	return 0;
}

int s_protocol_write_desktop_entry(int soc, int id, int pri, const char *title)
{
	if (s_protocol_write_int(soc, id) || s_protocol_write_int(soc, pri))
		return -1;
	return s_protocol_write_string(soc, title, 0);
}

int s_protocol_read_desktop_entry(int soc, s_desktop_client_t *entry)
{
	entry->title = nullptr;
	entry->title_len = 0;
	if (s_protocol_read_int(soc, &entry->id) || s_protocol_read_int(soc, &entry->pri))
		return -1;
	return s_protocol_read_string(soc, &entry->title, &entry->title_len, 0);
}

int s_protocol_write_desktop(int soc, const s_desktop_t *desktop)
{
	s_list_t *list = desktop->clients;
	int count = list != nullptr ? list->count : 0;
	if (s_protocol_write_int(soc, count))
		return -1;
	for (int pos = 0; pos < count; pos++) {
		const s_desktop_client_t *c = (const s_desktop_client_t *)s_list_get(list, pos);
		if (s_protocol_write_desktop_entry(soc, c->id, c->pri, c->title))
			return -1;
	}
	return 0;
}

int s_protocol_read_desktop(int soc, s_desktop_t *desktop)
{
	int count;
	if (s_protocol_read_int(soc, &count))
		return -1;
	for (int i = 0; i < count; i++) {
		s_desktop_client_t *c = (s_desktop_client_t *)s_calloc(1, sizeof(*c));
		if (s_protocol_read_desktop_entry(soc, c)) {
			s_free(c);
			return -1;
		}
		s_list_add(desktop->clients, c, -1);
	}
	return 0;
}

// Byte layouts of every wire message: encoded bytes, sizes, decoding back,
// and failure on any short transfer. Runs over an in-memory socket API.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/list.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/surface.h"
#include "tests/support/wire_bytes.h"

namespace
{

// A byte stream in memory: writes append, reads consume from the front.
// Writes beyond `budget` bytes fail, to make short transfers at any point.
struct MemWire {
	// Writes only ever append here and reads leave the bytes in place, so a test can compare the
	// complete stream after any number of calls.
	std::vector<uint8_t> data;
	size_t rpos = 0;
	// Compared with the total length of data, not with one call's size: with a budget of 5, a
	// first write of 4 bytes succeeds and a second one fails.
	size_t budget = SIZE_MAX;
};

// The callbacks receive only an integer handle, so they find the stream through this pointer. It
// is set for the length of one test by SetUp and cleared by TearDown.
MemWire *g_wire;

// All or nothing: returns n, or -1 with rpos unmoved when fewer than n bytes are left. There are
// no partial counts, so a cut message shows up as the failure of whichever read crosses the end.
int mem_read(int, void *buf, int n)
{
	if (n == 0)
		return 0;
	if (g_wire->rpos + n > g_wire->data.size())
		return -1;
	memcpy(buf, g_wire->data.data() + g_wire->rpos, n);
	g_wire->rpos += n;
	return n;
}

// A refused write appends nothing, which leaves data holding just the whole writes that came
// before it.
int mem_write(int, const void *buf, int n)
{
	if (n == 0)
		return 0;
	if (g_wire->data.size() + n > g_wire->budget)
		return -1;
	const uint8_t *b = (const uint8_t *)buf;
	g_wire->data.insert(g_wire->data.end(), b, b + n);
	return n;
}

// Just read and write are filled in. The protocol code must get by with those two, since a call
// through any other entry would go through a null function pointer.
const s_socket_api_t mem_api = {
    .init = nullptr,
    .uninit = nullptr,
    .poll = nullptr,
    .read = mem_read,
    .write = mem_write,
    .socket = nullptr,
    .bind = nullptr,
    .listen = nullptr,
    .accept = nullptr,
    .connect = nullptr,
    .close = nullptr,
    .recv = nullptr,
    .send = nullptr,
};

// Addresses travel at the build's own pointer size, so messages that carry them differ in length:
// the pixels case is 24 + 8 + 5 = 37 bytes with 8-byte pointers and 33 with 4-byte ones.
constexpr size_t A = sizeof(void *);
// The memory callbacks ignore the handle, so no socket has to be open under this number.
constexpr int SOC = 8192;

// Where the cases below write and read: the socket form on SOC over the
// memory socket API, or the memory form.
s_protocol_io_t *IO;

// Addresses that use every byte of a pointer on a 64-bit build.
uint8_t *fake_addr(uint64_t wide, uint32_t narrow)
{
	// The result is encoded and compared but must not be dereferenced, as nothing lives at that
	// address.
	return (uint8_t *)(uintptr_t)(sizeof(void *) == 8 ? wide : narrow);
}

// Every field gets a different value, so two fields swapped in the encoder or the decoder cannot
// cancel out in a comparison.
s_mouse_t sample_mouse()
{
	s_mouse_t m;
	m.x = 11;
	m.y = 22;
	m.event_buttons = 1;
	m.clicks = 2;
	m.buttons = 3;
	// The high half is 5 and the low half 7, so losing or swapping a half changes the value.
	m.time = ((int64_t)5 << 32) | 7;
	m.press_x = -4;
	m.press_y = 44;
	m.press_buttons = 8;
	m.old_buttons = 9;
	m.click_time = ((int64_t)0x01020304 << 32) | 0x0A0B0C0D;
	m.cursor = 13;
	return m;
}

// Builds the expected record by hand instead of calling the encoder under test. Ten 4-byte values
// and two 8-byte times give 56 bytes; time starts after five ints at offset 20, click_time at 20 +
// 8 + 16 = 44.
WireBytes mouse_bytes(const s_mouse_t &m)
{
	WireBytes b;
	b.i32(m.x).i32(m.y).i32(m.event_buttons).i32(m.clicks).i32(m.buttons).i64lo(m.time);
	b.i32(m.press_x).i32(m.press_y).i32(m.press_buttons).i32(m.old_buttons);
	b.i64lo(m.click_time).i32(m.cursor);
	return b;
}

// Compares field by field rather than with memcmp, so that padding between members, if there is
// any, cannot affect the result.
bool same_mouse(const s_mouse_t &a, const s_mouse_t &b)
{
	return a.x == b.x && a.y == b.y && a.event_buttons == b.event_buttons &&
	       a.clicks == b.clicks && a.buttons == b.buttons && a.time == b.time &&
	       a.press_x == b.press_x && a.press_y == b.press_y &&
	       a.press_buttons == b.press_buttons && a.old_buttons == b.old_buttons &&
	       a.click_time == b.click_time && a.cursor == b.cursor;
}

s_key_t sample_key()
{
	s_key_t k;
	k.ascii = 'a';
	k.button = 97;
	k.keycode = 30;
	k.scancode = 0x1e;
	// The states repeat as pressed, released, 0 with a period of three, so an array shifted by one
	// or two entries no longer matches.
	for (int i = 0; i < KEY_STATE_COUNT; i++)
		k.state[i] = (i % 3 == 0) ? KEY_PRESSED : (i % 3 == 1 ? KEY_RELEASED : 0);
	k.flags = 0x5;
	return k;
}

bool same_key(const s_key_t &a, const s_key_t &b)
{
	return a.ascii == b.ascii && a.button == b.button && a.keycode == b.keycode &&
	       a.scancode == b.scancode && a.flags == b.flags &&
	       memcmp(a.state, b.state, sizeof(a.state)) == 0;
}

bool same_rect(const s_rect_t &a, const s_rect_t &b)
{
	return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Only for lists filled by the reader, whose entries and titles are heap blocks. Each entry is
// fetched before it is unlinked, and its title is freed before the entry that holds the pointer to
// it.
void free_desktop_entries(s_list_t *list)
{
	while (list->count > 0) {
		s_desktop_client_t *c = (s_desktop_client_t *)s_list_get(list, 0);
		s_list_remove(list, 0);
		s_free(c->title);
		s_free(c);
	}
}

// An event of type carrying the given records (either may be null).
int write_event(int type, s_mouse_t *m, s_key_t *k)
{
	// Starts zeroed so that fields not set below have a fixed value.
	s_event_t e = {};
	e.type = type;
	e.mouse = m;
	e.key = k;
	return s_protocol_put_event(IO, &e);
}

// Decodes one event into *type, *m and *k, the records cleared first.
int read_event(int *type, s_mouse_t *m, s_key_t *k)
{
	*m = {};
	*k = {};
	// The decoder fills the caller's records through these pointers. A record the event type does
	// not select therefore stays zero, which the event cases check.
	s_event_t e = {};
	e.mouse = m;
	e.key = k;
	int r = s_protocol_get_event(IO, &e);
	*type = e.type;
	return r;
}

// Decodes a desktop list into list, which starts empty.
int read_desktop(s_list_t *list)
{
	// Done before any decoding, so the list is valid and can be walked or freed even when the very
	// first read fails.
	s_list_init(list);
	s_desktop_t d = {list};
	return s_protocol_get_desktop(IO, &d);
}

// One message: how to write it, the bytes it must produce, its documented
// size, and a reader that decodes it and says whether the result is right
// (readers free what they allocated).
struct Case {
	std::string name;
	// Returns 0 or -1. It writes through IO as it stands at the time of the call, which lets the
	// same case run over the socket form and the memory form.
	std::function<int()> write;
	std::vector<uint8_t> bytes;
	// Stated separately from bytes so that a slip in the hand-built expectation is caught too; the
	// encoding test compares the two.
	size_t size;
	// Also run on cut input, so a reader must start from null or zeroed results and cope with
	// whatever part was decoded.
	std::function<int(bool *ok)> read;
};

// The lambdas capture nothing. Data that a case shares between its writer, its expected bytes and
// its reader is therefore static, or built afresh by a helper.
std::vector<Case> cases()
{
	std::vector<Case> all;

	// The expected bytes spell out the number 10 instead of the constant, so renumbering
	// REQ_DISPLAY fails here rather than silently changing the wire.
	all.push_back({"code", [] { return s_protocol_put_code(IO, REQ_DISPLAY); },
		       WireBytes().i32(10).v, 4,
		       [](bool *ok) {
			       int code = 0;
			       int r = s_protocol_get_code(IO, &code);
			       *ok = code == REQ_DISPLAY;
			       return r;
		       }});

	// WINDOW_TEMP is likewise pinned to 0x100. Two ints and a rectangle of four ints make 24
	// bytes.
	all.push_back({"new",
		       [] {
			       s_protocol_new_t m = {WINDOW_TEMP, 3, {10, 20, 30, 40}};
			       return s_protocol_put_new(IO, &m);
		       },
		       WireBytes().i32(0x100).i32(3).rect(10, 20, 30, 40).v, 24,
		       [](bool *ok) {
			       s_protocol_new_t m = {};
			       int r = s_protocol_get_new(IO, &m);
			       *ok = m.type == WINDOW_TEMP && m.parent == 3 &&
				     same_rect(m.buf, {10, 20, 30, 40});
			       return r;
		       }});

	all.push_back(
	    {"new reply",
	     [] {
		     s_protocol_new_reply_t m = {{1, 2, 3, 4}, {-1, -2, 5, 6}};
		     return s_protocol_put_new_reply(IO, &m);
	     },
	     WireBytes().rect(1, 2, 3, 4).rect(-1, -2, 5, 6).v, 32,
	     [](bool *ok) {
		     s_protocol_new_reply_t m = {};
		     int r = s_protocol_get_new_reply(IO, &m);
		     *ok = same_rect(m.buf, {1, 2, 3, 4}) && same_rect(m.win, {-1, -2, 5, 6});
		     return r;
	     }});

	// The length on the wire is 15 and leaves out the NUL, although the NUL is sent: 4 + 15 + 1 =
	// 20 bytes.
	all.push_back({"title", [] { return s_protocol_put_title(IO, "Demo - Simple 5"); },
		       WireBytes().i32(15).str("Demo - Simple 5", true).v, 4 + 16,
		       [](bool *ok) {
			       char *t = nullptr;
			       int r = s_protocol_get_title(IO, &t);
			       *ok = t != nullptr && std::string(t) == "Demo - Simple 5";
			       s_free(t);
			       return r;
		       }});

	// An empty title still carries its NUL, hence 5 bytes, and it must decode to an empty string,
	// not to a null pointer.
	all.push_back({"empty title", [] { return s_protocol_put_title(IO, ""); },
		       WireBytes().i32(0).raw("", 1).v, 5,
		       [](bool *ok) {
			       char *t = nullptr;
			       int r = s_protocol_get_title(IO, &t);
			       *ok = t != nullptr && t[0] == '\0';
			       s_free(t);
			       return r;
		       }});

	all.push_back({"expose rect",
		       [] {
			       s_rect_t rc = {5, -6, 7, 8};
			       return s_protocol_put_rect(IO, &rc);
		       },
		       WireBytes().rect(5, -6, 7, 8).v, 16,
		       [](bool *ok) {
			       s_rect_t rc = {};
			       int r = s_protocol_get_rect(IO, &rc);
			       *ok = same_rect(rc, {5, -6, 7, 8});
			       return r;
		       }});

	static uint8_t pixels[5] = {0xde, 0xad, 0xbe, 0xef, 0x00};
	all.push_back(
	    {"pixels",
	     [] {
		     // The length is 5 although a 2 by 1 box at 16 bits needs only 4 bytes, so the byte
		     // count has to come from len and not from the dimensions.
		     s_putbox_t box = {16, 1, 2, 2, 1, 5, pixels};
		     return s_protocol_put_pixels(IO, &box);
	     },
	     WireBytes().i32(16).i32(1).i32(2).i32(2).i32(1).i32(5).addr(pixels).raw(pixels, 5).v,
	     24 + A + 5,
	     [](bool *ok) {
		     // The sender's buffer address is part of the message but means nothing to the
		     // receiver. The decoded box must point to its own allocation, which is freed below.
		     s_putbox_t box = {};
		     int r = s_protocol_get_pixels(IO, &box);
		     *ok = box.bitsperpixel == 16 && box.x == 1 && box.y == 2 && box.w == 2 &&
			   box.h == 1 && box.len == 5 && box.buf != nullptr && box.buf != pixels &&
			   memcmp(box.buf, pixels, 5) == 0;
		     s_free(box.buf);
		     return r;
	     }});

	all.push_back(
	    {"configure",
	     [] {
		     // The form goes first and is pinned to -65 in the expected bytes. The two flags are 1
		     // and -1, so swapping them would show.
		     s_protocol_configure_t m = {S_PROTOCOL_FORM_FRAMED, {0, 1, 320, 240}, 1, -1};
		     return s_protocol_put_configure(IO, &m);
	     },
	     WireBytes().i32(-65).rect(0, 1, 320, 240).i32(1).i32(-1).v, 28,
	     [](bool *ok) {
		     s_protocol_configure_t m = {};
		     int r = s_protocol_get_configure(IO, &m);
		     *ok = m.form == -65 && same_rect(m.rect, {0, 1, 320, 240}) &&
			   m.resizeable == 1 && m.always_on_top == -1;
		     return r;
	     }});

	all.push_back(
	    {"expose message",
	     [] {
		     // Three rectangles of 16 bytes and four ints make 64. On the wire pri sits between
		     // the second and the third rectangle.
		     s_protocol_expose_t m = {
			 {4, 24, 100, 50}, {0, 0, 108, 78}, -1, {0, 0, 0, 0}, 320, 320, 240};
		     return s_protocol_put_expose(IO, &m);
	     },
	     WireBytes()
		 .rect(4, 24, 100, 50)
		 .rect(0, 0, 108, 78)
		 .i32(-1)
		 .rect(0, 0, 0, 0)
		 .i32(320)
		 .i32(320)
		 .i32(240)
		 .v,
	     64,
	     [](bool *ok) {
		     s_protocol_expose_t m = {};
		     int r = s_protocol_get_expose(IO, &m);
		     *ok = same_rect(m.buf, {4, 24, 100, 50}) &&
			   same_rect(m.win, {0, 0, 108, 78}) && m.pri == -1 &&
			   same_rect(m.rect, {0, 0, 0, 0}) && m.screen_width == 320 &&
			   m.screen_pitch == 320 && m.screen_height == 240;
		     return r;
	     }});

	// Static so that the captureless lambdas below can name these two pointers.
	static uint8_t *fb = fake_addr(0x7f0011223344ull, 0x31010000u);
	static uint8_t *matrix = fake_addr(0x55aa66bb77ccull, 0x40302010u);
	all.push_back({"display reply",
		       [] {
			       s_surface_t s = {};
			       s.bytesperpixel = 2;
			       s.bitsperpixel = 16;
			       s.colors = 65536;
			       s.blue_offset = 0;
			       s.green_offset = 5;
			       s.red_offset = 11;
			       s.blue_length = 5;
			       s.green_length = 6;
			       s.red_length = 5;
			       s.screen_buf = fb;
			       s.matrix = matrix;
			       s.screen_mem_size = 153600;
			       s.screen_mem_base = 0x3101000;
			       s.screen_width = 320;
			       s.screen_pitch = 320;
			       s.screen_height = 240;
			       s.reserved1 = 7;
			       s.reserved2 = 9;
			       s.need_expose = NEED_EXPOSE_SEND_RECT;
			       // The id, 42, is not a surface field, yet it goes between reserved1 and
			       // reserved2. With 8-byte addresses the size below comes to 88 + 14 + 9 = 111
			       // bytes.
			       return s_protocol_put_display(IO, &s, 42, "/dev/gp2x", "gp2x");
		       },
		       WireBytes()
			   .i32(2)
			   .i32(16)
			   .i32(65536)
			   .i32(0)
			   .i32(5)
			   .i32(11)
			   .i32(5)
			   .i32(6)
			   .i32(5)
			   .addr(fb)
			   .addr(matrix)
			   .i32(153600)
			   .i32(0x3101000)
			   .i32(320)
			   .i32(320)
			   .i32(240)
			   .i32(7)
			   .i32(42)
			   .i32(9)
			   .i32(NEED_EXPOSE_SEND_RECT)
			   .i32(9)
			   .str("/dev/gp2x", true)
			   .i32(4)
			   .str("gp2x", true)
			   .v,
		       // 80 bytes up to the device length with 4-byte addresses.
		       80 - 8 + 2 * A + 4 + 10 + 4 + 5,
		       [](bool *ok) {
			       s_surface_t s = {};
			       int id = -1;
			       char *device = nullptr, *driver = nullptr;
			       int r = s_protocol_get_display(IO, &s, &id, &device, &driver);
			       *ok = s.bytesperpixel == 2 && s.bitsperpixel == 16 &&
				     s.colors == 65536 && s.blue_offset == 0 &&
				     s.green_offset == 5 && s.red_offset == 11 &&
				     s.blue_length == 5 && s.green_length == 6 &&
				     s.red_length == 5 && s.screen_buf == fb &&
				     s.matrix == matrix && s.screen_mem_size == 153600 &&
				     s.screen_mem_base == 0x3101000 && s.screen_width == 320 &&
				     s.screen_pitch == 320 && s.screen_height == 240 &&
				     s.reserved1 == 7 && id == 42 && s.reserved2 == 9 &&
				     s.need_expose == NEED_EXPOSE_SEND_RECT && device != nullptr &&
				     std::string(device) == "/dev/gp2x" && driver != nullptr &&
				     std::string(driver) == "gp2x";
			       s_free(device);
			       s_free(driver);
			       return r;
		       }});

	all.push_back({"mouse event",
		       [] {
			       s_mouse_t m = sample_mouse();
			       // The type decides which record follows, so a pointer event must be encoded
			       // without touching the null key record.
			       return write_event(EVENT_POINTER | POINTER_PRESSED, &m, nullptr);
		       },
		       WireBytes()
			   .i32(EVENT_POINTER | POINTER_PRESSED)
			   .raw(mouse_bytes(sample_mouse()).v.data(), 56)
			   .v,
		       4 + 56,
		       [](bool *ok) {
			       int type = 0;
			       s_mouse_t m;
			       s_key_t k;
			       int r = read_event(&type, &m, &k);
			       *ok = type == (EVENT_POINTER | POINTER_PRESSED) &&
				     same_mouse(m, sample_mouse()) && same_key(k, s_key_t{});
			       return r;
		       }});

	all.push_back({"key event",
		       [] {
			       s_key_t k = sample_key();
			       return write_event(EVENT_KEY | KEY_PRESSED, nullptr, &k);
		       },
		       [] {
			       // The key record is 760 bytes, or 190 ints. Five are the single fields, which
			       // leaves 185 for the state array, placed between scancode and flags.
			       s_key_t k = sample_key();
			       WireBytes b;
			       b.i32(EVENT_KEY | KEY_PRESSED).i32(k.ascii).i32(k.button);
			       b.i32(k.keycode).i32(k.scancode);
			       for (int v : k.state)
				       b.i32(v);
			       return b.i32(k.flags).v;
		       }(),
		       4 + 760,
		       [](bool *ok) {
			       int type = 0;
			       s_mouse_t m;
			       s_key_t k;
			       int r = read_event(&type, &m, &k);
			       *ok = type == (EVENT_KEY | KEY_PRESSED) &&
				     same_key(k, sample_key()) && same_mouse(m, s_mouse_t{});
			       return r;
		       }});

	all.push_back({"empty desktop list",
		       [] {
			       s_list_t list;
			       s_list_init(&list);
			       s_desktop_t d = {&list};
			       return s_protocol_put_desktop(IO, &d);
		       },
		       WireBytes().i32(0).v, 4,
		       [](bool *ok) {
			       s_list_t list;
			       int r = read_desktop(&list);
			       *ok = list.count == 0;
			       return r;
		       }});

	all.push_back({"desktop list",
		       [] {
			       // Titles in this list go out without a NUL, unlike a window title, so an entry
			       // takes 12 bytes plus title_len. The reader has to add the terminator itself.
			       s_desktop_client_t a = {0, 1, 7, (char *)"Desktop"};
			       s_desktop_client_t b = {3, 0, 4, (char *)"Demo"};
			       s_list_t list;
			       s_list_init(&list);
			       s_list_add(&list, &a, -1);
			       s_list_add(&list, &b, -1);
			       s_desktop_t d = {&list};
			       int r = s_protocol_put_desktop(IO, &d);
			       // Unlinks the entries without freeing them: they are locals with literal
			       // titles, so free_desktop_entries must not be used here.
			       while (list.count > 0)
				       s_list_remove(&list, 0);
			       return r;
		       },
		       WireBytes()
			   .i32(2)
			   .i32(0)
			   .i32(1)
			   .i32(7)
			   .str("Desktop", false)
			   .i32(3)
			   .i32(0)
			   .i32(4)
			   .str("Demo", false)
			   .v,
		       4 + (12 + 7) + (12 + 4),
		       [](bool *ok) {
			       s_list_t list;
			       int r = read_desktop(&list);
			       *ok = false;
			       // A cut message may leave no entry or just one, so the entries are looked at
			       // only when both arrived. Whatever was decoded is freed in either case.
			       if (list.count == 2) {
				       auto *a = (s_desktop_client_t *)s_list_get(&list, 0);
				       auto *b = (s_desktop_client_t *)s_list_get(&list, 1);
				       *ok = a->id == 0 && a->pri == 1 && a->title_len == 7 &&
					     std::string(a->title) == "Desktop" && b->id == 3 &&
					     b->pri == 0 && b->title_len == 4 &&
					     std::string(b->title) == "Demo";
			       }
			       free_desktop_entries(&list);
			       return r;
		       }});

	return all;
}

// Swaps the global socket API for the memory one around each test and points IO at the socket
// form. Tests of the memory form redirect IO to a local object.
class Protocol : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// Kept so that TearDown can put it back for other tests in the same program.
		saved_ = s_socket_api;
		s_socket_api = &mem_api;
		g_wire = &wire_;
		s_protocol_io_socket(&socket_io_, SOC);
		IO = &socket_io_;
	}
	void TearDown() override
	{
		s_socket_api = saved_;
		g_wire = nullptr;
		IO = nullptr;
	}
	// Replaces the stream contents and rewinds the read position. With no arguments it gives an
	// empty wire that accepts writes of any length.
	void reset(const std::vector<uint8_t> &data = {}, size_t budget = SIZE_MAX)
	{
		wire_.data = data;
		wire_.rpos = 0;
		wire_.budget = budget;
	}
	MemWire wire_;
	const s_socket_api_t *saved_ = nullptr;
	s_protocol_io_t socket_io_;
};

TEST_F(Protocol, EveryMessageEncodesToItsLayout)
{
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.name);
		// Writes accumulate, so without this the second case would be compared with its own bytes
		// plus those of the first.
		reset();
		EXPECT_EQ(c.write(), 0);
		EXPECT_EQ(c.bytes.size(), c.size);
		EXPECT_EQ(wire_.data, c.bytes);
	}
}

TEST_F(Protocol, EveryMessageDecodesBackAndConsumesExactlyItsBytes)
{
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> data = c.bytes;
		data.push_back(0x77); // the next message's first byte stays unread
		reset(data);
		bool ok = false;
		EXPECT_EQ(c.read(&ok), 0);
		EXPECT_TRUE(ok);
		// Reading too little or too much would leave the next message on the connection out of
		// step.
		EXPECT_EQ(wire_.rpos, c.bytes.size());
	}
}

TEST_F(Protocol, ReadersFailOnAMessageCutAnywhere)
{
	for (const Case &c : cases()) {
		// Runs from an empty stream to one that lacks only the last byte, so every read a decoder
		// makes has to pass its failure on.
		for (size_t cut = 0; cut < c.bytes.size(); cut++) {
			SCOPED_TRACE(c.name + " cut at " + std::to_string(cut));
			reset(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + cut));
			bool ok = false;
			ASSERT_EQ(c.read(&ok), -1);
		}
	}
}

TEST_F(Protocol, WritersFailWhenTheConnectionBreaksAnywhere)
{
	for (const Case &c : cases()) {
		// A budget of size - 1 refuses only the write holding the last byte, so an encoder that
		// ignores the result of its final write is caught.
		for (size_t budget = 0; budget < c.bytes.size(); budget++) {
			SCOPED_TRACE(c.name + " budget " + std::to_string(budget));
			reset({}, budget);
			ASSERT_EQ(c.write(), -1);
		}
	}
}

// The server reads requests from bytes it has buffered and queues what it
// sends: the memory form must be the very same layout, and a reader must
// tell a message that is not all there yet from one that is.
TEST_F(Protocol, MemoryFormWritesTheSameBytes)
{
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.name);
		s_protocol_io_t out;
		// There is no input to read, as this object only collects output in out.out, with the
		// length in out_len. The buffer is released once it has been compared.
		s_protocol_io_memory(&out, nullptr, 0);
		IO = &out;
		EXPECT_EQ(c.write(), 0);
		EXPECT_EQ(std::vector<uint8_t>(out.out, out.out + out.out_len), c.bytes);
		s_protocol_io_free(&out);
		EXPECT_TRUE(wire_.data.empty()); // nothing went to the socket
	}
}

TEST_F(Protocol, MemoryFormReadsWholeMessagesAndMarksCutOnesIncomplete)
{
	for (const Case &c : cases()) {
		std::vector<uint8_t> data = c.bytes;
		data.push_back(0x77); // the next message's first byte stays unread
		for (size_t cut = 0; cut <= c.bytes.size(); cut++) {
			SCOPED_TRACE(c.name + " cut at " + std::to_string(cut));
			s_protocol_io_t in;
			bool whole = cut == c.bytes.size();
			// The complete case also hands over the extra 0x77, so in_pos must stop before it. For
			// a 4-byte code, cuts 0 to 3 are incomplete and cut 4 passes 5 bytes.
			s_protocol_io_memory(&in, data.data(), (int)(whole ? data.size() : cut));
			IO = &in;
			bool ok = false;
			int r = c.read(&ok);
			if (whole) {
				EXPECT_EQ(r, 0);
				EXPECT_TRUE(ok);
				EXPECT_EQ(in.in_pos, (int)c.bytes.size());
				EXPECT_EQ(in.more, 0);
			} else {
				ASSERT_EQ(r, -1);
				// Here -1 with more set means the bytes so far are a valid start, and the caller
				// may retry from the beginning of the message once more have arrived.
				ASSERT_EQ(in.more, 1);
			}
		}
	}
	EXPECT_TRUE(wire_.data.empty());
}

TEST_F(Protocol, MemoryFormRejectsBadLengthsAsBadNotIncomplete)
{
	// One length below zero and the first one above the discard bound. More input could not repair
	// either, so more has to stay 0.
	for (int len : {-1, S_PROTOCOL_STRING_DISCARD_MAX + 1}) {
		SCOPED_TRACE(len);
		std::vector<uint8_t> bytes = WireBytes().i32(len).v;
		s_protocol_io_t in;
		s_protocol_io_memory(&in, bytes.data(), (int)bytes.size());
		// A non-null start value, so the null check below proves that the reader overwrote the
		// pointer.
		char *title = (char *)1;
		EXPECT_EQ(s_protocol_get_title(&in, &title), -1);
		EXPECT_EQ(in.more, 0);
		EXPECT_EQ(title, nullptr);
	}
	// A pixel box longer than what is there is only incomplete: nothing is
	// allocated for it yet.
	std::vector<uint8_t> bytes =
	    WireBytes().i32(16).rect(0, 0, 100, 100).i32(20001).addr(nullptr).v;
	s_protocol_io_t in;
	s_protocol_io_memory(&in, bytes.data(), (int)bytes.size());
	// Left uninitialised, so buf can be null afterwards only if the reader sets it on its failure
	// path too.
	s_putbox_t box;
	EXPECT_EQ(s_protocol_get_pixels(&in, &box), -1);
	EXPECT_EQ(in.more, 1);
	EXPECT_EQ(box.buf, nullptr);
}

TEST_F(Protocol, MouseTimesGoLowWordFirstAtTheirOffsets)
{
	s_mouse_t m = sample_mouse();
	uint8_t b[S_PROTOCOL_MOUSE_SIZE];
	s_protocol_encode_mouse(b, &m);
	// Fourteen ints cover the 56 bytes exactly, which the memcpy below relies on. An offset
	// divided by 4 gives the index: 20 becomes 5 and 44 becomes 11.
	int32_t w[14];
	memcpy(w, b, sizeof(b));
	EXPECT_EQ(w[5], 7); // time, offset 20
	EXPECT_EQ(w[6], 5);
	EXPECT_EQ(w[11], 0x0A0B0C0D); // click_time, offset 44
	EXPECT_EQ(w[12], 0x01020304);
	EXPECT_EQ(w[13], 13); // cursor, offset 52
}

TEST_F(Protocol, NegativeLengthsFromThePeerAreRejected)
{
	char *title = (char *)1;
	// Three bytes follow the bad length, so the failure comes from the length itself and not from
	// a stream that ran dry.
	reset(WireBytes().i32(-1).raw("xyz", 3).v);
	EXPECT_EQ(s_protocol_read_title(SOC, &title), -1);
	EXPECT_EQ(title, nullptr);

	s_putbox_t box = {};
	box.buf = (uint8_t *)1;
	// The length is the sixth int, -3, and the header is complete with its address, so the message
	// is rejected for its value.
	reset(WireBytes().i32(16).i32(0).i32(0).i32(1).i32(1).i32(-3).addr(nullptr).v);
	EXPECT_EQ(s_protocol_read_pixels(SOC, &box), -1);
	EXPECT_EQ(box.buf, nullptr);
}

// Strings past the cap: the writer cuts them, the reader keeps the cap's
// worth and reads the rest away (the next message follows in step), and
// only lengths past the discard bound fail, before anything is read.
struct LongString {
	const char *name;
	// The length of the text handed to the writer, and the length announced to the reader. It does
	// not count the NUL.
	int len;
	// Whether a NUL byte follows the text on the wire. Both sides must agree on it, or the next
	// message starts one byte off.
	int with_nul;
	// The expected result of the read alone; the write succeeds in every case.
	int result;
};

TEST_F(Protocol, StringsPastTheCapAreCutAndTheirRestIsReadAway)
{
	const int cap = S_PROTOCOL_STRING_MAX;
	// No case may be shorter than the cap: the marker at cap - 1 and the expected decoded length
	// of exactly cap both depend on that.
	const std::vector<LongString> cases = {
	    {"at the cap", cap, 1, 0},
	    {"one past the cap", cap + 1, 1, 0},
	    {"one past the cap, no NUL", cap + 1, 0, 0},
	    {"many blocks past the cap", 3 * cap + 77, 1, 0},
	    {"at the discard bound", S_PROTOCOL_STRING_DISCARD_MAX, 0, 0},
	    {"past the discard bound", S_PROTOCOL_STRING_DISCARD_MAX + 1, 1, -1},
	};
	for (const LongString &c : cases) {
		SCOPED_TRACE(c.name);
		std::string text((size_t)c.len, 'q');
		text[0] = 'A';
		// Marks the last character that is kept. A cut one too early loses the Z, and a cut one
		// too late leaves a q or another character after it.
		text[(size_t)cap - 1] = 'Z';

		reset();
		ASSERT_EQ(s_protocol_write_string(SOC, text.c_str(), c.with_nul), 0);
		EXPECT_EQ(wire_.data, WireBytes()
					  .i32(cap < c.len ? cap : c.len)
					  .raw(text.data(), cap < c.len ? cap : c.len)
					  .raw("", c.with_nul ? 1 : 0)
					  .v);

		reset(WireBytes()
			  .i32(c.len)
			  .raw(text.data(), text.size())
			  .raw("", c.with_nul)
			  .i32(1234)
			  .v);
		char *got = (char *)1;
		int len = -1;
		// The length reported is that of the text kept, not the one announced: a string of cap + 1
		// is returned with len equal to cap.
		ASSERT_EQ(s_protocol_read_string(SOC, &got, &len, c.with_nul), c.result);
		if (c.result != 0) {
			EXPECT_EQ(got, nullptr);
			// Only the 4-byte length has been consumed when the bound is exceeded.
			EXPECT_EQ(wire_.rpos, 4u);
			continue;
		}
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(len, cap);
		EXPECT_EQ(std::string(got), text.substr(0, cap));
		s_free(got);
		int next = 0;
		ASSERT_EQ(s_protocol_read_int(SOC, &next), 0);
		// The 1234 placed after the string arrives intact only if the surplus text and the
		// optional NUL were read away exactly.
		EXPECT_EQ(next, 1234);
	}
}

TEST_F(Protocol, BrokenDesktopListKeepsOnlyCompleteEntries)
{
	// The count promises three entries, but the stream holds one complete entry, id 1 with title
	// "ab", and then only the id of a second.
	std::vector<uint8_t> data =
	    WireBytes().i32(3).i32(1).i32(0).i32(2).str("ab", false).i32(2).v;
	reset(data);
	s_list_t list;
	EXPECT_EQ(read_desktop(&list), -1);
	ASSERT_EQ(list.count, 1);
	auto *c = (s_desktop_client_t *)s_list_get(&list, 0);
	EXPECT_EQ(c->id, 1);
	EXPECT_STREQ(c->title, "ab");
	// Entries decoded before the failure stay in the list and belong to the caller, who has to
	// free them even though the read returned -1.
	free_desktop_entries(&list);
}

} // namespace

/*
 * Checks how pointer and key events are matched to the handlers of a window, and which callbacks
 * they set off in which order. Each test puts handlers on a bare window, fills in the one shared
 * event and passes it to s_event_parse_mouse or s_event_parse_key. The callbacks append
 * "name:callback" strings to a log, which is compared with the expected list. Pointer results
 * depend on earlier events, because a handler's track_state carries over from one to the next, so
 * the steps of a sequence must run in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/surface.h"

namespace
{

// The drawable area sits at (10, 20) on the screen; handler areas are
// relative to it.
constexpr int kBufX = 10;
constexpr int kBufY = 20;

// Callbacks are plain functions with no way to reach the fixture, so they log through this
// pointer. It is set only between SetUp and TearDown, and record() needs it non-null.
std::vector<std::string> *g_log = nullptr;

// The handler's data holds its name as a C string, so an entry reads like "A:on_press". A handler
// without data is logged as "?".
void record(s_handler_t *handler, const char *what)
{
	std::string name = handler->data ? static_cast<const char *>(handler->data) : "?";
	g_log->push_back(name + ":" + what);
}

// The function name is also turned into the logged text, so the expected lists must spell the
// callbacks exactly as they are defined here.
#define CALLBACK(name)                                                                             \
	void name(s_window_t *, s_event_t *, s_handler_t *handler)                                 \
	{                                                                                          \
		record(handler, #name);                                                            \
	}
CALLBACK(on_press)
CALLBACK(on_release)
CALLBACK(on_click)
CALLBACK(on_over)
CALLBACK(on_held_over)
CALLBACK(on_held_release)
CALLBACK(on_leave)
CALLBACK(on_held_leave)
CALLBACK(on_release_outside)
#undef CALLBACK

class Handlers : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		g_log = &log_;
		window_ = s_window_alloc();
		window_->surface = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
		// Only the drawable area of the surface is filled in; the rest stays zero from s_calloc.
		window_->surface->buf = {kBufX, kBufY, 200, 150};
		ASSERT_EQ(s_handlers_init(window_), 0);
		s_event_init(&event_);
	}
	void TearDown() override
	{
		s_event_uninit(event_);
		// The handler list goes before the window that holds it. Tests uninit only the handlers
		// they have taken off the list themselves.
		s_handlers_uninit(window_);
		s_free(window_->surface);
		s_free(window_);
		g_log = nullptr;
	}

	// A pointer handler on (x, y, w, h) of the drawable area with every
	// callback recording itself under name.
	s_handler_t *area(const char *name, int x, int y, int w, int h, int button = 1)
	{
		s_handler_t *handler;
		s_handler_init(&handler);
		handler->type = HANDLER_POINTER;
		s_handler_mouse_t &m = handler->mouse;
		m.x = x;
		m.y = y;
		m.w = w;
		m.h = h;
		m.button = button;
		m.on_press = on_press;
		m.on_release = on_release;
		m.on_click = on_click;
		m.on_over = on_over;
		m.on_held_over = on_held_over;
		m.on_held_release = on_held_release;
		m.on_leave = on_leave;
		m.on_held_leave = on_held_leave;
		m.on_release_outside = on_release_outside;
		// Only the pointer is stored, so name must outlive the handler; the tests pass string
		// literals.
		handler->data = const_cast<char *>(name);
		EXPECT_GT(s_handler_add(window_, handler), 0);
		return handler;
	}

	// One pointer event at screen (x, y).
	void pointer(int bits, int x, int y, int event_buttons)
	{
		// The type is written afresh for each event because parsing can change it: a click comes
		// back without its released bit. Clearing the mouse record below likewise keeps fields of
		// the previous event out of this one.
		event_->type = EVENT_POINTER | bits;
		*event_->mouse = {};
		event_->mouse->x = x;
		event_->mouse->y = y;
		event_->mouse->event_buttons = event_buttons;
		EXPECT_EQ(s_event_parse_mouse(window_, event_), 0);
	}

	s_window_t *window_ = nullptr;
	s_event_t *event_ = nullptr;
	std::vector<std::string> log_;
};

// Event kinds as the server reports them.
constexpr int kPress = POINTER_PRESSED;
constexpr int kRelease = POINTER_RELEASED;
// A click arrives as a release with the clicked bit added, not as an event of its own.
constexpr int kClick = POINTER_RELEASED | POINTER_CLICKED;
constexpr int kMove = POINTER_MOVED;
constexpr int kDrag = POINTER_MOVED | POINTER_HELD;

struct Step {
	int bits;
	bool inside;
	// The button that changed, as a mask matched against the handler's button; 0 for moves and
	// drags.
	int buttons;
};

struct MouseCase {
	// Also used as the test name suffix, so it must be unique and free of spaces and punctuation.
	const char *name;
	std::vector<Step> steps;
	std::vector<std::string> calls;
	// Compared as a whole: kIn means inside with no button held, 1 means button 1 still held with
	// the pointer outside, and 0 means neither.
	int track_state; // after the last step
};

class MouseSequence : public Handlers, public ::testing::WithParamInterface<MouseCase>
{
};

// The handler covers screen x 30..79, y 40..89.
constexpr int kInX = kBufX + 20 + 10;
constexpr int kInY = kBufY + 20 + 10;
constexpr int kOutX = kBufX + 20 + 50; // first column past the right edge
// Same row as the inside point, so leaving the area is a matter of x alone.
constexpr int kOutY = kInY;

TEST_P(MouseSequence, CallsTheExpectedCallbacks)
{
	const MouseCase &c = GetParam();
	s_handler_t *h = area("A", 20, 20, 50, 50);
	for (size_t i = 0; i < c.steps.size(); i++) {
		const Step &s = c.steps[i];
		const int x = s.inside ? kInX : kOutX;
		const int y = s.inside ? kInY : kOutY;
		// The server's look-ahead for a move: does it call anything?
		int reaches = -1;
		// The look-ahead has to run before pointer(), since dispatching the move updates the
		// tracking it depends on. The position is therefore written into the event early. For
		// other events reaches stays -1 and the comparison is skipped.
		if (s.bits & POINTER_MOVED) {
			event_->mouse->x = x;
			event_->mouse->y = y;
			reaches = s_handler_mouse_move_reaches(window_, event_);
		}
		const size_t calls = log_.size();
		pointer(s.bits, x, y, s.buttons);
		if (reaches >= 0) {
			EXPECT_EQ(reaches, log_.size() > calls ? 1 : 0) << "step " << i;
		}
	}
	EXPECT_EQ(log_, c.calls);
	EXPECT_EQ(h->mouse.track_state, c.track_state);
}

constexpr int kIn = HANDLER_TRACK_INSIDE;

// A release counts only if the press was seen inside: after an outside press and a drag in, a
// plain release gives on_held_release and a click gives nothing. In
// ReleaseOfOtherButtonKeepsTrackOfHeldOne, button 4 is not in the handler's mask 1, so the held
// bit survives; the drag out then drops the inside flag and leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Handler, MouseSequence,
    ::testing::Values(
	MouseCase{"PressReleaseInside",
		  {{kPress, true, 1}, {kRelease, true, 1}},
		  {"A:on_press", "A:on_release"},
		  kIn},
	MouseCase{"ClickIsOnClickThenOnRelease",
		  {{kPress, true, 1}, {kClick, true, 1}},
		  {"A:on_press", "A:on_click", "A:on_release"},
		  kIn},
	MouseCase{"PressInsideDragOutReleaseOutside",
		  {{kPress, true, 1}, {kDrag, false, 0}, {kRelease, false, 1}},
		  {"A:on_press", "A:on_held_leave", "A:on_release_outside"},
		  0},
	MouseCase{"PressOutsideDragInReleaseInside",
		  {{kPress, false, 1}, {kDrag, true, 0}, {kRelease, true, 1}},
		  {"A:on_held_over", "A:on_held_release"},
		  kIn},
	MouseCase{"ClickInsideWithoutPressInsideCallsNothing",
		  {{kPress, false, 1}, {kDrag, true, 0}, {kClick, true, 1}},
		  {"A:on_held_over"},
		  kIn},
	MouseCase{"OverThenLeave",
		  {{kMove, true, 0}, {kMove, true, 0}, {kMove, false, 0}, {kMove, false, 0}},
		  {"A:on_over", "A:on_over", "A:on_leave"},
		  0},
	MouseCase{"ButtonOutsideTheMaskIsIgnored", {{kPress, true, 2}, {kRelease, true, 2}}, {}, 0},
	MouseCase{"ReleaseOfOtherButtonKeepsTrackOfHeldOne",
		  {{kPress, true, 1}, {kRelease, true, 4}, {kDrag, false, 0}},
		  {"A:on_press", "A:on_held_leave"},
		  1},
	MouseCase{"MovesOutsideNeverInsideCallNothing",
		  {{kMove, false, 0}, {kDrag, false, 0}, {kRelease, false, 1}},
		  {},
		  0}),
    [](const ::testing::TestParamInfo<MouseCase> &info) { return info.param.name; });

TEST_F(Handlers, AreaEdgesFollowTheDrawableArea)
{
	// The far edges are exclusive: 5 by 3 at the origin covers screen x 10..14 and y 20..22, so
	// 14,22 is inside while 15,20 and 10,23 are not.
	area("A", 0, 0, 5, 3);
	struct {
		int x, y;
		bool inside;
	} points[] = {
	    {kBufX, kBufY, true},      {kBufX + 4, kBufY + 2, true}, {kBufX + 5, kBufY, false},
	    {kBufX, kBufY + 3, false}, {kBufX - 1, kBufY, false},    {kBufX, kBufY - 1, false},
	};
	for (const auto &p : points) {
		log_.clear();
		pointer(kPress, p.x, p.y, 1);
		pointer(kRelease, p.x, p.y, 1);
		std::vector<std::string> want;
		if (p.inside) {
			want = {"A:on_press", "A:on_release"};
		}
		EXPECT_EQ(log_, want) << "at " << p.x << "," << p.y;
	}
}

TEST_F(Handlers, ClickTurnsOffReleasedInTheEventItself)
{
	area("A", 0, 0, 50, 50);
	pointer(kClick, kBufX + 1, kBufY + 1, 1);
	EXPECT_EQ(event_->type, EVENT_POINTER | POINTER_CLICKED);
}

TEST_F(Handlers, OverlappingHandlersOnlyTheFirstGetsInsideCallbacks)
{
	// The point 20,20 lies in both areas; A wins because it was added first.
	area("A", 0, 0, 50, 50);
	area("B", 10, 10, 50, 50);
	pointer(kPress, kBufX + 20, kBufY + 20, 1);
	pointer(kRelease, kBufX + 20, kBufY + 20, 1);
	EXPECT_EQ(log_, (std::vector<std::string>{"A:on_press", "A:on_release"}));
}

TEST_F(Handlers, HandlerWithoutTheButtonPassesThePressOn)
{
	area("A", 0, 0, 50, 50, 2);
	area("B", 0, 0, 50, 50, 1);
	pointer(kPress, kBufX + 5, kBufY + 5, 1);
	EXPECT_EQ(log_, (std::vector<std::string>{"B:on_press"}));
}

TEST_F(Handlers, MissingCallbackStillEndsTheInsidePass)
{
	s_handler_t *a = area("A", 0, 0, 50, 50);
	// A still matches by area and button, so it uses up the press without a callback and B does
	// not get it.
	a->mouse.on_press = nullptr;
	area("B", 0, 0, 50, 50);
	pointer(kPress, kBufX + 5, kBufY + 5, 1);
	EXPECT_TRUE(log_.empty());
}

TEST_F(Handlers, LeavingOneAreaForAnotherCallsOverAndLeave)
{
	area("A", 0, 0, 10, 10);
	area("B", 20, 0, 10, 10);
	pointer(kMove, kBufX + 5, kBufY + 5, 0);
	pointer(kMove, kBufX + 25, kBufY + 5, 0);
	// The leave comes last although A is first in the list: callbacks for the area under the
	// pointer run before those for areas left behind.
	EXPECT_EQ(log_, (std::vector<std::string>{"A:on_over", "B:on_over", "A:on_leave"}));
	// Between the two, a move reaches B (tracked inside) and nothing else.
	event_->mouse->x = kBufX + 15;
	// Only x was changed; y is still that of the last move. The look-ahead leaves B tracked, so
	// the real move that follows can use that up, after which the same spot reaches nothing.
	EXPECT_EQ(s_handler_mouse_move_reaches(window_, event_), 1);
	pointer(kMove, kBufX + 15, kBufY + 5, 0);
	EXPECT_EQ(s_handler_mouse_move_reaches(window_, event_), 0);
}

// Frees the handler from inside its own callback, so the dispatcher must not touch it once
// on_click returns. The log entry is made first because it reads the handler's data.
void delete_self(s_window_t *window, s_event_t *, s_handler_t *handler)
{
	record(handler, "on_click");
	EXPECT_GE(s_handler_del(window, handler), 0);
	s_handler_uninit(handler);
}

TEST_F(Handlers, OnClickDeletingItsHandlerSkipsOnRelease)
{
	s_handler_t *a = area("A", 0, 0, 50, 50);
	a->mouse.on_click = delete_self;
	pointer(kPress, kBufX + 5, kBufY + 5, 1);
	pointer(kClick, kBufX + 5, kBufY + 5, 1);
	EXPECT_EQ(log_, (std::vector<std::string>{"A:on_press", "A:on_click"}));
	EXPECT_EQ(window_->handlers->list->count, 0);
}

TEST_F(Handlers, KeyHandlersAreNotPointerHandlers)
{
	s_handler_t *k;
	s_handler_init(&k);
	k->type = HANDLER_KEY;
	// The pointer fields are filled in as for a real area, so that the type alone keeps this
	// handler out.
	k->mouse.w = 100;
	k->mouse.h = 100;
	k->mouse.button = 1;
	k->mouse.on_press = on_press;
	k->data = const_cast<char *>("K");
	s_handler_add(window_, k);
	pointer(kPress, kBufX + 5, kBufY + 5, 1);
	EXPECT_TRUE(log_.empty());
	EXPECT_EQ(s_handler_mouse_move_reaches(window_, event_), 0);
}

TEST_F(Handlers, AddIsOnceDelIsByIdentity)
{
	// Adding returns the new number of handlers, or 0 for one already in the list. Deleting one
	// that is not in the list returns -1, even if an equal one is there.
	s_handler_t *a;
	s_handler_t *b;
	s_handler_init(&a);
	s_handler_init(&b);
	EXPECT_EQ(s_handler_add(window_, a), 1);
	EXPECT_EQ(s_handler_add(window_, a), 0);
	EXPECT_EQ(s_handler_del(window_, b), -1);
	EXPECT_EQ(s_handler_add(window_, b), 2);
	EXPECT_EQ(s_handler_del(window_, a), 1);
	EXPECT_EQ(s_list_get(window_->handlers->list, 0), b);
	s_handler_uninit(a);
}

TEST_F(Handlers, AddAndDeleteFromAnotherThreadDuringDispatch)
{
	constexpr int kRounds = 2000;
	area("A", 0, 0, 50, 50);
	// The churned handlers share A's size and button but are added behind it and have no
	// callbacks. A therefore takes each event and logs one entry, press on even rounds and release
	// on odd, which makes the log exactly kRounds long. Only the main thread dispatches, so log_
	// needs no lock.
	std::thread churn([this] {
		for (int i = 0; i < kRounds; i++) {
			s_handler_t *h;
			s_handler_init(&h);
			h->type = HANDLER_POINTER;
			h->mouse.w = 50;
			h->mouse.h = 50;
			h->mouse.button = 1;
			s_handler_add(window_, h);
			EXPECT_GE(s_handler_del(window_, h), 0);
			s_handler_uninit(h);
		}
	});
	for (int i = 0; i < kRounds; i++) {
		pointer(i % 2 ? kRelease : kPress, kBufX + 5, kBufY + 5, 1);
	}
	// The count below is settled only once the other thread has removed its last handler.
	churn.join();
	EXPECT_EQ(window_->handlers->list->count, 1);
	EXPECT_EQ(log_.size(), static_cast<size_t>(kRounds));
}

// Keyboard matching.

void key_press(s_window_t *, s_event_t *, s_handler_t *handler)
{
	record(handler, "press");
}

void key_release(s_window_t *, s_event_t *, s_handler_t *handler)
{
	record(handler, "release");
}

struct KeyCase {
	const char *name;
	int handler_flags;
	int event_flags;
	int event_button;
	int event_bits;
	// What s_event_parse_key returns: 0 when a handler matched, 1 when none did.
	int result;
	std::vector<std::string> calls;
};

class KeyMatch : public Handlers, public ::testing::WithParamInterface<KeyCase>
{
};

constexpr int kKey = 30;

TEST_P(KeyMatch, MatchesModifiersAndKey)
{
	const KeyCase &c = GetParam();
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_KEY;
	h->key = {c.handler_flags, kKey, key_press, key_release};
	h->data = const_cast<char *>("K");
	s_handler_add(window_, h);

	event_->type = EVENT_KEY | c.event_bits;
	event_->key->flags = c.event_flags;
	event_->key->button = c.event_button;
	EXPECT_EQ(s_event_parse_key(window_, event_), c.result);
	EXPECT_EQ(log_, c.calls);
}

// Flags 0x01 and 0x02 are ignored when the handler does not ask for them, so 0x42 matches 0x40,
// but a handler that asks for 0x02 needs it set. Other extra bits prevent a match, as 0x44 against
// 0x40 shows.
INSTANTIATE_TEST_SUITE_P(
    Handler, KeyMatch,
    ::testing::Values(KeyCase{"ExactModifier", 0x40, 0x40, kKey, KEY_PRESSED, 0, {"K:press"}},
		      KeyCase{"CapsLockIgnored", 0x40, 0x42, kKey, KEY_PRESSED, 0, {"K:press"}},
		      KeyCase{"NumLockIgnored", 0x40, 0x41, kKey, KEY_PRESSED, 0, {"K:press"}},
		      KeyCase{"ExtraHeldModifier", 0x40, 0x44, kKey, KEY_PRESSED, 1, {}},
		      KeyCase{"MissingModifier", 0x40, 0x00, kKey, KEY_PRESSED, 1, {}},
		      KeyCase{
			  "LockRequiredByHandler", 0x02, 0x02, kKey, KEY_PRESSED, 0, {"K:press"}},
		      KeyCase{"LockRequiredButOff", 0x02, 0x00, kKey, KEY_PRESSED, 1, {}},
		      KeyCase{"OtherKey", 0x40, 0x40, kKey + 1, KEY_PRESSED, 1, {}},
		      KeyCase{"Release", 0x00, 0x00, kKey, KEY_RELEASED, 0, {"K:release"}},
		      KeyCase{"NeitherPressNorRelease", 0x00, 0x00, kKey, 0, 1, {}}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

TEST_F(Handlers, KeyMatchWithoutCallbackStillCounts)
{
	s_handler_t *first;
	s_handler_init(&first);
	first->type = HANDLER_KEY;
	// The key and flags match but there is no press callback. The event still counts as handled,
	// giving 0, and B is not tried.
	first->key = {0, kKey, nullptr, key_release};
	first->data = const_cast<char *>("A");
	s_handler_add(window_, first);
	s_handler_t *second;
	s_handler_init(&second);
	second->type = HANDLER_KEY;
	second->key = {0, kKey, key_press, key_release};
	second->data = const_cast<char *>("B");
	s_handler_add(window_, second);

	event_->type = EVENT_KEY | KEY_PRESSED;
	event_->key->button = kKey;
	EXPECT_EQ(s_event_parse_key(window_, event_), 0);
	EXPECT_TRUE(log_.empty());
}

} // namespace

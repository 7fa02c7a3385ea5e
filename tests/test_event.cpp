/*
 * Exercises the event queue of a window and the life of the events in it, without a server. An
 * event is initialised with its sub-records, filled in, and queued either directly with
 * s_eventq_add or as a copy of the window's working event with s_event_post. It comes back through
 * s_eventq_get, which reports an empty queue with 1, or s_eventq_wait, which blocks. Whoever takes
 * an event out must uninitialise it, while events still queued go with the queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/timer.h"

namespace
{

// A bare window with just an event queue and a working event.
class EventQueue : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		window_ = s_window_alloc();
		ASSERT_EQ(s_eventq_init(window_), 0);
		s_event_init(&window_->event);
	}
	void TearDown() override
	{
		// Also runs after the test that has already released the queue, so window_->eventq can be
		// null here.
		s_eventq_uninit(window_);
		// The working event is not in the queue and needs its own release, before the window that
		// points to it is freed.
		s_event_uninit(window_->event);
		s_free(window_);
	}

	static s_event_t *make(int type)
	{
		s_event_t *e;
		s_event_init(&e);
		e->type = type;
		return e;
	}

	s_window_t *window_ = nullptr;
};

TEST_F(EventQueue, GetOnEmptyReturnsOneAndLeavesTheResult)
{
	// Never dereferenced: a non-null marker shows whether a failed get overwrote the result, even
	// with null.
	s_event_t *sentinel = reinterpret_cast<s_event_t *>(0x1);
	s_event_t *e = sentinel;
	EXPECT_EQ(s_eventq_get(window_, &e), 1);
	EXPECT_EQ(e, sentinel);
}

TEST_F(EventQueue, DeliversInOrderOfArrival)
{
	const int types[] = {EVENT_POINTER, EVENT_KEY, EVENT_TIMER};
	s_event_t *added[3];
	for (int i = 0; i < 3; i++) {
		added[i] = make(types[i]);
		EXPECT_EQ(s_eventq_add(window_, added[i]), i + 1);
	}
	for (int i = 0; i < 3; i++) {
		s_event_t *e = nullptr;
		// The first read uses the blocking call, which must return at once since three events are
		// already queued.
		ASSERT_EQ(i == 0 ? s_eventq_wait(window_, &e) : s_eventq_get(window_, &e), 0);
		// The queue hands back the very record that was added, so the reader frees it.
		EXPECT_EQ(e, added[i]);
		s_event_uninit(e);
	}
	s_event_t *e = nullptr;
	EXPECT_EQ(s_eventq_get(window_, &e), 1);
}

TEST_F(EventQueue, WaitWakesWhenAnEventArrives)
{
	std::promise<void> waiting;
	auto got = std::async(std::launch::async, [&] {
		s_event_t *e = nullptr;
		waiting.set_value();
		int rc = s_eventq_wait(window_, &e);
		// The type is copied out before the event is freed.
		int type = (rc == 0) ? e->type : 0;
		s_event_uninit(e);
		return std::make_pair(rc, type);
	});
	waiting.get_future().wait();
	// Most runs then add while the reader blocks; either order must deliver.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	s_eventq_add(window_, make(EVENT_CONFIGURE));
	ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	auto [rc, type] = got.get();
	EXPECT_EQ(rc, 0);
	EXPECT_EQ(type, EVENT_CONFIGURE);
}

TEST_F(EventQueue, PostWithoutGroupBitQueuesNothing)
{
	// Detail bits alone, with no EVENT_ bit: post still returns 0, so only the empty queue shows
	// that nothing was added.
	window_->event->type = POINTER_PRESSED | KEY_PRESSED | CHANGED_X;
	EXPECT_EQ(s_event_post(window_), 0);
	s_event_t *e = nullptr;
	EXPECT_EQ(s_eventq_get(window_, &e), 1);
}

TEST_F(EventQueue, PostQueuesACopyWithoutDesktopListOrTimer)
{
	s_event_t *work = window_->event;
	work->type = EVENT_POINTER | POINTER_PRESSED;
	work->mouse->x = 17;
	// Needs more than 32 bits: cut to 32, this value would become 0 and the comparison below would
	// fail.
	work->mouse->time = INT64_C(1) << 40;
	work->mouse->cursor = 5;
	work->key->state[184] = KEY_PRESSED;
	work->key->flags = 0x42;
	work->expose->change = CHANGED_W;
	work->expose->rect = {1, 2, 3, 4};
	work->timer = reinterpret_cast<s_timer_t *>(work); // any non-null pointer
	s_desktop_client_t *entry = (s_desktop_client_t *)s_calloc(1, sizeof(*entry));
	entry->title = s_strdup("term");
	s_list_add(work->desktop->clients, entry, -1);

	EXPECT_EQ(s_event_post(window_), 0);
	s_event_t *e = nullptr;
	ASSERT_EQ(s_eventq_get(window_, &e), 0);
	EXPECT_NE(e, work);
	EXPECT_NE(e->mouse, work->mouse);
	EXPECT_EQ(e->type, work->type);
	EXPECT_EQ(std::memcmp(e->mouse, work->mouse, sizeof(s_mouse_t)), 0);
	EXPECT_EQ(std::memcmp(e->key, work->key, sizeof(s_key_t)), 0);
	EXPECT_EQ(e->expose->change, CHANGED_W);
	EXPECT_EQ(e->expose->rect.h, 4);
	EXPECT_EQ(e->timer, nullptr);
	ASSERT_NE(e->desktop, nullptr);
	// The copy has its own empty list, while the working event keeps its one entry.
	EXPECT_EQ(e->desktop->clients->count, 0);
	s_event_uninit(e);
	// Cleared so that TearDown does not release an event holding a made-up timer pointer.
	work->timer = nullptr;
}

TEST_F(EventQueue, UninitReleasesQueuedEventsWithTheirDesktopEntries)
{
	// Two events with three entries each leave six separately allocated titles for the queue to
	// release.
	for (int i = 0; i < 2; i++) {
		s_event_t *e = make(EVENT_DESKTOP);
		for (int j = 0; j < 3; j++) {
			s_desktop_client_t *entry =
			    (s_desktop_client_t *)s_calloc(1, sizeof(*entry));
			entry->title = s_strdup("window");
			entry->title_len = 6;
			s_list_add(e->desktop->clients, entry, -1);
		}
		s_eventq_add(window_, e);
	}
	// The leak checker of the sanitizer build sees anything left behind.
	EXPECT_EQ(s_eventq_uninit(window_), 0);
	EXPECT_EQ(window_->eventq, nullptr);
}

TEST(Event, InitAllocatesEverySubRecordZeroed)
{
	s_event_t *e = nullptr;
	ASSERT_EQ(s_event_init(&e), 0);
	ASSERT_NE(e->mouse, nullptr);
	ASSERT_NE(e->key, nullptr);
	ASSERT_NE(e->expose, nullptr);
	ASSERT_NE(e->desktop, nullptr);
	ASSERT_NE(e->desktop->clients, nullptr);
	EXPECT_EQ(e->type, 0);
	EXPECT_EQ(e->timer, nullptr);
	EXPECT_EQ(e->desktop->clients->count, 0);
	s_key_t zero{};
	EXPECT_EQ(std::memcmp(e->key, &zero, sizeof zero), 0);
	EXPECT_EQ(s_event_uninit(e), 0);
}

} // namespace

// The window object's life cycle: connecting, the loop and event threads,
// tear-down, child windows; end to end against the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/event.h"
#include "lib/handler.h"
#include "lib/matrix_chunks.h"
#include "lib/surface.h"
#include "lib/timer.h"
#include "lib/window.h"
#include "server/event.h"
#include "tests/support/server_harness.h"
#include "tests/support/stdout_capture.h"

namespace
{

using namespace std::chrono_literals;

// An upper bound, not a delay: the waits that use it return as soon as their condition holds.
constexpr auto kWait = 20s;

// Child-list operations and the event dispatch on bare records.

s_thread_t fake_tid(uintptr_t n)
{
	// The number never names a real thread. The tests only need distinct values to store and
	// compare.
	return reinterpret_cast<s_thread_t>(n);
}

TEST(Children, AddListsAtTheFrontAndDelMatchesByThread)
{
	s_window_t *parent = s_window_alloc();
	ASSERT_EQ(s_children_init(parent), 0);
	s_window_t a{}, b{}, stranger{};
	a.tid = fake_tid(0x10);
	b.tid = fake_tid(0x20);
	stranger.tid = fake_tid(0x30);

	// The return value is the new number of children, 1 and then 2. The list keeps the pointers
	// themselves, here to records on the stack.
	EXPECT_EQ(s_children_add(parent, &a), 1);
	EXPECT_EQ(s_children_add(parent, &b), 2);
	s_list_t *list = parent->children->list;
	EXPECT_EQ(s_list_get(list, 0), &b);
	EXPECT_EQ(s_list_get(list, 1), &a);

	// The result is 1 whether or not a child matched, so only the count shows that nothing was
	// removed.
	EXPECT_EQ(s_children_del(parent, &stranger), 1);
	EXPECT_EQ(list->count, 2);

	// Another record on a's thread stands for a.
	s_window_t same_thread{};
	same_thread.tid = a.tid;
	EXPECT_EQ(s_children_del(parent, &same_thread), 1);
	ASSERT_EQ(list->count, 1);
	EXPECT_EQ(s_list_get(list, 0), &b);

	EXPECT_EQ(s_children_del(parent, &b), 1);
	EXPECT_EQ(list->count, 0);
	EXPECT_EQ(s_children_uninit(parent), 0);
	EXPECT_EQ(parent->children, nullptr);
	s_free(parent);
}

// The callbacks are plain functions without a context argument, so they reach the running test's
// vectors through these globals, which Dispatch::SetUp sets.
std::vector<int> *g_atevent = nullptr;
std::vector<s_timer_t *> *g_fired = nullptr;

void count_atevent(s_window_t *, s_event_t *event)
{
	g_atevent->push_back(event->type);
}

void timer_fired(s_window_t *, s_timer_t *timer)
{
	g_fired->push_back(timer);
}

// Builds just enough of a window to call s_client_event_dispatch directly: zeroed client and
// surface records, a handler list and one reusable event, with no server or thread.
class Dispatch : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		g_atevent = &seen_;
		g_fired = &fired_;
		window_ = s_window_alloc();
		window_->client = (s_client_t *)s_calloc(1, sizeof(s_client_t));
		window_->surface = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
		window_->running = 1;
		ASSERT_EQ(s_handlers_init(window_), 0);
		s_client_atevent(window_, count_atevent);
		s_event_init(&event_);
	}
	void TearDown() override
	{
		// The window goes last, because the handler tear-down takes it and the surface and client
		// pointers are read from it.
		s_event_uninit(event_);
		s_handlers_uninit(window_);
		s_free(window_->surface);
		s_free(window_->client);
		s_free(window_);
	}

	s_window_t *window_ = nullptr;
	s_event_t *event_ = nullptr;
	std::vector<int> seen_;
	std::vector<s_timer_t *> fired_;
};

void never(s_window_t *, s_event_t *, s_handler_t *)
{
	ADD_FAILURE() << "handler ran for an event outside its area";
}

TEST_F(Dispatch, UnmatchedEventReachesAteventOnce)
{
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_POINTER;
	h->mouse.w = 10;
	h->mouse.h = 10;
	h->mouse.button = 1;
	h->mouse.on_press = never;
	s_handler_add(window_, h);

	// The button matches the handler's, so position alone rules it out: 50,50 lies outside an area
	// 10 wide and 10 high.
	event_->type = EVENT_POINTER | POINTER_PRESSED;
	event_->mouse->x = 50;
	event_->mouse->y = 50;
	event_->mouse->event_buttons = 1;
	s_client_event_dispatch(window_, event_);
	EXPECT_EQ(seen_, std::vector<int>{EVENT_POINTER | POINTER_PRESSED});
	EXPECT_EQ(window_->running, 1);
}

TEST_F(Dispatch, TimerEventCallsItsTimer)
{
	s_timer_t *timer;
	s_timer_init(&timer);
	timer->cb = timer_fired;
	event_->type = EVENT_TIMER;
	event_->timer = timer;
	s_client_event_dispatch(window_, event_);
	EXPECT_EQ(fired_, std::vector<s_timer_t *>{timer});
	// Running the timer's callback does not use up the event; atevent still sees it.
	EXPECT_EQ(seen_.size(), 1u);

	// A timer without a callback only reaches atevent.
	timer->cb = nullptr;
	s_client_event_dispatch(window_, event_);
	EXPECT_EQ(fired_.size(), 1u);
	EXPECT_EQ(seen_.size(), 2u);
	// TearDown passes event_ to s_event_uninit, so the event must let go of the timer before the
	// timer is released here.
	event_->timer = nullptr;
	s_timer_uninit(timer);
}

TEST_F(Dispatch, QuitStopsTheWindowAfterAtevent)
{
	// The desktop event is the control case: an event other than quit has to leave running at 1.
	event_->type = EVENT_DESKTOP;
	s_client_event_dispatch(window_, event_);
	EXPECT_EQ(window_->running, 1);
	event_->type = EVENT_QUIT;
	s_client_event_dispatch(window_, event_);
	EXPECT_EQ(window_->running, 0);
	EXPECT_EQ(seen_, (std::vector<int>{EVENT_DESKTOP, EVENT_QUIT}));
}

TEST(ClientMain, TypeWithoutAKindRunsNothing)
{
	// None of these has the main, child or temp bit. WINDOW_DESKTOP and WINDOW_NOFORM only modify
	// a kind and start no loop by themselves.
	for (int type : {0, WINDOW_NOFORM, WINDOW_DESKTOP, WINDOW_DESKTOP | WINDOW_NOFORM}) {
		s_window_t *w = s_window_alloc();
		w->type = type;
		w->running = 1;
		// No event queue, no descriptors: running the loop would crash.
		EXPECT_EQ(s_client_main(w), 0);
		EXPECT_EQ(w->tid, nullptr);
		s_free(w);
	}
}

TEST(ClientInit, WithoutAServerTheProcessEnds)
{
	// The threadsafe style runs the test binary afresh for the dying process instead of carrying
	// on from a bare fork.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The pattern is matched against the child's stderr, so the statement first points stdout
	// there with dup2 to make a message printed on stdout visible.
	EXPECT_EXIT(
	    {
		    dup2(2, 1);
		    s_window_t *w = nullptr;
		    s_client_init(&w);
	    },
	    ::testing::ExitedWithCode(1), "Cannot connect to server");
}

// End to end with the server on the headless driver.

// Runs a main window's loop on a thread of its own, as an application does.
std::future<int> run_main(s_window_t *window)
{
	// The async policy forces a real thread; a deferred call would never become ready in
	// returned(). The future's destructor blocks until the loop returns, so the window has to be
	// told to quit before the future goes out of scope.
	return std::async(std::launch::async, [window] { return s_client_main(window); });
}

bool returned(std::future<int> &f)
{
	return f.wait_for(kWait) == std::future_status::ready;
}

std::string exit_line(int id, const char *type)
{
	// For id 3 and "WINDOW_MAIN" this gives "[3] Exiting (WINDOW_MAIN))"; both closing brackets
	// are part of the text searched for.
	return "[" + std::to_string(id) + "] Exiting (" + type + "))";
}

class Client : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(server_.started());
	}

	s_window_t *connect()
	{
		s_window_t *w = nullptr;
		// ASSERT macros need a void function, so a failure is only recorded here and callers check
		// the pointer for null.
		EXPECT_EQ(s_client_init(&w), 0);
		return w;
	}

	// Members are constructed in order and destroyed in reverse, so the capture exists before the
	// server harness and outlives it.
	StdoutCapture log_;
	ServerHarness server_;
};

TEST_F(Client, InitConnectsAndDescribesTheDisplay)
{
	s_window_t *w = connect();
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->running, 1);
	EXPECT_GE(w->client->id, 0);
	EXPECT_EQ(w->client->pri, -1);
	EXPECT_EQ(w->client->resizeable, 1);
	EXPECT_EQ(w->client->data, nullptr);
	ASSERT_NE(w->client->driver, nullptr);
	EXPECT_STREQ(w->client->driver, "headless");
	EXPECT_NE(w->client->device, nullptr);
	EXPECT_EQ(w->surface->window, w);
	// The surface points at the client's id instead of holding a copy, so the two cannot differ.
	EXPECT_EQ(w->surface->id, &w->client->id);
	EXPECT_GT(w->surface->screen_width, 0);
	EXPECT_GT(w->surface->screen_height, 0);
	EXPECT_NE(w->surface->matrix, nullptr);
	// the chunks after the matrix, as the server keeps them
	size_t stale = 1;
	// stale starts at 1, so the check afterwards passes only if the lambda ran and counted none.
	// The cast widens the width before the multiplication.
	ASSERT_TRUE(server_.run([&] {
		const s_surface_t *s = w->surface;
		stale = s_matrix_chunks_stale(s->matrix_chunks, s->matrix,
					      (size_t)s->screen_width * s->screen_height);
	}));
	EXPECT_EQ(stale, 0u);
	EXPECT_NE(w->eventq, nullptr);
	EXPECT_NE(w->handlers, nullptr);
	EXPECT_NE(w->children, nullptr);
	EXPECT_NE(w->event, nullptr);

	ASSERT_EQ(s_window_new(w, WINDOW_MAIN, nullptr), 0);
	auto main = run_main(w);
	// Nothing synchronises this with the new thread, so the quit may come before the loop has
	// started; the loop has to end either way.
	s_client_quit(w);
	ASSERT_TRUE(returned(main));
}

// Atomic because the callbacks write on a window's loop thread while the test reads from its own.
struct Seen {
	std::atomic<int> atexit_runs{0};
	std::atomic<int> pointer_events{0};
	std::atomic<int> id{-1};
};
Seen *g_seen = nullptr;

void quit_on_press(s_window_t *window, s_event_t *, s_handler_t *)
{
	s_client_quit(window);
}

void note_atexit(s_window_t *window)
{
	g_seen->atexit_runs++;
	// Reading the id here relies on the client record still being alive when the atexit callback
	// runs.
	g_seen->id = window->client->id;
}

void note_event(s_window_t *, s_event_t *event)
{
	// The mask drops the action bits, so EVENT_POINTER | POINTER_PRESSED counts as a pointer event
	// too.
	if ((event->type & EVENT_GROUP_MASK) == EVENT_POINTER) {
		g_seen->pointer_events++;
	}
}

TEST_F(Client, QuitFromAHandlerEndsTheMainLoop)
{
	Seen seen;
	g_seen = &seen;
	s_window_t *w = connect();
	ASSERT_NE(w, nullptr);
	ASSERT_EQ(s_window_new(w, WINDOW_MAIN | WINDOW_NOFORM, nullptr), 0);
	ASSERT_EQ(s_window_set_geometry(w, WINDOW_NOFORM, 40, 40, 100, 80), 0);
	ASSERT_EQ(s_window_show(w), 0);
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_POINTER;
	h->mouse.w = 100;
	h->mouse.h = 80;
	// All bits are set, so the handler does not depend on which button is pressed.
	h->mouse.button = ~0;
	h->mouse.on_press = quit_on_press;
	s_handler_add(w, h);
	s_client_atexit(w, note_atexit);
	s_client_atevent(w, note_event);
	// Copied now because the end of the loop tears the window down, and w must not be read after
	// that.
	const int id = w->client->id;

	auto main = run_main(w);
	ASSERT_TRUE(server_.sync());
	// The press hits the middle of the window: 40 + 100 / 2 = 90 across and 40 + 80 / 2 = 80 down.
	ASSERT_TRUE(server_.mouse(90, 80, 1));
	ASSERT_TRUE(returned(main));
	EXPECT_EQ(main.get(), 0);
	EXPECT_EQ(seen.atexit_runs, 1);
	EXPECT_EQ(seen.id, id);
	// A press that a handler took still reaches atevent, even though that handler asked for the
	// quit.
	EXPECT_GE(seen.pointer_events, 1);
	EXPECT_NE(log_.finish().find(exit_line(id, "WINDOW_MAIN | WINDOW_NOFORM")),
		  std::string::npos);
	g_seen = nullptr;
}

TEST_F(Client, CloseFromTheServerEndsTheMainLoop)
{
	s_window_t *w = connect();
	ASSERT_NE(w, nullptr);
	ASSERT_EQ(s_window_new(w, WINDOW_MAIN, nullptr), 0);
	ASSERT_EQ(s_window_set_geometry(w, 0, 20, 20, 120, 90), 0);
	ASSERT_EQ(s_window_show(w), 0);
	const int id = w->client->id;
	auto main = run_main(w);
	ASSERT_TRUE(server_.sync());
	// The client never calls s_client_quit here. The server closes its top window, the only one
	// this test shows, and that alone has to end the loop.
	ASSERT_TRUE(server_.run([] { s_server_window_close_top(); }));
	ASSERT_TRUE(returned(main));
	EXPECT_NE(log_.finish().find(exit_line(id, "WINDOW_MAIN")), std::string::npos);
}

TEST_F(Client, ExitLineNamesTheTypeByItsFirstKindBit)
{
	struct Case {
		int type;
		const char *name;
	};
	// Main wins over child, child over temp, and desktop is named only when none of those is set.
	// WINDOW_NOFORM is added as a suffix: desktop, temp and noform together give "WINDOW_TEMP |
	// WINDOW_NOFORM".
	const Case cases[] = {
	    {WINDOW_MAIN, "WINDOW_MAIN"},
	    {WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM, "WINDOW_MAIN | WINDOW_NOFORM"},
	    {WINDOW_MAIN | WINDOW_CHILD, "WINDOW_MAIN"},
	    {WINDOW_CHILD | WINDOW_TEMP, "WINDOW_CHILD"},
	    {WINDOW_TEMP, "WINDOW_TEMP"},
	    {WINDOW_DESKTOP | WINDOW_TEMP | WINDOW_NOFORM, "WINDOW_TEMP | WINDOW_NOFORM"},
	    {WINDOW_DESKTOP, "WINDOW_DESKTOP"},
	    {0, "WINDOW_UNKNOWN"},
	    {WINDOW_NOFORM, "WINDOW_UNKNOWN | WINDOW_NOFORM"},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		// Each case has its own capture, so a line from an earlier case cannot satisfy the search.
		StdoutCapture log;
		s_window_t *w = connect();
		ASSERT_NE(w, nullptr);
		const int id = w->client->id;
		// Never run: the tear-down alone writes the line, whatever the type.
		w->type = k.type;
		s_client_uninit(w);
		std::string text = log.finish();
		const std::string line = exit_line(id, k.name);
		size_t at = text.find(line);
		ASSERT_NE(at, std::string::npos) << text;
		// One line only, the one above.
		EXPECT_EQ(text.find("Exiting ("), at + line.find("Exiting (")) << text;
		// The check before this one ties the first "Exiting (" to the expected line, 4 characters
		// in for "[3] ". This one searches from the end of that line for a second.
		EXPECT_EQ(text.find("Exiting (", at + line.size()), std::string::npos) << text;
		ASSERT_TRUE(server_.sync());
	}
}

// Reads the child list of a running parent.
std::vector<s_window_t *> children_of(s_window_t *parent)
{
	std::vector<s_window_t *> out;
	// Children take themselves off this list from their own threads, so the walk holds the mutex.
	// The pointers returned are a snapshot: compare them, but do not follow them once a child may
	// have ended.
	s_thread_mutex_lock(parent->children->mutex);
	for (int pos = 0; !s_list_eol(parent->children->list, pos); pos++) {
		out.push_back((s_window_t *)s_list_get(parent->children->list, pos));
	}
	s_thread_mutex_unlock(parent->children->mutex);
	return out;
}

TEST_F(Client, ParentTearDownEndsItsChildrenFirst)
{
	s_window_t *parent = connect();
	ASSERT_NE(parent, nullptr);
	ASSERT_EQ(s_window_new(parent, WINDOW_MAIN, nullptr), 0);

	s_window_t *child = connect();
	ASSERT_NE(child, nullptr);
	ASSERT_EQ(s_window_new(child, WINDOW_CHILD, parent), 0);
	s_window_t *desktop = connect();
	ASSERT_NE(desktop, nullptr);
	ASSERT_EQ(s_window_new(desktop, WINDOW_DESKTOP | WINDOW_CHILD | WINDOW_NOFORM, parent), 0);
	const int ids[] = {parent->client->id, child->client->id, desktop->client->id};

	// For a child kind s_client_main starts a thread, stores it in tid and returns at once; for a
	// main window it blocks until the loop ends.
	EXPECT_EQ(s_client_main(child), 0);
	EXPECT_EQ(s_client_main(desktop), 0);
	EXPECT_NE(child->tid, nullptr);
	EXPECT_NE(desktop->tid, nullptr);
	// Both are listed by the time s_client_main returns, the newest first.
	EXPECT_EQ(children_of(parent), (std::vector<s_window_t *>{desktop, child}));

	auto main = run_main(parent);
	// Only the parent is told to quit; its tear-down has to end both children.
	s_client_quit(parent);
	ASSERT_TRUE(returned(main));

	std::string text = log_.finish();
	size_t p = text.find(exit_line(ids[0], "WINDOW_MAIN"));
	size_t c = text.find(exit_line(ids[1], "WINDOW_CHILD"));
	size_t d = text.find(exit_line(ids[2], "WINDOW_CHILD | WINDOW_NOFORM"));
	ASSERT_NE(p, std::string::npos);
	ASSERT_NE(c, std::string::npos);
	ASSERT_NE(d, std::string::npos);
	// Offsets in the captured text stand for time. Each child must come before the parent, but no
	// order between the two children is required.
	EXPECT_LT(c, p);
	EXPECT_LT(d, p);
}

TEST_F(Client, ChildThatEndsFirstLeavesItsParentsList)
{
	s_window_t *parent = connect();
	ASSERT_NE(parent, nullptr);
	ASSERT_EQ(s_window_new(parent, WINDOW_MAIN, nullptr), 0);
	s_window_t *temp = connect();
	ASSERT_NE(temp, nullptr);
	ASSERT_EQ(s_window_new(temp, WINDOW_TEMP, parent), 0);
	Seen seen;
	g_seen = &seen;
	// Set before the child's thread starts, so the callback is in place however soon the child
	// ends.
	s_client_atexit(temp, note_atexit);
	const int temp_id = temp->client->id;
	auto main = run_main(parent);

	EXPECT_EQ(s_client_main(temp), 0);
	EXPECT_EQ(children_of(parent).size(), 1u);
	s_client_quit(temp);
	auto deadline = std::chrono::steady_clock::now() + kWait;
	// s_client_quit does not wait for the child to end, so the list is polled every 5 ms. The loop
	// also stops at the deadline, which is why emptiness is checked again afterwards.
	while (!children_of(parent).empty() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(5ms);
	}
	EXPECT_TRUE(children_of(parent).empty());
	// Its tear-down ran before it took itself off the list.
	EXPECT_EQ(seen.atexit_runs, 1);
	EXPECT_EQ(seen.id, temp_id);

	// The parent now tears down with an empty child list, which must work as well.
	s_client_quit(parent);
	ASSERT_TRUE(returned(main));
	g_seen = nullptr;
}

} // namespace

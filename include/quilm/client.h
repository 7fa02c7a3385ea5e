/// @file
/// The window object every client (and the server itself) is built around,
/// and its life cycle: connect, run the loop and event threads, tear down.
#pragma once

#include <atomic>
#include <cstdint>
#include <quilm/list.h>
#include <quilm/thread.h>

struct s_surface_s;
struct s_event_s;
struct s_eventq_s;
struct s_timers_s;
struct s_pollfds_s;
struct s_handlers_s;
struct s_window_s;

/// Window type bits
#define WINDOW_NOFORM 0x040
#define WINDOW_MAIN 0x080
#define WINDOW_TEMP 0x100
#define WINDOW_CHILD 0x200
#define WINDOW_DESKTOP 0x400

typedef void (*s_client_atevent_t)(struct s_window_s *window, struct s_event_s *event);
typedef void (*s_client_atexit_t)(struct s_window_s *window);

typedef struct s_client_s {
	int id;	 ///< server slot; -1 until the server answers
	int pri; ///< place in the stacking order, 0 = top; -1 initially
	char *title;
	char *driver;
	char *device;
	int resizeable;
	int always_on_top; ///< -1, 0 or 1
	s_client_atevent_t atevent;
	s_client_atexit_t atexit;
	void *data; ///< the application's, never touched by the library
} s_client_t;

/// Child and temporary windows of a window; the list does not own them.
typedef struct s_children_s {
	s_list_t *list;
	s_thread_mutex_t mutex;
} s_children_t;

typedef struct s_window_s {
	/// Read by the loop, event and application threads: an atomic so that a
	/// quit from any thread is seen by all of them.
	std::atomic<int> running;
	int soc;
	int wake_soc;
	int type;
	s_client_t *client;
	struct s_surface_s *surface;
	struct s_eventq_s *eventq;
	struct s_timers_s *timers;
	s_children_t *children;
	struct s_pollfds_s *pollfds;
	struct s_handlers_s *handlers;
	s_thread_t tid; ///< child and temporary windows: the loop thread
	struct s_window_s *parent;
	struct s_event_s *event;
	s_thread_mutex_t socket_mutex;
} s_window_t;

/// Allocates a zeroed window record (running 0, every pointer null, soc and
/// wake_soc -1 so that no early wake-up lands on descriptor 0); free it with
/// s_free. Used by s_client_init and by owners of a bare window record.
s_window_t *s_window_alloc(void);

/// Creates and connects a window object; a failure ends the process.
int s_client_init(s_window_t **window);
/// Runs the window: the loop on this thread for WINDOW_MAIN (returns after
/// tear-down), on a new thread for WINDOW_TEMP/WINDOW_CHILD (returns at once).
int s_client_main(s_window_t *window);
/// Stops the window from any thread; its loop thread then tears it down.
void s_client_quit(s_window_t *window);
/// Makes the window's pending poll return.
void s_client_wakeup(s_window_t *window);
void s_client_atevent(s_window_t *window, s_client_atevent_t atevent);
void s_client_atexit(s_window_t *window, s_client_atexit_t atexit);
/// Tears the window down; run by the window's own loop thread. Accepts null.
void s_client_uninit(s_window_t *window);
/// One turn of the event thread for event: atevent, then the handlers, the
/// configure handling or the timer callback by the event's group. EVENT_QUIT
/// stops the window's event thread. Does not release the event.
void s_client_event_dispatch(s_window_t *window, struct s_event_s *event);

/// 0, or -1 when the mutex cannot be made.
int s_children_init(s_window_t *window);
/// Lists child at the front; returns the new count.
int s_children_add(s_window_t *window, s_window_t *child);
/// Unlists the first child running on child's thread; returns 1.
int s_children_del(s_window_t *window, s_window_t *child);
/// Quits and joins every listed child, then releases the list.
int s_children_uninit(s_window_t *window);

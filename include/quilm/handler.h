/// @file
/// Declarative input handlers of a window: pointer areas with callbacks for
/// press, click, release, over and leave, and keys with modifier flags.
#pragma once

#include <quilm/list.h>
#include <quilm/thread.h>

struct s_window_s;
struct s_event_s;
struct s_handler_s;

#define HANDLER_POINTER 1
#define HANDLER_KEY 2

/// Set in mouse.track_state while the pointer is inside the area.
#define HANDLER_TRACK_INSIDE 0x200000

typedef void (*s_handler_cb_t)(struct s_window_s *window, struct s_event_s *event,
			       struct s_handler_s *handler);

typedef struct s_handler_mouse_s {
	int x; ///< area relative to the window's drawable area
	int y;
	int w;
	int h;
	int button; ///< buttons reacted to for presses and releases
	s_handler_cb_t on_press;
	s_handler_cb_t on_release;
	s_handler_cb_t on_click;
	s_handler_cb_t on_over;
	s_handler_cb_t on_held_over;
	s_handler_cb_t on_held_release;
	s_handler_cb_t on_leave;
	s_handler_cb_t on_held_leave;
	s_handler_cb_t on_release_outside;
	int track_state; ///< buttons pressed inside and held, plus HANDLER_TRACK_INSIDE
} s_handler_mouse_t;

typedef struct s_handler_key_s {
	int flags; ///< modifiers the key must come with
	int button;
	s_handler_cb_t on_press;
	s_handler_cb_t on_release;
} s_handler_key_t;

typedef struct s_handler_s {
	int type; ///< HANDLER_POINTER or HANDLER_KEY
	s_handler_mouse_t mouse;
	s_handler_key_t key;
	void *data; ///< the application's, never read by the library
} s_handler_t;

/// The window's handlers; the list owns the handlers it holds.
typedef struct s_handlers_s {
	s_list_t *list;
	s_thread_mutex_t mutex;
} s_handlers_t;

/// A zeroed handler. Returns 0.
int s_handler_init(s_handler_t **handler);
int s_handler_uninit(s_handler_t *handler);
/// Lists the handler once: the new count, or 0 when it was listed already.
int s_handler_add(struct s_window_s *window, s_handler_t *handler);
/// Unlists (does not free): the new count, or -1 when it was not listed.
int s_handler_del(struct s_window_s *window, s_handler_t *handler);

/// 0, or non-zero when the mutex cannot be made.
int s_handlers_init(struct s_window_s *window);
/// Frees every listed handler and the list. Returns 0.
int s_handlers_uninit(struct s_window_s *window);

/// Where the pointer of event stands against handler's area, for the inside
/// pass (pass 1) or the outside pass (pass 0): the event's pointer bits
/// without EVENT_POINTER, plus POINTER_HELD / POINTER_OUTSIDE, or -1 when the
/// handler has nothing to do with it. Brings track_state up to date and may
/// clear POINTER_RELEASED from a click event.
int s_handler_mouse_state(struct s_window_s *window, struct s_event_s *event, s_handler_t *handler,
			  int pass);

/// Runs the pointer handlers for an EVENT_POINTER event. Returns 0.
int s_event_parse_mouse(struct s_window_s *window, struct s_event_s *event);
/// Runs the key handlers for an EVENT_KEY event: 0 when a handler matched,
/// 1 when none did.
int s_event_parse_key(struct s_window_s *window, struct s_event_s *event);

/// @file
/// Events delivered to a window's event thread and the queue that carries them
/// from the loop thread.
#pragma once

#include <cstdint>
#include <quilm/list.h>
#include <quilm/rect.h>
#include <quilm/thread.h>

struct s_window_s;
struct s_timer_s;

/// Event type bits. Exactly one group bit (EVENT_GROUP_MASK) per event.
#define EVENT_QUIT 0x1
#define EVENT_KEY 0x2
#define KEY_RELEASED 0x4
#define KEY_PRESSED 0x8
#define EVENT_POINTER 0x10
#define POINTER_MOVED 0x20
#define POINTER_RELEASED 0x40
#define POINTER_PRESSED 0x80
#define POINTER_CLICKED 0x100
#define POINTER_HELD 0x200
#define POINTER_OUTSIDE 0x400
#define EVENT_CONFIGURE 0x800
#define EVENT_DESKTOP 0x20000
#define EVENT_TIMER 0x40000

#define EVENT_GROUP_MASK                                                                           \
	(EVENT_QUIT | EVENT_KEY | EVENT_POINTER | EVENT_CONFIGURE | EVENT_DESKTOP | EVENT_TIMER)

/// expose change bits
#define CHANGED_X 0x1000
#define CHANGED_Y 0x2000
#define CHANGED_W 0x4000
#define CHANGED_H 0x8000
#define CHANGED_FOCUS 0x10000

/// Keyboard modifier flags: the two lock toggles, then the held modifiers.
#define KEY_FLAG_LOCK_MASK 0x3

#define KEY_STATE_COUNT 185

/// Pointer record; it travels on the wire field by field (56 bytes), so keep
/// the order and the widths.
typedef struct s_mouse_s {
	int32_t x;
	int32_t y;
	int32_t event_buttons;
	int32_t clicks;
	int32_t buttons;
	int64_t time;
	int32_t press_x;
	int32_t press_y;
	int32_t press_buttons;
	int32_t old_buttons;
	int64_t click_time;
	int32_t cursor;
} s_mouse_t;

/// Keyboard record; on the wire field by field (760 bytes).
typedef struct s_key_s {
	int32_t ascii;
	int32_t button;
	int32_t keycode;
	int32_t scancode;
	int32_t state[KEY_STATE_COUNT];
	int32_t flags;
} s_key_t;

typedef struct s_expose_s {
	int32_t change;
	s_rect_t rect;
} s_expose_t;

typedef struct s_desktop_client_s {
	int32_t id;
	int32_t pri;
	int32_t title_len;
	char *title;
} s_desktop_client_t;

typedef struct s_desktop_s {
	s_list_t *clients; ///< of s_desktop_client_t, owned
} s_desktop_t;

typedef struct s_event_s {
	int type;
	s_mouse_t *mouse;
	s_key_t *key;
	s_expose_t *expose;
	s_desktop_t *desktop;
	struct s_timer_s *timer; ///< not owned
} s_event_t;

/// A window's queue of pending events; owns the events it holds.
typedef struct s_eventq_s {
	s_thread_t tid; ///< the event thread
	s_list_t *list;
	s_thread_cond_t cond;
	s_thread_mutex_t mutex;
} s_eventq_t;

/// Allocates an event with all four sub-records zeroed. Returns 0.
int s_event_init(s_event_t **event);
/// Frees the event, its sub-records and desktop entries (never the timer).
/// Accepts null. Returns 0.
int s_event_uninit(s_event_t *event);
/// Queues a copy of the window's working event (type, mouse, key, expose)
/// when it carries a group bit. Returns 0.
int s_event_post(struct s_window_s *window);

/// 0, or 1 when the condition or mutex cannot be made.
int s_eventq_init(struct s_window_s *window);
/// Releases the queue and every queued event; accepts a window without one.
int s_eventq_uninit(struct s_window_s *window);
/// Appends and signals; returns the new count.
int s_eventq_add(struct s_window_s *window, s_event_t *event);
/// Removes and frees every queued timer event of timer, so that a deleted
/// timer is never reached through one; returns how many.
int s_eventq_drop_timer(struct s_window_s *window, struct s_timer_s *timer);
/// Takes the first event without waiting: 0 with the event, 1 when empty.
int s_eventq_get(struct s_window_s *window, s_event_t **event);
/// Waits for an event: 0 with the event, -1 when the wait failed.
int s_eventq_wait(struct s_window_s *window, s_event_t **event);

/*
 * Allocates events and carries them through a window's queue, a list guarded by a mutex, with a
 * condition variable to wake a waiting taker. s_event_post copies the window's working event into
 * a new one and queues it. The queue owns an event until s_eventq_get or s_eventq_wait hands it
 * out; the taker then has to free it with s_event_uninit.
 */
#include "lib/event.h"

#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/debug.h"

int s_event_init(s_event_t **event)
{
	s_event_t *e = (s_event_t *)s_calloc(1, sizeof(s_event_t));
	e->mouse = (s_mouse_t *)s_calloc(1, sizeof(s_mouse_t));
	e->key = (s_key_t *)s_calloc(1, sizeof(s_key_t));
	e->expose = (s_expose_t *)s_calloc(1, sizeof(s_expose_t));
	e->desktop = (s_desktop_t *)s_calloc(1, sizeof(s_desktop_t));
	e->desktop->clients = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(e->desktop->clients);
	*event = e;
	return 0;
}

int s_event_uninit(s_event_t *event)
{
	if (event == nullptr) {
		return 0;
	}
	if (event->desktop != nullptr) {
		s_list_t *clients = event->desktop->clients;
		while (clients != nullptr && !s_list_eol(clients, 0)) {
			s_desktop_client_t *client = (s_desktop_client_t *)s_list_get(clients, 0);
			s_list_remove(clients, 0);
			s_free(client->title);
			s_free(client);
		}
		s_free(clients);
		s_free(event->desktop);
	}
	s_free(event->expose);
	s_free(event->mouse);
	s_free(event->key);
	s_free(event);
	return 0;
}

int s_event_post(s_window_t *window)
{
	s_event_t *work = window->event;
	if ((work->type & EVENT_GROUP_MASK) == 0) {
		return 0;
	}
	s_event_t *event;
	s_event_init(&event);
	// Mouse, key and expose are copied by value, so the working event can be reused at once. In
	// the copy the timer stays null and the client list empty.
	event->type = work->type;
	*event->mouse = *work->mouse;
	*event->key = *work->key;
	*event->expose = *work->expose;
	s_eventq_add(window, event);
	return 0;
}

int s_eventq_init(s_window_t *window)
{
	s_eventq_t *q = (s_eventq_t *)s_calloc(1, sizeof(s_eventq_t));
	q->list = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(q->list);
	if (s_thread_cond_init(&q->cond) != 0) {
		s_free(q->list);
		s_free(q);
		return 1;
	}
	if (s_thread_mutex_init(&q->mutex) != 0) {
		s_thread_cond_destroy(q->cond);
		s_free(q->list);
		s_free(q);
		return 1;
	}
	// Set last, so a failed set-up leaves window->eventq as it was.
	window->eventq = q;
	return 0;
}

int s_eventq_uninit(s_window_t *window)
{
	s_eventq_t *q = window->eventq;
	if (q == nullptr) {
		return 0;
	}
	// The lock goes before the list is drained, so no other thread may still be using the queue
	// here.
	s_thread_mutex_destroy(q->mutex);
	s_thread_cond_destroy(q->cond);
	while (!s_list_eol(q->list, 0)) {
		s_event_t *event = (s_event_t *)s_list_get(q->list, 0);
		s_list_remove(q->list, 0);
		s_event_uninit(event);
	}
	s_free(q->list);
	s_free(q);
	window->eventq = nullptr;
	return 0;
}

int s_eventq_add(s_window_t *window, s_event_t *event)
{
	s_eventq_t *q = window->eventq;
	s_thread_mutex_lock(q->mutex);
	s_list_add(q->list, event, -1);
	int count = q->list->count;
	s_thread_cond_signal(q->cond);
	s_thread_mutex_unlock(q->mutex);
	return count;
}

int s_eventq_drop_timer(s_window_t *window, struct s_timer_s *timer)
{
	s_eventq_t *q = window->eventq;
	int dropped = 0;
	if (q == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(q->mutex);
	// Removal moves the next event into pos, so pos advances only past kept events: two matching
	// events at 0 and 1 are both taken out at pos 0.
	for (int pos = 0; !s_list_eol(q->list, pos);) {
		s_event_t *event = (s_event_t *)s_list_get(q->list, pos);
		if ((event->type & EVENT_GROUP_MASK) == EVENT_TIMER && event->timer == timer) {
			s_list_remove(q->list, pos);
			s_event_uninit(event);
			dropped++;
		} else {
			pos++;
		}
	}
	s_thread_mutex_unlock(q->mutex);
	return dropped;
}

// Does not wait for an event: on an empty queue it returns 1 and leaves *event untouched.
int s_eventq_get(s_window_t *window, s_event_t **event)
{
	s_eventq_t *q = window->eventq;
	int ret = 1;
	s_thread_mutex_lock(q->mutex);
	if (!s_list_eol(q->list, 0)) {
		*event = (s_event_t *)s_list_get(q->list, 0);
		s_list_remove(q->list, 0);
		ret = 0;
	}
	s_thread_mutex_unlock(q->mutex);
	return ret;
}

int s_eventq_wait(s_window_t *window, s_event_t **event)
{
	s_eventq_t *q = window->eventq;
	s_thread_mutex_lock(q->mutex);
	// Checked again after each wake-up, since a wait can end without a signal or another taker may
	// have emptied the list first.
	while (q->list->count <= 0) {
		if (s_thread_cond_wait(q->cond, q->mutex) != 0) {
			s_thread_mutex_unlock(q->mutex);
			debugf(DEBUG_SYSERR, "s_thread_cond_wait failed");
			return -1;
		}
	}
	*event = (s_event_t *)s_list_get(q->list, 0);
	s_list_remove(q->list, 0);
	s_thread_mutex_unlock(q->mutex);
	return (*event == nullptr) ? -1 : 0;
}

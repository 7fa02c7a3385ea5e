#include "lib/client.h"

#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/draw.h"
#include "lib/event.h"
#include "lib/eventloop.h"
#include "lib/handler.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/socket.h"
#include "lib/socket_api.h"
#include "lib/surface.h"
#include "lib/timer.h"
#include "lib/window.h"

namespace
{

// Held around every wake-up write and around the closing of the wake-up
// pipe in tear-down: a quit from another thread then never writes into a
// closed (maybe reused) descriptor, nor reads a window already freed.
s_thread_mutex_t wake_lock()
{
	static s_thread_mutex_t mutex = [] {
		s_thread_mutex_t m = nullptr;
		if (s_thread_mutex_init(&m) != 0) {
			debugf(DEBUG_FATAL | DEBUG_CLIENT, "Cannot create the wake-up lock");
		}
		return m;
	}();
	return mutex;
}

void wakeup_locked(s_window_t *window)
{
	if (window->wake_soc < 0) {
		return;
	}
	int32_t word = 0;
	s_pipe_api_write(window->wake_soc, &word, sizeof(word));
}

const char *type_name(int type)
{
	if (type & WINDOW_MAIN) {
		return "WINDOW_MAIN";
	}
	if (type & WINDOW_CHILD) {
		return "WINDOW_CHILD";
	}
	if (type & WINDOW_TEMP) {
		return "WINDOW_TEMP";
	}
	if (type & WINDOW_DESKTOP) {
		return "WINDOW_DESKTOP";
	}
	return "WINDOW_UNKNOWN";
}

// Unlists child from window's list; true when it was listed.
bool children_take(s_window_t *window, s_window_t *child)
{
	s_children_t *children = window->children;
	if (children == nullptr) {
		return false;
	}
	bool found = false;
	s_thread_mutex_lock(children->mutex);
	for (int pos = 0; !s_list_eol(children->list, pos); pos++) {
		s_window_t *w = (s_window_t *)s_list_get(children->list, pos);
		if (w->tid == child->tid) {
			s_list_remove(children->list, pos);
			found = true;
			break;
		}
	}
	s_thread_mutex_unlock(children->mutex);
	return found;
}

void *event_thread(void *arg)
{
	s_window_t *window = (s_window_t *)arg;
	while (window->running > 0) {
		s_event_t *event;
		if (s_eventq_wait(window, &event) != 0) {
			continue;
		}
		s_client_event_dispatch(window, event);
		s_event_uninit(event);
	}
	// A request made from here may have read the server's REQ_CLOSE while
	// the loop sat in poll: make sure the loop sees that the window stops.
	s_client_wakeup(window);
	return nullptr;
}

void window_loop(s_window_t *window)
{
	window->eventq->tid = s_thread_create(event_thread, window);
	while (window->running > 0) {
		if (s_socket_listen_wait(window, -1) != 0) {
			break;
		}
	}
	s_client_uninit(window);
}

void *window_loop_thread(void *arg)
{
	window_loop((s_window_t *)arg);
	return nullptr;
}

void configure(s_window_t *window, s_event_t *event)
{
	s_window_expose(window, &event->expose->rect);
	if (event->expose->change & ~CHANGED_FOCUS) {
		s_window_form_draw(window);
	}
}

// Frees what s_client_init made, in reverse order, skipping what it did not
// get to (null records).
void client_unmake(s_window_t *window)
{
	s_event_uninit(window->event);
	window->event = nullptr;
	s_eventq_uninit(window);
	s_children_uninit(window);
	s_handlers_uninit(window);
	if (window->timers != nullptr) {
		s_timers_uninit(window);
	}
	if (window->pollfds != nullptr) {
		s_pollfds_uninit(window);
	}
	window->wake_soc = -1;
	window->soc = -1;
	if (window->surface != nullptr) {
		s_free(window->surface->backbuf);
		s_free(window->surface);
		window->surface = nullptr;
	}
	if (window->client != nullptr) {
		s_free(window->client->device);
		s_free(window->client->driver);
		s_free(window->client->title);
		s_free(window->client);
	}
	s_free(window);
}

} // namespace

s_window_t *s_window_alloc(void)
{
	s_window_t *window = (s_window_t *)s_calloc(1, sizeof(s_window_t));
	window->soc = -1;
	window->wake_soc = -1;
	return window;
}

int s_client_init(s_window_t **pwindow)
{
	bool refused = false;
	s_window_t *window = s_window_alloc();
	window->client = (s_client_t *)s_calloc(1, sizeof(s_client_t));
	window->surface = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
	window->surface->window = window;
	window->surface->id = &window->client->id;

	if (s_pollfds_init(window) != 0) {
		goto fail;
	}
	if (s_timers_init(window) != 0) {
		goto fail;
	}
	if (s_socket_init(window) != 0) {
		goto fail;
	}
	if (s_handlers_init(window) != 0) {
		goto fail;
	}
	if (s_children_init(window) != 0) {
		goto fail;
	}
	if (s_eventq_init(window) != 0) {
		goto fail;
	}
	s_event_init(&window->event);

	window->running = 1;
	*pwindow = window;
	window->client->pri = -1;
	window->client->id = -1;
	window->client->resizeable = 1;

	if (s_socket_request(window, REQ_DISPLAY) != 0) {
		refused = true;
		goto fail;
	}
	return 0;

fail:
	window->running = 0;
	*pwindow = nullptr;
	client_unmake(window);
	// One line that says where it looked, for a program started outside.
	if (refused) {
		debugf(DEBUG_FATAL | DEBUG_CLIENT, "Cannot connect to server: it closed the "
						   "connection before describing the display");
	} else if (*s_socket_init_failure() != '\0') {
		debugf(DEBUG_FATAL | DEBUG_CLIENT,
		       "Cannot connect to server at %s (is quilm running with --listen? "
		       "QUILM_DISPLAY names the server)",
		       s_socket_init_failure());
	}
	debugf(DEBUG_FATAL | DEBUG_CLIENT, "Cannot connect to server");
	return -1;
}

int s_client_main(s_window_t *window)
{
	int kind = window->type & ~(WINDOW_NOFORM | WINDOW_DESKTOP);
	if (kind == WINDOW_MAIN) {
		window_loop(window);
		return 0;
	}
	if ((kind & (WINDOW_TEMP | WINDOW_CHILD)) == 0) {
		return 0;
	}
	s_window_t *parent = window->parent;
	if (parent == nullptr || parent->children == nullptr) {
		window->tid = s_thread_create(window_loop_thread, window);
		return 0;
	}
	// The child may end at once and look itself up in the parent's list by
	// its thread: start it and list it under the parent's list mutex, so it
	// finds both its tid and its entry.
	s_children_t *children = parent->children;
	s_thread_mutex_lock(children->mutex);
	window->tid = s_thread_create(window_loop_thread, window);
	s_list_add(children->list, window, 0);
	s_thread_mutex_unlock(children->mutex);
	return 0;
}

void s_client_quit(s_window_t *window)
{
	s_thread_mutex_t lock = wake_lock();
	s_thread_mutex_lock(lock);
	window->running = 0;
	wakeup_locked(window);
	s_thread_mutex_unlock(lock);
}

void s_client_wakeup(s_window_t *window)
{
	s_thread_mutex_t lock = wake_lock();
	s_thread_mutex_lock(lock);
	wakeup_locked(window);
	s_thread_mutex_unlock(lock);
}

void s_client_atevent(s_window_t *window, s_client_atevent_t atevent)
{
	window->client->atevent = atevent;
}

void s_client_atexit(s_window_t *window, s_client_atexit_t atexit)
{
	window->client->atexit = atexit;
}

void s_client_event_dispatch(s_window_t *window, s_event_t *event)
{
	if (window->client != nullptr && window->client->atevent != nullptr) {
		window->client->atevent(window, event);
	}
	switch (event->type & EVENT_GROUP_MASK) {
	case EVENT_QUIT:
		window->running = 0;
		break;
	case EVENT_POINTER:
		s_event_parse_mouse(window, event);
		break;
	case EVENT_KEY:
		s_event_parse_key(window, event);
		break;
	case EVENT_CONFIGURE:
		configure(window, event);
		break;
	case EVENT_TIMER:
		if (event->timer != nullptr && event->timer->cb != nullptr) {
			event->timer->cb(window, event->timer);
		}
		break;
	default:
		break;
	}
}

void s_client_uninit(s_window_t *window)
{
	if (window == nullptr) {
		return;
	}

	// A quit event of its own: the working event belongs to whoever holds
	// socket_mutex, and the event thread may be reading a message into it
	// inside a request right now.
	s_event_t *quit;
	s_event_init(&quit);
	quit->type = EVENT_QUIT;
	s_eventq_add(window, quit);
	s_thread_join(window->eventq->tid, nullptr);
	window->eventq->tid = nullptr;

	s_timers_uninit(window);
	s_thread_mutex_t lock = wake_lock();
	s_thread_mutex_lock(lock);
	s_pollfds_uninit(window);
	// The close callbacks have closed both; nothing may write there now.
	window->wake_soc = -1;
	window->soc = -1;
	s_thread_mutex_unlock(lock);
	s_handlers_uninit(window);

	if (window->client->atexit != nullptr) {
		window->client->atexit(window);
	}

	s_children_uninit(window);

	if (window->type & (WINDOW_CHILD | WINDOW_TEMP)) {
		// Nobody joins a loop thread that took itself off its parent's list
		// (or had no parent): let it go on its own.
		bool listed = window->parent != nullptr && children_take(window->parent, window);
		if (listed || window->parent == nullptr) {
			if (window->tid != nullptr) {
				s_thread_detach(window->tid);
				s_free(window->tid);
				window->tid = nullptr;
			}
		}
	}

	debugf(DEBUG_CLIENT, "[%d] Exiting (%s%s))", window->client->id, type_name(window->type),
	       (window->type & WINDOW_NOFORM) ? " | WINDOW_NOFORM" : "");

	s_eventq_uninit(window);
	s_free(window->surface->backbuf);
	s_free(window->surface);
	window->surface = nullptr;
	s_event_uninit(window->event);
	window->event = nullptr;
	s_free(window->client->device);
	s_free(window->client->driver);
	s_free(window->client->title);
	s_free(window->client);
	s_free(window);
}

int s_children_init(s_window_t *window)
{
	s_children_t *children = (s_children_t *)s_calloc(1, sizeof(s_children_t));
	children->list = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	s_list_init(children->list);
	if (s_thread_mutex_init(&children->mutex) != 0) {
		s_free(children->list);
		s_free(children);
		return -1;
	}
	window->children = children;
	return 0;
}

int s_children_add(s_window_t *window, s_window_t *child)
{
	s_children_t *children = window->children;
	s_thread_mutex_lock(children->mutex);
	int count = s_list_add(children->list, child, 0);
	s_thread_mutex_unlock(children->mutex);
	return count;
}

int s_children_del(s_window_t *window, s_window_t *child)
{
	children_take(window, child);
	return 1;
}

int s_children_uninit(s_window_t *window)
{
	s_children_t *children = window->children;
	if (children == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(children->mutex);
	while (!s_list_eol(children->list, 0)) {
		s_window_t *child = (s_window_t *)s_list_get(children->list, 0);
		s_list_remove(children->list, 0);
		s_thread_t tid = child->tid;
		s_client_quit(child);
		// The child takes this mutex in its own tear-down.
		s_thread_mutex_unlock(children->mutex);
		s_thread_join(tid, nullptr);
		s_thread_mutex_lock(children->mutex);
	}
	s_thread_mutex_unlock(children->mutex);
	s_thread_mutex_destroy(children->mutex);
	s_free(children->list);
	s_free(children);
	window->children = nullptr;
	return 0;
}

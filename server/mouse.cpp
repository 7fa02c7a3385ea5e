// Pointer input on the server: the device descriptor and the bookkeeping of
// buttons, press position and clicks that turns readings into events.
#include "server/mouse.h"

#include <strings.h>
#include "lib/debug.h"
#include "lib/pollfd.h"
#include "server/event.h"
#include "server/server.h"

namespace
{

// Feeds pointer input into the server's events. Setup takes a descriptor from the video driver and
// puts it on the server window's poll list with two callbacks, one starting a pointer event parse,
// the other releasing the driver's mouse. The step function compares a reading with the mouse
// record left by the previous one, so readings must be applied in order.
int mouse_in(s_window_t *, int)
{
	s_server_event_parse(EVENT_POINTER);
	return 0;
}

int mouse_close(s_window_t *, int)
{
	if (server->driver->mouse_uninit != nullptr) {
		server->driver->mouse_uninit();
	}
	return 0;
}

} // namespace

void s_server_mouse_init(s_video_config_t *cfg)
{
	s_video_driver_t *drv = server->driver;
	if (drv->mouse_init == nullptr ||
	    (cfg->mouse_type != nullptr && strcasecmp(cfg->mouse_type, "MOUSE_NONE") == 0)) {
		debugf(DEBUG_SERVER, "mouse support disabled");
		return;
	}
	int fd = drv->mouse_init(cfg);
	if (fd < 0) {
		debugf(DEBUG_SERVER, "server->driver->mouse_init(cfg) failed");
		debugf(DEBUG_SERVER, "mouse support disabled");
		return;
	}
	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = fd;
	pfd->in = mouse_in;
	pfd->close = mouse_close;
	s_pollfd_add(server->window, pfd);
}

int s_server_mouse_step(s_event_t *event, const s_video_mouse_t *reading, int64_t now)
{
	s_mouse_t *m = event->mouse;
	event->type |= EVENT_POINTER;
	const int moved = reading->x != m->x || reading->y != m->y;
	if (moved) {
		m->x = reading->x;
		m->y = reading->y;
	}

	int old = m->buttons;
	m->buttons = reading->buttons;
	m->old_buttons = old;
	unsigned int now_mask = (unsigned int)reading->buttons;
	unsigned int old_mask = (unsigned int)old;
	// The masks compare as numbers, and event_buttons takes only the bits that changed: 0x1 to 0x3
	// is a press of 0x2.
	if (now_mask > old_mask) {
		event->type |= POINTER_PRESSED;
		m->event_buttons = reading->buttons & ~old;
		m->press_buttons = m->event_buttons;
		m->press_x = m->x;
		m->press_y = m->y;
	} else if (now_mask < old_mask) {
		m->event_buttons = old & ~reading->buttons;
		// m->time still holds the previous reading's time here, moves included, which is why it is
		// updated last.
		if (reading->buttons == 0 && m->event_buttons == m->press_buttons &&
		    m->x == m->press_x && m->y == m->press_y && now - m->time <= MOUSE_CLICK_MSEC) {
			event->type |= POINTER_CLICKED | POINTER_RELEASED;
			if (now - m->click_time > MOUSE_MULTICLICK_MSEC) {
				m->clicks = 1;
			} else {
				m->clicks++;
			}
			m->click_time = now;
		} else {
			event->type |= POINTER_RELEASED;
			m->clicks = 0;
		}
	} else {
		m->event_buttons = 0;
		event->type |= POINTER_MOVED;
		if (reading->buttons != 0) {
			event->type |= POINTER_HELD;
		}
	}

	// Dropped from the record after use, so a second reading of 0x80 is a press again and no
	// release follows.
	m->buttons &= ~MOUSE_TRANSIENT_BUTTONS;
	m->time = now;
	return moved;
}

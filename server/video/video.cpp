// The table of compiled-in drivers and the server's forwarding calls.
#include "server/video/video.h"

#include "lib/debug.h"
#include "lib/draw.h"
#include "server/cursor.h"
#include "server/server.h"
#include "server/vnc.h"
#include "server/video/gp2x/gp2x.h"
#include "server/video/headless/headless.h"
#if defined(QUILM_HAVE_SDL)
#include "server/video/sdl/sdl.h"
#endif
#if defined(QUILM_HAVE_FBDEV)
#include "server/video/fbdev/fbdev.h"
#endif

// Lists the drivers, checks and copies a driver's record, and passes the server's calls to the
// running driver. The forwarding calls look up server->driver afresh each time, so they follow
// whatever record is set there. Pointer limits and update rectangles are cut to the surface before
// the driver sees them. A missing driver or an empty entry makes a call do nothing, and only the
// pointer update reports that to its caller.
const s_video_driver_t *s_video_drivers[] = {
    &s_video_gp2x,  &s_video_headless,
#if defined(QUILM_HAVE_SDL)
    &s_video_sdl,
#endif
#if defined(QUILM_HAVE_FBDEV)
    &s_video_fbdev,
#endif
    nullptr,
};

// The tests stop at the first broken rule, so a driver that breaks two logs only one. The later
// tests may read drv's fields because the first has ruled out null.
int s_video_driver_check(const s_video_driver_t *drv)
{
	const char *broken = nullptr;
	if (drv == nullptr || drv->name == nullptr || drv->name[0] == '\0') {
		broken = "it has no name";
	} else if (drv->device == nullptr) {
		broken = "it has no device path";
	} else if (drv->server_init == nullptr) {
		debugf(DEBUG_SERVER, "server->driver->server_init == NULL");
		return -1;
	} else if (drv->mouse_init != nullptr && drv->mouse_update == nullptr) {
		broken = "mouse_init needs mouse_update";
	} else if (drv->kbd_init != nullptr && drv->kbd_update == nullptr) {
		broken = "kbd_init needs kbd_update";
	} else if (drv->mouse_set_position != nullptr && drv->mouse_init == nullptr) {
		broken = "mouse_set_position needs mouse_init";
	}
	if (broken == nullptr) {
		return 0;
	}
	debugf(DEBUG_SERVER, "Video driver %s breaks the driver contract: %s",
	       (drv != nullptr && drv->name != nullptr) ? drv->name : "(unnamed)", broken);
	return -1;
}

void s_video_driver_copy(s_video_driver_t *own, const s_video_driver_t *drv)
{
	*own = *drv;
	// Without a pointer there is no cursor to draw: both cursor entries stay as the driver left
	// them.
	if (own->mouse_init == nullptr) {
		return;
	}
	if (own->mouse_set_cursor == nullptr) {
		own->mouse_set_cursor = s_server_cursor_pointer_set;
	}
	if (own->mouse_draw == nullptr) {
		own->mouse_draw = s_server_cursor_pointer_draw;
	}
}

namespace
{

// Null both when there is no server and when it has no driver, so callers need a single test. A
// non-null result also proves that server is set.
s_video_driver_t *current(void)
{
	return server ? server->driver : nullptr;
}

} // namespace

// On a surface 320 wide, -5 to 400 becomes 0 to 319, the last column. Without a window or surface
// only the lower end is limited.
void s_server_mouse_set_x_range(s_window_t *window, int x0, int x1)
{
	s_video_driver_t *drv = current();
	if (x0 < 0) {
		x0 = 0;
	}
	if (window != nullptr && window->surface != nullptr && x1 >= window->surface->width) {
		x1 = window->surface->width - 1;
	}
	if (drv != nullptr && drv->mouse_set_x_range != nullptr) {
		drv->mouse_set_x_range(x0, x1);
	}
}

// The same cut for rows: on a surface 240 high, 10 to 300 becomes 10 to 239.
void s_server_mouse_set_y_range(s_window_t *window, int y0, int y1)
{
	s_video_driver_t *drv = current();
	if (y0 < 0) {
		y0 = 0;
	}
	if (window != nullptr && window->surface != nullptr && y1 >= window->surface->height) {
		y1 = window->surface->height - 1;
	}
	if (drv != nullptr && drv->mouse_set_y_range != nullptr) {
		drv->mouse_set_y_range(y0, y1);
	}
}

void s_server_mouse_set_cursor(int cursor)
{
	s_video_driver_t *drv = current();
	if (drv != nullptr && drv->mouse_set_cursor != nullptr) {
		drv->mouse_set_cursor(cursor);
	}
}

void s_server_mouse_draw(void)
{
	s_video_driver_t *drv = current();
	if (drv != nullptr && drv->mouse_draw != nullptr) {
		drv->mouse_draw();
	}
}

// A driver returns non-zero when no state is waiting, so out is valid only after a result of 0.
int s_server_mouse_update(s_video_mouse_t *out)
{
	s_video_driver_t *drv = current();
	if (drv == nullptr || drv->mouse_update == nullptr) {
		return -1;
	}
	return drv->mouse_update(out);
}

void s_server_mouse_set_position(int x, int y)
{
	s_video_driver_t *drv = current();
	if (drv != nullptr && drv->mouse_set_position != nullptr) {
		drv->mouse_set_position(x, y);
	}
}

// With no entry to call, out keeps what the caller put there, and nothing reports that.
void s_server_kbd_update(s_video_kbd_t *out)
{
	s_video_driver_t *drv = current();
	if (drv != nullptr && drv->kbd_update != nullptr) {
		drv->kbd_update(out);
	}
}

void s_server_kbd_switch(int n)
{
	s_video_driver_t *drv = current();
	if (drv != nullptr && drv->kbd_switch != nullptr) {
		drv->kbd_switch(n);
	}
}

void s_server_hotkey(void)
{
	s_video_driver_t *drv = current();
	if (drv != nullptr && drv->server_hotkey != nullptr) {
		drv->server_hotkey();
	}
}

void s_server_surface_update(s_rect_t *rect)
{
	s_video_driver_t *drv = current();
	if (drv == nullptr || rect == nullptr) {
		return;
	}
	s_rect_t clip;
	// The clipped area goes into a local, so the caller's rect is not changed by it. Using server
	// here is covered by the test of drv above.
	if (s_rect_clip_buffer(server->window->surface, rect->x, rect->y, rect->w, rect->h,
			       &clip) != 0) {
		return;
	}
	// An empty entry skips only the driver; the VNC side is still told.
	if (drv->server_surface_update != nullptr) {
		drv->server_surface_update(&clip);
	}
	// Viewers follow the same updates as the display.
	s_server_vnc_update(&clip);
}

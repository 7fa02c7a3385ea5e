// Routing of the server's input events: click to raise, the server's own
// handlers first, then the window on top.
#pragma once

#include "server/video/video.h"

// Handles one input of kind EVENT_KEY or EVENT_POINTER from the driver.
// Returns 0.
int s_server_event_parse(int kind);
// One reading that did not come through the driver's own entries (another
// input source beside the driver), handled as the driver's would be.
void s_server_event_key(const s_video_kbd_t *reading);
void s_server_event_pointer(const s_video_mouse_t *reading);
// Routes the server window's working event. Returns 0.
int s_server_event_dispatch(void);

// Sends the pointer event that the server's handlers are being given to the
// window on top now, and not again after them. A drag started by a handler
// calls it before its own loop handles the input that follows, so that the
// press reaches the window before the moves and the release. Does nothing
// outside the handlers of a pointer event.
void s_server_event_send_pending(void);

// Sends REQ_CLOSE to the window on top, if any.
void s_server_window_close_top(void);
// The close key: REQ_CLOSE to the top-most window that is not one of the
// desktop's, so that the desktop and its taskbar never go; nothing when only
// the desktop's windows are shown.
void s_server_window_close_front(void);

// Starts an interactive move of the top window (button 4 with the left alt
// modifier alone, the lock toggles aside); installed by the module that
// implements the drags, null until then.
extern void (*s_server_event_move_start)(void);

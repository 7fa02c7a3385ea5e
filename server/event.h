// Routing of the server's input events: click to raise, the server's own
// handlers first, then the window on top.
#pragma once

// Handles one input of kind EVENT_KEY or EVENT_POINTER from the driver.
// Returns 0.
int s_server_event_parse(int kind);
// Routes the server window's working event. Returns 0.
int s_server_event_dispatch(void);

// Sends REQ_CLOSE to the window on top, if any.
void s_server_window_close_top(void);
// The close key: REQ_CLOSE to the top-most window that is not one of the
// desktop's, so that the desktop and its taskbar never go; nothing when only
// the desktop's windows are shown.
void s_server_window_close_front(void);

// Starts an interactive move of the top window (button 4 with the left alt
// modifier alone); installed by the module that implements the drags, null
// until then.
extern void (*s_server_event_move_start)(void);

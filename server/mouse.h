// Pointer input: the pointer device on the server window's poll loop, and the
// step that turns one driver reading into press, release, click and move
// events with the button and click bookkeeping of the mouse record.
#pragma once

#include <cstdint>
#include "lib/event.h"
#include "server/video/video.h"

// Clicks: the release must come within this many ms of the previous pointer
// event, and a click within this many ms of the last one counts one more.
#define MOUSE_CLICK_MSEC 250
#define MOUSE_MULTICLICK_MSEC 500

// Every button bit a pointer reading may carry.
#define MOUSE_BUTTONS 0x7FF

// Buttons that only count for the event that reports them.
#define MOUSE_TRANSIENT_BUTTONS 0x780

// Starts pointer input unless the driver has none or the configuration's
// mouse type is "MOUSE_NONE".
void s_server_mouse_init(s_video_config_t *cfg);

// Applies one reading to event's mouse record at time now (ms) and ORs the
// event bits into event->type. Returns 1 when the position changed (the
// caller has the driver redraw the cursor), else 0.
int s_server_mouse_step(s_event_t *event, const s_video_mouse_t *reading, int64_t now);

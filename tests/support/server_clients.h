// Raw protocol clients brought to the usual starting points of end-to-end
// tests: connected with the display description, or with a created and
// shown window.
#pragma once

#include "lib/rect.h"
#include "tests/support/server_harness.h"

// REQ_DISPLAY: the client's id, or -1.
int raw_connect(RawClient &c);
// Connects, creates a window of type at buf (with a parent id for child and
// temporary windows), shows it, waits until the server has handled all of
// it and drops the messages that caused. The client's id, or -1.
int raw_shown(ServerHarness &h, RawClient &c, int type, const s_rect_t &buf, int parent = -1);

// One pass of a window's loop: wait on its poll descriptors with the timers
// deciding the timeout, serve one ready descriptor, count the timers down.
#pragma once

struct s_window_s;

// -1 when the window is not running or poll failed, 0 after a quiet pass,
// else the result of the callback that ran. timeout is unused.
int s_socket_listen_wait(struct s_window_s *window, int timeout);

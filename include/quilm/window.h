/// @file
/// The calls with which an application shapes its window at the server:
/// kind and parent, title, geometry, visibility, resize and stacking flags,
/// frame redraw. Each updates the client-side records, then sends a request.
#pragma once

#include <cstdarg>

struct s_window_s;

/// Creates the server-side window. 1 without doing anything when type has
/// none of WINDOW_MAIN, WINDOW_TEMP, WINDOW_CHILD; else the request result.
int s_window_new(struct s_window_s *window, int type, struct s_window_s *parent);
int s_window_set_title(struct s_window_s *window, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int s_window_show(struct s_window_s *window);
int s_window_hide(struct s_window_s *window);
/// form with WINDOW_NOFORM: (x, y, w, h) is the drawable area; else the whole
/// window with its frame.
int s_window_set_geometry(struct s_window_s *window, int form, int x, int y, int w, int h);
int s_window_set_resizeable(struct s_window_s *window, int resizeable);
/// 1 always on top, 0 normal, -1 always below.
int s_window_set_always_on_top(struct s_window_s *window, int always_on_top);
/// Asks the server to redraw the frame; 0 at once for a WINDOW_NOFORM window.
int s_window_form_draw(struct s_window_s *window);

/// Formats into a buffer that starts at 1 byte and grows until the text
/// fits; returns it (s_malloc'ed) with its final size in *size.
char *s_window_vformat(int *size, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));

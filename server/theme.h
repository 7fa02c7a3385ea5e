// The window-frame theme: installing the built-in one (images in the
// screen's format, the title fonts) and releasing it.
#pragma once

// Installs the built-in theme and refreshes the whole screen; path names a
// theme module and is not used. Returns 0.
int s_server_theme_load(const char *path);
// Frees the fonts and every image's buffers. Returns 0.
int s_server_theme_free(void);

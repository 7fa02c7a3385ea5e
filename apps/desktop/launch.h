// Programs the desktop starts as processes of their own: a desktop.cfg
// command that is a path ("/..." or "./...") runs with QUILM_DISPLAY naming
// the server's Unix socket, and QUILM_SHARE the share folder.
#pragma once

// Whether command names a program rather than a built-in application.
bool desktop_launch_is_program(const char *command);
// The display such programs reach, "unix:PATH", into buf; false when the
// server has no Unix socket (then programs cannot be started).
bool desktop_launch_display(char *buf, int size);
// Starts command (its words are the program's arguments) with display as
// QUILM_DISPLAY, detached: nobody waits for it. 0, or -1 when it could not be
// started.
int desktop_launch(const char *command, const char *display);

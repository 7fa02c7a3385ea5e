// Stand-in body for built-in applications not written yet: one titled main
// window that stays until it is closed.
#pragma once

// Opens a w x h framed window titled title at (60, 60), shows it and runs its
// loop on this thread until the window ends. Returns 0.
int placeholder_main(const char *title, int w, int h);

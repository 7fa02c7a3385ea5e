// Demonstration of hiding, showing, moving and retitling on a timer.
#pragma once

// Entry of the built-in application "hide".
int hide_main(int argc, char *argv[]);
// The step counter back to its start, for a fresh run in tests.
void hide_reset(void);

// Demonstration of hiding, showing and retitling on a timer.
#pragma once

// Entry of the built-in application "hide".
int hide_main(int argc, char *argv[]);

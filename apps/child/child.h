// Demonstration of child windows, stacking and moving.
#pragma once

// Entry of the built-in application "child".
int child_main(int argc, char *argv[]);

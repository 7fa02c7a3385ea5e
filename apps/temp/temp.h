// Demonstration of temporary windows opening further temporary windows.
#pragma once

// Entry of the built-in application "temp".
int temp_main(int argc, char *argv[]);

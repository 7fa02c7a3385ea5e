// System-load monitor: CPU and memory panels with histories.
#pragma once

// Entry of the built-in application "load".
int load_main(int argc, char *argv[]);

// Demonstration of pointer handlers and event logging.
#pragma once

// Entry of the built-in application "simple".
int simple_main(int argc, char *argv[]);

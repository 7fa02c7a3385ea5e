// Demonstration of one-shot and periodic timers.
#pragma once

// Entry of the built-in application "timer".
int timer_main(int argc, char *argv[]);

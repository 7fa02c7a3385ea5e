// Demonstration of the object tree.
#pragma once

// Entry of the built-in application "object".
int object_main(int argc, char *argv[]);

// Logout dialog: shut the system down or cancel.
#pragma once

// Entry of the built-in application "quilmlogout".
int logout_main(int argc, char *argv[]);

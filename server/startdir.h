// The folder Quilm was started in: the user's relative paths (scripts,
// screenshots) are taken from it, whichever folder the share path needs.
#pragma once

#include <cstdio>
#include <sys/types.h>

// Remembers the working directory of this moment as the start folder (main
// calls it first, before any option changes directory). Without a call,
// paths are taken from the working directory of the moment.
void s_server_startdir_keep(void);
// open(2) and fopen(3) of a path relative to the start folder.
int s_server_startdir_open(const char *path, int flags, mode_t mode);
FILE *s_server_startdir_fopen(const char *path, const char *mode);

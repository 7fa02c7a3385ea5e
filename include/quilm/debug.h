/// @file
/// The one diagnostic log of the system: every line goes to standard output
/// with the thread identifier, level prefixes and the caller's location.
#pragma once

#include <cstdint>

#define DEBUG_FATAL 0x01
#define DEBUG_SYSERR 0x02
#define DEBUG_SERVER 0x04
#define DEBUG_CLIENT 0x08
#define DEBUG_ALLOC 0x10

void s_debug_log(int level, const char *file, int line, const char *function, const char *format,
		 ...) __attribute__((format(printf, 5, 6)));

/// Chooses the printed levels: a line is printed when one of its level bits
/// is in mask, and always when it is fatal. Everything is printed until the
/// first call.
void s_debug_levels_set(int mask);
/// Reads a comma-separated list of level names (fatal, syserr, server, client,
/// alloc, all; case ignored) into *mask. 0, or -1 with the offending word in
/// error.
int s_debug_levels_parse(const char *text, int *mask, char *error, int size);

/// Logs with the caller's file, line and function filled in.
#define debugf(level, ...) s_debug_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

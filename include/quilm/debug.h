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

void s_debug_log(int level, const char *file, int line, const char *function, const char *format, ...)
	__attribute__((format(printf, 5, 6)));

/// Logs with the caller's file, line and function filled in.
#define debugf(level, ...) s_debug_log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

/// @file
/// Allocation wrappers that never return null: exhaustion is fatal.
#pragma once

#include <cstddef>

void *s_malloc(size_t size);
void *s_calloc(size_t count, size_t size);
void *s_realloc(void *ptr, size_t size);
void s_free(void *ptr);
char *s_strdup(const char *str);

/// Non-zero on a thread while a wrapper reports its own failure: the log then
/// takes its buffer from the C allocator so that the report cannot recurse.
extern thread_local int s_alloc_reporting;

/*
 * Wraps the C allocator so that callers need no null check: a failed request logs a fatal message
 * and ends the process with status 1. Zeroed blocks and string copies both get their memory
 * through s_malloc.
 */
#include "lib/alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "lib/debug.h"

thread_local int s_alloc_reporting = 0;

namespace
{

void s_alloc_fail(const char *file, int line, const char *function)
{
	// Must be set before logging: s_debug_log builds its line in s_malloc buffers unless this flag
	// switches it to plain malloc, and exhaustion would otherwise recurse.
	s_alloc_reporting = 1;
	s_debug_log(DEBUG_FATAL, file, line, function, "Not enough memory!");
	exit(1);
}

} // namespace

void *s_malloc(size_t size)
{
	void *ptr = malloc(size);
	if (ptr == NULL) {
		s_alloc_fail(__FILE__, __LINE__, "s_malloc");
	}
	return ptr;
}

void *s_calloc(size_t count, size_t size)
{
	// A product that does not fit 32 bits would hand out a short block;
	// treat it as exhaustion instead.
	uint64_t total = (uint64_t)count * (uint64_t)size;
	if (total > UINT32_MAX) {
		s_alloc_fail(__FILE__, __LINE__, "s_calloc");
	}
	void *ptr = s_malloc((size_t)total);
	if (ptr == NULL) {
		s_alloc_fail(__FILE__, __LINE__, "s_calloc");
	}
	memset(ptr, 0, (size_t)total);
	return ptr;
}

void *s_realloc(void *ptr, size_t size)
{
	void *res = realloc(ptr, size);
	if (res == NULL) {
		s_alloc_fail(__FILE__, __LINE__, "s_realloc");
	}
	return res;
}

void s_free(void *ptr)
{
	free(ptr);
}

char *s_strdup(const char *str)
{
	size_t len = strlen(str) + 1;
	char *res = (char *)s_malloc(len);
	memcpy(res, str, len);
	return res;
}

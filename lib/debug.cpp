#include "lib/debug.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/thread.h"

namespace
{

struct s_debug_prefix_t {
	int bit;
	const char *text;
};

constexpr s_debug_prefix_t s_debug_prefixes[] = {
    {DEBUG_FATAL, "FATAL : "},	  {DEBUG_SYSERR, "SYSERR : "}, {DEBUG_SERVER, "SERVER :: "},
    {DEBUG_CLIENT, "CLIENT :: "}, {DEBUG_ALLOC, "ALLOC : "},
};

constexpr int DEBUG_ALL = 0xffff;

struct s_debug_name_t {
	const char *name;
	int mask;
};

constexpr s_debug_name_t s_debug_names[] = {
    {"fatal", DEBUG_FATAL},   {"syserr", DEBUG_SYSERR}, {"server", DEBUG_SERVER},
    {"client", DEBUG_CLIENT}, {"alloc", DEBUG_ALLOC},	{"all", DEBUG_ALL},
};

// Read by every thread that logs; set at start-up.
std::atomic<int> s_debug_printed{DEBUG_ALL};

// The whole line goes out with one write so that lines of different threads
// never mix.
void s_debug_write(const char *buf, size_t len)
{
	while (len > 0) {
		ssize_t n = write(1, buf, len);
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			return;
		}
		buf += n;
		len -= (size_t)n;
	}
}

} // namespace

void s_debug_levels_set(int mask)
{
	s_debug_printed = mask & DEBUG_ALL;
}

int s_debug_levels_parse(const char *text, int *mask, char *error, int size)
{
	int bits = 0;
	const char *word = text;
	while (1) {
		size_t len = strcspn(word, ",");
		bool known = false;
		for (const s_debug_name_t &n : s_debug_names) {
			if (strlen(n.name) == len && strncasecmp(word, n.name, len) == 0) {
				bits |= n.mask;
				known = true;
			}
		}
		if (!known) {
			snprintf(error, (size_t)size, "unknown level '%.*s'", (int)len, word);
			return -1;
		}
		if (word[len] == '\0') {
			break;
		}
		word += len + 1;
	}
	*mask = bits;
	return 0;
}

void s_debug_log(int level, const char *file, int line, const char *function, const char *format,
		 ...)
{
	int err = errno;
	level &= DEBUG_ALL;
	int printed = s_debug_printed;
	if (!(level & DEBUG_FATAL) && !(level & printed) && printed != DEBUG_ALL) {
		errno = err;
		return;
	}
	// The C allocator is used when asked for, and when the wrappers report
	// their own exhaustion (going through them again could not end).
	bool raw = (level & DEBUG_ALLOC) || s_alloc_reporting;

	char head[128];
	int hlen = snprintf(head, sizeof(head), "[0x%08X] ", (unsigned int)s_thread_self());
	for (const s_debug_prefix_t &p : s_debug_prefixes) {
		if (level & p.bit) {
			hlen += snprintf(head + hlen, sizeof(head) - (size_t)hlen, "%s", p.text);
		}
	}

	size_t size = 100;
	char *msg = (char *)(raw ? malloc(size) : s_malloc(size));
	if (msg == NULL) {
		exit(1);
	}
	int n;
	while (1) {
		va_list ap;
		va_start(ap, format);
		n = vsnprintf(msg, size, format, ap);
		va_end(ap);
		if (n >= 0 && (size_t)n < size) {
			break;
		}
		size = (n >= 0) ? (size_t)n + 1 : size * 2;
		char *grown = (char *)(raw ? realloc(msg, size) : s_realloc(msg, size));
		if (grown == NULL) {
			free(msg);
			exit(1);
		}
		msg = grown;
	}

	const char *syserr = (level & DEBUG_SYSERR) ? strerror(err) : NULL;
	int tlen = snprintf(NULL, 0, "%s%s [%s (%s:%d)]\n", syserr ? " : " : "",
			    syserr ? syserr : "", function, file, line);
	if (tlen < 0) {
		tlen = 0;
	}
	size_t total = (size_t)hlen + (size_t)n + (size_t)tlen;
	char *out = (char *)(raw ? malloc(total + 1) : s_malloc(total + 1));
	if (out == NULL) {
		free(msg);
		exit(1);
	}
	memcpy(out, head, (size_t)hlen);
	// The message is copied as it stands, never used as a format again.
	memcpy(out + hlen, msg, (size_t)n);
	snprintf(out + hlen + n, (size_t)tlen + 1, "%s%s [%s (%s:%d)]\n", syserr ? " : " : "",
		 syserr ? syserr : "", function, file, line);
	// whatever stdio still holds for standard output goes first
	fflush(stdout);
	s_debug_write(out, total);

	if (raw) {
		free(out);
		free(msg);
	} else {
		s_free(out);
		s_free(msg);
	}
	if (level & DEBUG_FATAL) {
		exit(1);
	}
	errno = err;
}

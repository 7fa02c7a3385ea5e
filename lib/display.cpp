/*
 * Turns display text into a kind plus a path or a host and port, formats it back, and maps the
 * screen memory a server passes as descriptors. The parsers zero the result first, then fill it by
 * prefix. Attaching goes through a per-process record for each of the two memories, guarded by one
 * lock, so repeated attaches to the same memory share an address. The surface's screen size must
 * be set before attaching, because the chunk lookup reads it.
 */
#include "lib/display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "lib/matrix_chunks.h"
#include "lib/socket_api.h"
#include "lib/surface.h"

namespace
{

bool parse_port(const char *text, int *port)
{
	char *end;
	long v = strtol(text, &end, 10);
	// Empty text needs its own test: strtol would return 0 with end at the terminator, which looks
	// like a valid port 0. Overflowing numbers saturate and fail the range test.
	if (*text == '\0' || *end != '\0' || v < 0 || v > 65535) {
		return false;
	}
	*port = (int)v;
	return true;
}

bool copy(char *dst, size_t size, const char *src)
{
	// Equal length is refused too, leaving room for the terminator: a 108-byte path holds at most
	// 107 characters.
	if (*src == '\0' || strlen(src) >= size) {
		return false;
	}
	strcpy(dst, src);
	return true;
}

// One mapping of each shared memory per process, by its file.
struct mapping {
	dev_t dev = 0;
	ino_t ino = 0;
	void *addr = nullptr;
	size_t size = 0;
};

std::mutex maps_lock;
mapping fb_map, matrix_map;

void *map_once(mapping *m, int fd, int prot, size_t *size)
{
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_size <= 0) {
		return nullptr;
	}
	std::lock_guard<std::mutex> guard(maps_lock);
	// Descriptor numbers differ between connections, so device and inode identify the memory. The
	// lock is held through mmap so that two threads cannot both map it.
	if (m->addr != nullptr && m->dev == st.st_dev && m->ino == st.st_ino) {
		*size = m->size;
		return m->addr;
	}
	// Another server's memory: the old mapping may still be in use by
	// windows of the old connection, so it stays.
	void *p = mmap(nullptr, (size_t)st.st_size, prot, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED) {
		return nullptr;
	}
	m->dev = st.st_dev;
	m->ino = st.st_ino;
	m->addr = p;
	m->size = (size_t)st.st_size;
	*size = m->size;
	return p;
}

// The matrix's chunks where the server's memory holds them after it.
uint8_t *chunks_of(const s_surface_t *surface, size_t mapped)
{
	const size_t w = (size_t)std::max(surface->screen_width, 0);
	const size_t bytes = w * (size_t)std::max(surface->screen_height, 0);
	// Negative dimensions were clamped to 0 and end here. Otherwise the mapping must hold one byte
	// per pixel plus the chunks: 1024x768 needs 786432 bytes before them.
	if (bytes == 0 || mapped < bytes + s_matrix_chunks_size(bytes)) {
		return nullptr;
	}
	return s_matrix_chunks_after(surface->matrix, surface->screen_width,
				     surface->screen_height);
}

} // namespace

int s_display_parse(const char *text, s_display_t *out)
{
	memset(out, 0, sizeof(*out));
	if (text == nullptr) {
		return -1;
	}
	if (strncmp(text, "unix:", 5) == 0) {
		out->kind = DISPLAY_UNIX;
		return copy(out->path, sizeof(out->path), text + 5) ? 0 : -1;
	}
	if (strncmp(text, "tcp:", 4) == 0) {
		// The last colon splits host from port, so the host may contain colons: "tcp:::1:9000"
		// gives "::1" and 9000.
		const char *colon = strrchr(text + 4, ':');
		if (colon == nullptr || (size_t)(colon - (text + 4)) >= sizeof(out->host) ||
		    colon == text + 4 || !parse_port(colon + 1, &out->port) || out->port == 0) {
			return -1;
		}
		out->kind = DISPLAY_TCP;
		// No terminator is copied; the memset above supplies it, as the length is below
		// sizeof(out->host).
		memcpy(out->host, text + 4, (size_t)(colon - (text + 4)));
		return 0;
	}
	return -1;
}

int s_display_parse_listen(const char *text, s_display_t *out)
{
	memset(out, 0, sizeof(*out));
	if (strcmp(text, "unix") == 0) {
		out->kind = DISPLAY_UNIX;
		strcpy(out->path, SOCKET_UDS_PATH);
		return 0;
	}
	if (strcmp(text, "tcp") == 0) {
		out->kind = DISPLAY_TCP;
		strcpy(out->host, SOCKET_TCP_ADDR);
		out->port = SOCKET_TCP_PORT;
		return 0;
	}
	if (strncmp(text, "unix:", 5) == 0) {
		out->kind = DISPLAY_UNIX;
		return copy(out->path, sizeof(out->path), text + 5) ? 0 : -1;
	}
	if (strncmp(text, "tcp:", 4) == 0 && parse_port(text + 4, &out->port)) {
		out->kind = DISPLAY_TCP;
		strcpy(out->host, SOCKET_TCP_ADDR);
		return 0;
	}
	return -1;
}

void s_display_format(const s_display_t *display, char *buf, int size)
{
	switch (display->kind) {
	case DISPLAY_UNIX:
		snprintf(buf, (size_t)size, "unix:%s", display->path);
		break;
	case DISPLAY_TCP:
		snprintf(buf, (size_t)size, "tcp:%s:%d", display->host, display->port);
		break;
	default:
		snprintf(buf, (size_t)size, "%s", "");
		break;
	}
}

int s_display_attach(s_surface_t *surface, int word, const int *fds, int nfds)
{
	surface->screen_buf = nullptr;
	surface->matrix = nullptr;
	surface->matrix_chunks = nullptr;
	int r = 0;
	if (word == 2 && nfds == 2) {
		size_t fb_size = 0, matrix_size = 0;
		void *fb = map_once(&fb_map, fds[0], PROT_READ | PROT_WRITE, &fb_size);
		// The matrix is the server's to write: a client that could change it
		// could draw over every other window.
		void *matrix = map_once(&matrix_map, fds[1], PROT_READ, &matrix_size);
		if (fb != nullptr && matrix != nullptr) {
			surface->screen_buf = (uint8_t *)fb;
			surface->matrix = (uint8_t *)matrix;
			surface->matrix_chunks = chunks_of(surface, matrix_size);
		} else {
			r = -1;
		}
	}
	// Mappings outlive their descriptors, so these are closed on every path, whether or not
	// mapping succeeded.
	for (int i = 0; i < nfds; i++) {
		close(fds[i]);
	}
	if (surface->screen_buf == nullptr) {
		surface->need_expose |= NEED_EXPOSE_SEND_PIXELS;
	}
	return r;
}

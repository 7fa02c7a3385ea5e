/*
 * Keeps two zero-filled blocks, the framebuffer and the matrix, in memfd mappings when sharing is
 * enabled and on the heap otherwise or when the mapping fails. A block's descriptor records which
 * kind it is, which decides how it is freed and whether both descriptors can be handed out.
 */
#include "server/shm.h"

#include <sys/mman.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/debug.h"

namespace
{

struct shared {
	void *addr = nullptr;
	size_t size = 0;
	int fd = -1; // -1: allocated with s_calloc, or nothing
};

bool enabled = false;
shared memories[2];

const char *const names[2] = {"quilm-framebuffer", "quilm-matrix"};

bool make(shared *m, const char *name, size_t size)
{
	int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0) {
		return false;
	}
	if (ftruncate(fd, (off_t)size) != 0) {
		close(fd);
		return false;
	}
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED) {
		close(fd);
		return false;
	}
	// Filled in only once every step has worked, so a failure leaves the slot empty for the heap
	// fallback.
	m->addr = p;
	m->size = size;
	m->fd = fd;
	return true;
}

} // namespace

void s_server_shm_enable(int on)
{
	// Affects later allocations only; existing blocks stay as they are.
	enabled = on != 0;
}

void *s_server_shm_alloc(int which, size_t size)
{
	shared *m = &memories[which];
	// The slot's previous block goes first, so pointers to it become invalid.
	s_server_shm_free(which, m->addr);
	// mmap rejects a zero length.
	if (size == 0) {
		size = 1;
	}
	if (enabled && make(m, names[which], size)) {
		return m->addr; // a new memfd reads as zeros
	}
	if (enabled) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER,
		       "Cannot share %s; Unix-domain clients send pixels", names[which]);
	}
	m->addr = s_calloc(1, size);
	m->size = size;
	m->fd = -1;
	return m->addr;
}

void s_server_shm_free(int which, void *p)
{
	shared *m = &memories[which];
	// A pointer that is not the slot's current block is freed as heap memory and the slot stays
	// untouched.
	if (p == nullptr || p != m->addr) {
		if (p != nullptr) {
			s_free(p);
		}
		return;
	}
	if (m->fd >= 0) {
		munmap(m->addr, m->size);
		close(m->fd);
	} else {
		s_free(m->addr);
	}
	*m = shared{};
}

int s_server_shm_fds(int *fb_fd, int *matrix_fd)
{
	// One heap block is enough to refuse both, leaving the outputs unwritten.
	if (memories[SHM_FB].fd < 0 || memories[SHM_MATRIX].fd < 0) {
		return -1;
	}
	*fb_fd = memories[SHM_FB].fd;
	*matrix_fd = memories[SHM_MATRIX].fd;
	return 0;
}

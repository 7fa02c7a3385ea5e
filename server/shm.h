// Screen memory that client processes can map: the framebuffer and the
// ownership matrix live in memfds while the server listens on a Unix-domain
// socket, and their descriptors go to those clients after the display reply.
#pragma once

#include <cstddef>

#define SHM_FB 0
#define SHM_MATRIX 1

// Whether the next allocations are to be shareable (set by the Unix-domain
// listener's configuration before start-up).
void s_server_shm_enable(int on);
// Zeroed memory of size bytes for the framebuffer or the matrix: a memfd
// mapping when sharing is on and it can be made, else s_calloc. A driver
// whose framebuffer is device memory does not call this: its clients then
// send their pixels.
void *s_server_shm_alloc(int which, size_t size);
// Releases what s_server_shm_alloc gave; null is ignored.
void s_server_shm_free(int which, void *p);
// The descriptors of both memories: 0 when both are shareable, else -1.
int s_server_shm_fds(int *fb_fd, int *matrix_fd);

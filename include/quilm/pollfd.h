/// @file
/// Poll descriptors: the file descriptors a window's loop waits on, each with
/// its callbacks, kept in a per-window list beside its own mutex.
#pragma once

#include <quilm/list.h>
#include <quilm/thread.h>

struct s_window_s;

typedef int (*s_pollfd_cb_t)(struct s_window_s *window, int fd);

typedef struct s_pollfd_s {
	int fd;
	s_pollfd_cb_t in;    ///< readable; a negative result is a failure
	s_pollfd_cb_t ierr;  ///< error or hang-up, and after a failed in
	s_pollfd_cb_t close; ///< once, when the window's list is torn down
} s_pollfd_t;

/// The window's descriptors; the list owns the records it holds.
typedef struct s_pollfds_s {
	s_list_t *list;
	s_thread_mutex_t mutex;
} s_pollfds_t;

/// A zeroed record with fd -1. Returns 0.
int s_pollfd_init(s_pollfd_t **pfd);
int s_pollfd_uninit(s_pollfd_t *pfd);
/// The first listed record on fd, or null.
s_pollfd_t *s_pollfd_find(struct s_window_s *window, int fd);
/// Lists the record once and wakes the window: the new count, or 0 when it
/// was listed already.
int s_pollfd_add(struct s_window_s *window, s_pollfd_t *pfd);
/// Unlists (does not free) and wakes the window: the new count, or -1.
int s_pollfd_del(struct s_window_s *window, s_pollfd_t *pfd);

/// 0, or -1 when the mutex cannot be made.
int s_pollfds_init(struct s_window_s *window);
/// Runs every listed record's close callback and frees it. Returns 0.
int s_pollfds_uninit(struct s_window_s *window);

/// @file
/// Poll descriptors: the file descriptors a window's loop waits on, each with
/// its callbacks, kept in a per-window list beside its own mutex.
#pragma once

#include <quilm/list.h>
#include <quilm/thread.h>

struct s_window_s;

typedef int (*s_pollfd_cb_t)(struct s_window_s *window, int fd);

/// A result bit of prepare beside the poll events: run in this pass, whatever
/// the poll reports.
#define S_POLLFD_SERVE 0x10000

typedef struct s_pollfd_s {
	int fd;
	s_pollfd_cb_t in;    ///< readable; a negative result is a failure
	s_pollfd_cb_t ierr;  ///< error or hang-up, and after a failed in
	s_pollfd_cb_t close; ///< once, when the window's list is torn down
	/// Optional, for records with buffered work of their own: called by the
	/// loop thread before each poll, under the list mutex (so it must not
	/// change the list). Returns the events to poll for (POLLIN, POLLOUT),
	/// with S_POLLFD_SERVE when in has work now, and may lower *timeout (ms,
	/// -1 none) to when the record next needs service. For such a record in
	/// runs when either event is reported.
	int (*prepare)(struct s_window_s *window, int fd, int *timeout);
} s_pollfd_t;

/// The window's descriptors; the list owns the records it holds.
typedef struct s_pollfds_s {
	s_list_t *list;
	s_thread_mutex_t mutex;
	/// 0: a loop pass serves the first ready descriptor in list order. 1: it
	/// serves every ready descriptor, starting after the one it served first
	/// the pass before, so that none can starve the others.
	int fair;
	int first_fd;	 ///< the descriptor a fair pass served first; -1 none
	unsigned passes; ///< loop passes begun; a callback may run a pass of its own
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

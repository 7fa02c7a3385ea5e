/*
 * Keeps a window's list of descriptor records behind one mutex. s_pollfds_init hangs the list on
 * the window before records can be held; while window->pollfds is null, find gives null, add gives
 * 0 and del gives -1. Adding and removing wake the window's client once the mutex is released.
 * Records still listed at s_pollfds_uninit are closed and freed along with the list.
 */
#include "lib/pollfd.h"

#include "lib/alloc.h"
#include "lib/client.h"

// fd starts at -1, since the 0 left by calloc is a valid descriptor.
int s_pollfd_init(s_pollfd_t **pfd)
{
	*pfd = (s_pollfd_t *)s_calloc(1, sizeof(s_pollfd_t));
	(*pfd)->fd = -1;
	return 0;
}

int s_pollfd_uninit(s_pollfd_t *pfd)
{
	s_free(pfd);
	return 0;
}

s_pollfd_t *s_pollfd_find(s_window_t *window, int fd)
{
	s_pollfds_t *pfds = window->pollfds;
	if (pfds == nullptr) {
		return nullptr;
	}
	s_pollfd_t *found = nullptr;
	s_thread_mutex_lock(pfds->mutex);
	for (int pos = 0; !s_list_eol(pfds->list, pos); pos++) {
		s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(pfds->list, pos);
		if (pfd->fd == fd) {
			found = pfd;
			break;
		}
	}
	s_thread_mutex_unlock(pfds->mutex);
	return found;
}

int s_pollfd_add(s_window_t *window, s_pollfd_t *pfd)
{
	s_pollfds_t *pfds = window->pollfds;
	if (pfds == nullptr || pfd == nullptr) {
		return 0;
	}
	int count = 0;
	s_thread_mutex_lock(pfds->mutex);
	// A record already listed is not added twice; count then stays 0.
	if (s_list_get_pos(pfds->list, pfd) < 0) {
		count = s_list_add(pfds->list, pfd, -1);
	}
	s_thread_mutex_unlock(pfds->mutex);
	s_client_wakeup(window);
	return count;
}

int s_pollfd_del(s_window_t *window, s_pollfd_t *pfd)
{
	s_pollfds_t *pfds = window->pollfds;
	if (pfds == nullptr) {
		return -1;
	}
	s_thread_mutex_lock(pfds->mutex);
	// Only the list entry goes; the record itself stays allocated for the caller.
	int count = s_list_remove(pfds->list, s_list_get_pos(pfds->list, pfd));
	s_thread_mutex_unlock(pfds->mutex);
	s_client_wakeup(window);
	return count;
}

int s_pollfds_init(s_window_t *window)
{
	s_pollfds_t *pfds = (s_pollfds_t *)s_calloc(1, sizeof(s_pollfds_t));
	pfds->list = (s_list_t *)s_calloc(1, sizeof(s_list_t));
	if (s_thread_mutex_init(&pfds->mutex) != 0) {
		s_free(pfds->list);
		s_free(pfds);
		return -1;
	}
	s_list_init(pfds->list);
	pfds->first_fd = -1;
	window->pollfds = pfds;
	return 0;
}

int s_pollfds_uninit(s_window_t *window)
{
	s_pollfds_t *pfds = window->pollfds;
	if (pfds == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(pfds->mutex);
	while (!s_list_eol(pfds->list, 0)) {
		s_pollfd_t *pfd = (s_pollfd_t *)s_list_get(pfds->list, 0);
		s_list_remove(pfds->list, 0);
		// close is optional, and runs with the mutex held and the record already off the list.
		if (pfd->close != nullptr) {
			pfd->close(window, pfd->fd);
		}
		s_pollfd_uninit(pfd);
	}
	s_thread_mutex_unlock(pfds->mutex);
	s_thread_mutex_destroy(pfds->mutex);
	s_free(pfds->list);
	s_free(pfds);
	window->pollfds = nullptr;
	return 0;
}

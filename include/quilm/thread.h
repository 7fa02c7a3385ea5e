/// @file
/// Threads, mutexes and condition variables behind one backend table; the
/// only backend is POSIX threads.
#pragma once

#include <cstdint>
#include <ctime>

// The three handles point to types that are only declared here, so users of this header can store
// and pass them but not size or inspect them.
typedef struct s_thread_mutex_s *s_thread_mutex_t;
typedef struct s_thread_cond_s *s_thread_cond_t;
typedef struct s_thread_s *s_thread_t;

/// The sixteen backend operations, in this order.
typedef struct s_thread_api_s {
	int (*mutex_init)(s_thread_mutex_t mut);
	int (*mutex_destroy)(s_thread_mutex_t mut);
	int (*mutex_lock)(s_thread_mutex_t mut);
	int (*mutex_trylock)(s_thread_mutex_t mut);
	int (*mutex_unlock)(s_thread_mutex_t mut);
	int (*cond_init)(s_thread_cond_t cond);
	int (*cond_destroy)(s_thread_cond_t cond);
	int (*cond_signal)(s_thread_cond_t cond);
	int (*cond_broadcast)(s_thread_cond_t cond);
	// As with POSIX condition variables, the caller holds mut; it is released during the wait and
	// held again on return. Wake-ups can be spurious, so the awaited condition is tested again in
	// a loop.
	int (*cond_wait)(s_thread_cond_t cond, s_thread_mutex_t mut);
	int (*cond_timedwait)(s_thread_cond_t cond, s_thread_mutex_t mut,
			      const struct timespec *abstime);
	int (*thread_create)(s_thread_t tid, void *(*function)(void *), void *arg);
	int (*thread_detach)(s_thread_t tid);
	int (*thread_join)(s_thread_t tid, void **ret);
	int (*thread_self)(void);
	void (*thread_exit)(void *ret);
} s_thread_api_t;

extern const s_thread_api_t *s_thread_api;

// Takes the address of the handle, whereas the table's mutex_init receives the handle itself;
// callers take any result but 0 as failure.
int s_thread_mutex_init(s_thread_mutex_t *mut);
int s_thread_mutex_destroy(s_thread_mutex_t mut);
int s_thread_mutex_lock(s_thread_mutex_t mut);
int s_thread_mutex_trylock(s_thread_mutex_t mut);
int s_thread_mutex_unlock(s_thread_mutex_t mut);

int s_thread_cond_init(s_thread_cond_t *cond);
int s_thread_cond_destroy(s_thread_cond_t cond);
int s_thread_cond_signal(s_thread_cond_t cond);
int s_thread_cond_broadcast(s_thread_cond_t cond);
int s_thread_cond_wait(s_thread_cond_t cond, s_thread_mutex_t mut);
// msec is a span, while the table's cond_timedwait wants an absolute time. With now at 1500, a
// span of 700 gives a deadline of 2200 ms: 2 s and 200000000 ns.
int s_thread_cond_timedwait(s_thread_cond_t cond, s_thread_mutex_t mut, int msec);

/// The absolute deadline msec milliseconds after now (both in milliseconds).
void s_thread_deadline(int64_t now, int msec, struct timespec *ts);

s_thread_t s_thread_create(void *(*function)(void *), void *arg);
int s_thread_detach(s_thread_t tid);
int s_thread_join(s_thread_t tid, void **ret);
int s_thread_self(void);
void s_thread_exit(void *ret);

/*
 * Provides mutexes, condition variables and threads through a replaceable table of backend
 * functions, with pthreads as the default. The public calls check the table and the handle, own
 * the memory behind each handle, and pass the work on to the backend. Thread creation is built on
 * the same mutex and condition calls: the creator waits until the new thread has copied its start
 * data. Handles do not record which backend made them, so the table must not be swapped while any
 * are in use.
 */
#include "lib/thread.h"

#include <cerrno>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/debug.h"

// The handle is a pointer to this record, which s_thread_mutex_init allocates and
// s_thread_mutex_destroy frees.
struct s_thread_mutex_s {
	pthread_mutex_t mut;
};

struct s_thread_cond_s {
	pthread_cond_t cond;
};

struct s_thread_s {
	pthread_t tid;
};

namespace
{

int s_thread_pthread_mutex_init(s_thread_mutex_t mut)
{
	return pthread_mutex_init(&mut->mut, NULL);
}

int s_thread_pthread_mutex_destroy(s_thread_mutex_t mut)
{
	return pthread_mutex_destroy(&mut->mut);
}

int s_thread_pthread_mutex_lock(s_thread_mutex_t mut)
{
	return pthread_mutex_lock(&mut->mut);
}

int s_thread_pthread_mutex_trylock(s_thread_mutex_t mut)
{
	int ret = pthread_mutex_trylock(&mut->mut);
	// A held lock is an ordinary answer, reported as 1; 0 means the caller now owns the mutex.
	return (ret == EBUSY) ? 1 : ret;
}

int s_thread_pthread_mutex_unlock(s_thread_mutex_t mut)
{
	return pthread_mutex_unlock(&mut->mut);
}

int s_thread_pthread_cond_init(s_thread_cond_t cond)
{
	// Default attributes tie timed waits to the realtime clock, which is why
	// s_thread_cond_timedwait builds its deadline from s_clock_real.
	return pthread_cond_init(&cond->cond, NULL);
}

int s_thread_pthread_cond_destroy(s_thread_cond_t cond)
{
	return pthread_cond_destroy(&cond->cond);
}

int s_thread_pthread_cond_signal(s_thread_cond_t cond)
{
	return pthread_cond_signal(&cond->cond);
}

int s_thread_pthread_cond_broadcast(s_thread_cond_t cond)
{
	return pthread_cond_broadcast(&cond->cond);
}

// The caller must hold mut. It is released during the wait and held again on return, and since a
// wakeup may be spurious the caller has to test its condition again.
int s_thread_pthread_cond_wait(s_thread_cond_t cond, s_thread_mutex_t mut)
{
	return pthread_cond_wait(&cond->cond, &mut->mut);
}

int s_thread_pthread_cond_timedwait(s_thread_cond_t cond, s_thread_mutex_t mut,
				    const struct timespec *abstime)
{
	return pthread_cond_timedwait(&cond->cond, &mut->mut, abstime);
}

int s_thread_pthread_thread_create(s_thread_t tid, void *(*function)(void *), void *arg)
{
	pthread_attr_t attr;
	int ret = pthread_attr_init(&attr);
	if (ret != 0) {
		return ret;
	}
	// Joinable, so that the creator can later choose either s_thread_join or s_thread_detach.
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	ret = pthread_create(&tid->tid, &attr, function, arg);
	pthread_attr_destroy(&attr);
	return ret;
}

int s_thread_pthread_thread_detach(s_thread_t tid)
{
	return pthread_detach(tid->tid);
}

int s_thread_pthread_thread_join(s_thread_t tid, void **ret)
{
	return pthread_join(tid->tid, ret);
}

// The kernel's thread id: small, unique among live threads and the same
// number tools such as top and gdb show.
int s_thread_pthread_thread_self(void)
{
	return (int)syscall(SYS_gettid);
}

void s_thread_pthread_thread_exit(void *ret)
{
	pthread_exit(ret);
}

// The entries are matched by position, so their order must follow the fields of s_thread_api_t.
const s_thread_api_t s_thread_pthread = {
    s_thread_pthread_mutex_init,     s_thread_pthread_mutex_destroy,
    s_thread_pthread_mutex_lock,     s_thread_pthread_mutex_trylock,
    s_thread_pthread_mutex_unlock,   s_thread_pthread_cond_init,
    s_thread_pthread_cond_destroy,   s_thread_pthread_cond_signal,
    s_thread_pthread_cond_broadcast, s_thread_pthread_cond_wait,
    s_thread_pthread_cond_timedwait, s_thread_pthread_thread_create,
    s_thread_pthread_thread_detach,  s_thread_pthread_thread_join,
    s_thread_pthread_thread_self,    s_thread_pthread_thread_exit,
};

// Start record, private to s_thread_create.
struct s_thread_arg_t {
	// The condition the creator waits for, read and written under mut once the thread exists.
	int started;
	void *arg;
	void *(*function)(void *);
	s_thread_cond_t cond;
	s_thread_mutex_t mut;
};

// Entry point of each thread made by s_thread_create. It copies the function and argument to its
// own stack before it signals, because the creator frees the record as soon as it sees started.
void *s_thread_run(void *farg)
{
	s_thread_arg_t *targ = (s_thread_arg_t *)farg;
	void *arg = targ->arg;
	void *(*function)(void *) = targ->function;
	// Setting the flag under the mutex means the signal cannot fall between the creator's test of
	// started and its wait, where it would be lost.
	s_thread_mutex_lock(targ->mut);
	targ->started = 1;
	s_thread_cond_signal(targ->cond);
	s_thread_mutex_unlock(targ->mut);
	// targ belongs to the creator from here on.
	function(arg);
	// The function's return value is not passed on: a thread that returns ends with NULL, and one
	// that has a result to hand over must call s_thread_exit itself.
	s_thread_exit(NULL);
	return NULL;
}

} // namespace

const s_thread_api_t *s_thread_api = &s_thread_pthread;

// On a backend failure the record is freed and *mut set to NULL, so the later calls reject the
// handle.
int s_thread_mutex_init(s_thread_mutex_t *mut)
{
	if (s_thread_api == NULL || s_thread_api->mutex_init == NULL) {
		return -1;
	}
	*mut = (s_thread_mutex_t)s_malloc(sizeof(struct s_thread_mutex_s));
	if (s_thread_api->mutex_init(*mut) != 0) {
		s_free(*mut);
		*mut = NULL;
		return -1;
	}
	return 0;
}

// Returns 1 for a NULL handle. Otherwise the record is freed whatever the backend answers, so the
// handle must not be used again even after an error.
int s_thread_mutex_destroy(s_thread_mutex_t mut)
{
	if (s_thread_api == NULL || s_thread_api->mutex_destroy == NULL) {
		return -1;
	}
	if (mut == NULL) {
		return 1;
	}
	int ret = s_thread_api->mutex_destroy(mut);
	s_free(mut);
	return ret;
}

int s_thread_mutex_lock(s_thread_mutex_t mut)
{
	if (s_thread_api == NULL || s_thread_api->mutex_lock == NULL || mut == NULL) {
		return -1;
	}
	return s_thread_api->mutex_lock(mut);
}

int s_thread_mutex_trylock(s_thread_mutex_t mut)
{
	if (s_thread_api == NULL || s_thread_api->mutex_trylock == NULL || mut == NULL) {
		return -1;
	}
	return s_thread_api->mutex_trylock(mut);
}

int s_thread_mutex_unlock(s_thread_mutex_t mut)
{
	if (s_thread_api == NULL || s_thread_api->mutex_unlock == NULL || mut == NULL) {
		return -1;
	}
	return s_thread_api->mutex_unlock(mut);
}

int s_thread_cond_init(s_thread_cond_t *cond)
{
	if (s_thread_api == NULL || s_thread_api->cond_init == NULL) {
		return -1;
	}
	*cond = (s_thread_cond_t)s_malloc(sizeof(struct s_thread_cond_s));
	if (s_thread_api->cond_init(*cond) != 0) {
		s_free(*cond);
		*cond = NULL;
		return -1;
	}
	return 0;
}

int s_thread_cond_destroy(s_thread_cond_t cond)
{
	if (s_thread_api == NULL || s_thread_api->cond_destroy == NULL) {
		return -1;
	}
	if (cond == NULL) {
		return 1;
	}
	int ret = s_thread_api->cond_destroy(cond);
	s_free(cond);
	return ret;
}

int s_thread_cond_signal(s_thread_cond_t cond)
{
	if (s_thread_api == NULL || s_thread_api->cond_signal == NULL || cond == NULL) {
		return -1;
	}
	return s_thread_api->cond_signal(cond);
}

int s_thread_cond_broadcast(s_thread_cond_t cond)
{
	if (s_thread_api == NULL || s_thread_api->cond_broadcast == NULL || cond == NULL) {
		return -1;
	}
	return s_thread_api->cond_broadcast(cond);
}

int s_thread_cond_wait(s_thread_cond_t cond, s_thread_mutex_t mut)
{
	if (s_thread_api == NULL || s_thread_api->cond_wait == NULL || cond == NULL ||
	    mut == NULL) {
		return -1;
	}
	return s_thread_api->cond_wait(cond, mut);
}

// Turns a time in milliseconds plus a delay into an absolute timespec. For now = 1700 and msec =
// 2500 the first step gives 3 s and 1200000000 ns, and the carry makes that 4 s and 200000000 ns,
// which is 4200 ms.
void s_thread_deadline(int64_t now, int msec, struct timespec *ts)
{
	ts->tv_sec = (time_t)(now / 1000 + msec / 1000);
	ts->tv_nsec = (long)((now % 1000 + msec % 1000) * 1000000);
	// Each remainder is at most 999 ms, so the sum stays under two seconds and one carry is
	// enough.
	if (ts->tv_nsec >= 1000000000L) {
		ts->tv_sec += 1;
		ts->tv_nsec -= 1000000000L;
	}
}

// Returns 0 when woken, 1 when msec has passed and -1 on an error. As with s_thread_cond_wait, 0
// does not prove that the awaited condition holds.
int s_thread_cond_timedwait(s_thread_cond_t cond, s_thread_mutex_t mut, int msec)
{
	if (s_thread_api == NULL || s_thread_api->cond_timedwait == NULL || cond == NULL ||
	    mut == NULL) {
		return -1;
	}
	struct timespec ts;
	// The backend's deadline is on the system clock, whatever source the
	// rest of the program reads time from.
	s_thread_deadline(s_clock_real(), msec, &ts);
	int ret;
	// The deadline is absolute, so repeating the call does not lengthen the total wait.
	do {
		ret = s_thread_api->cond_timedwait(cond, mut, &ts);
	} while (ret == EINTR);
	if (ret == ETIMEDOUT) {
		return 1;
	}
	return (ret != 0) ? -1 : 0;
}

// Returns only once the new thread has taken its function and argument, or NULL on failure. The
// handle belongs to the caller, and s_thread_join frees it.
s_thread_t s_thread_create(void *(*function)(void *), void *arg)
{
	if (s_thread_api == NULL || s_thread_api->thread_create == NULL) {
		return NULL;
	}
	s_thread_t tid = (s_thread_t)s_malloc(sizeof(struct s_thread_s));
	s_thread_arg_t *targ = (s_thread_arg_t *)s_malloc(sizeof(s_thread_arg_t));
	targ->started = 0;
	targ->arg = arg;
	targ->function = function;
	if (s_thread_cond_init(&targ->cond) != 0) {
		s_free(targ);
		s_free(tid);
		return NULL;
	}
	if (s_thread_mutex_init(&targ->mut) != 0) {
		s_thread_cond_destroy(targ->cond);
		s_free(targ);
		s_free(tid);
		return NULL;
	}

	s_thread_mutex_lock(targ->mut);
	targ->started = 0;
	s_thread_mutex_unlock(targ->mut);

	// On failure no thread has seen the record, so everything can be released here.
	if (s_thread_api->thread_create(tid, s_thread_run, targ) != 0) {
		s_thread_cond_destroy(targ->cond);
		s_thread_mutex_destroy(targ->mut);
		s_free(targ);
		s_free(tid);
		return NULL;
	}

	s_thread_mutex_lock(targ->mut);
	// The thread may have set started before this point, in which case there is no wait at all;
	// the loop also absorbs spurious wakeups.
	while (targ->started != 1) {
		if (s_thread_cond_wait(targ->cond, targ->mut) != 0) {
			s_thread_mutex_unlock(targ->mut);
			debugf(DEBUG_SYSERR, "s_thread_cond_wait failed");
			// The new thread may still touch the record: leave it.
			return NULL;
		}
	}
	s_thread_mutex_unlock(targ->mut);

	s_thread_cond_destroy(targ->cond);
	s_thread_mutex_destroy(targ->mut);
	s_free(targ);
	return tid;
}

int s_thread_detach(s_thread_t tid)
{
	if (s_thread_api == NULL || s_thread_api->thread_detach == NULL || tid == NULL) {
		return -1;
	}
	return s_thread_api->thread_detach(tid);
}

// Frees the handle even when the backend reports an error, so a thread can be joined only once.
int s_thread_join(s_thread_t tid, void **ret)
{
	if (s_thread_api == NULL || s_thread_api->thread_join == NULL || tid == NULL) {
		return -1;
	}
	int res = s_thread_api->thread_join(tid, ret);
	s_free(tid);
	return res;
}

int s_thread_self(void)
{
	if (s_thread_api == NULL || s_thread_api->thread_self == NULL) {
		return -1;
	}
	return s_thread_api->thread_self();
}

// Without a backend entry this falls back to pthread_exit, which does not return, so the table is
// not reached when it is missing.
void s_thread_exit(void *ret)
{
	if (s_thread_api == NULL || s_thread_api->thread_exit == NULL) {
		pthread_exit(ret);
	}
	s_thread_api->thread_exit(ret);
}

// The system-call table of the "fbdev" driver. The entries stay
// async-signal-safe: the console is restored from signal handlers.
#include "server/video/fbdev/fbdev_sys.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

int os_open(const char *path, int flags)
{
	return open(path, flags | O_CLOEXEC);
}

int os_ioctl(int fd, unsigned long request, void *arg)
{
	return ioctl(fd, request, arg);
}

void *os_mmap(size_t size, int fd)
{
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	return p == MAP_FAILED ? nullptr : p;
}

int os_watch(const char *dir)
{
	int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	if (fd < 0) {
		return -1;
	}
	// Device nodes appear, then get their permissions: both count.
	if (inotify_add_watch(fd, dir, IN_CREATE | IN_ATTRIB) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

int os_poll(struct pollfd *fds, int n, int timeout_ms)
{
	return poll(fds, (nfds_t)n, timeout_ms);
}

std::atomic<const s_video_fbdev_sys_t *> current{&s_video_fbdev_sys_os};

} // namespace

const s_video_fbdev_sys_t s_video_fbdev_sys_os = {
    .open = os_open,
    .close = close,
    .ioctl = os_ioctl,
    .mmap = os_mmap,
    .munmap = munmap,
    .read = read,
    .write = write,
    .poll = os_poll,
    .watch = os_watch,
};

const s_video_fbdev_sys_t *s_video_fbdev_sys(void)
{
	return current.load();
}

void s_video_fbdev_sys_set(const s_video_fbdev_sys_t *sys)
{
	current = sys != nullptr ? sys : &s_video_fbdev_sys_os;
}

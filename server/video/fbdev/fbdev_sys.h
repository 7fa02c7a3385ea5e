// Device access of the "fbdev" driver: every open, ioctl, mapping, read and
// poll of the framebuffer, the terminal and the input devices goes through
// one table, so tests put fake devices in its place.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct pollfd;

typedef struct s_video_fbdev_sys_s {
	int (*open)(const char *path, int flags);
	int (*close)(int fd);
	int (*ioctl)(int fd, unsigned long request, void *arg);
	void *(*mmap)(size_t size, int fd); // shared, read and write; null on failure
	int (*munmap)(void *addr, size_t size);
	ssize_t (*read)(int fd, void *buf, size_t size);
	ssize_t (*write)(int fd, const void *buf, size_t size);
	int (*poll)(struct pollfd *fds, int n, int timeout_ms);
	// A descriptor that reports entries created in dir as inotify records;
	// -1 when the directory cannot be watched.
	int (*watch)(const char *dir);
} s_video_fbdev_sys_t;

// The system calls themselves.
extern const s_video_fbdev_sys_t s_video_fbdev_sys_os;

// The table in use; s_video_fbdev_sys_set(null) restores the system calls.
// Only while the driver is not running.
const s_video_fbdev_sys_t *s_video_fbdev_sys(void);
void s_video_fbdev_sys_set(const s_video_fbdev_sys_t *sys);

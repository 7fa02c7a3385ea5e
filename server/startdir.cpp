#include "server/startdir.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// A descriptor of the start folder, or AT_FDCWD.
int base_dir = AT_FDCWD;

} // namespace

void s_server_startdir_keep(void)
{
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		if (base_dir != AT_FDCWD) {
			close(base_dir);
		}
		base_dir = fd;
	}
}

int s_server_startdir_open(const char *path, int flags, mode_t mode)
{
	return openat(base_dir, path, flags | O_CLOEXEC, mode);
}

FILE *s_server_startdir_fopen(const char *path, const char *mode)
{
	// As fopen(3) reads its mode: r, w or a, then + for both ways.
	bool both = strchr(mode, '+') != nullptr;
	int flags;
	if (mode[0] == 'r') {
		flags = both ? O_RDWR : O_RDONLY;
	} else if (mode[0] == 'a') {
		flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
	} else {
		flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
	}
	int fd = s_server_startdir_open(path, flags, 0666);
	if (fd < 0) {
		return nullptr;
	}
	FILE *f = fdopen(fd, mode);
	if (f == nullptr) {
		close(fd);
	}
	return f;
}

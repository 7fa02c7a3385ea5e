#include "server/startdir.h"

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
	// Only the modes the server writes with: "w", "w+", "wb".
	int flags = O_WRONLY | O_CREAT | O_TRUNC;
	for (const char *m = mode; *m != '\0'; m++) {
		if (*m == '+') {
			flags = (flags & ~O_WRONLY) | O_RDWR;
		}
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

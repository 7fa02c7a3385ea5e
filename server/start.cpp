// Program entry: command-line options, then the server's whole life.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include "server/server.h"

static void usage(const char *prog)
{
	fprintf(stderr,
		"usage: %s [--driver NAME] [--share DIR]\n"
		"  --driver NAME  video driver to use (built-in: %s)\n"
		"  --share DIR    share folder to use instead of ..//share//; its last\n"
		"                 component must be named share\n",
		prog, s_server_cfg_default_driver());
}

// The share folder is reached as "..//share//" from the working directory,
// so another one is chosen by working from inside it: its last component
// must then be "share".
static int use_share(const char *dir)
{
	size_t end = strlen(dir);
	while (end > 1 && dir[end - 1] == '/') {
		end--;
	}
	size_t start = end;
	while (start > 0 && dir[start - 1] != '/') {
		start--;
	}
	if (end - start != 5 || strncmp(dir + start, "share", 5) != 0) {
		return -1;
	}
	return chdir(dir);
}

int main(int argc, char *argv[])
{
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
			s_server_cfg_driver(argv[++i]);
		} else if (strcmp(argv[i], "--share") == 0 && i + 1 < argc) {
			const char *dir = argv[++i];
			if (use_share(dir) != 0) {
				fprintf(stderr, "%s: cannot use share folder %s\n", argv[0], dir);
				return 1;
			}
		} else {
			usage(argv[0]);
			return strcmp(argv[i], "--help") == 0 ? 0 : 1;
		}
	}
	return s_server_main(1);
}

// Program entry: command-line options, then the server's whole life.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "lib/socket_api.h"
#include "server/listen.h"
#include "server/server.h"
#include "server/single.h"
#include "server/video/headless/script.h"
#if defined(QUILM_HAVE_SDL)
#include "server/video/sdl/sdl.h"
#endif

// The driver a plain start uses: on a PC build with SDL the desktop window,
// unless the build named its own.
static const char *start_driver(void)
{
#if defined(QUILM_HAVE_SDL)
	if (strcmp(s_server_cfg_default_driver(), "headless") == 0) {
		return "sdl";
	}
#endif
	return s_server_cfg_default_driver();
}

static void usage(const char *prog)
{
	fprintf(stderr,
		"usage: %s [--driver NAME] [--share DIR] [--scale N] [--run NAME]...\n"
		"          [--script FILE] [--listen unix[:PATH]|tcp[:PORT]]... [--trust-desktop]\n"
		"          [--no-desktop]\n"
		"       %s --client NAME\n"
		"  --driver NAME  video driver to use (default: %s)\n"
		"  --share DIR    share folder to use instead of ..//share//; its last\n"
		"                 component must be named share\n"
		"  --scale N      zoom of the sdl driver's window, a whole factor 1 to 8\n"
		"                 (default 2)\n"
		"  --run NAME     also start the built-in application NAME at boot\n"
		"  --script FILE  play the input script FILE (- for standard input) on\n"
		"                 the headless driver, which it selects; see README.md\n"
		"  --listen unix[:PATH]  also serve programs of this user on a Unix socket\n"
		"                 (default " SOCKET_UDS_PATH ")\n"
		"  --listen tcp[:PORT]   also serve programs on 127.0.0.1:PORT (default %d);\n"
		"                 they send their pixels\n"
		"  --trust-desktop  programs outside may be desktop windows (a desktop shell\n"
		"                 of your own); otherwise they are made main windows\n"
		"  --no-desktop   start no desktop at boot (run one with --client desktop)\n"
		"  --client NAME  run the built-in application NAME as a program of its own,\n"
		"                 connected to the server QUILM_DISPLAY names\n",
		prog, prog, start_driver(), SOCKET_TCP_PORT);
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

// The sdl driver's zoom; other drivers have no window to zoom.
static int use_scale(const char *text)
{
	char *end;
	long scale = strtol(text, &end, 10);
	if (*text == '\0' || *end != '\0' || scale < 1 || scale > 8) {
		return -1;
	}
#if defined(QUILM_HAVE_SDL)
	return s_video_sdl_scale_set((int)scale);
#else
	return 0;
#endif
}

// --client: one built-in application as a process of its own; it connects
// through QUILM_DISPLAY (or the default Unix socket) and the process ends
// with it.
static int run_client(const char *prog, const char *name)
{
	s_single_app_t *app = s_server_single_find(name);
	if (app == nullptr) {
		fprintf(stderr, "%s: --client: no built-in application %s\n", prog, name);
		return 1;
	}
	return s_server_single_app(app);
}

int main(int argc, char *argv[])
{
	s_server_cfg_driver(start_driver());
	s_video_headless_script_here();
	const char *driver = nullptr;
	bool script = false;
	const char *client = nullptr;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
			driver = argv[++i];
			s_server_cfg_driver(driver);
		} else if (strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
			if (s_video_headless_script_open(argv[++i]) != 0) {
				return 1;
			}
			script = true;
		} else if (strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
			const char *n = argv[++i];
			if (use_scale(n) != 0) {
				fprintf(stderr, "%s: --scale takes a whole factor 1 to 8, not %s\n",
					argv[0], n);
				return 1;
			}
		} else if (strcmp(argv[i], "--run") == 0 && i + 1 < argc) {
			if (s_server_single_request(argv[++i]) != 0) {
				return 1;
			}
		} else if (strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
			const char *spec = argv[++i];
			if (s_server_listen_request(spec) != 0) {
				fprintf(stderr,
					"%s: --listen takes unix, unix:PATH, tcp or tcp:PORT, not %s\n",
					argv[0], spec);
				return 1;
			}
		} else if (strcmp(argv[i], "--trust-desktop") == 0) {
			s_server_listen_trust_desktop(1);
		} else if (strcmp(argv[i], "--no-desktop") == 0) {
			s_server_single_desktop(0);
		} else if (strcmp(argv[i], "--client") == 0 && i + 1 < argc) {
			client = argv[++i];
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
	if (client != nullptr) {
		return run_client(argv[0], client);
	}
	// Scripts feed the headless driver's pipes.
	if (script) {
		if (driver != nullptr && strcmp(driver, "headless") != 0) {
			fprintf(stderr, "%s: --script needs the headless driver, not %s\n", argv[0],
				driver);
			s_video_headless_script_end();
			return 1;
		}
		s_server_cfg_driver("headless");
	}
	int rc = s_server_main(1);
	int script_rc = s_video_headless_script_end();
	return rc != 0 ? rc : script_rc;
}

// Program entry: command-line options, then the server's whole life.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "server/server.h"
#include "server/single.h"
#include "server/vnc.h"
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
		"          [--script FILE] [--vnc [PORT]] [--vnc-listen ADDR]\n"
		"          [--vnc-password-file FILE]\n"
		"  --driver NAME  video driver to use (default: %s)\n"
		"  --share DIR    share folder to use instead of ..//share//; its last\n"
		"                 component must be named share\n"
		"  --scale N      zoom of the sdl driver's window, a whole factor 1 to 8\n"
		"                 (default 2)\n"
		"  --run NAME     also start the built-in application NAME at boot\n"
		"  --script FILE  play the input script FILE (- for standard input) on\n"
		"                 the headless driver, which it selects; see README.md\n"
		"  --vnc [PORT]   also serve the screen to VNC viewers on 127.0.0.1, port\n"
		"                 PORT (default %d; 0 picks a free one)\n"
		"  --vnc-listen ADDR  serve VNC on the IPv4 address ADDR instead (0.0.0.0:\n"
		"                 every interface); needs --vnc-password-file\n"
		"  --vnc-password-file FILE  viewers must give the password on the first\n"
		"                 line of FILE\n",
		prog, start_driver(), VNC_PORT_DEFAULT);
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

int main(int argc, char *argv[])
{
	s_server_cfg_driver(start_driver());
	s_video_headless_script_here();
	const char *driver = nullptr;
	bool script = false;
	bool vnc = false;
	int vnc_port = VNC_PORT_DEFAULT;
	const char *vnc_listen = nullptr;
	const char *vnc_password_file = nullptr;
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
		} else if (strcmp(argv[i], "--share") == 0 && i + 1 < argc) {
			const char *dir = argv[++i];
			if (use_share(dir) != 0) {
				fprintf(stderr, "%s: cannot use share folder %s\n", argv[0], dir);
				return 1;
			}
		} else if (strcmp(argv[i], "--vnc") == 0) {
			vnc = true;
			// The port is optional: a word of digits after the option.
			if (i + 1 < argc && argv[i + 1][0] != '\0' &&
			    strspn(argv[i + 1], "0123456789") == strlen(argv[i + 1])) {
				const char *n = argv[++i];
				vnc_port = strlen(n) > 5 ? 65536 : atoi(n);
			}
		} else if (strcmp(argv[i], "--vnc-listen") == 0 && i + 1 < argc) {
			vnc = true;
			vnc_listen = argv[++i];
		} else if (strcmp(argv[i], "--vnc-password-file") == 0 && i + 1 < argc) {
			vnc = true;
			vnc_password_file = argv[++i];
		} else {
			usage(argv[0]);
			return strcmp(argv[i], "--help") == 0 ? 0 : 1;
		}
	}
	if (vnc) {
		char why[512];
		if (s_server_vnc_request(vnc_port, vnc_listen, vnc_password_file, why,
					 sizeof(why)) != 0) {
			fprintf(stderr, "%s: %s\n", argv[0], why);
			s_video_headless_script_end();
			return 1;
		}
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
	s_server_vnc_cancel();
	int script_rc = s_video_headless_script_end();
	return rc != 0 ? rc : script_rc;
}

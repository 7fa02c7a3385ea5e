// Program entry: command-line options, then the server's whole life.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "server/server.h"
#include "server/single.h"
#include "server/video/headless/script.h"
#if defined(QUILM_HAVE_SDL)
#include "server/video/sdl/sdl.h"
#endif
#if defined(QUILM_HAVE_FBDEV)
#include "server/video/fbdev/fbdev.h"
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
		"          [--script FILE] [--fb PATH] [--rotate DEG] [--touch-calibration FILE]\n"
		"  --driver NAME  video driver to use (default: %s)\n"
		"  --share DIR    share folder to use instead of ..//share//; its last\n"
		"                 component must be named share\n"
		"  --scale N      zoom of the sdl driver's window, a whole factor 1 to 8\n"
		"                 (default 2); for the fbdev driver (default: the\n"
		"                 largest that fits)\n"
		"  --fb PATH      framebuffer device of the fbdev driver (default:\n"
		"                 QUILM_FB, else /dev/fb0)\n"
		"  --rotate DEG   fbdev driver: turn the screen 0, 90, 180 or 270 degrees\n"
		"                 clockwise\n"
		"  --touch-calibration FILE  fbdev driver: touchscreen readings at the\n"
		"                 display's edges; see README.md\n"
		"  --run NAME     also start the built-in application NAME at boot\n"
		"  --script FILE  play the input script FILE (- for standard input) on\n"
		"                 the headless driver, which it selects; see README.md\n",
		prog, start_driver());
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
#if defined(QUILM_HAVE_FBDEV)
	s_video_fbdev_scale_set((int)scale);
#endif
#if defined(QUILM_HAVE_SDL)
	return s_video_sdl_scale_set((int)scale);
#else
	return 0;
#endif
}

// Options of the fbdev driver; 0 when taken, -1 for a bad value, 1 when arg
// is none of them.
static int use_fbdev_option(const char *prog, const char *arg, const char *value)
{
	bool known = strcmp(arg, "--fb") == 0 || strcmp(arg, "--rotate") == 0 ||
		     strcmp(arg, "--touch-calibration") == 0;
	if (!known || value == nullptr) {
		return 1;
	}
#if defined(QUILM_HAVE_FBDEV)
	if (strcmp(arg, "--fb") == 0) {
		return s_video_fbdev_device_set(value);
	}
	if (strcmp(arg, "--touch-calibration") == 0) {
		return s_video_fbdev_calibration_set(value);
	}
	char *end;
	long deg = strtol(value, &end, 10);
	if (*value == '\0' || *end != '\0' || s_video_fbdev_rotate_set((int)deg) != 0) {
		fprintf(stderr, "%s: --rotate takes 0, 90, 180 or 270, not %s\n", prog, value);
		return -1;
	}
	return 0;
#else
	fprintf(stderr, "%s: %s needs the fbdev driver, which this build lacks\n", prog, arg);
	return -1;
#endif
}

int main(int argc, char *argv[])
{
	s_server_cfg_driver(start_driver());
	s_video_headless_script_here();
	const char *driver = nullptr;
	bool script = false;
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
		} else if (int rc = use_fbdev_option(argv[0], argv[i], i + 1 < argc ? argv[i + 1] : nullptr);
			   rc != 1) {
			if (rc != 0) {
				return 1;
			}
			i++;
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
		} else {
			usage(argv[0]);
			return strcmp(argv[i], "--help") == 0 ? 0 : 1;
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
	int script_rc = s_video_headless_script_end();
	return rc != 0 ? rc : script_rc;
}

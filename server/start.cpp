// Program entry: command-line options, then the server's whole life.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/socket_api.h"
#include "server/listen.h"
#include "server/record.h"
#include "server/server.h"
#include "server/single.h"
#include "server/startdir.h"
#include "server/vnc.h"
#include "server/video/headless/script.h"
#if defined(QUILM_HAVE_SDL)
#include "server/video/sdl/sdl.h"
#endif
#if defined(QUILM_HAVE_FBDEV)
#include "server/video/fbdev/fbdev.h"
#endif

namespace
{

// What the options asked for, beyond what they set up at once.
struct s_start_t {
	const char *prog;
	const char *driver; // --driver, or null
	const char *share;  // --share, or null
	bool script;
	bool virtual_time;
	bool inspect;
	bool vnc; // any of the --vnc options
	int vnc_port;
	const char *vnc_listen;
	const char *vnc_password_file;
	const char *client; // --client, or null
};

// One command-line option. apply returns 0 to go on, -1 when it refused its
// value (having said why on standard error) and 1 when the program ends here
// with status 0.
struct s_start_option_t {
	const char *name;
	const char *value; // its value's name in the usage; null for a flag; in
			   // brackets a number that may be left out
	const char *help;  // lines after the first are indented under it
	int (*apply)(s_start_t *start, const char *value);
};

// Where virtual time starts: 2026-01-01 12:00:00 UTC, the same every run.
constexpr int64_t VIRTUAL_TIME_START_MS = 1767268800000;

// The share path every part of Quilm opens its data through.
const char *const share_path = "..//share//";
// A file any start needs: its presence tells a share folder.
const char *const share_probe = "fonts/arial.ttf";

// The driver a plain start uses: on a PC build with SDL the desktop window,
// unless the build named its own.
const char *start_driver(void)
{
#if defined(QUILM_HAVE_SDL)
	if (strcmp(s_server_cfg_default_driver(), "headless") == 0) {
		return "sdl";
	}
#endif
	return s_server_cfg_default_driver();
}

void print_drivers(FILE *to)
{
	for (const s_video_driver_t **drv = s_video_drivers; *drv != nullptr; drv++) {
		fprintf(to, " %s", (*drv)->name);
	}
}

int apply_driver(s_start_t *start, const char *name)
{
	if (s_server_cfg_find(name) == nullptr) {
		fprintf(stderr, "%s: the drivers of this build are:", start->prog);
		print_drivers(stderr);
		fprintf(stderr, "\n");
		return -1;
	}
	start->driver = name;
	s_server_cfg_driver(name);
	return 0;
}

int apply_share(s_start_t *start, const char *dir)
{
	start->share = dir;
	return 0;
}

// The zoom of the sdl driver's window and of the fbdev driver's screen.
int apply_scale(s_start_t *start, const char *text)
{
	char *end;
	long scale = strtol(text, &end, 10);
	int rc = -1;
	if (*text != '\0' && *end == '\0' && scale >= 1 && scale <= 8) {
#if defined(QUILM_HAVE_FBDEV)
		s_video_fbdev_scale_set((int)scale);
#endif
#if defined(QUILM_HAVE_SDL)
		rc = s_video_sdl_scale_set((int)scale);
#else
		rc = 0;
#endif
	}
	if (rc != 0) {
		fprintf(stderr, "%s: --scale takes a whole factor 1 to 8, not %s\n", start->prog,
			text);
	}
	return rc;
}

// The fbdev driver's settings; a build without it refuses them.
#if !defined(QUILM_HAVE_FBDEV)
int fbdev_missing(const s_start_t *start, const char *option)
{
	fprintf(stderr, "%s: %s needs the fbdev driver, which this build lacks (libevdev)\n",
		start->prog, option);
	return -1;
}
#endif

int apply_fb(s_start_t *start, const char *path)
{
#if defined(QUILM_HAVE_FBDEV)
	(void)start;
	return s_video_fbdev_device_set(path);
#else
	(void)path;
	return fbdev_missing(start, "--fb");
#endif
}

int apply_rotate(s_start_t *start, const char *text)
{
#if defined(QUILM_HAVE_FBDEV)
	char *end;
	long deg = strtol(text, &end, 10);
	if (*text == '\0' || *end != '\0' || s_video_fbdev_rotate_set((int)deg) != 0) {
		fprintf(stderr, "%s: --rotate takes 0, 90, 180 or 270, not %s\n", start->prog,
			text);
		return -1;
	}
	return 0;
#else
	(void)text;
	return fbdev_missing(start, "--rotate");
#endif
}

int apply_touch_calibration(s_start_t *start, const char *path)
{
#if defined(QUILM_HAVE_FBDEV)
	(void)start;
	return s_video_fbdev_calibration_set(path);
#else
	(void)path;
	return fbdev_missing(start, "--touch-calibration");
#endif
}

int apply_run(s_start_t *, const char *name)
{
	return s_server_single_request(name);
}

int apply_script(s_start_t *start, const char *path)
{
	if (s_video_headless_script_open(path) != 0) {
		return -1;
	}
	start->script = true;
	return 0;
}

int apply_record(s_start_t *, const char *path)
{
	return s_server_record_open(path);
}

int apply_inspect(s_start_t *start, const char *)
{
	start->inspect = true;
	return 0;
}

int apply_virtual_time(s_start_t *start, const char *)
{
	start->virtual_time = true;
	return 0;
}

int apply_update_expectations(s_start_t *, const char *)
{
	s_video_headless_script_update_expectations(1);
	return 0;
}

int apply_log(s_start_t *start, const char *levels)
{
	int mask;
	char error[128];
	if (s_debug_levels_parse(levels, &mask, error, sizeof(error)) != 0) {
		fprintf(stderr,
			"%s: --log %s: %s; the levels are fatal, syserr, server, client, alloc "
			"and all, joined by commas\n",
			start->prog, levels, error);
		return -1;
	}
	s_debug_levels_set(mask);
	return 0;
}

int apply_vnc(s_start_t *start, const char *port)
{
	start->vnc = true;
	if (port != nullptr) {
		start->vnc_port = strlen(port) > 5 ? 65536 : atoi(port);
	}
	return 0;
}

int apply_vnc_listen(s_start_t *start, const char *address)
{
	start->vnc = true;
	start->vnc_listen = address;
	return 0;
}

int apply_vnc_password_file(s_start_t *start, const char *path)
{
	start->vnc = true;
	start->vnc_password_file = path;
	return 0;
}

int apply_listen(s_start_t *start, const char *choice)
{
	if (s_server_listen_request(choice) != 0) {
		fprintf(stderr, "%s: --listen takes unix, unix:PATH, tcp or tcp:PORT, not %s\n",
			start->prog, choice);
		return -1;
	}
	return 0;
}

int apply_trust_desktop(s_start_t *, const char *)
{
	s_server_listen_trust_desktop(1);
	return 0;
}

int apply_no_desktop(s_start_t *, const char *)
{
	s_server_single_desktop(0);
	return 0;
}

int apply_client(s_start_t *start, const char *name)
{
	if (s_server_single_find(name) == nullptr) {
		fprintf(stderr, "%s: --client: no built-in application %s\n", start->prog, name);
		return -1;
	}
	start->client = name;
	return 0;
}

int apply_help(s_start_t *, const char *);

const s_start_option_t options[] = {
    {"--driver", "NAME", "video and input driver, one of those listed below", apply_driver},
    {"--share", "DIR",
     "share folder to use instead of ..//share//; its last\n"
     "component must be named share",
     apply_share},
    {"--scale", "N",
     "zoom of the sdl driver's window, 1 to 8 (default 2), and\n"
     "of the fbdev driver's screen (default: the largest that fits)",
     apply_scale},
    {"--fb", "PATH", "framebuffer device of the fbdev driver (default:\nQUILM_FB, else /dev/fb0)",
     apply_fb},
    {"--rotate", "DEG", "fbdev driver: turn the screen 0, 90, 180 or 270\ndegrees clockwise",
     apply_rotate},
    {"--touch-calibration", "FILE",
     "fbdev driver: touchscreen readings at the display's\nedges; see README.md",
     apply_touch_calibration},
    {"--run", "NAME", "also start the built-in application NAME (repeatable)", apply_run},
    {"--script", "FILE",
     "play the input script FILE (- for standard input) on\n"
     "the headless driver, which it selects; see README.md",
     apply_script},
    {"--record", "FILE",
     "write every pointer and key input as an input script\n"
     "FILE that --script plays again",
     apply_record},
    {"--inspect", nullptr,
     "start the sdl window in the inspector view: who owns\n"
     "each pixel (F9 switches between it and the screen)",
     apply_inspect},
    {"--virtual-time", nullptr,
     "with --script: the clock and every timer move only\n"
     "through the script's waits, so a replay comes out the same",
     apply_virtual_time},
    {"--update-expectations", nullptr,
     "the script's expect lines write their pictures\n"
     "instead of comparing the screen with them",
     apply_update_expectations},
    {"--log", "LEVELS",
     "print only log lines of these levels, e.g. fatal,server\n"
     "(fatal lines always; default all, or QUILM_LOG's)",
     apply_log},
    {"--vnc", "[PORT]",
     "also serve the screen to VNC viewers on 127.0.0.1, port\n"
     "PORT (default 5900; 0 picks a free one)",
     apply_vnc},
    {"--vnc-listen", "ADDR",
     "serve VNC on the IPv4 address ADDR instead (0.0.0.0:\n"
     "every interface); needs --vnc-password-file",
     apply_vnc_listen},
    {"--vnc-password-file", "FILE", "viewers must give the password on FILE's first line",
     apply_vnc_password_file},
    {"--listen", "unix[:PATH]",
     "also serve programs of this user on a Unix socket\n"
     "(default " SOCKET_UDS_PATH ");\n"
     "or tcp[:PORT]: programs on 127.0.0.1 (default port 9000),\n"
     "which send their pixels (repeatable)",
     apply_listen},
    {"--trust-desktop", nullptr,
     "programs outside may be desktop windows (a desktop\n"
     "shell of your own); else they are made main windows",
     apply_trust_desktop},
    {"--no-desktop", nullptr, "start no desktop (run one with --client desktop)", apply_no_desktop},
    {"--client", "NAME",
     "run the built-in application NAME as a program of its\n"
     "own, connected to the server QUILM_DISPLAY names",
     apply_client},
    {"--help", nullptr, "print this and exit", apply_help},
};

void usage(FILE *to, const char *prog)
{
	fprintf(to, "usage: %s [OPTION]...\n", prog);
	for (const s_start_option_t &o : options) {
		std::string head =
		    std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
		// A long name gets its help on the next line, in the column.
		if (head.size() > 15) {
			fprintf(to, "  %s\n%18s", head.c_str(), "");
		} else {
			fprintf(to, "  %-15s ", head.c_str());
		}
		for (const char *c = o.help; *c != '\0'; c++) {
			fputc(*c, to);
			if (*c == '\n') {
				fprintf(to, "%18s", "");
			}
		}
		fputc('\n', to);
	}
	fprintf(to, "drivers of this build:");
	print_drivers(to);
	fprintf(to, " (default %s)\n", start_driver());
}

int apply_help(s_start_t *start, const char *)
{
	usage(stdout, start->prog);
	return 1;
}

const s_start_option_t *find_option(const char *name)
{
	for (const s_start_option_t &o : options) {
		if (strcmp(o.name, name) == 0) {
			return &o;
		}
	}
	return nullptr;
}

bool share_found(const std::string &dir)
{
	return access((dir + share_probe).c_str(), R_OK) == 0;
}

// The folder of the running program, with a trailing '/'; empty when unknown.
std::string exe_dir(void)
{
	char path[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (n <= 0) {
		return "";
	}
	path[n] = '\0';
	char *slash = strrchr(path, '/');
	if (slash == nullptr) {
		return "";
	}
	slash[1] = '\0';
	return path;
}

// The share folder is reached as "..//share//" from the working directory,
// so another one is chosen by working from inside it: its last component
// must then be "share".
int use_share(const s_start_t &start)
{
	const char *dir = start.share;
	struct stat st;
	if (stat(dir, &st) != 0) {
		fprintf(stderr, "%s: --share %s: refused, %s\n", start.prog, dir,
			errno == ENOENT ? "no such folder" : strerror(errno));
		return -1;
	}
	if (!S_ISDIR(st.st_mode)) {
		fprintf(stderr, "%s: --share %s: refused, not a folder\n", start.prog, dir);
		return -1;
	}
	size_t end = strlen(dir);
	while (end > 1 && dir[end - 1] == '/') {
		end--;
	}
	size_t begin = end;
	while (begin > 0 && dir[begin - 1] != '/') {
		begin--;
	}
	if (end - begin != 5 || strncmp(dir + begin, "share", 5) != 0) {
		fprintf(stderr,
			"%s: --share %s: refused, the folder must be named share: Quilm reads "
			"its data through ..//share// from inside it\n",
			start.prog, dir);
		return -1;
	}
	if (chdir(dir) != 0) {
		fprintf(stderr, "%s: --share %s: %s\n", start.prog, dir, strerror(errno));
		return -1;
	}
	return 0;
}

// Without --share the data is where the working directory's ..//share//
// leads, or else in the share folder beside the program's own folder (the
// layout of a build and of the console's card).
int find_share(const s_start_t &start)
{
	if (share_found(share_path)) {
		return 0;
	}
	std::string bin = exe_dir();
	if (!bin.empty() && share_found(bin + share_path) && chdir(bin.c_str()) == 0) {
		char *share = realpath(share_path, nullptr);
		fprintf(stderr, "%s: using the share folder %s (beside the program's folder)\n",
			start.prog, share != nullptr ? share : (bin + share_path).c_str());
		free(share);
		return 0;
	}
	fprintf(stderr,
		"%s: no share folder: neither ..//share// from the working directory nor "
		"%s..//share// holds Quilm's data; name one with --share DIR\n",
		start.prog, bin.c_str());
	return -1;
}

// Sets the log levels that QUILM_LOG names, if it names any; non-zero when it
// names levels that do not exist.
int log_from_env(const char *prog)
{
	const char *levels = getenv("QUILM_LOG");
	if (levels == nullptr || *levels == '\0') {
		return 0;
	}
	int mask;
	char error[128];
	if (s_debug_levels_parse(levels, &mask, error, sizeof(error)) != 0) {
		fprintf(stderr, "%s: QUILM_LOG=%s: %s\n", prog, levels, error);
		return 1;
	}
	s_debug_levels_set(mask);
	return 0;
}

// Applies the command-line options in order. Returns -1 to go on, else the
// status the program ends with.
int apply_options(s_start_t *start, int argc, char *argv[])
{
	const char *prog = start->prog;
	for (int i = 1; i < argc; i++) {
		const s_start_option_t *o = find_option(argv[i]);
		if (o == nullptr) {
			fprintf(stderr, "%s: unknown option %s\n", prog, argv[i]);
			usage(stderr, prog);
			return 1;
		}
		const char *value = nullptr;
		if (o->value != nullptr && o->value[0] == '[') {
			// An optional number: the next word if it is all digits.
			if (i + 1 < argc && argv[i + 1][0] != '\0' &&
			    strspn(argv[i + 1], "0123456789") == strlen(argv[i + 1])) {
				value = argv[++i];
			}
		} else if (o->value != nullptr) {
			if (i + 1 >= argc) {
				fprintf(stderr, "%s: %s needs a value (%s)\n", prog, o->name,
					o->value);
				usage(stderr, prog);
				return 1;
			}
			value = argv[++i];
		}
		int rc = o->apply(start, value);
		if (rc != 0) {
			s_video_headless_script_end();
			return rc > 0 ? 0 : 1;
		}
	}
	return -1;
}

// Checks the options that depend on one another, settles the driver and asks
// for what they start before the share folder is chosen; non-zero when they
// do not go together or what they ask for cannot be had.
int settle_options(const s_start_t &start)
{
	const char *prog = start.prog;
	// Scripts feed the headless driver's pipes.
	if (start.script) {
		if (start.driver != nullptr && strcmp(start.driver, "headless") != 0) {
			fprintf(stderr, "%s: --script needs the headless driver, not %s\n", prog,
				start.driver);
			s_video_headless_script_end();
			return 1;
		}
		s_server_cfg_driver("headless");
	}
	if (start.inspect) {
		const char *driver = start.driver != nullptr ? start.driver : start_driver();
#if defined(QUILM_HAVE_SDL)
		if (strcmp(driver, "sdl") == 0 && !start.script) {
			s_video_sdl_owners_set(1);
		} else
#endif
		{
			fprintf(stderr,
				"%s: --inspect needs the sdl driver, not %s (scripts have "
				"shot-matrix)\n",
				prog, start.script ? "headless" : driver);
			s_video_headless_script_end();
			return 1;
		}
	}
	// Before the share folder is chosen, so that a relative password file
	// is found where Quilm was started.
	if (start.vnc) {
		char why[512];
		if (s_server_vnc_request(start.vnc_port, start.vnc_listen, start.vnc_password_file,
					 why, sizeof(why)) != 0) {
			fprintf(stderr, "%s: %s\n", prog, why);
			s_video_headless_script_end();
			return 1;
		}
	}
	if (start.virtual_time) {
		if (!start.script) {
			fprintf(stderr,
				"%s: --virtual-time needs --script: the script's waits move "
				"the clock\n",
				prog);
			s_server_vnc_cancel();
			return 1;
		}
		s_clock_virtual_start(VIRTUAL_TIME_START_MS);
	}
	return 0;
}

// Without a display the sdl driver cannot start: one line that says which
// display failed and what to do, before anything else is said. Non-zero when
// the chosen driver is sdl and there is no display.
int check_display(const s_start_t &start)
{
#if defined(QUILM_HAVE_SDL)
	const char *chosen = start.script   ? "headless"
			     : start.driver ? start.driver
					    : start_driver();
	char why[512];
	// (A --client program opens no display of its own.)
	if (start.client == nullptr && strcmp(chosen, "sdl") == 0 &&
	    s_video_sdl_display_check(why, sizeof(why)) != 0) {
		fprintf(stderr,
			"%s: Cannot open a display for the sdl driver: %s; start Quilm with "
			"--driver headless to run without one\n",
			start.prog, why);
		return 1;
	}
#else
	(void)start;
#endif
	return 0;
}

} // namespace

int main(int argc, char *argv[])
{
	s_server_startdir_keep();
	s_server_cfg_driver(start_driver());
	// Messages name the program as a person calls it, whatever path or
	// wrapper started it.
	const char *prog = "quilm";
	s_start_t start = {prog,  nullptr,	    nullptr, false,   false,  false,
			   false, VNC_PORT_DEFAULT, nullptr, nullptr, nullptr};
	if (log_from_env(prog) != 0) {
		return 1;
	}
	int status = apply_options(&start, argc, argv);
	if (status >= 0) {
		return status;
	}
	if (settle_options(start) != 0) {
		return 1;
	}
	if (start.share != nullptr && use_share(start) != 0) {
		s_server_vnc_cancel();
		s_video_headless_script_end();
		return 1;
	}
	if (check_display(start) != 0) {
		s_server_vnc_cancel();
		return 1;
	}
	if (start.share == nullptr && find_share(start) != 0) {
		s_server_vnc_cancel();
		s_video_headless_script_end();
		return 1;
	}
	if (start.client != nullptr) {
		// One built-in application as a process of its own; it ends with it.
		s_server_vnc_cancel();
		s_video_headless_script_end();
		s_single_app_t *app = s_server_single_find(start.client);
		return app->main(app->argc, app->argv);
	}
	int rc = s_server_main(1);
	s_server_vnc_cancel();
	s_server_record_close(s_gettimeofday());
	int script_rc = s_video_headless_script_end();
	return rc != 0 ? rc : script_rc;
}

// Input scripts for the headless driver: the line parser, the picture
// writers, and the thread that reads a script and plays it to the server.
#include "server/video/headless/script.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <png.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include "lib/alloc.h"
#include "lib/event.h"
#include "server/kbd.h"
#include "server/startdir.h"
#include "server/video/headless/headless.h"

namespace
{

// Coordinates beyond the screen are clamped by the driver; this only keeps
// the numbers sane.
constexpr long coord_limit = 100000;
constexpr long wait_limit = 3600000;

struct button_name {
	const char *name;
	int mask;
};

// As the SDL driver maps a host mouse: the applications' main button is 4.
constexpr button_name button_names[] = {{"left", 4}, {"middle", 2}, {"right", 1}};

struct command_name {
	const char *name;
	int op;
};

constexpr command_name command_names[] = {
    {"move", SCRIPT_MOVE},   {"press", SCRIPT_PRESS}, {"release", SCRIPT_RELEASE},
    {"click", SCRIPT_CLICK}, {"key", SCRIPT_KEY},     {"keydown", SCRIPT_KEYDOWN},
    {"keyup", SCRIPT_KEYUP}, {"wait", SCRIPT_WAIT},   {"shot", SCRIPT_SHOT},
    {"quit", SCRIPT_QUIT},
};

// The words of a line; the rest of the line after the command word is kept
// for file names, which may hold spaces.
struct words {
	static constexpr int max = 8;
	char buf[SCRIPT_LINE_MAX];
	const char *word[max];
	int count = 0;
	bool too_many = false;
	const char *rest = "";
};

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

void split(const char *line, words *w)
{
	snprintf(w->buf, sizeof(w->buf), "%s", line);
	// The rest after the first word, trimmed, from an unmodified copy.
	const char *p = line;
	while (is_space(*p)) {
		p++;
	}
	while (*p != '\0' && !is_space(*p)) {
		p++;
	}
	while (is_space(*p)) {
		p++;
	}
	w->rest = p;
	char *s = w->buf;
	while (*s != '\0') {
		while (is_space(*s)) {
			*s++ = '\0';
		}
		if (*s == '\0') {
			break;
		}
		if (w->count == words::max) {
			w->too_many = true;
			break;
		}
		w->word[w->count++] = s;
		while (*s != '\0' && !is_space(*s)) {
			s++;
		}
	}
}

int fail(char *error, int size, const char *fmt, const char *arg)
{
	snprintf(error, size, fmt, arg);
	return -1;
}

bool parse_long(const char *text, long lo, long hi, long *out)
{
	char *end;
	errno = 0;
	long v = strtol(text, &end, 10);
	if (*text == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi) {
		return false;
	}
	*out = v;
	return true;
}

// Names joined by '+' without an empty one, which strtok_r would skip.
bool plus_list(const char *text)
{
	size_t n = strlen(text);
	return n > 0 && text[0] != '+' && text[n - 1] != '+' && strstr(text, "++") == nullptr;
}

// "left+right", "2" or "1+4": a mask of buttons 1 to 127.
bool parse_buttons(const char *text, int *mask)
{
	char buf[SCRIPT_LINE_MAX];
	snprintf(buf, sizeof(buf), "%s", text);
	int m = 0;
	char *save = nullptr;
	int parts = 0;
	for (char *part = strtok_r(buf, "+", &save); part != nullptr;
	     part = strtok_r(nullptr, "+", &save), parts++) {
		long v = 0;
		bool named = false;
		for (const button_name &b : button_names) {
			if (strcasecmp(part, b.name) == 0) {
				v = b.mask;
				named = true;
			}
		}
		if (!named && !parse_long(part, 1, 127, &v)) {
			return false;
		}
		m |= (int)v;
	}
	if (parts == 0 || !plus_list(text)) {
		return false;
	}
	*mask = m;
	return true;
}

int buttons_arg(const char *text, s_video_headless_cmd_t *cmd, char *error, int size)
{
	if (!parse_buttons(text, &cmd->buttons)) {
		return fail(error, size,
			    "bad buttons '%s' (left, middle, right, or 1 to 127, joined by +)",
			    text);
	}
	return 1;
}

bool ends_with(const char *s, const char *suffix)
{
	size_t n = strlen(s), k = strlen(suffix);
	return n > k && strcasecmp(s + n - k, suffix) == 0;
}

} // namespace

int s_video_headless_script_parse(const char *line, s_video_headless_cmd_t *cmd, char *error,
				  int size)
{
	memset(cmd, 0, sizeof(*cmd));
	if (strlen(line) >= SCRIPT_LINE_MAX) {
		return fail(error, size, "line longer than %s characters", "1023");
	}
	words w;
	split(line, &w);
	if (w.count == 0 || w.word[0][0] == '#') {
		return 0;
	}
	const char *name = w.word[0];
	for (const command_name &c : command_names) {
		if (strcasecmp(name, c.name) == 0) {
			cmd->op = c.op;
		}
	}
	if (cmd->op == 0) {
		return fail(error, size, "unknown command '%s'", name);
	}
	int args = w.count - 1;
	long a, b;
	switch (cmd->op) {
	case SCRIPT_MOVE:
	case SCRIPT_CLICK:
		if (w.too_many || args < 2 || args > (cmd->op == SCRIPT_CLICK ? 3 : 2)) {
			return fail(error, size,
				    cmd->op == SCRIPT_MOVE ? "usage: %s X Y"
							   : "usage: %s X Y [BUTTONS]",
				    name);
		}
		if (!parse_long(w.word[1], -coord_limit, coord_limit, &a) ||
		    !parse_long(w.word[2], -coord_limit, coord_limit, &b)) {
			return fail(error, size, "%s: X and Y must be whole numbers", name);
		}
		cmd->x = (int)a;
		cmd->y = (int)b;
		cmd->buttons = 4;
		return args == 3 ? buttons_arg(w.word[3], cmd, error, size) : 1;
	case SCRIPT_PRESS:
	case SCRIPT_RELEASE:
		if (w.too_many || args > 1) {
			return fail(error, size, "usage: %s [BUTTONS]", name);
		}
		cmd->buttons = cmd->op == SCRIPT_PRESS ? 4 : 127;
		return args == 1 ? buttons_arg(w.word[1], cmd, error, size) : 1;
	case SCRIPT_KEY:
	case SCRIPT_KEYDOWN:
	case SCRIPT_KEYUP: {
		if (w.too_many || args != 1) {
			return fail(error, size,
				    cmd->op == SCRIPT_KEY ? "usage: %s NAME[+NAME...]"
							  : "usage: %s NAME",
				    name);
		}
		const char *text = w.word[1];
		char buf[SCRIPT_LINE_MAX];
		snprintf(buf, sizeof(buf), "%s", text);
		if (!plus_list(text)) {
			return fail(error, size, "bad key combination '%s'", text);
		}
		char *save = nullptr;
		for (char *part = strtok_r(buf, "+", &save); part != nullptr;
		     part = strtok_r(nullptr, "+", &save)) {
			const s_server_key_t *k = s_server_kbd_find(part);
			if (k == nullptr) {
				return fail(error, size,
					    "unknown key '%s' (see the key table in the README)",
					    part);
			}
			if (cmd->nkeys == SCRIPT_KEYS_MAX ||
			    (cmd->op != SCRIPT_KEY && cmd->nkeys == 1)) {
				return fail(error, size, "too many keys in '%s'", text);
			}
			cmd->keys[cmd->nkeys++] = k->keycode;
		}
		return 1;
	}
	case SCRIPT_WAIT:
		if (w.too_many || args != 1 || !parse_long(w.word[1], 0, wait_limit, &a)) {
			return fail(error, size, "usage: %s MS (0 to 3600000 milliseconds)", name);
		}
		cmd->ms = (int)a;
		return 1;
	case SCRIPT_SHOT:
		if (args == 0) {
			return fail(error, size, "usage: %s FILE.png|FILE.pnm", name);
		}
		snprintf(cmd->path, sizeof(cmd->path), "%s", w.rest);
		// Trailing blanks are not part of the name.
		for (size_t n = strlen(cmd->path); n > 0 && is_space(cmd->path[n - 1]); n--) {
			cmd->path[n - 1] = '\0';
		}
		if (!ends_with(cmd->path, ".png") && !ends_with(cmd->path, ".pnm")) {
			return fail(error, size, "%s: the file name must end in .png or .pnm",
				    name);
		}
		return 1;
	case SCRIPT_QUIT:
		if (args != 0) {
			return fail(error, size, "usage: %s", name);
		}
		return 1;
	}
	return fail(error, size, "unknown command '%s'", name);
}

namespace
{

void unpack(uint16_t p, int *r, int *g, int *b)
{
	*r = (p >> 11) << 3;
	*g = ((p >> 5) & 0x3F) << 2;
	*b = (p & 0x1F) << 3;
}

int write_pnm(FILE *f, const uint16_t *pixels, int w, int h)
{
	fprintf(f, "P3\n%d %d\n255\n", w, h);
	for (int i = 0; i < w * h; i++) {
		int r, g, b;
		unpack(pixels[i], &r, &g, &b);
		fprintf(f, "%d\n%d\n%d\n", r, g, b);
	}
	return ferror(f) ? -1 : 0;
}

void png_error_quiet(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

void png_warning_quiet(png_structp, png_const_charp)
{
}

int write_png(FILE *f, const uint16_t *pixels, int w, int h)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_quiet,
						  png_warning_quiet);
	if (png == nullptr) {
		return -1;
	}
	png_infop info = png_create_info_struct(png);
	uint8_t *row = (uint8_t *)s_malloc((size_t)w * 3);
	if (info == nullptr || setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, info ? &info : nullptr);
		s_free(row);
		return -1;
	}
	png_init_io(png, f);
	png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
		     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			int r, g, b;
			unpack(pixels[y * w + x], &r, &g, &b);
			row[x * 3] = (uint8_t)r;
			row[x * 3 + 1] = (uint8_t)g;
			row[x * 3 + 2] = (uint8_t)b;
		}
		png_write_row(png, row);
	}
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	s_free(row);
	return ferror(f) ? -1 : 0;
}

} // namespace

int s_video_headless_script_write(const char *path, const uint16_t *pixels, int w, int h)
{
	int fd = s_server_startdir_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (fd < 0) {
		return -1;
	}
	FILE *f = fdopen(fd, "wb");
	if (f == nullptr) {
		close(fd);
		return -1;
	}
	int rc = ends_with(path, ".png") ? write_png(f, pixels, w, h) : write_pnm(f, pixels, w, h);
	if (fclose(f) != 0) {
		rc = -1;
	}
	return rc;
}

namespace
{

struct script_state {
	std::mutex lock;
	std::condition_variable cond;
	int fd = -1; // the script; -1 for none
	bool own_fd = false;
	std::string name;
	int stop_r = -1, stop_w = -1; // wakes the thread to end it
	std::thread thread;
	bool running = false;
	int lines = 0;
	bool failed = false;
};

// Never destroyed: an application thread may end the process with exit()
// while the script thread still runs, and a joinable std::thread must not be
// destroyed.
script_state &script = *new script_state;

// The pointer and modifier keys as the script has left them.
struct player {
	int x = HEADLESS_WIDTH / 2;
	int y = HEADLESS_HEIGHT / 2;
	int buttons = 0;
	s_key_t key{};
	s_event_t event{};
	int line = 0;
};

enum outcome { GO_ON, STOP, FAILED };

void report(const player &p, const char *msg)
{
	fprintf(stderr, "quilm: script %s, line %d: %s\n", script.name.c_str(), p.line, msg);
}

// Sends one pointer reading; false once the server has stopped.
bool pointer(player *p, int buttons)
{
	p->buttons = buttons;
	return s_video_headless_mouse(p->x, p->y, buttons) == 0;
}

bool key(player *p, int state, int keycode)
{
	s_video_kbd_t reading;
	s_server_kbd_reading(&reading, state, keycode, keycode, p->key.flags);
	// The script keeps its own modifier flags, so that shifted keys give
	// their shifted characters.
	s_server_kbd_step(&p->event, &reading);
	return s_video_headless_key(reading.state, reading.button, reading.keycode,
				    reading.scancode, reading.ascii) == 0;
}

// Waits ms milliseconds, or less when the script is asked to end.
bool pause_for(int ms)
{
	struct pollfd pfd = {script.stop_r, POLLIN, 0};
	return poll(&pfd, 1, ms) == 0;
}

outcome run(player *p, const s_video_headless_cmd_t &cmd)
{
	bool sent = true;
	switch (cmd.op) {
	case SCRIPT_MOVE:
		p->x = cmd.x;
		p->y = cmd.y;
		sent = pointer(p, p->buttons);
		break;
	case SCRIPT_PRESS:
		sent = pointer(p, p->buttons | cmd.buttons);
		break;
	case SCRIPT_RELEASE:
		sent = pointer(p, p->buttons & ~cmd.buttons);
		break;
	case SCRIPT_CLICK: {
		p->x = cmd.x;
		p->y = cmd.y;
		int held = p->buttons;
		sent = pointer(p, held) && pointer(p, held | cmd.buttons) && pointer(p, held);
		break;
	}
	case SCRIPT_KEY:
		for (int i = 0; sent && i < cmd.nkeys; i++) {
			sent = key(p, KEY_PRESSED, cmd.keys[i]);
		}
		for (int i = cmd.nkeys - 1; sent && i >= 0; i--) {
			sent = key(p, KEY_RELEASED, cmd.keys[i]);
		}
		break;
	case SCRIPT_KEYDOWN:
	case SCRIPT_KEYUP:
		sent = key(p, cmd.op == SCRIPT_KEYDOWN ? KEY_PRESSED : KEY_RELEASED, cmd.keys[0]);
		break;
	case SCRIPT_WAIT:
		return pause_for(cmd.ms) ? GO_ON : STOP;
	case SCRIPT_SHOT: {
		const int n = HEADLESS_WIDTH * HEADLESS_HEIGHT;
		uint16_t *pixels = (uint16_t *)s_malloc(n * sizeof(uint16_t));
		int got = s_video_headless_snapshot(pixels, n);
		int rc = got == n ? s_video_headless_script_write(cmd.path, pixels, HEADLESS_WIDTH,
								  HEADLESS_HEIGHT)
				  : 0;
		s_free(pixels);
		if (got < 0) {
			return STOP;
		}
		if (got != n || rc != 0) {
			std::string msg = "cannot write " + std::string(cmd.path);
			if (got == n) {
				msg += ": " + std::string(strerror(errno));
			}
			report(*p, msg.c_str());
			return FAILED;
		}
		return GO_ON;
	}
	case SCRIPT_QUIT:
		s_video_headless_quit();
		return STOP;
	}
	// Each command is handled before the next one is sent, so pointer and
	// key input keep the script's order.
	if (!sent || s_video_headless_sync() != 0) {
		return STOP;
	}
	return GO_ON;
}

void line_done(void)
{
	std::lock_guard<std::mutex> guard(script.lock);
	script.lines++;
	script.cond.notify_all();
}

// Handles one line: false when the script ends here.
bool play_line(player *p, const char *line)
{
	p->line++;
	s_video_headless_cmd_t cmd;
	char error[256];
	int rc = s_video_headless_script_parse(line, &cmd, error, sizeof(error));
	outcome o = GO_ON;
	if (rc < 0) {
		report(*p, error);
		o = FAILED;
	} else if (rc > 0) {
		o = run(p, cmd);
	}
	if (o == FAILED) {
		{
			std::lock_guard<std::mutex> guard(script.lock);
			script.failed = true;
		}
		s_video_headless_quit();
	}
	line_done();
	return o == GO_ON;
}

void body(void)
{
	player *p = new player;
	p->event.key = &p->key;
	std::string pending;
	char buf[4096];
	bool going = true;
	while (going) {
		struct pollfd pfds[2] = {{script.fd, POLLIN, 0}, {script.stop_r, POLLIN, 0}};
		if (poll(pfds, 2, -1) < 0) {
			if (errno == EINTR) {
				continue;
			}
			break;
		}
		if (pfds[1].revents != 0) {
			break;
		}
		ssize_t n = read(script.fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			// The end of the script ends the server, like quit.
			if (!pending.empty()) {
				going = play_line(p, pending.c_str());
			}
			if (going) {
				s_video_headless_quit();
			}
			break;
		}
		pending.append(buf, (size_t)n);
		size_t start = 0, nl;
		while (going && (nl = pending.find('\n', start)) != std::string::npos) {
			std::string line = pending.substr(start, nl - start);
			start = nl + 1;
			going = play_line(p, line.c_str());
		}
		pending.erase(0, start);
		// A line can be long only up to the limit; the parser says so.
		if (going && pending.size() >= SCRIPT_LINE_MAX) {
			going = play_line(p, pending.c_str());
			pending.clear();
		}
	}
	delete p;
	std::lock_guard<std::mutex> guard(script.lock);
	script.running = false;
	script.cond.notify_all();
}

void close_fd(int *fd)
{
	if (*fd >= 0) {
		close(*fd);
	}
	*fd = -1;
}

} // namespace

int s_video_headless_script_open(const char *path)
{
	s_video_headless_script_end();
	int fd;
	bool own = true;
	if (strcmp(path, "-") == 0) {
		fd = 0;
		own = false;
	} else {
		fd = s_server_startdir_open(path, O_RDONLY, 0);
	}
	if (fd < 0) {
		fprintf(stderr, "quilm: cannot open script %s: %s\n", path, strerror(errno));
		return -1;
	}
	std::lock_guard<std::mutex> guard(script.lock);
	script.fd = fd;
	script.own_fd = own;
	script.name = own ? path : "standard input";
	script.lines = 0;
	script.failed = false;
	return 0;
}

void s_video_headless_script_begin(void)
{
	std::lock_guard<std::mutex> guard(script.lock);
	if (script.fd < 0 || script.running || script.thread.joinable()) {
		return;
	}
	int fds[2];
	if (pipe(fds) != 0) {
		fprintf(stderr, "quilm: cannot start script %s: %s\n", script.name.c_str(),
			strerror(errno));
		script.failed = true;
		return;
	}
	script.stop_r = fds[0];
	script.stop_w = fds[1];
	script.running = true;
	script.thread = std::thread(body);
}

int s_video_headless_script_wait(int lines, int timeout_ms)
{
	std::unique_lock<std::mutex> guard(script.lock);
	script.cond.wait_for(guard, std::chrono::milliseconds(timeout_ms),
			     [&] { return script.lines >= lines || !script.running; });
	return script.lines;
}

int s_video_headless_script_end(void)
{
	std::thread thread;
	{
		std::lock_guard<std::mutex> guard(script.lock);
		if (script.stop_w >= 0) {
			char byte = 0;
			if (write(script.stop_w, &byte, 1) != 1) {
				// The thread still ends at the script's end.
			}
		}
		thread = std::move(script.thread);
	}
	if (thread.joinable()) {
		thread.join();
	}
	std::lock_guard<std::mutex> guard(script.lock);
	close_fd(&script.stop_r);
	close_fd(&script.stop_w);
	if (script.own_fd) {
		close_fd(&script.fd);
	}
	script.fd = -1;
	script.own_fd = false;
	script.running = false;
	int status = script.failed ? 1 : 0;
	script.failed = false;
	return status;
}

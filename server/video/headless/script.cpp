// Input scripts for the headless driver: the line parser, the picture
// writers, and the thread that reads a script and plays it to the server.
#include "server/video/headless/script.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/event.h"
#include "server/owners.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/window.h"
#include "server/startdir.h"
#include "server/video/headless/headless.h"
#include "server/video/headless/picture.h"

namespace
{

// Coordinates beyond the screen are clamped by the driver; this only keeps
// the numbers sane.
constexpr long COORD_LIMIT = 100000;
constexpr long WAIT_LIMIT = 3600000;

struct button_name {
	const char *name;
	int mask;
};

// As the SDL driver maps a host mouse: the applications' main button is 4.
constexpr button_name button_names[] = {{"left", 4}, {"middle", 2}, {"right", 1}};

// The words of a line; the rest of the line after the command word is kept
// for file names, which may hold spaces.
struct words {
	static constexpr int max = 8;
	char buf[SCRIPT_LINE_MAX];
	const char *word[max];
	int count = 0;
	bool too_many = false;
	const char *rest = "";
	const char *line = ""; // word[i] - buf is the same word's offset here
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
	w->line = line;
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

void trim_end(char *text)
{
	for (size_t n = strlen(text); n > 0 && is_space(text[n - 1]); n--) {
		text[n - 1] = '\0';
	}
}

// The rest of the line after skip words, without trailing blanks.
void rest_after(const words &w, int skip, char *out, size_t size)
{
	const char *p = w.rest;
	for (int i = 1; i < skip; i++) {
		while (*p != '\0' && !is_space(*p)) {
			p++;
		}
		while (is_space(*p)) {
			p++;
		}
	}
	snprintf(out, size, "%s", p);
	trim_end(out);
}

// What a command's parser gets: the line's words, the command's name as
// written, the number of words after it, and where the result and the
// error message go.
struct line_args {
	const words &w;
	const char *name;
	int args;
	s_video_headless_cmd_t *cmd;
	char *error;
	int size;

	int usage(const char *text) const
	{
		return fail(error, size, text, name);
	}
};

// move X Y, click X Y [BUTTONS]
int parse_position(const line_args &a)
{
	const bool click = a.cmd->op == SCRIPT_CLICK;
	if (a.w.too_many || a.args < 2 || a.args > (click ? 3 : 2)) {
		return a.usage(click ? "usage: %s X Y [BUTTONS]" : "usage: %s X Y");
	}
	long x, y;
	if (!parse_long(a.w.word[1], -COORD_LIMIT, COORD_LIMIT, &x) ||
	    !parse_long(a.w.word[2], -COORD_LIMIT, COORD_LIMIT, &y)) {
		return a.usage("%s: X and Y must be whole numbers");
	}
	a.cmd->x = (int)x;
	a.cmd->y = (int)y;
	a.cmd->buttons = 4;
	return a.args == 3 ? buttons_arg(a.w.word[3], a.cmd, a.error, a.size) : 1;
}

// press [BUTTONS], release [BUTTONS]
int parse_buttons_only(const line_args &a)
{
	if (a.w.too_many || a.args > 1) {
		return a.usage("usage: %s [BUTTONS]");
	}
	a.cmd->buttons = a.cmd->op == SCRIPT_PRESS ? 4 : 127;
	return a.args == 1 ? buttons_arg(a.w.word[1], a.cmd, a.error, a.size) : 1;
}

// key NAME[+NAME...], keydown NAME, keyup NAME
int parse_keys(const line_args &a)
{
	const bool combination = a.cmd->op == SCRIPT_KEY;
	if (a.w.too_many || a.args != 1) {
		return a.usage(combination ? "usage: %s NAME[+NAME...]" : "usage: %s NAME");
	}
	const char *text = a.w.word[1];
	if (!plus_list(text)) {
		return fail(a.error, a.size, "bad key combination '%s'", text);
	}
	char buf[SCRIPT_LINE_MAX];
	snprintf(buf, sizeof(buf), "%s", text);
	char *save = nullptr;
	for (char *part = strtok_r(buf, "+", &save); part != nullptr;
	     part = strtok_r(nullptr, "+", &save)) {
		const s_server_key_t *k = s_server_kbd_find(part);
		if (k == nullptr) {
			return fail(a.error, a.size,
				    "unknown key '%s' (see the key table in the README)", part);
		}
		if (a.cmd->nkeys == SCRIPT_KEYS_MAX || (!combination && a.cmd->nkeys == 1)) {
			return fail(a.error, a.size, "too many keys in '%s'", text);
		}
		a.cmd->keys[a.cmd->nkeys++] = k->keycode;
	}
	return 1;
}

int parse_wait(const line_args &a)
{
	long ms;
	if (a.w.too_many || a.args != 1 || !parse_long(a.w.word[1], 0, WAIT_LIMIT, &ms)) {
		return a.usage("usage: %s MS (0 to 3600000 milliseconds)");
	}
	a.cmd->ms = (int)ms;
	return 1;
}

// shot FILE.png|FILE.pnm, shot-matrix FILE.png: the name is the rest of the
// line, spaces and all.
int parse_picture(const line_args &a)
{
	const bool any = a.cmd->op == SCRIPT_SHOT;
	if (a.args == 0) {
		return a.usage(any ? "usage: %s FILE.png|FILE.pnm" : "usage: %s FILE.png");
	}
	rest_after(a.w, 1, a.cmd->path, sizeof(a.cmd->path));
	int kind = s_video_headless_picture_kind(a.cmd->path);
	if (any ? kind == PICTURE_OTHER : kind != PICTURE_PNG) {
		return a.usage(any ? "%s: the file name must end in .png or .pnm"
				   : "%s: the file name must end in .png");
	}
	return 1;
}

// expect FILE.png [X Y W H]: four whole numbers at the end name the area,
// the name is the rest.
int parse_expect(const line_args &a)
{
	if (a.args == 0) {
		return a.usage("usage: %s FILE.png [X Y W H]");
	}
	s_video_headless_cmd_t *cmd = a.cmd;
	const words &w = a.w;
	const int n = a.args;
	rest_after(w, 1, cmd->path, sizeof(cmd->path));
	long r[4];
	if (!w.too_many && n >= 5 && parse_long(w.word[n - 3], 0, VIDEO_WIDTH - 1, &r[0]) &&
	    parse_long(w.word[n - 2], 0, VIDEO_HEIGHT - 1, &r[1]) &&
	    parse_long(w.word[n - 1], 1, VIDEO_WIDTH, &r[2]) &&
	    parse_long(w.word[n], 1, VIDEO_HEIGHT, &r[3])) {
		if (r[0] + r[2] > VIDEO_WIDTH || r[1] + r[3] > VIDEO_HEIGHT) {
			return a.usage("%s: the area lies outside the screen");
		}
		cmd->area = {(int)r[0], (int)r[1], (int)r[2], (int)r[3]};
		size_t cut = (size_t)(w.line + (w.word[n - 3] - w.buf) - w.rest);
		if (cut < sizeof(cmd->path)) {
			cmd->path[cut] = '\0';
		}
		trim_end(cmd->path);
	}
	if (s_video_headless_picture_kind(cmd->path) != PICTURE_PNG) {
		return a.usage("%s: the file name must end in .png");
	}
	return 1;
}

int parse_expect_title(const line_args &a)
{
	long id;
	if (a.args < 1 || !parse_long(a.w.word[1], 0, 249, &id)) {
		return a.usage("usage: %s ID TEXT (ID a window id, 0 to 249)");
	}
	a.cmd->id = (int)id;
	rest_after(a.w, 2, a.cmd->path, sizeof(a.cmd->path));
	return 1;
}

int parse_expect_top(const line_args &a)
{
	rest_after(a.w, 1, a.cmd->path, sizeof(a.cmd->path));
	return 1;
}

// quit, hash
int parse_bare(const line_args &a)
{
	return a.args == 0 ? 1 : a.usage("usage: %s");
}

struct command {
	const char *name;
	int op;
	int (*parse)(const line_args &a);
};

constexpr command commands[] = {
    {"move", SCRIPT_MOVE, parse_position},
    {"press", SCRIPT_PRESS, parse_buttons_only},
    {"release", SCRIPT_RELEASE, parse_buttons_only},
    {"click", SCRIPT_CLICK, parse_position},
    {"key", SCRIPT_KEY, parse_keys},
    {"keydown", SCRIPT_KEYDOWN, parse_keys},
    {"keyup", SCRIPT_KEYUP, parse_keys},
    {"wait", SCRIPT_WAIT, parse_wait},
    {"shot", SCRIPT_SHOT, parse_picture},
    {"quit", SCRIPT_QUIT, parse_bare},
    {"expect", SCRIPT_EXPECT, parse_expect},
    {"expect-title", SCRIPT_EXPECT_TITLE, parse_expect_title},
    {"expect-top", SCRIPT_EXPECT_TOP, parse_expect_top},
    {"hash", SCRIPT_HASH, parse_bare},
    {"shot-matrix", SCRIPT_SHOT_MATRIX, parse_picture},
};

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
	for (const command &c : commands) {
		if (strcasecmp(name, c.name) == 0) {
			cmd->op = c.op;
			line_args a = {w, name, w.count - 1, cmd, error, size};
			return c.parse(a);
		}
	}
	return fail(error, size, "unknown command '%s'", name);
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
	int x = VIDEO_WIDTH / 2;
	int y = VIDEO_HEIGHT / 2;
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

std::atomic<int> update_expectations{0};

// The whole screen, once the input sent before has been handled: STOP once
// the server has stopped, FAILED (reported) when there is no screen.
outcome screen(const player &p, std::vector<uint16_t> *pixels)
{
	const int n = VIDEO_WIDTH * VIDEO_HEIGHT;
	pixels->resize(n);
	int got = s_video_headless_snapshot(pixels->data(), n);
	if (got < 0) {
		return STOP;
	}
	if (got != n) {
		report(p, "the screen cannot be read");
		return FAILED;
	}
	return GO_ON;
}

outcome write_picture(const player &p, const char *path, const std::vector<uint16_t> &pixels)
{
	if (s_video_headless_picture_write(path, pixels.data(), VIDEO_WIDTH, VIDEO_HEIGHT) != 0) {
		std::string msg = "cannot write " + std::string(path) + ": " + strerror(errno);
		report(p, msg.c_str());
		return FAILED;
	}
	return GO_ON;
}

outcome shot(const player &p, const s_video_headless_cmd_t &cmd)
{
	std::vector<uint16_t> pixels;
	outcome o = screen(p, &pixels);
	if (o != GO_ON) {
		return o;
	}
	return write_picture(p, cmd.path, pixels);
}

outcome expect_picture(const player &p, const s_video_headless_cmd_t &cmd)
{
	std::vector<uint16_t> pixels;
	outcome o = screen(p, &pixels);
	if (o != GO_ON) {
		return o;
	}
	std::string msg;
	if (s_video_headless_picture_expect(cmd.path, pixels.data(), VIDEO_WIDTH, VIDEO_HEIGHT,
					    cmd.area, update_expectations.load() != 0, &msg) != 0) {
		report(p, msg.c_str());
		return FAILED;
	}
	return GO_ON;
}

// What the window table says, read on the server thread.
struct table_query {
	int id;	   // in: the window asked for, -1 for the one on top
	int found; // out: the window's id, -1 when there is none
	std::string title;
};

void query_table(void *arg)
{
	table_query *q = (table_query *)arg;
	int id = q->id < 0 ? s_server_pos_id(0) : q->id;
	q->found = -1;
	if (id >= 0 && id < S_SERVER_CLIENTS_MAX && server->id[id] == 1) {
		q->found = id;
		q->title = server->client[id].title ? server->client[id].title : "";
	}
}

outcome expect_table(const player &p, const s_video_headless_cmd_t &cmd)
{
	table_query q{cmd.op == SCRIPT_EXPECT_TOP ? -1 : cmd.id, -1, ""};
	if (s_video_headless_call(query_table, &q) != 0) {
		return STOP;
	}
	std::string msg;
	if (q.found < 0) {
		msg = cmd.op == SCRIPT_EXPECT_TOP
			  ? "no window is shown"
			  : "window " + std::to_string(cmd.id) + " does not exist";
	} else if (q.title != cmd.path) {
		msg = (cmd.op == SCRIPT_EXPECT_TOP
			   ? "the window on top (" + std::to_string(q.found) + ")"
			   : "window " + std::to_string(q.found)) +
		      " is titled '" + q.title + "', not '" + cmd.path + "'";
	} else {
		return GO_ON;
	}
	report(p, msg.c_str());
	return FAILED;
}

struct matrix_copy {
	std::vector<uint8_t> matrix;
	std::vector<uint16_t> screen;
};

void copy_matrix(void *arg)
{
	matrix_copy *c = (matrix_copy *)arg;
	const s_surface_t *s = server->window->surface;
	const int n = s->width * s->height;
	c->matrix.assign(s->matrix, s->matrix + n);
	c->screen.resize(n);
	s_video_headless_capture(c->screen.data(), n);
}

outcome shot_matrix(const player &p, const s_video_headless_cmd_t &cmd)
{
	matrix_copy c;
	if (s_video_headless_call(copy_matrix, &c) != 0) {
		return STOP;
	}
	std::vector<uint16_t> tinted(c.screen.size());
	s_server_owners_tint(c.matrix.data(), c.screen.data(), tinted.data(), (int)tinted.size());
	return write_picture(p, cmd.path, tinted);
}

outcome hash(const player &p)
{
	std::vector<uint16_t> pixels;
	outcome o = screen(p, &pixels);
	if (o != GO_ON) {
		return o;
	}
	// Standard output, flushed at once: a reader may be waiting for it.
	printf(
	    "quilm: script %s, line %d: hash %016llx\n", script.name.c_str(), p.line,
	    (unsigned long long)s_video_headless_picture_hash(pixels.data(), (int)pixels.size()));
	fflush(stdout);
	return GO_ON;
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
		// Virtual time moves by the wait at once; the real pause still lets
		// the applications catch up with it.
		s_clock_virtual_advance(cmd.ms);
		return pause_for(cmd.ms) ? GO_ON : STOP;
	case SCRIPT_SHOT:
		return shot(*p, cmd);
	case SCRIPT_QUIT:
		s_video_headless_quit();
		return STOP;
	case SCRIPT_EXPECT:
		return expect_picture(*p, cmd);
	case SCRIPT_EXPECT_TITLE:
	case SCRIPT_EXPECT_TOP:
		return expect_table(*p, cmd);
	case SCRIPT_SHOT_MATRIX:
		return shot_matrix(*p, cmd);
	case SCRIPT_HASH:
		return hash(*p);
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

void s_video_headless_script_update_expectations(int on)
{
	update_expectations = on;
}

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

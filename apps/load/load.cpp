/*
 * Samples processor, load-average and memory figures from three text files and draws them as two
 * panels, each with a bar and scrolling curves. A timer tick runs load_sample, which fills the
 * s_load_t in the client's data word, and only if that succeeds load_paint. Painting also moves
 * the histories on by one entry, so it belongs after a new sample and is not a plain redraw. The
 * file paths are shared by the process and guarded by a mutex.
 */
#include "apps/load/load.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/draw.h"
#include "lib/font.h"
#include "lib/timer.h"
#include "lib/window.h"

namespace
{

constexpr int LOAD_SIZE = 300;
constexpr uint64_t LOAD_MEGA = 1000000;

std::mutex paths_mutex;
std::string path_stat = "/proc/stat";
std::string path_loadavg = "/proc/loadavg";
std::string path_meminfo = "/proc/meminfo";

struct Paths {
	std::string stat, loadavg, meminfo;
};

// Returns copies, so the lock is not held while files are read and a concurrent load_set_paths
// cannot change a string in use.
Paths paths_get()
{
	std::lock_guard<std::mutex> guard(paths_mutex);
	return {path_stat, path_loadavg, path_meminfo};
}

bool starts(const char *line, const char *prefix)
{
	return strncmp(line, prefix, strlen(prefix)) == 0;
}

// Up to n unsigned decimal numbers after text; returns how many were read.
int numbers(const char *text, uint64_t *out, int n)
{
	int got = 0;
	const char *p = text;
	while (got < n) {
		char *end;
		while (*p == ' ' || *p == '\t') {
			p++;
		}
		// Testing for a digit first keeps strtoull from taking a sign, since it would turn "-5"
		// into a huge unsigned value. It also ensures that each call consumes something.
		if (*p < '0' || *p > '9') {
			break;
		}
		out[got++] = strtoull(p, &end, 10);
		p = end;
	}
	return got;
}

// The first four counters of the "cpu " line; false without one.
bool read_cpu(const char *path, uint64_t counters[4])
{
	FILE *fp = fopen(path, "r");
	if (fp == nullptr) {
		return false;
	}
	char line[1001];
	bool found = false;
	while (fgets(line, sizeof(line), fp) != nullptr) {
		// The space in the prefix keeps out the per-processor lines such as "cpu0". Fewer than
		// four numbers count as no line at all.
		if (starts(line, "cpu ")) {
			found = numbers(line + 4, counters, 4) == 4;
			break;
		}
	}
	fclose(fp);
	return found;
}

bool read_loadavg(const char *path, double load[3])
{
	FILE *fp = fopen(path, "r");
	if (fp == nullptr) {
		return false;
	}
	// Parsed into a local first, so load keeps its earlier values unless all three numbers are
	// read.
	double v[3];
	bool ok = fscanf(fp, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3;
	fclose(fp);
	if (ok) {
		for (int i = 0; i < 3; i++) {
			// The cap keeps the curve inside the graph: a load of 2.5 is stored as 1.0 and drawn
			// at full height.
			load[i] = v[i] > 1.0 ? 1.0 : v[i];
		}
	}
	return ok;
}

// The summary lines "Mem: " and "Swap: " (bytes) where the kernel writes
// them, else the kB lines of current kernels.
bool read_meminfo(const char *path, uint64_t mem[6], uint64_t swap[3])
{
	FILE *fp = fopen(path, "r");
	if (fp == nullptr) {
		return false;
	}
	bool old_mem = false;
	bool old_swap = false;
	enum { TOTAL, FREE, SHMEM, BUFFERS, CACHED, SWAPTOTAL, SWAPFREE, KEYS };
	static const char *const keys[KEYS] = {
	    "MemTotal:", "MemFree:", "Shmem:", "Buffers:", "Cached:", "SwapTotal:", "SwapFree:"};
	uint64_t kb[KEYS] = {};
	bool seen[KEYS] = {};
	char line[1001];
	while (fgets(line, sizeof(line), fp) != nullptr) {
		// A line is parsed here and copied on only when complete, so a short summary line leaves
		// mem and swap untouched.
		uint64_t v[6];
		if (starts(line, "Mem: ") && numbers(line + 5, v, 6) == 6) {
			memcpy(mem, v, sizeof(v));
			old_mem = true;
		} else if (starts(line, "Swap: ") && numbers(line + 6, v, 3) == 3) {
			memcpy(swap, v, 3 * sizeof(uint64_t));
			old_swap = true;
		} else {
			for (int k = 0; k < KEYS; k++) {
				if (starts(line, keys[k]) &&
				    numbers(line + strlen(keys[k]), v, 1) == 1) {
					kb[k] = v[0] * 1024;
					seen[k] = true;
				}
			}
		}
	}
	fclose(fp);
	// Without a summary line the total and the free figure are both required; otherwise mem keeps
	// its former content and the result is still true. The other keys count as 0 when absent.
	if (!old_mem && seen[TOTAL] && seen[FREE]) {
		mem[0] = kb[TOTAL];
		// The subtraction is unsigned, so a free figure above the total would wrap to a huge
		// number; it gives 0 instead.
		mem[1] = kb[TOTAL] >= kb[FREE] ? kb[TOTAL] - kb[FREE] : 0;
		mem[2] = kb[FREE];
		mem[3] = kb[SHMEM];
		mem[4] = kb[BUFFERS];
		mem[5] = kb[CACHED];
	}
	if (!old_swap && seen[SWAPTOTAL] && seen[SWAPFREE]) {
		swap[0] = kb[SWAPTOTAL];
		swap[1] = kb[SWAPTOTAL] >= kb[SWAPFREE] ? kb[SWAPTOTAL] - kb[SWAPFREE] : 0;
		swap[2] = kb[SWAPFREE];
	}
	return true;
}

// Makes room for a new entry and drops the oldest. Entry 0 still holds its old value afterwards,
// so the caller must overwrite it. The two ranges overlap, hence memmove.
void shift(int *hist)
{
	memmove(hist + 1, hist, (LOAD_HISTORY - 1) * sizeof(int));
}

void text_put(s_surface_t *s, const char *text, int x, int y)
{
	s_font_t *font;
	if (s_font_init(&font, "arial.ttf") != 0) {
		return;
	}
	s_font_set_size(font, 12);
	s_font_set_rgb(font, 0, 0, 0);
	s_font_set_str(font, text);
	s_font_get_glyph(font);
	s_box_put_rgba(s, x, y, font->img->w, font->img->h, font->img->rgba);
	s_font_uninit(font);
}

// Layout worked out from a box. The CPU box {10, 10, 280, 135} gives segments of L = 120 / 20 = 6
// pixels, a graph height G of 120, gx = 60 and gw = 230, one column per history entry. Members are
// initialised in declaration order, so L must stay declared before G.
struct Panel {
	int x, y, w, h;
	int L, G;
	int gx, gw;

	explicit Panel(const int box[4])
	    : x(box[0]), y(box[1]), w(box[2]), h(box[3]), L((h - 15) / 20), G(20 * L),
	      gx(x + w / 7 + 10), gw(w * 6 / 7 - 10)
	{
	}
};

// The bar of 20 segments, lit from the bottom up to segment lit.
void bar(s_surface_t *s, const Panel &p, int lit)
{
	int bright = s_color_pack(s, 0, 250, 24);
	int dim = s_color_pack(s, 66, 99, 66);
	s_box_fill(s, p.x, p.y, p.w / 7, p.G, s_color_pack(s, 0, 0, 0));
	for (int j = 0; j < 20; j++) {
		// Each segment is two pixels shorter than its slot, which leaves black gaps. With lit 0
		// one segment is still bright; a lit of 20 just lights all twenty.
		s_box_fill(s, p.x, p.y + 19 * p.L + 1 - j * p.L, p.w / 7, p.L - 2,
			   j <= lit ? bright : dim);
	}
}

void grid(s_surface_t *s, const Panel &p)
{
	int dim = s_color_pack(s, 66, 99, 66);
	s_box_fill(s, p.gx, p.y, p.gw, p.G, s_color_pack(s, 0, 0, 0));
	// A line every second segment marks steps of a tenth of the full height.
	for (int n = 18; n >= 0; n -= 2) {
		s_line_horizontal(s, p.gx, p.y + n * p.L, p.gx + p.gw - 1, dim);
	}
	int step = p.gw / 10;
	for (int k = 0; k <= 9; k++) {
		s_line_vertical(s, p.gx + 9 * step - k * step, p.y, p.y + p.G - 1, dim);
	}
}

void curve(s_surface_t *s, const Panel &p, const int *hist, int c)
{
	for (int i = 1; i < LOAD_HISTORY; i++) {
		// The newest entry is at the right edge. Each column joins two neighbouring heights, so
		// the two ends come in either order, depending on whether the value rose or fell.
		s_line_vertical(s, p.gx + p.gw - i, p.y + p.G - hist[i], p.y + p.G - hist[i - 1],
				c);
	}
}

// Offsets count from the right edge of the bar and are matched by hand to the gaps in the legend
// text; change both together.
void marks(s_surface_t *s, const Panel &p, const int *offsets, const int *colors, int n)
{
	for (int i = 0; i < n; i++) {
		s_box_fill(s, p.x + p.w / 7 + offsets[i], p.y + p.h - 5, 10, 3, colors[i]);
	}
}

void cpu_panel(s_load_t *ld, s_surface_t *s)
{
	Panel p(ld->cpu_box);
	bar(s, p, (int)(ld->user / 5));
	shift(ld->hist_cpu);
	shift(ld->hist_load1);
	shift(ld->hist_load5);
	shift(ld->hist_load15);
	// With user at 47 the bar gets 47 / 5 = 9, so ten segments light up, and the curve gets 0.47 *
	// 120 = 56 pixels.
	ld->hist_cpu[0] = (int)(ld->user / 100 * p.G);
	ld->hist_load1[0] = (int)(ld->load[0] * p.G);
	ld->hist_load5[0] = (int)(ld->load[1] * p.G);
	ld->hist_load15[0] = (int)(ld->load[2] * p.G);
	char text[32];
	snprintf(text, sizeof(text), "%% %02d", (int)ld->user);
	text_put(s, text, p.x, p.y + p.h - 10);
	grid(s, p);
	int green = s_color_pack(s, 0, 250, 24);
	int white = s_color_pack(s, 255, 255, 255);
	int red = s_color_pack(s, 255, 0, 0);
	int blue = s_color_pack(s, 0, 0, 255);
	// Later curves cover earlier ones, so the CPU curve stays visible where they meet.
	curve(s, p, ld->hist_load15, blue);
	curve(s, p, ld->hist_load5, red);
	curve(s, p, ld->hist_load1, white);
	curve(s, p, ld->hist_cpu, green);
	text_put(s, "Cpu :     1Min :     5Min :     15Min :", p.gx, p.y + p.h - 10);
	const int offsets[] = {45, 100, 155, 215};
	const int colors[] = {green, white, red, blue};
	marks(s, p, offsets, colors, 4);
}

void mem_panel(s_load_t *ld, s_surface_t *s)
{
	Panel p(ld->mem_box);
	int64_t T = (int64_t)(ld->mem[0] / LOAD_MEGA);
	if (T == 0) {
		T = 1;
	}
	// Buffers and cache do not count as used. With 8000 MB in total, 6000 used, 500 buffers and
	// 2500 cached, U is 3000, P is 37 and the curve height 45. The values are signed because the
	// difference can fall below zero.
	int64_t U = (int64_t)(ld->mem[1] / LOAD_MEGA) - (int64_t)(ld->mem[4] / LOAD_MEGA) -
		    (int64_t)(ld->mem[5] / LOAD_MEGA);
	int P = (int)(U * 100 / T);
	bar(s, p, P / 5);
	shift(ld->hist_mem);
	shift(ld->hist_swap);
	ld->hist_mem[0] = (int)((double)U / (double)T * p.G);
	// Less than one megabyte of swap counts as none: its ratio would divide
	// by zero megabytes.
	uint64_t swap_total = ld->swap[0] / LOAD_MEGA;
	ld->hist_swap[0] = swap_total != 0
			       ? (int)((double)(ld->swap[1] / LOAD_MEGA) / (double)swap_total * p.G)
			       : 0;
	char text[32];
	snprintf(text, sizeof(text), "%% %02d", P);
	text_put(s, text, p.x, p.y + p.h - 10);
	grid(s, p);
	int green = s_color_pack(s, 0, 250, 24);
	int white = s_color_pack(s, 255, 255, 255);
	curve(s, p, ld->hist_swap, white);
	curve(s, p, ld->hist_mem, green);
	text_put(s, "Mem :     Swap :", p.gx, p.y + p.h - 10);
	const int offsets[] = {50, 110};
	const int colors[] = {green, white};
	marks(s, p, offsets, colors, 2);
}

void load_draw(s_window_t *window)
{
	s_load_t *ld = (s_load_t *)window->client->data;
	// A skipped sample leaves both the picture and the histories as they were.
	if (load_sample(ld) == 0) {
		load_paint(ld, window->surface);
	}
}

void load_tick(s_window_t *window, s_timer_t *)
{
	s_load_t *ld = (s_load_t *)window->client->data;
	if (ld != nullptr && ld->running) {
		load_draw(window);
	}
}

void load_atexit(s_window_t *window)
{
	s_load_t *ld = (s_load_t *)window->client->data;
	if (ld != nullptr) {
		ld->running = 0;
		s_free(ld);
	}
	window->client->data = nullptr;
}

} // namespace

// Takes effect at the next load_sample, which fetches the paths afresh.
void load_set_paths(const char *stat, const char *loadavg, const char *meminfo)
{
	std::lock_guard<std::mutex> guard(paths_mutex);
	path_stat = stat != nullptr ? stat : "/proc/stat";
	path_loadavg = loadavg != nullptr ? loadavg : "/proc/loadavg";
	path_meminfo = meminfo != nullptr ? meminfo : "/proc/meminfo";
}

s_load_t *load_new(void)
{
	s_load_t *ld = (s_load_t *)s_calloc(1, sizeof(s_load_t));
	ld->running = 1;
	ld->w = LOAD_SIZE;
	ld->h = LOAD_SIZE;
	const int cpu[4] = {10, 10, 280, 135};
	const int mem[4] = {10, 155, 280, 135};
	memcpy(ld->cpu_box, cpu, sizeof(cpu));
	memcpy(ld->mem_box, mem, sizeof(mem));
	return ld;
}

// Shares come from the change since the previous call: steps of 30, 0, 10 and 60 give user 30. A
// new record has zero counters, so its first sample shows the average over the whole count. A
// failure in a later file returns -1 with the CPU fields already updated.
int load_sample(s_load_t *ld)
{
	Paths paths = paths_get();
	uint64_t c[4] = {};
	if (!read_cpu(paths.stat.c_str(), c)) {
		return -1;
	}
	if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
		return -1;
	}
	float d[4];
	for (int i = 0; i < 4; i++) {
		// Unsigned: a counter that wrapped still gives its true step.
		d[i] = (float)(uint64_t)(c[i] - ld->cpu_count[i]);
		ld->cpu_count[i] = c[i];
	}
	float total = d[0] + d[1] + d[2] + d[3];
	// Counters that did not move give no shares; the last ones stay.
	if (total > 0) {
		ld->user = d[0] * 100 / total;
		ld->nice = d[1] * 100 / total;
		ld->system = d[2] * 100 / total;
		ld->idle = d[3] * 100 / total;
		ld->total = total * 100 / total;
	}
	if (!read_loadavg(paths.loadavg.c_str(), ld->load)) {
		return -1;
	}
	if (!read_meminfo(paths.meminfo.c_str(), ld->mem, ld->swap)) {
		return -1;
	}
	return 0;
}

void load_paint(s_load_t *ld, s_surface_t *target)
{
	// Drawing goes to a private block, so the target receives the finished picture in a single
	// copy.
	uint8_t *buf = (uint8_t *)s_calloc((size_t)ld->w * ld->h * target->bytesperpixel + 1, 1);
	s_surface_t s{};
	s_surface_init(&s, ld->w, ld->h, target->bitsperpixel, buf);
	s_box_fill(&s, 0, 0, ld->w, ld->h, s_color_pack(&s, 222, 222, 222));
	cpu_panel(ld, &s);
	mem_panel(ld, &s);
	s_box_put(target, 0, 0, ld->w, ld->h, buf);
	s_free(buf);
}

int load_main(int, char *[])
{
	s_window_t *window;
	if (s_client_init(&window) != 0) {
		return 0;
	}
	s_window_new(window, WINDOW_MAIN, nullptr);
	s_window_set_geometry(window, WINDOW_NOFORM, 100, 100, LOAD_SIZE, LOAD_SIZE);
	s_window_set_resizeable(window, 0);
	s_window_set_title(window, "Quilm Load");
	s_surface_t *s = window->surface;
	// Fits the drawing surface to the window's own area and replaces the back buffer by one of
	// that size; this has to come before the first painting.
	s->width = s->buf.w;
	s->height = s->buf.h;
	s_free(s->backbuf);
	s->backbuf = (uint8_t *)s_calloc((size_t)s->width * s->height * s->bytesperpixel + 1, 1);
	s_client_atexit(window, load_atexit);
	// Must be set before load_draw, which uses the data word without a null check.
	window->client->data = load_new();
	load_draw(window);

	s_timer_t *timer;
	s_timer_init(&timer);
	timer->cb = load_tick;
	s_timer_set(window, timer, 1000);
	s_timer_add(window, timer);
	s_window_show(window);
	s_client_main(window);
	return 0;
}

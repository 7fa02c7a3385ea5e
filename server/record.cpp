// Session recording as a headless input script.
#include "server/record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "lib/clock.h"
#include "lib/event.h"
#include "server/kbd.h"
#include "server/startdir.h"
#include "server/video/headless/headless.h"

namespace
{

struct recorder {
	FILE *file = nullptr;
	int64_t last = -1; // time of the last line written
	// The script player starts from the middle of the screen with no button
	// held, as the server's pointer does.
	int x = VIDEO_WIDTH / 2;
	int y = VIDEO_HEIGHT / 2;
	int buttons = 0;
};

recorder rec;

// The script's names for the pointer buttons, as the SDL driver maps a mouse.
std::string button_names(int mask)
{
	static const struct {
		int bit;
		const char *name;
	} names[] = {{4, "left"}, {2, "middle"}, {1, "right"}};
	std::string out;
	for (const auto &n : names) {
		if (mask & n.bit) {
			out += (out.empty() ? "" : "+") + std::string(n.name);
			mask &= ~n.bit;
		}
	}
	for (int bit = 1; mask != 0; bit <<= 1) {
		if (mask & bit) {
			out += (out.empty() ? "" : "+") + std::to_string(bit);
			mask &= ~bit;
		}
	}
	return out;
}

void line(int64_t now, const std::string &text)
{
	if (now > rec.last && rec.last >= 0) {
		fprintf(rec.file, "wait %lld\n", (long long)(now - rec.last));
	}
	if (now > rec.last) {
		rec.last = now;
	}
	if (!text.empty()) {
		fprintf(rec.file, "%s\n", text.c_str());
	}
	// Every line reaches the file at once: a session that ends in a crash is
	// the one worth replaying.
	fflush(rec.file);
}

} // namespace

int s_server_record_open(const char *path)
{
	FILE *f = s_server_startdir_fopen(path, "w");
	if (f == nullptr) {
		fprintf(stderr, "quilm: cannot record into %s: %s\n", path, strerror(errno));
		return -1;
	}
	if (rec.file != nullptr) {
		fclose(rec.file);
	}
	rec = recorder{};
	rec.file = f;
	// The first input waits as long as it came after the start.
	rec.last = s_gettimeofday();
	fprintf(f, "# A Quilm session, recorded with --record; play it with --script.\n");
	fflush(f);
	return 0;
}

void s_server_record_pointer(const s_video_mouse_t *reading, int64_t now)
{
	if (rec.file == nullptr) {
		return;
	}
	if (reading->x != rec.x || reading->y != rec.y) {
		rec.x = reading->x;
		rec.y = reading->y;
		line(now, "move " + std::to_string(rec.x) + " " + std::to_string(rec.y));
	}
	int pressed = reading->buttons & ~rec.buttons;
	int released = rec.buttons & ~reading->buttons;
	rec.buttons = reading->buttons;
	if (released != 0) {
		line(now, "release " + button_names(released));
	}
	if (pressed != 0) {
		line(now, "press " + button_names(pressed));
	}
}

void s_server_record_key(const s_video_kbd_t *reading, int64_t now)
{
	if (rec.file == nullptr) {
		return;
	}
	const s_server_key_t *key = s_server_kbd_key(reading->keycode);
	if (key == nullptr || (reading->state != KEY_PRESSED && reading->state != KEY_RELEASED)) {
		line(now,
		     "# a key the table does not know: code " + std::to_string(reading->keycode));
		return;
	}
	line(now, std::string(reading->state == KEY_PRESSED ? "keydown " : "keyup ") + key->name);
}

void s_server_record_close(int64_t now)
{
	if (rec.file == nullptr) {
		return;
	}
	line(now, "");
	fclose(rec.file);
	rec.file = nullptr;
}

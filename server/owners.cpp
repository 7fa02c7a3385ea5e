// Ownership pictures for scripts and the inspector view.
#include "server/owners.h"

#include <cmath>
#include <cstdio>
#include "server/server.h"
#include "server/window.h"

// Turns pixel ownership into colours and text. The tint function builds a table of client hues and
// maps each matrix byte to a hue or a fixed colour. Separately, requests, exposes and events are
// counted per client in one static record, which the describe function rolls into rates before it
// prints them. That record has no lock, so counting and describing must stay on one thread.
uint32_t s_server_owners_hue(int id)
{
	// The golden angle spreads any run of ids around the colour wheel.
	double h = std::fmod(id * 137.50776405, 360.0) / 60.0;
	// Saturation and value are fixed, so ids differ in hue alone.
	const double s = 0.75, v = 0.95;
	double c = v * s;
	double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
	double r = 0, g = 0, b = 0;
	switch ((int)h) {
	case 0:
		r = c;
		g = x;
		break;
	case 1:
		r = x;
		g = c;
		break;
	case 2:
		g = c;
		b = x;
		break;
	case 3:
		g = x;
		b = c;
		break;
	case 4:
		r = x;
		b = c;
		break;
	default:
		r = c;
		b = x;
		break;
	}
	// Lifts every channel by the same amount, which keeps them between 61 and 242; id 0 gives
	// 0xF23D3D.
	double m = v - c;
	auto byte = [m](double ch) { return (uint32_t)std::lround((ch + m) * 255.0); };
	return byte(r) << 16 | byte(g) << 8 | byte(b);
}

void s_server_owners_tint(const uint8_t *matrix, const uint16_t *screen, uint16_t *out, int count)
{
	// The entries are full 8-bit channels, reduced to 5-6-5 only after scaling. Filling the table
	// first keeps the floating-point work out of the pixel loop.
	uint16_t hue565[S_SERVER_CLIENTS_MAX][3];
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		uint32_t hue = s_server_owners_hue(id);
		hue565[id][0] = (hue >> 16) & 0xFF;
		hue565[id][1] = (hue >> 8) & 0xFF;
		hue565[id][2] = hue & 0xFF;
	}
	for (int i = 0; i < count; i++) {
		int v = matrix[i];
		if (v < S_SERVER_CLIENTS_MAX) {
			uint16_t p = screen[i];
			// Lightness of the pixel, 0..255, from its 5-6-5 channels.
			int lum = (((p >> 11) << 3) * 77 + (((p >> 5) & 0x3F) << 2) * 150 +
				   ((p & 0x1F) << 3) * 29) >>
				  8;
			// A black pixel keeps about half the hue's brightness. The weights above sum to 256
			// and lum peaks at 250, so scale stays within 128 to 253 and no channel can overflow
			// its field.
			int scale = 128 + lum / 2;
			int r = hue565[v][0] * scale / 255;
			int g = hue565[v][1] * scale / 255;
			int b = hue565[v][2] * scale / 255;
			out[i] = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
		} else if (v == MATRIX_NONE) {
			out[i] = OWNERS_COLOR_BACKGROUND;
		} else if (v == MATRIX_DIRTY) {
			out[i] = OWNERS_COLOR_DIRTY;
		} else if (v == MATRIX_CURSOR) {
			out[i] = OWNERS_COLOR_CURSOR;
		} else if (v == MATRIX_OUTLINE) {
			out[i] = OWNERS_COLOR_OUTLINE;
		} else {
			out[i] = OWNERS_COLOR_OTHER;
		}
	}
}

namespace
{

struct rates {
	int counts[S_SERVER_CLIENTS_MAX][OWNERS_KINDS] = {};
	int per_second[S_SERVER_CLIENTS_MAX][OWNERS_KINDS] = {};
	// Negative until the first roll starts the counting period.
	int64_t since = -1;
};

rates counted;

// Turns the counts of the last whole second into rates.
void roll(int64_t now)
{
	if (counted.since < 0) {
		counted.since = now;
	}
	int64_t span = now - counted.since;
	// Until a full second has passed the old rates stand; this also keeps the division below away
	// from a zero span.
	if (span < 1000) {
		return;
	}
	for (int id = 0; id < S_SERVER_CLIENTS_MAX; id++) {
		for (int k = 0; k < OWNERS_KINDS; k++) {
			// Divides by the real span, since rolls happen only when a description is asked for:
			// 30 counts over 1500 ms give 20 per second, rounded down.
			counted.per_second[id][k] = (int)(counted.counts[id][k] * 1000 / span);
			counted.counts[id][k] = 0;
		}
	}
	counted.since = now;
}

} // namespace

void s_server_owners_count(int id, int kind)
{
	if (id >= 0 && id < S_SERVER_CLIENTS_MAX && kind >= 0 && kind < OWNERS_KINDS) {
		counted.counts[id][kind]++;
	}
}

void s_server_owners_describe(int x, int y, int64_t now, char *out, int size)
{
	roll(now);
	const s_surface_t *s = server->window->surface;
	if (x < 0 || y < 0 || x >= s->width || y >= s->height || s->matrix == nullptr) {
		snprintf(out, size, "(%d, %d) off the screen", x, y);
		return;
	}
	int v = s->matrix[y * s->width + x];
	// The pointer's own pixel belongs to the cursor: what matters is the
	// owner beneath it.
	if (v == MATRIX_CURSOR && x == server->window->event->mouse->x &&
	    y == server->window->event->mouse->y) {
		v = server->cursor.under;
	}
	// The range test must come before the id lookup, as the other matrix values lie outside the
	// table. A client byte whose slot is not marked 1 reads as unassigned.
	if (v < 0 || v >= S_SERVER_CLIENTS_MAX || server->id[v] != 1) {
		snprintf(out, size, "(%d, %d) %s", x, y,
			 v == MATRIX_NONE      ? "background"
			 : v == MATRIX_CURSOR  ? "cursor"
			 : v == MATRIX_OUTLINE ? "drag outline"
					       : "unassigned");
		return;
	}
	const s_server_client_t *c = &server->client[v];
	const int *r = counted.per_second[v];
	snprintf(out, size, "id %d '%s' pri %d layer %d | req %d/s exp %d/s ev %d/s", v,
		 c->title != nullptr ? c->title : "", s_server_id_pos(v), c->always_on_top,
		 r[OWNERS_REQUESTS], r[OWNERS_EXPOSES], r[OWNERS_EVENTS]);
}

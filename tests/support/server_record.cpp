/*
 * Builds the global server record by hand: free slots, a window whose surface draws into
 * framebuffer, a matrix and a driver that only notes rectangles. Tests fill slots, call server
 * functions and then look at the matrix, the pixels and updates(). The record and the list of
 * pushed rectangles are globals, so only one instance may exist at a time.
 */
#include "tests/support/server_record.h"

#include "lib/alloc.h"
#include "lib/client.h"
#include "lib/surface.h"
#include "server/matrix.h"
#include "server/priority.h"
#include "server/server.h"
#include "server/video/video.h"
#include "server/window.h"

namespace
{

std::vector<s_rect_t> pushed;

void record_update(s_rect_t *rect)
{
	pushed.push_back(*rect);
}

s_video_driver_t *record_driver()
{
	// Static, so the pointer kept in the server record stays valid; entries not set here are null.
	static s_video_driver_t driver = [] {
		s_video_driver_t d{};
		d.name = "record";
		d.server_surface_update = record_update;
		return d;
	}();
	return &driver;
}

} // namespace

ServerRecord::ServerRecord(int width, int height)
    : framebuffer((size_t)width * height, 0), width_(width), height_(height)
{
	server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		server->id[i] = -1;
		server->pri[i] = -1;
		s_server_window_slot_reset(i);
	}
	server->window = s_window_alloc();
	s_surface_t *s = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
	server->window->surface = s;
	s_surface_init(s, width, height, 16, framebuffer.data());
	s->buf = {0, 0, width, height};
	s->screen_buf = (uint8_t *)framebuffer.data();
	s->screen_width = width;
	s->screen_pitch = width;
	s->screen_height = height;
	s->matrix = (uint8_t *)s_malloc((size_t)width * height);
	s->mode = DRAW_TO_SCREEN;
	s_server_matrix_share();
	server->driver = record_driver();
	// Gives the freshly allocated matrix defined contents. The rectangles this pushes are dropped,
	// so the first updates() shows only what the test caused.
	refresh();
	pushed.clear();
}

// The slots and the matrix sharing are undone while the record and its surface still exist. The
// pixels belong to the framebuffer vector and are not freed here.
ServerRecord::~ServerRecord()
{
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		s_server_window_slot_reset(i);
	}
	s_server_matrix_unshare();
	s_free(server->window->surface->matrix);
	s_free(server->window->surface);
	s_free(server->window);
	s_free(server);
	server = nullptr;
}

// The stacking order and the matrix stay as they were.
void ServerRecord::slot(int id, int type, const s_rect_t &buf)
{
	server->id[id] = 1;
	server->client[id].type = type;
	server->client[id].buf = buf;
	server->client[id].win = buf;
}

void ServerRecord::refresh()
{
	s_rect_t all = {0, 0, width_, height_};
	s_server_matrix_clear_all();
	s_server_pri_set(SURFACE_REFRESH, &all);
}

// The point must lie on the screen, as nothing checks it: at width 320, (5, 2) is entry 645.
uint8_t ServerRecord::matrix(int x, int y) const
{
	return server->window->surface->matrix[(size_t)y * width_ + x];
}

uint16_t ServerRecord::pixel(int x, int y) const
{
	return framebuffer[(size_t)y * width_ + x];
}

void ServerRecord::set_pixel(int x, int y, uint16_t value)
{
	framebuffer[(size_t)y * width_ + x] = value;
}

std::vector<int> ServerRecord::order(int n) const
{
	return std::vector<int>(server->pri, server->pri + n);
}

std::vector<s_rect_t> ServerRecord::updates()
{
	std::vector<s_rect_t> out;
	out.swap(pushed);
	return out;
}

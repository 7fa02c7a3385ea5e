// The inspector view: tinted ownership, update outlines, the pointer's line.
#include "server/video/sdl/sdl_owners.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "lib/font.h"
#include "server/owners.h"
#include "server/server.h"

// Builds the picture that replaces the screen in the host window. The server thread copies the
// ownership matrix, the update rectangles and a line of text in under the lock; the SDL thread
// copies them out under the same lock and then draws from its own copies. The fields from matrix
// to line are therefore shared, those below them belong to the SDL thread, and the size stays
// fixed after creation.
struct s_video_sdl_owners_s {
	int width = 0, height = 0;
	std::mutex lock; // guards the server thread's part
	std::vector<uint8_t> matrix;
	struct flash {
		s_rect_t rect;
		// The flash ends when now_ms reaches this: noted at 1000 it holds 1200, so it shows at
		// 1199 and is dropped at 1200.
		int64_t until;
	};
	std::vector<flash> flashes;
	std::string line;

	// The SDL thread's own.
	std::vector<uint8_t> drawn_matrix;
	std::vector<uint16_t> view;
	s_font_t *font = nullptr;
	std::string font_line; // what font's image holds
	bool font_failed = false;
};

namespace
{

constexpr int LINE_SIZE = 10;
constexpr int LINE_PAD = 1;

// Cuts the rectangle to the view first, so no write falls outside it; x1 and y1 are exclusive.
// With r.x -5 and r.w 10, x0 is 0 and x1 is 5: columns 0 to 4 are used, and the left edge runs
// along the screen's border.
void outline(std::vector<uint16_t> &view, int w, int h, const s_rect_t &r)
{
	int x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
	int x1 = r.x + r.w > w ? w : r.x + r.w, y1 = r.y + r.h > h ? h : r.y + r.h;
	if (x0 >= x1 || y0 >= y1) {
		return;
	}
	for (int x = x0; x < x1; x++) {
		view[(size_t)y0 * w + x] = OWNERS_COLOR_FLASH;
		view[(size_t)(y1 - 1) * w + x] = OWNERS_COLOR_FLASH;
	}
	for (int y = y0; y < y1; y++) {
		view[(size_t)y * w + x0] = OWNERS_COLOR_FLASH;
		view[(size_t)y * w + x1 - 1] = OWNERS_COLOR_FLASH;
	}
}

// The line in white on a black strip along the bottom.
void draw_line(s_video_sdl_owners_t *in, const std::string &line)
{
	if (in->font == nullptr && !in->font_failed) {
		in->font_failed = s_font_init(&in->font, "veramono.ttf") != 0;
		if (!in->font_failed) {
			s_font_set_size(in->font, LINE_SIZE);
			s_font_set_rgb(in->font, 255, 255, 255);
		}
	}
	if (in->font == nullptr || line.empty()) {
		return;
	}
	// The font's image still holds an unchanged line, so it is rendered again only for a new one.
	if (line != in->font_line) {
		s_font_set_str(in->font, line.c_str());
		s_font_get_glyph(in->font);
		in->font_line = line;
	}
	const s_image_t *img = in->font->img;
	int strip = LINE_SIZE + 2 * LINE_PAD + 2;
	int top = in->height - strip;
	for (int y = top; y < in->height; y++) {
		memset(&in->view[(size_t)y * in->width], 0, (size_t)in->width * sizeof(uint16_t));
	}
	for (int y = 0; y < img->h && top + LINE_PAD + y < in->height; y++) {
		for (int x = 0; x < img->w && LINE_PAD + x < in->width; x++) {
			uint32_t px = img->rgba[(size_t)y * img->w + x];
			int a = 255 - (int)(px & 0xFF); // 0 opaque, 255 invisible
			int v = a;
			// A low byte of 0 makes v 255, which packs to 0xFFFF, white; 255 makes v 0, the
			// strip's black. Values between give greys.
			in->view[(size_t)(top + LINE_PAD + y) * in->width + LINE_PAD + x] =
			    (uint16_t)((v >> 3) << 11 | (v >> 2) << 5 | (v >> 3));
		}
	}
}

} // namespace

s_video_sdl_owners_t *s_video_sdl_owners_new(int width, int height)
{
	s_video_sdl_owners_t *in = new s_video_sdl_owners_t;
	in->width = width;
	in->height = height;
	in->matrix.assign((size_t)width * height, MATRIX_NONE);
	in->drawn_matrix = in->matrix;
	in->view.assign((size_t)width * height, 0);
	return in;
}

void s_video_sdl_owners_free(s_video_sdl_owners_t *in)
{
	if (in == nullptr) {
		return;
	}
	if (in->font != nullptr) {
		s_font_uninit(in->font);
	}
	delete in;
}

void s_video_sdl_owners_note(s_video_sdl_owners_t *in, const s_rect_t *rect, int px, int py,
			     int64_t now_ms)
{
	const s_surface_t *s = server->window->surface;
	if (s->matrix == nullptr || s->width != in->width || s->height != in->height) {
		return;
	}
	s_rect_t all = {0, 0, in->width, in->height};
	s_rect_t r = rect != nullptr ? *rect : all;
	char line[256];
	s_server_owners_describe(px, py, now_ms, line, sizeof(line));
	std::lock_guard<std::mutex> guard(in->lock);
	for (int y = r.y; y < r.y + r.h; y++) {
		// The test on x is the same for every row, so a rectangle that sticks out to the left or
		// right copies nothing, while one that sticks out at the top or bottom loses only those
		// rows.
		if (y < 0 || y >= in->height || r.x < 0 || r.x + r.w > in->width) {
			continue;
		}
		memcpy(&in->matrix[(size_t)y * in->width + r.x],
		       s->matrix + (size_t)y * s->width + r.x, (size_t)r.w);
	}
	if (rect != nullptr) {
		in->flashes.push_back({r, now_ms + SDLVIDEO_OWNERS_FLASH_MS});
	}
	in->line = line;
}

const uint16_t *s_video_sdl_owners_view(s_video_sdl_owners_t *in, const uint16_t *fb,
					int64_t now_ms)
{
	std::vector<s_rect_t> flashing;
	std::string line;
	{
		// Shared data is copied out in this block alone, so the server thread is not held up by
		// the drawing. Expired flashes go here too, or the list would keep growing.
		std::lock_guard<std::mutex> guard(in->lock);
		in->drawn_matrix = in->matrix;
		std::vector<s_video_sdl_owners_s::flash> kept;
		for (const auto &f : in->flashes) {
			if (f.until > now_ms) {
				kept.push_back(f);
				flashing.push_back(f.rect);
			}
		}
		in->flashes.swap(kept);
		line = in->line;
	}
	// The tint comes first; the outlines and then the text strip are drawn over it.
	s_server_owners_tint(in->drawn_matrix.data(), fb, in->view.data(), in->width * in->height);
	for (const s_rect_t &r : flashing) {
		outline(in->view, in->width, in->height, r);
	}
	draw_line(in, line);
	return in->view.data();
}

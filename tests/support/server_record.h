// A server record set up directly, without a driver or connections, over an
// in-memory 16-bit screen: for tests of the window table and the matrix.
// Messages to clients go nowhere (the server window is not running); a
// driver records the rectangles pushed to the display.
#pragma once

#include <cstdint>
#include <vector>
#include "lib/rect.h"

class ServerRecord
{
      public:
	ServerRecord(int width = 320, int height = 240);
	~ServerRecord();
	ServerRecord(const ServerRecord &) = delete;
	ServerRecord &operator=(const ServerRecord &) = delete;

	int width() const
	{
		return width_;
	}
	int height() const
	{
		return height_;
	}
	// Marks id in use and gives it type and both rectangles (win = buf).
	void slot(int id, int type, const s_rect_t &buf);
	// The whole screen recomposed from scratch, as a theme load does.
	void refresh();

	uint8_t matrix(int x, int y) const;
	uint16_t pixel(int x, int y) const;
	void set_pixel(int x, int y, uint16_t value);
	// The first n entries of the stacking order.
	std::vector<int> order(int n) const;
	// The rectangles pushed to the display since the last call.
	std::vector<s_rect_t> updates();

	std::vector<uint16_t> framebuffer;

      private:
	int width_;
	int height_;
};

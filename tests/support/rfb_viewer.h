// A minimal VNC viewer over a plain socket, for tests and benchmarks that
// need to control every byte: no security, the server's own pixel format,
// raw rectangles only, and pointer events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class RfbViewer
{
      public:
	// Connects to 127.0.0.1:port and goes through the handshake; a receive
	// buffer size above 0 is set on the socket first.
	explicit RfbViewer(int port, int receive_buffer = 0);
	~RfbViewer();
	RfbViewer(const RfbViewer &) = delete;
	RfbViewer &operator=(const RfbViewer &) = delete;

	// True once the handshake is through.
	bool ready() const
	{
		return ready_;
	}
	int width() const
	{
		return width_;
	}
	int height() const
	{
		return height_;
	}
	// Asks for the whole screen (or only its changes).
	bool request(bool incremental);
	// The viewer's pointer at (x, y) with the buttons of mask held (bit n:
	// the X button n + 1).
	bool pointer(int x, int y, int mask);
	// Reads one whole framebuffer update into the picture: false on a
	// broken connection or when none comes within timeout_ms.
	bool read_update(int timeout_ms);
	// The screen as the updates so far drew it, in the server's pixel
	// format (Quilm's: 16-bit RGB 5-6-5 in host order).
	const std::vector<uint16_t> &picture() const
	{
		return picture_;
	}
	// Whole pictures, one after another, until done(picture) holds: false
	// when it does not within timeout_ms or the connection breaks.
	bool follow(const std::function<bool(const std::vector<uint16_t> &)> &done, int timeout_ms);
	// Pixels the last update carried.
	long last_area() const
	{
		return last_area_;
	}
	// Bytes the server sent that have not been read.
	int unread() const;

      private:
	bool get(void *buf, size_t n, int timeout_ms);
	bool put(const void *buf, size_t n);
	int fd_ = -1;
	bool ready_ = false;
	int width_ = 0, height_ = 0, bytes_per_pixel_ = 0;
	std::vector<uint16_t> picture_;
	long last_area_ = 0;
};

// The minimal VNC viewer.
#include "tests/support/rfb_viewer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The handshake's replies: generous, never a measure.
constexpr int kHandshakeMs = 30000;

// Numbers in the protocol are big-endian: the bytes 1, 2 give 258.
uint16_t be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t *p)
{
	// The casts come before the shifts: a byte of 0x80 or more shifted by 24 would not fit in a
	// signed int.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

// Each step of the handshake returns early on failure, leaving ready_ false; the destructor still
// closes the socket.
RfbViewer::RfbViewer(int port, int receive_buffer)
{
	fd_ = socket(AF_INET, SOCK_STREAM, 0);
	if (fd_ < 0) {
		return;
	}
	// Set before connect() because TCP settles its window scaling while connecting.
	if (receive_buffer > 0) {
		setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
	}
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)port);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd_, (sockaddr *)&sa, sizeof(sa)) != 0) {
		return;
	}
	char version[12];
	uint8_t count = 0;
	// A count of 0 security types is the server's refusal.
	if (!get(version, 12, kHandshakeMs) || !put("RFB 003.008\n", 12) ||
	    !get(&count, 1, kHandshakeMs) || count == 0) {
		return;
	}
	std::vector<uint8_t> types(count);
	if (!get(types.data(), count, kHandshakeMs) ||
	    std::find(types.begin(), types.end(), 1) == types.end()) {
		return;
	}
	// The shared flag asks the server to keep other viewers connected.
	uint8_t none = 1, shared = 1;
	uint8_t result[4], init[24];
	if (!put(&none, 1) || !get(result, 4, kHandshakeMs) || be32(result) != 0 ||
	    !put(&shared, 1) || !get(init, 24, kHandshakeMs)) {
		return;
	}
	width_ = be16(init);
	height_ = be16(init + 2);
	// The server gives bits per pixel: 16 becomes 2 bytes.
	bytes_per_pixel_ = init[4] / 8;
	picture_.assign((size_t)width_ * height_, 0);
	// The name isn't used, but it must be read so that the next read starts at a message.
	std::vector<char> name(be32(init + 20));
	if (!get(name.data(), name.size(), kHandshakeMs)) {
		return;
	}
	ready_ = true;
}

RfbViewer::~RfbViewer()
{
	if (fd_ >= 0) {
		close(fd_);
	}
}

bool RfbViewer::request(bool incremental)
{
	// Message type 3 with the area from (0, 0) to the full size, high byte first: a width of 640
	// is sent as 2, 128.
	uint8_t req[10] = {3,
			   (uint8_t)(incremental ? 1 : 0),
			   0,
			   0,
			   0,
			   0,
			   (uint8_t)(width_ >> 8),
			   (uint8_t)width_,
			   (uint8_t)(height_ >> 8),
			   (uint8_t)height_};
	return put(req, sizeof(req));
}

bool RfbViewer::follow(const std::function<bool(const std::vector<uint16_t> &)> &done,
		       int timeout_ms)
{
	// A whole picture is answered at once, changed or not.
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (std::chrono::steady_clock::now() < end) {
		// One request is paired with one update, so no unread pictures pile up between rounds.
		if (!request(false) || !read_update(timeout_ms)) {
			return false;
		}
		if (done(picture_)) {
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

bool RfbViewer::pointer(int x, int y, int mask)
{
	uint8_t ev[6] = {5,	     (uint8_t)mask,	(uint8_t)(x >> 8),
			 (uint8_t)x, (uint8_t)(y >> 8), (uint8_t)y};
	return put(ev, sizeof(ev));
}

// Fails on any message other than type 0, as its length is not known here. Rectangles before a
// failing one are already drawn.
bool RfbViewer::read_update(int timeout_ms)
{
	uint8_t head[4];
	if (!get(head, 4, timeout_ms) || head[0] != 0) {
		return false;
	}
	std::vector<uint8_t> pixels;
	last_area_ = 0;
	for (int i = be16(head + 2); i > 0; i--) {
		uint8_t rect[12];
		if (!get(rect, 12, timeout_ms) || be32(rect + 8) != 0) {
			return false; // only raw rectangles were asked for
		}
		int x = be16(rect), y = be16(rect + 2), w = be16(rect + 4), h = be16(rect + 6);
		pixels.resize((size_t)w * h * bytes_per_pixel_);
		// The bounds are checked before the copy below, which would otherwise write outside
		// picture_.
		if (!get(pixels.data(), pixels.size(), timeout_ms) || x + w > width_ ||
		    y + h > height_) {
			return false;
		}
		last_area_ += (long)w * h;
		// Other pixel sizes don't fit the 16-bit picture: their bytes are read and counted, but
		// not drawn.
		if (bytes_per_pixel_ != 2) {
			continue;
		}
		for (int row = 0; row < h; row++) {
			// Copied by rows because the strides differ: w pixels in the rectangle, width_ in the
			// picture.
			memcpy(&picture_[(size_t)(y + row) * width_ + x],
			       &pixels[(size_t)row * w * 2], (size_t)w * 2);
		}
	}
	return true;
}

int RfbViewer::unread() const
{
	int n = 0;
	ioctl(fd_, FIONREAD, &n);
	return n;
}

// Loops because a read may return part of the data. timeout_ms applies to each wait, not to the
// whole; a read of 0 means the server closed the connection.
bool RfbViewer::get(void *buf, size_t n, int timeout_ms)
{
	size_t got = 0;
	while (got < n) {
		struct pollfd p = {fd_, POLLIN, 0};
		if (poll(&p, 1, timeout_ms) != 1) {
			return false;
		}
		ssize_t r = read(fd_, (char *)buf + got, n - got);
		if (r <= 0) {
			return false;
		}
		got += r;
	}
	return true;
}

// A short write counts as a failure; the rest is not sent.
bool RfbViewer::put(const void *buf, size_t n)
{
	return fd_ >= 0 && write(fd_, buf, n) == (ssize_t)n;
}

// Pictures taken with vncsnapshot, a real VNC client, and how they differ
// from a capture of the screen after the JPEG round trip of their file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "tests/support/screen_image.h"

// Channels may differ this much after the JPEG round trip of vncsnapshot's
// picture file.
constexpr int VNC_SNAPSHOT_TOLERANCE = 8;

struct VncPicture {
	int w = 0;
	int h = 0;
	std::vector<uint8_t> rgb;
};

// Takes a picture of the server on 127.0.0.1:port into the JPEG file at path
// and decodes it; passwd is a viewer password file (empty: none). False when
// vncsnapshot fails (a refused password, no server).
bool vnc_snapshot(int port, const std::string &path, VncPicture *pic,
		  const std::string &passwd = "");

// How a picture differs from a capture of the screen.
struct VncDifference {
	int worst = 255;   // largest channel difference
	int beyond = 0;	   // pixels with a channel beyond the tolerance
	std::string where; // the first of them
};

VncDifference vnc_compare(const VncPicture &pic, const ScreenImage &screen);

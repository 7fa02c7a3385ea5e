/*
 * Runs vncsnapshot to get a JPEG file, identify for its size and convert for its raw RGB bytes,
 * then compares these with a screen capture channel by channel.
 */
#include "tests/support/vnc_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include "tests/support/host_tools.h"

bool vnc_snapshot(int port, const std::string &path, VncPicture *pic, const std::string &passwd)
{
	std::vector<std::string> args = {"vncsnapshot", "-quiet"};
	if (!passwd.empty()) {
		args.push_back("-passwd");
		args.push_back(passwd);
	}
	args.push_back("127.0.0.1::" + std::to_string(port));
	args.push_back(path);
	if (run_tool(args) != 0) {
		return false;
	}
	std::string size, data;
	// The byte count must match the size exactly: 320 by 240 needs 230400 bytes.
	if (run_tool({"identify", "-format", "%w %h", path}, &size) != 0 ||
	    sscanf(size.c_str(), "%d %d", &pic->w, &pic->h) != 2 ||
	    run_tool({"convert", path, "-depth", "8", "rgb:-"}, &data) != 0 ||
	    data.size() != (size_t)pic->w * pic->h * 3) {
		return false;
	}
	pic->rgb.assign(data.begin(), data.end());
	return true;
}

VncDifference vnc_compare(const VncPicture &pic, const ScreenImage &screen)
{
	VncDifference d;
	// With different sizes every screen pixel counts as beyond, and worst keeps its initial 255.
	if (pic.w != screen.w || pic.h != screen.h) {
		d.where = "size " + std::to_string(pic.w) + "x" + std::to_string(pic.h);
		d.beyond = screen.w * screen.h;
		return d;
	}
	d.worst = 0;
	for (int i = 0; i < screen.w * screen.h; i++) {
		uint8_t c[3];
		rgb565_unpack(screen.pixels[i], &c[0], &c[1], &c[2]);
		int worst = 0;
		for (int k = 0; k < 3; k++) {
			worst = std::max(worst, abs((int)pic.rgb[3 * i + k] - c[k]));
		}
		d.worst = std::max(d.worst, worst);
		// A difference of 8 passes and 9 counts. The old value of beyond is 0 only once, so where
		// keeps the first such pixel: index 645 at width 320 gives "5,2".
		if (worst > VNC_SNAPSHOT_TOLERANCE && d.beyond++ == 0) {
			d.where = std::to_string(i % screen.w) + "," + std::to_string(i / screen.w);
		}
	}
	return d;
}

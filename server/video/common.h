// Pieces the framebuffer drivers and input sources share: the RGB 5-6-5
// screen description, the pointer's starting state, the meaning of a host's
// mouse buttons, the message pipes that carry input from a driver thread to
// the server loop, the console's joystick step for drivers whose directions
// come from keys and game pads, and the tile comparison that finds what
// changed on the screen.
#pragma once

#include <cstdint>
#include "lib/rect.h"
#include "lib/surface.h"
#include "lib/thread.h"

struct s_video_gp2x_s;

// Describes the server's screen as width x height RGB 5-6-5 pixels at fb,
// which is both the visible screen and the back buffer.
void s_video_common_rgb565(s_surface_t *s, void *fb, int width, int height);

// The screen every driver gives the server: the console's own size.
constexpr int VIDEO_WIDTH = 320;
constexpr int VIDEO_HEIGHT = 240;

// v limited to lo..hi.
int s_video_common_clamp(int v, int lo, int hi);

// Frees what s_video_common_mouse_start built; every driver's mouse_uninit
// ends with it.
void s_video_common_mouse_stop(void);

// Builds the cursor images, limits the pointer to the screen and puts it in
// the middle; a driver that tracks the pointer itself starts from there.
void s_video_common_mouse_start(void);

// The server's button mask for a host mouse button numbered as X and SDL do
// (1 left, 2 middle, 3 right): left is the console's main button 4, right its
// second button 1, middle 2; other buttons (wheels) give 0.
int s_video_common_host_button(int button);

// Brings shown (width x height, rows of width pixels) up to date with fb
// (rows of pitch pixels), tile x tile pixels at a time, and hands each run of
// changed tiles along a row of tiles to changed (when not null); returns the
// number of runs. Clients may draw into fb meanwhile: a tile copied while it
// changes differs again at the next call.
int s_video_common_diff_tiles(uint16_t *shown, const uint16_t *fb, int width, int height, int pitch,
			      int tile, void (*changed)(const s_rect_t *rect, void *arg),
			      void *arg);
// One pointer reading and one key event as a driver thread sends them.
typedef struct s_video_common_mouse_msg_s {
	int32_t x;
	int32_t y;
	int32_t buttons;
} s_video_common_mouse_msg_t;

typedef struct s_video_common_key_msg_s {
	int32_t state; // KEY_PRESSED or KEY_RELEASED
	int32_t keycode;
	int32_t scancode;
} s_video_common_key_msg_t;

// A pipe from a driver thread to the server loop; both ends -1 while closed.
// The ends change under lock, which the sender holds while it writes.
typedef struct s_video_common_pipe_s {
	int r;
	int w;
} s_video_common_pipe_t;

// Opens the pipe with a non-blocking write end (a full pipe must never stall
// the sending thread): the read end, or -1.
int s_video_common_pipe_open(s_video_common_pipe_t *p, s_thread_mutex_t lock);
void s_video_common_pipe_close(s_video_common_pipe_t *p, s_thread_mutex_t lock);
// Writes one whole message while the pipe is open; messages stay far below
// the pipe's atomic size, so the reader never sees part of one.
void s_video_common_pipe_send(s_video_common_pipe_t *p, s_thread_mutex_t lock, const void *msg,
			      int size);
// Reads one whole message from the read end: 0, or -1.
int s_video_common_pipe_read(const s_video_common_pipe_t *p, void *msg, int size);

// The console's joystick: the GP2X button logic over a register image that
// the driver feeds with held directions (GP2X_PIN_ bits).
typedef struct s_video_common_stick_s {
	struct s_video_gp2x_s *gp; // position and range live here
	uint8_t *regs;
	int held;
	int tapped; // went down since the last turn
} s_video_common_stick_t;

void s_video_common_stick_init(s_video_common_stick_t *s);
void s_video_common_stick_free(s_video_common_stick_t *s);
// The directions held from now on. A direction pressed and released between
// two turns still moves once.
void s_video_common_stick_hold(s_video_common_stick_t *s, int dirs);
// One turn: 1 when the position changed.
int s_video_common_stick_turn(s_video_common_stick_t *s);

// The "gp2x" driver: the console's framebuffer and pin registers mapped from
// "/dev/mem", no keyboard, and a button thread that turns the joystick and
// two buttons into pointer messages on a pipe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include "lib/thread.h"
#include "server/video/video.h"

// Physical windows; mapped only by this driver's server_init.
#define GP2X_FB_BASE 0x3101000
#define GP2X_FB_SIZE 0x500000
#define GP2X_IO_BASE 0xC0000000u
#define GP2X_IO_SIZE 0x10000

// Pin-level registers, offsets in the I/O window.
#define GP2X_REG_BUTTONS 0x1184 // 16 bits; high byte: buttons, active low
#define GP2X_REG_EXTRA 0x1186	// 16 bits
#define GP2X_REG_STICK 0x1198	// 8 bits: joystick directions, active low

// Bits of the active-high pin word.
#define GP2X_PIN_UP 0x01
#define GP2X_PIN_UP_LEFT 0x02
#define GP2X_PIN_LEFT 0x04
#define GP2X_PIN_DOWN_LEFT 0x08
#define GP2X_PIN_DOWN 0x10
#define GP2X_PIN_DOWN_RIGHT 0x20
#define GP2X_PIN_RIGHT 0x40
#define GP2X_PIN_UP_RIGHT 0x80
#define GP2X_PIN_BUTTON4 0x400 // reported as pointer button 4
#define GP2X_PIN_BUTTON1 0x800 // reported as pointer button 1
#define GP2X_PIN_BUTTONS (GP2X_PIN_BUTTON4 | GP2X_PIN_BUTTON1)

// Pixels the pointer moves per thread turn, and the turn's period.
#define GP2X_STEP 2
#define GP2X_TURN_USEC 30000
#define GP2X_WAIT_USEC 20000

// The flag of a waiting position in the state's moved word.
#define GP2X_MOVED (1ULL << 63)

// The driver's private state. The button thread reads the range and the
// pipe while the server thread sets them, hence the atomics.
typedef struct s_video_gp2x_s {
	std::atomic<int> pipe_r;
	std::atomic<int> pipe_w;
	std::atomic<int> x;
	std::atomic<int> y;
	// A position set from the server thread (GP2X_MOVED with x in the low
	// and y in the high word) that the thread's next move starts from.
	std::atomic<uint64_t> moved;
	uint32_t last_pins;
	s_thread_t thread;
	std::atomic<int> xmin;
	std::atomic<int> xmax;
	std::atomic<int> ymin;
	std::atomic<int> ymax;
	// The register window the thread reads: the mapping on the console, any
	// 64 KiB buffer elsewhere.
	const volatile uint8_t *registers;
	// The flag the thread follows (the server window's running), and a stop
	// request for shutting the thread down before it ever ran.
	const std::atomic<int> *running;
	std::atomic<int> stop;
	// Serialises the thread's writes with closing the pipe.
	s_thread_mutex_t pipe_mutex;
	int mem_fd;
	void *fb_map;
	void *io_map;
} s_video_gp2x_t;

// One pointer message on the pipe.
typedef struct s_video_gp2x_msg_s {
	int32_t x;
	int32_t y;
	int32_t pins;
} s_video_gp2x_msg_t;

extern const s_video_driver_t s_video_gp2x;

// Access to the physical memory device, through which server_init maps the
// framebuffer and the I/O window: "/dev/mem" on the console, stand-ins in
// tests. map returns null on failure.
typedef struct s_video_gp2x_mem_s {
	int (*open)(void);
	void *(*map)(int fd, size_t size, uint64_t offset);
	void (*unmap)(void *addr, size_t size);
	void (*close)(int fd);
} s_video_gp2x_mem_t;
extern const s_video_gp2x_mem_t s_video_gp2x_mem_dev;
extern const s_video_gp2x_mem_t *s_video_gp2x_mem;

// Fresh private state (pipes closed, position 0, full 320 x 240 range) over
// the given register window; free it with s_video_gp2x_state_free.
s_video_gp2x_t *s_video_gp2x_state_new(const volatile uint8_t *registers);
void s_video_gp2x_state_free(s_video_gp2x_t *gp);

// Server thread: the pointer is at (x, y) now; whichever thread moves the
// position takes it at its next move (s_video_gp2x_position_take).
void s_video_gp2x_position_set(s_video_gp2x_t *gp, int x, int y);
// The moving thread: x and y := a position set since the last take.
void s_video_gp2x_position_take(s_video_gp2x_t *gp);

// The active-high pin word read from a register window, lone diagonals
// replaced by their two straight neighbours.
uint32_t s_video_gp2x_pins(const volatile uint8_t *registers);
// One thread turn without the sleep: moves the position, and when the
// buttons or the position changed fills msg and returns 1; else 0.
int s_video_gp2x_step(s_video_gp2x_t *gp, s_video_gp2x_msg_t *msg);
// A turn that also writes the message into the pipe when it is open.
int s_video_gp2x_turn(s_video_gp2x_t *gp);
// The button thread: waits for running to be 1, then turns every 30 ms until
// running drops to 0 or a stop is asked for.
void *s_video_gp2x_thread(void *arg);

// Pipe set-up and reading of the pointer entries, on explicit state.
int s_video_gp2x_pipe_open(s_video_gp2x_t *gp);
void s_video_gp2x_pipe_close(s_video_gp2x_t *gp);
int s_video_gp2x_read(s_video_gp2x_t *gp, s_video_mouse_t *out);

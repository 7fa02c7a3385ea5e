// Input scripts for the headless driver: a small line-based command language
// read on a thread of its own and fed to the server through the driver's
// pipes, with screenshots written to PNG or plain-text PNM files.
#pragma once

#include <cstdint>
#include "lib/rect.h"

enum {
	SCRIPT_MOVE = 1,     // move X Y
	SCRIPT_PRESS,	     // press [BUTTONS]
	SCRIPT_RELEASE,	     // release [BUTTONS]
	SCRIPT_CLICK,	     // click X Y [BUTTONS]
	SCRIPT_KEY,	     // key NAME[+NAME...]: pressed in order, released in reverse
	SCRIPT_KEYDOWN,	     // keydown NAME
	SCRIPT_KEYUP,	     // keyup NAME
	SCRIPT_WAIT,	     // wait MS
	SCRIPT_SHOT,	     // shot FILE.png | FILE.pnm
	SCRIPT_QUIT,	     // quit
	SCRIPT_EXPECT,	     // expect FILE.png [X Y W H]
	SCRIPT_EXPECT_TITLE, // expect-title ID TEXT
	SCRIPT_EXPECT_TOP,   // expect-top TEXT
	SCRIPT_HASH,	     // hash
	SCRIPT_SHOT_MATRIX,  // shot-matrix FILE.png
};

#define SCRIPT_KEYS_MAX 8
#define SCRIPT_LINE_MAX 1024

// One parsed line. buttons is a mask of the server's pointer buttons: left
// 4 (the default, the button the applications react to), middle 2, right 1.
typedef struct s_video_headless_cmd_s {
	int op;
	int x;
	int y;
	int buttons;
	int keys[SCRIPT_KEYS_MAX];
	int nkeys;
	int ms;
	int id;			    // expect-title
	s_rect_t area;		    // expect: w and h 0 for the whole screen
	char path[SCRIPT_LINE_MAX]; // a file name, or the text of expect-title and expect-top
} s_video_headless_cmd_t;

// Parses one line (without its newline): 1 with cmd filled for a command, 0
// for a blank or comment line, -1 with a message in error for a bad line.
int s_video_headless_script_parse(const char *line, s_video_headless_cmd_t *cmd, char *error,
				  int size);

// With on set, expect writes its pictures instead of comparing them.
void s_video_headless_script_update_expectations(int on);

// Relative script and shot paths are taken from the start folder
// (server/startdir.h).
// Takes the script for the next start of the headless driver: a file, or
// "-" for standard input. -1 with a message on standard error when it cannot
// be opened.
int s_video_headless_script_open(const char *path);
// The driver calls this once its input is up: starts the pending script on
// its own thread.
void s_video_headless_script_begin(void);
// Number of script lines handled so far: waits up to timeout_ms until at
// least lines of them are, or the script has ended.
int s_video_headless_script_wait(int lines, int timeout_ms);
// Stops the script where it waits (for input or in a wait command), joins
// its thread and forgets it: 0 when every line ran, 1 when one was bad or
// failed. 0 without a script.
int s_video_headless_script_end(void);

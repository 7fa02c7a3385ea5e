// The one server record with its client slots, and the server's start-up,
// built-in configuration, quit and shutdown.
#pragma once

#include <cstdint>
#include "lib/client.h"
#include "lib/event.h"
#include "lib/image.h"
#include "lib/rect.h"
#include "lib/surface.h"
#include "server/theme_data.h"
#include "server/video/video.h"

struct s_font_s;
struct s_handler_s;
struct s_form_walks_s;

// Sizes of the server's tables.
#define S_SERVER_CLIENTS_MAX 250
#define S_SERVER_FORM_HANDLERS 20
#define S_SERVER_FORM_PARTS 16
#define S_SERVER_CURSORS 14

// Ownership matrix values besides client ids 0..249.
#define MATRIX_OUTLINE 252
#define MATRIX_CURSOR 253
#define MATRIX_DIRTY 254
#define MATRIX_NONE 255

// The argument of s_server_pri_set: what changed on the screen.
#define SURFACE_CLOSE 1
#define SURFACE_FOCUS 2
#define SURFACE_REDRAW 3
#define SURFACE_REFRESH 4
#define SURFACE_CHANGED 5

// One window slot per client id.
typedef struct s_server_client_s {
	int soc;			  // connection socket; -1 when free
	struct s_server_conn_s *conn;	  // its buffers and deadlines; null when free
	int pid;			  // parent client id, -1 for none
	int resizeable;			  // 1 initially
	int always_on_top;		  // -1 below, 0 normal, 1 above
	int type;			  // WINDOW_ bits from REQ_NEW
	s_rect_t buf;			  // drawable area, screen coordinates
	s_rect_t win;			  // whole window with its form
	char *title;			  // owned
	int title_top[THEME_FORM_STATES]; // per form state: visible box of the rendered title
	int title_height[THEME_FORM_STATES];
	s_image_t title_img[THEME_FORM_STATES]; // per form state: the rendered title
	s_rect_t part[S_SERVER_FORM_PARTS];
	int form_drawn;	   // form state of the last recomposition that set it
	char *title_drawn; // the text the title images hold; owned
	int title_theme;   // the theme load they were rendered with
} s_server_client_t;

// The drawn mouse cursor.
typedef struct s_cursor_s {
	int enabled; // 1 once the images are built
	int x;	     // top-left corner of the drawn cursor
	int y;
	int under; // matrix byte under the pointer at the last update
	s_image_t *current;
	s_image_t img[S_SERVER_CURSORS];
} s_cursor_t;

// The window-frame theme.
typedef struct s_theme_s {
	int title_stretch;
	int title_yoff[THEME_FORM_STATES];
	s_image_t form_img[THEME_FORM_STATES][THEME_FORM_IMAGES];
	// The tiled form images repeated along their axis, so that a run of
	// tiles is put as one piece; empty for images that are not tiled.
	s_image_t form_strip[THEME_FORM_STATES][THEME_FORM_IMAGES];
	s_image_t button_img[THEME_BUTTON_STATES][THEME_BUTTON_IMAGES];
	int form_min_h;
	int title_min_w;
	int form_min_w;
	struct s_font_s *font[THEME_FORM_STATES];
	int load; // counts theme loads: titles rendered before another are stale
	// Every window's form walk per state, as the theme's images and the
	// window's parts last gave it (server/form.cpp); built when asked for.
	struct s_form_walks_s *walks;
} s_theme_t;

typedef struct s_server_s {
	int id[S_SERVER_CLIENTS_MAX];  // 1 = in use, -1 = free
	int pri[S_SERVER_CLIENTS_MAX]; // stacking order, top first, -1 ends it
	// Position of each id in pri, kept in step with it by the window table:
	// valid only where pri holds the id there, else the id is not shown.
	int pri_pos[S_SERVER_CLIENTS_MAX];
	s_server_client_t client[S_SERVER_CLIENTS_MAX];
	s_cursor_t cursor;
	s_theme_t theme;
	s_window_t *window; // the server's own window; its surface is the screen
	// The matrix clients draw through: the surface's matrix as each update
	// left it. Updates work on the surface's own copy, so a client never
	// reads the bytes an update passes through on its way.
	uint8_t *shared_matrix;
	s_video_driver_t *driver;     // the selected video driver: driver_copy, or a test's own
	s_video_driver_t driver_copy; // the chosen record as the server calls it
	struct s_handler_s *form_handler[S_SERVER_FORM_HANDLERS];
	int moving; // 1 while a move or resize drag is in progress
} s_server_t;

extern s_server_t *server;

// 0 on success, 1 on failure (the failure is logged).
int s_server_init(void);
// Fills config with the built-in values and selects the driver (its copy in
// driver_copy); -1 when no driver of that name is compiled in.
int s_server_cfg(s_video_config_t *config);
// The compiled-in driver of that name; null, logged as the configuration
// does, when there is none.
const s_video_driver_t *s_server_cfg_find(const char *name);
// Ends the main loop from the server thread; returns 0.
int s_server_quit(s_window_t *window);
int s_server_uninit(void);

// The driver name s_server_cfg asks for: null restores the built-in one
// ("headless" on a PC build unless the build names another).
void s_server_cfg_driver(const char *name);
const char *s_server_cfg_default_driver(void);

// The steps of main between start-up and the loop: theme, hot keys and the
// screen-corner quit handler.
void s_server_main_setup(void);
// Runs the server window's poll loop until it stops; returns 0.
int s_server_main_loop(void);
// The whole program: start-up, setup, the built-in applications (when
// start_apps is set), the loop and shutdown; 0, or 1 when start-up failed.
int s_server_main(int start_apps);

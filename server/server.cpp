// Server start-up, built-in configuration, quit and shutdown.
#include "server/server.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include "lib/alloc.h"
#include "lib/debug.h"
#include "lib/eventloop.h"
#include "lib/handler.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "lib/timer.h"
#include "server/conn.h"
#include "server/kbd.h"
#include "server/mouse.h"
#include "server/matrix.h"
#include "server/single.h"
#include "server/socket.h"
#include "server/form_handlers.h"
#include "server/theme.h"
#include "server/vnc.h"

s_server_t *server = nullptr;

#if defined(QUILM_DEFAULT_DRIVER)
namespace
{

const char *const builtin_driver = QUILM_DEFAULT_DRIVER;

} // namespace
#elif defined(__arm__)
namespace
{

const char *const builtin_driver = "gp2x";

} // namespace
#else
namespace
{

// A PC build never defaults to the console driver: it maps /dev/mem.
const char *const builtin_driver = "headless";

} // namespace
#endif

namespace
{

const char *requested_driver = nullptr;

} // namespace

void s_server_cfg_driver(const char *name)
{
	requested_driver = name;
}

const char *s_server_cfg_default_driver(void)
{
	return builtin_driver;
}

namespace
{

void cfg_free(s_video_config_t *config)
{
	s_free(config->video_driver);
	s_free(config->video_mode);
	s_free(config->mouse_type);
	s_free(config->mouse_device);
	memset(config, 0, sizeof(*config));
}

} // namespace

int s_server_cfg(s_video_config_t *config)
{
	config->video_driver = s_strdup(requested_driver ? requested_driver : builtin_driver);
	config->video_mode = s_strdup("320x240x64K");
	config->mouse_type = s_strdup("MOUSE_GP2XDEV");
	config->mouse_device = s_strdup("/dev/null");

	const s_video_driver_t *drv = s_server_cfg_find(config->video_driver);
	if (drv == nullptr) {
		server->driver = nullptr;
		return -1;
	}
	s_video_driver_copy(&server->driver_copy, drv);
	server->driver = &server->driver_copy;
	return 0;
}

const s_video_driver_t *s_server_cfg_find(const char *name)
{
	for (const s_video_driver_t **drv = s_video_drivers; *drv != nullptr; drv++) {
		if (strcmp((*drv)->name, name) == 0) {
			return *drv;
		}
	}
	debugf(DEBUG_SERVER, "Unknown video driver : %s", name);
	return nullptr;
}

namespace
{

// Undoes a failed start-up: the configuration, the surface and the window
// record go; the server record stays.
int init_fail(s_video_config_t *config)
{
	cfg_free(config);
	s_free(server->window->surface);
	s_free(server->window);
	server->window = nullptr;
	return 1;
}

// Every window costs a handful of descriptors: the soft limit goes up to
// the hard one, so that all the client slots fit.
void raise_descriptor_limit(void)
{
	struct rlimit lim;
	if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot read the descriptor limit");
		return;
	}
	if (lim.rlim_cur < lim.rlim_max) {
		rlim_t old = lim.rlim_cur;
		lim.rlim_cur = lim.rlim_max;
		if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
			debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot raise the descriptor limit");
			lim.rlim_cur = old;
		}
	}
	debugf(DEBUG_SERVER, "Descriptor limit: %llu", (unsigned long long)lim.rlim_cur);
}

// Every client slot free, nothing shown.
void free_all_slots(void)
{
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		server->id[i] = -1;
		server->pri[i] = -1;
		server->pri_pos[i] = -1;
		server->client[i].soc = -1;
		server->client[i].pid = -1;
		server->client[i].type = 0;
		server->client[i].resizeable = 1;
	}
}

// What the driver's server_init leaves to the server: the drawable area and
// screen size from the driver's width and height, the pitch when the driver
// gave none, and the ownership matrix beside the screen.
void screen_complete(s_surface_t *surface)
{
	surface->buf.w = surface->width;
	surface->buf.h = surface->height;
	surface->screen_width = surface->width;
	surface->screen_height = surface->height;
	if (surface->screen_pitch == 0) {
		surface->screen_pitch = surface->width;
	}
	size_t bytes = (size_t)surface->width * surface->height;
	surface->matrix = (uint8_t *)s_calloc(bytes, 1);
	s_server_matrix_share();
	surface->mode = DRAW_TO_SCREEN;
}

} // namespace

int s_server_init(void)
{
	server = (s_server_t *)s_calloc(1, sizeof(s_server_t));
	free_all_slots();
	raise_descriptor_limit();
	// A display, viewer or client connection that breaks under a write must
	// fail that write, not end the server without a word; drivers connect
	// before the sockets are set up.
	signal(SIGPIPE, SIG_IGN);

	server->window = s_window_alloc();
	server->window->surface = (s_surface_t *)s_calloc(1, sizeof(s_surface_t));
	s_surface_t *surface = server->window->surface;

	s_video_config_t config = {};
	if (s_server_cfg(&config) != 0) {
		debugf(DEBUG_SERVER, "Error while loading configuration file");
		return init_fail(&config);
	}

	surface->buf.w = 0;
	surface->buf.h = 0;
	surface->screen_width = 0;
	surface->screen_pitch = 0;
	surface->screen_height = 0;

	// The VNC port is taken first: a port in use stops the start-up
	// before the screen is touched.
	if (s_server_vnc_open() != 0) {
		return init_fail(&config);
	}
	if (s_video_driver_check(server->driver) != 0) {
		s_server_vnc_close();
		return init_fail(&config);
	}
	if (server->driver->server_init(&config) < 0) {
		debugf(DEBUG_SERVER, "server->driver->server_init(&config) failed");
		s_server_vnc_close();
		return init_fail(&config);
	}

	screen_complete(surface);

	s_event_init(&server->window->event);
	s_handlers_init(server->window);
	s_pollfds_init(server->window);
	// No client may keep the others or the input waiting.
	server->window->pollfds->fair = 1;
	s_timers_init(server->window);

	s_server_socket_init();

	s_server_mouse_init(&config);
	s_server_kbd_init(&config);
	s_server_vnc_start();

	for (int i = 0; i < S_SERVER_FORM_HANDLERS; i++) {
		s_handler_init(&server->form_handler[i]);
	}
	s_server_form_handlers_init();

	cfg_free(&config);
	server->window->running = 1;
	return 0;
}

int s_server_quit(s_window_t *window)
{
	s_client_quit(window);
	return 0;
}

int s_server_uninit(void)
{
	s_window_t *window = server->window;
	for (int i = 0; i < S_SERVER_FORM_HANDLERS; i++) {
		s_handler_del(window, server->form_handler[i]);
		s_handler_uninit(server->form_handler[i]);
		server->form_handler[i] = nullptr;
	}
	s_timers_uninit(window);
	// Runs the close callbacks: listener, wake-up pipe, pointer and keyboard.
	s_pollfds_uninit(window);
	s_handlers_uninit(window);
	s_server_theme_free();
	for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
		s_server_client_t *c = &server->client[i];
		s_server_conn_free(c->conn);
		c->conn = nullptr;
		s_free(c->title);
		c->title = nullptr;
		s_free(c->title_drawn);
		c->title_drawn = nullptr;
		for (int s = 0; s < 2; s++) {
			s_free(c->title_img[s].pixbuf);
			s_free(c->title_img[s].alpha);
			c->title_img[s].pixbuf = nullptr;
			c->title_img[s].alpha = nullptr;
		}
	}
	s_event_uninit(window->event);
	if (server->driver->server_uninit != nullptr) {
		server->driver->server_uninit();
	}
	s_server_matrix_unshare();
	s_free(window->surface->matrix);
	s_free(window->surface);
	s_free(window);
	server->window = nullptr;
	s_socket_api_uninit();
	return 0;
}

int s_server_main_loop(void)
{
	while (server->window->running > 0) {
		if (s_socket_listen_wait(server->window, -1) != 0) {
			break;
		}
	}
	return 0;
}

namespace
{

void add_hotkey(int button, s_handler_cb_t on_press)
{
	s_handler_t *h;
	s_handler_init(&h);
	h->type = HANDLER_KEY;
	h->key.flags = 0;
	h->key.button = button;
	h->key.on_press = on_press;
	s_handler_add(server->window, h);
}

} // namespace

void s_server_main_setup(void)
{
	// The theme load also gives the matrix its first content.
	s_server_theme_load(nullptr);

	add_hotkey(KEYCODE_F10, s_server_single_screenshot);
	add_hotkey(KEYCODE_F11, s_server_single_theme);
	add_hotkey(KEYCODE_F12, s_server_single_hotkey);

	s_handler_t *corner;
	s_handler_init(&corner);
	corner->type = HANDLER_POINTER;
	corner->mouse.x = 0;
	corner->mouse.y = 0;
	corner->mouse.w = 20;
	corner->mouse.h = 20;
	corner->mouse.button = 4;
	corner->mouse.on_release = s_server_single_corner;
	s_handler_add(server->window, corner);
}

int s_server_main(int start_apps)
{
	if (s_server_init() != 0) {
		debugf(DEBUG_SERVER, "s_server_init() failed");
		return 1;
	}
	s_server_main_setup();
	if (start_apps) {
		s_server_single_start();
	}
	s_server_main_loop();
	s_server_single_stop();
	s_server_uninit();
	return 0;
}

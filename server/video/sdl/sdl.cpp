// The "sdl" driver. One thread of the driver owns SDL: it opens the window,
// runs SDL's event loop and presents the screen. Input travels to the server
// thread through pipes its poll loop waits on, as the console's button thread
// does. Like the console's display, the window refreshes from the
// framebuffer once per display frame: clients draw into it directly without
// telling anyone, so every frame compares the framebuffer with what is shown
// and presents once what changed, however many updates came in between.
#include "server/video/sdl/sdl.h"

#include <SDL.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/pollfd.h"
#include "lib/socket_api.h"
#include "lib/thread.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/shm.h"
#include "server/video/common.h"
#include "server/video/gp2x/gp2x.h"
#include "server/video/sdl/sdl_owners.h"
#include "server/video/sdl/sdl_keys.h"
#include "server/video/sdl/sdl_screen.h"

namespace
{

using mouse_msg = s_video_common_mouse_msg_t;
using key_msg = s_video_common_key_msg_t;

// Bytes on the control pipe.
constexpr char CTL_QUIT = 'q';
constexpr char CTL_INSPECT = 'i'; // the inspector view was switched on

// Wake-up event codes (user.code of the driver's event type).
constexpr int WAKE_FULLSCREEN = 1;
constexpr int WAKE_STOP = 2;

// Stick deflection that counts as a direction, of 32767.
constexpr int PAD_DEADZONE = 12000;
constexpr int PADS_MAX = 4;

struct sdl_state {
	uint16_t *fb = nullptr;
	s_thread_t thread = nullptr;
	std::atomic<int> stop{0};

	// Guards everything below up to the SDL thread's own part.
	s_thread_mutex_t lock = nullptr;
	s_thread_cond_t cond = nullptr;
	int ready = 0; // 1 running, -1 failed
	char error[256] = {};
	int updates = 0;
	int presented = 0; // updates covered by the last frame
	int presents = 0;
	s_video_common_pipe_t mouse = {-1, -1};
	s_video_common_pipe_t kbd = {-1, -1};
	s_video_common_pipe_t ctl = {-1, -1};
	int quit_pending = 0;

	std::atomic<uint32_t> wake_type{0};
	// The inspector view: on, and what the server thread hands over to it.
	std::atomic<int> inspecting{0};
	s_video_sdl_owners_t *inspect = nullptr;
	std::atomic<int> pads_open{0};
	std::atomic<int> fullscreen{0}; // the hot key's state; written by the SDL thread

	// The console's joystick step, fed by the host keys and pads: the
	// pointer moves exactly as on the console.
	s_video_common_stick_t stick = {};

	// Touched by the SDL thread only.
	s_video_sdl_screen_t screen = {};
	uint16_t *shown = nullptr; // what the texture holds
	int host_buttons = 0;
	int key_buttons = 0;
	int pad_buttons = 0;
	int key_dirs = 0;
	int pad_dirs = 0;
	uint64_t next_turn = 0; // 0: no turn due
	uint64_t next_frame = 0;
	int frame_ms = 16;
	bool redraw = false; // present even when nothing changed
	mouse_msg sent = {-1, -1, -1};
	bool held[SDL_NUM_SCANCODES] = {};
	SDL_GameController *pads[PADS_MAX] = {};
};

sdl_state *st = nullptr;
int scale_next = SDLVIDEO_SCALE_DEFAULT;
int inspect_next = 0;

int open_pipe(s_video_common_pipe_t *p)
{
	return s_video_common_pipe_open(p, st->lock);
}

void close_pipe(s_video_common_pipe_t *p)
{
	s_video_common_pipe_close(p, st->lock);
}

void send_msg(s_video_common_pipe_t *p, const void *msg, int size)
{
	s_video_common_pipe_send(p, st->lock, msg, size);
}

int read_msg(s_video_common_pipe_t *p, void *msg, int size)
{
	return s_video_common_pipe_read(p, msg, size);
}

void wake(int code)
{
	uint32_t type = st->wake_type;
	if (type == 0) {
		return;
	}
	SDL_Event ev = {};
	ev.type = type;
	ev.user.code = code;
	SDL_PushEvent(&ev);
}

// SDL thread ---------------------------------------------------------------

void ask_quit(void)
{
	s_thread_mutex_lock(st->lock);
	if (st->ctl.w >= 0) {
		char byte = CTL_QUIT;
		s_pipe_api_write(st->ctl.w, &byte, 1);
	} else {
		st->quit_pending = 1;
	}
	s_thread_mutex_unlock(st->lock);
}

void send_pointer(void)
{
	s_video_gp2x_position_take(st->stick.gp);
	mouse_msg msg = {st->stick.gp->x, st->stick.gp->y,
			 st->host_buttons | st->key_buttons | st->pad_buttons};
	if (msg.x == st->sent.x && msg.y == st->sent.y && msg.buttons == st->sent.buttons) {
		return;
	}
	st->sent = msg;
	send_msg(&st->mouse, &msg, sizeof(msg));
}

void pointer_at(int wx, int wy)
{
	int x, y;
	s_video_sdl_screen_map(&st->screen, wx, wy, &x, &y);
	// The host's pointer is where it is, whoever moved Quilm's meanwhile.
	s_video_gp2x_position_take(st->stick.gp);
	st->stick.gp->x = s_video_common_clamp(x, st->stick.gp->xmin, st->stick.gp->xmax);
	st->stick.gp->y = s_video_common_clamp(y, st->stick.gp->ymin, st->stick.gp->ymax);
}

void stick_changed(void)
{
	int dirs = st->key_dirs | st->pad_dirs;
	s_video_common_stick_hold(&st->stick, dirs);
	if (dirs != 0 && st->next_turn == 0) {
		st->next_turn = SDL_GetTicks64();
	}
}

// One turn of the console's joystick.
void stick_turn(void)
{
	if (s_video_common_stick_turn(&st->stick)) {
		send_pointer();
	}
	if ((st->key_dirs | st->pad_dirs) != 0) {
		st->next_turn = SDL_GetTicks64() + GP2X_TURN_USEC / 1000;
	} else {
		st->next_turn = 0;
	}
}

void toggle_inspect(void)
{
	int on = !st->inspecting.load();
	st->inspecting = on;
	if (on) {
		// The server thread fills in the whole matrix at once.
		s_thread_mutex_lock(st->lock);
		if (st->ctl.w >= 0) {
			char byte = CTL_INSPECT;
			s_pipe_api_write(st->ctl.w, &byte, 1);
		}
		s_thread_mutex_unlock(st->lock);
	} else {
		// Back to the screen: the texture shows the view until then.
		s_rect_t all = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
		s_video_sdl_screen_present(&st->screen, st->shown, VIDEO_WIDTH, &all, 1);
	}
	st->redraw = true;
}

void key_event(const SDL_KeyboardEvent &ev)
{
	int scancode = ev.keysym.scancode;
	bool down = ev.type == SDL_KEYDOWN;
	if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) {
		return;
	}
	if (scancode == SDL_SCANCODE_F9) {
		// The driver's own key: the inspector view on or off.
		if (down && !ev.repeat) {
			toggle_inspect();
		}
		return;
	}
	s_video_sdl_key_t key = s_video_sdl_key(scancode);
	// The joystick and its buttons are held, not typed.
	if (ev.repeat && (key.kind == SDLVIDEO_KEY_STICK || key.kind == SDLVIDEO_KEY_BUTTON)) {
		return;
	}
	switch (key.kind) {
	case SDLVIDEO_KEY_STICK:
		if (down) {
			st->key_dirs |= key.value;
		} else {
			st->key_dirs &= ~key.value;
		}
		stick_changed();
		return;
	case SDLVIDEO_KEY_BUTTON:
		if (down) {
			st->key_buttons |= key.value;
		} else {
			st->key_buttons &= ~key.value;
		}
		send_pointer();
		return;
	case SDLVIDEO_KEY_CODE:
		break;
	default:
		return;
	}
	if (ev.repeat) {
		// Held keys repeat only where they type something; a repeated
		// lock key would toggle again.
		const s_server_key_t *k = s_server_kbd_key(key.value);
		if (k == nullptr || k->ascii == 0) {
			return;
		}
	} else if (!down && !st->held[scancode]) {
		return;
	}
	st->held[scancode] = down;
	key_msg msg = {down ? KEY_PRESSED : KEY_RELEASED, key.value, scancode};
	send_msg(&st->kbd, &msg, sizeof(msg));
}

// Losing the host's focus loses the key releases: release everything now.
void release_all(void)
{
	for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
		if (!st->held[sc]) {
			continue;
		}
		st->held[sc] = false;
		key_msg msg = {KEY_RELEASED, s_video_sdl_key(sc).value, sc};
		send_msg(&st->kbd, &msg, sizeof(msg));
	}
	st->key_dirs = 0;
	stick_changed();
	st->key_buttons = 0;
	st->host_buttons = 0;
	send_pointer();
}

// The d-pad or left stick of any pad moves, its A and B buttons press.
void pads_changed(void)
{
	int dirs = 0;
	int buttons = 0;
	for (SDL_GameController *pad : st->pads) {
		if (pad == nullptr) {
			continue;
		}
		int ax = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
		int ay = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
		if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
		    ax < -PAD_DEADZONE) {
			dirs |= GP2X_PIN_LEFT;
		}
		if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ||
		    ax > PAD_DEADZONE) {
			dirs |= GP2X_PIN_RIGHT;
		}
		if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) ||
		    ay < -PAD_DEADZONE) {
			dirs |= GP2X_PIN_UP;
		}
		if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) ||
		    ay > PAD_DEADZONE) {
			dirs |= GP2X_PIN_DOWN;
		}
		if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A)) {
			buttons |= 4;
		}
		if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_B)) {
			buttons |= 1;
		}
	}
	st->pad_dirs = dirs;
	stick_changed();
	if (buttons != st->pad_buttons) {
		st->pad_buttons = buttons;
		send_pointer();
	}
}

void count_pads(void)
{
	int n = 0;
	for (SDL_GameController *pad : st->pads) {
		n += pad != nullptr;
	}
	st->pads_open = n;
}

void pad_added(int index)
{
	for (SDL_GameController *&pad : st->pads) {
		if (pad == nullptr) {
			pad = SDL_GameControllerOpen(index);
			break;
		}
	}
	count_pads();
	// A pad may come with a button already held.
	pads_changed();
}

void pad_removed(SDL_JoystickID id)
{
	for (SDL_GameController *&pad : st->pads) {
		if (pad != nullptr &&
		    SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) {
			SDL_GameControllerClose(pad);
			pad = nullptr;
		}
	}
	count_pads();
	pads_changed();
}

// The driver's own state decides, not SDL's flags: without a window manager
// SDL keeps the whole screen's size as the window's even after it has left
// the full screen, so leaving also asks for the zoomed size again; the view
// then fits the unchanged window once more.
void toggle_fullscreen(void)
{
	SDL_Window *w = st->screen.window;
	if (st->fullscreen) {
		SDL_SetWindowFullscreen(w, 0);
		SDL_SetWindowSize(w, st->screen.width * st->screen.scale,
				  st->screen.height * st->screen.scale);
		st->fullscreen = 0;
	} else {
		SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
		st->fullscreen = 1;
	}
	s_video_sdl_screen_layout(&st->screen);
	st->redraw = true;
}

void handle(const SDL_Event &ev)
{
	if (ev.type == st->wake_type) {
		if (ev.user.code == WAKE_FULLSCREEN) {
			toggle_fullscreen();
		}
		return;
	}
	switch (ev.type) {
	case SDL_QUIT:
		ask_quit();
		break;
	case SDL_WINDOWEVENT:
		switch (ev.window.event) {
		case SDL_WINDOWEVENT_CLOSE:
			ask_quit();
			break;
		case SDL_WINDOWEVENT_SIZE_CHANGED:
			s_video_sdl_screen_layout(&st->screen);
			st->redraw = true;
			break;
		case SDL_WINDOWEVENT_EXPOSED:
			st->redraw = true;
			break;
		case SDL_WINDOWEVENT_FOCUS_LOST:
			release_all();
			break;
		default:
			break;
		}
		break;
	case SDL_MOUSEMOTION:
		pointer_at(ev.motion.x, ev.motion.y);
		send_pointer();
		break;
	case SDL_MOUSEBUTTONDOWN:
	case SDL_MOUSEBUTTONUP:
		pointer_at(ev.button.x, ev.button.y);
		if (ev.type == SDL_MOUSEBUTTONDOWN) {
			st->host_buttons |= s_video_common_host_button(ev.button.button);
		} else {
			st->host_buttons &= ~s_video_common_host_button(ev.button.button);
		}
		send_pointer();
		break;
	case SDL_KEYDOWN:
	case SDL_KEYUP:
		key_event(ev.key);
		break;
	case SDL_CONTROLLERDEVICEADDED:
		pad_added(ev.cdevice.which);
		break;
	case SDL_CONTROLLERDEVICEREMOVED:
		pad_removed(ev.cdevice.which);
		break;
	case SDL_CONTROLLERBUTTONDOWN:
	case SDL_CONTROLLERBUTTONUP:
	case SDL_CONTROLLERAXISMOTION:
		pads_changed();
		break;
	default:
		break;
	}
}

// One display frame: what changed since the last one goes out in one
// present.
void frame(void)
{
	s_thread_mutex_lock(st->lock);
	int covered = st->updates;
	s_thread_mutex_unlock(st->lock);

	s_rect_t rect = s_video_sdl_screen_diff(st->shown, st->fb, VIDEO_WIDTH, VIDEO_HEIGHT);
	bool changed = rect.w > 0;
	if (st->inspecting) {
		// The view changes with the matrix and the outlines' time too.
		s_rect_t all = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
		const uint16_t *view =
		    s_video_sdl_owners_view(st->inspect, st->shown, s_clock_real());
		s_video_sdl_screen_present(&st->screen, view, VIDEO_WIDTH, &all, 1);
		st->redraw = false;
	} else if (changed || st->redraw) {
		s_video_sdl_screen_present(&st->screen, st->shown, VIDEO_WIDTH, &rect, changed);
		st->redraw = false;
	}

	s_thread_mutex_lock(st->lock);
	if (changed) {
		st->presents++;
	}
	st->presented = covered;
	s_thread_cond_broadcast(st->cond);
	s_thread_mutex_unlock(st->lock);
}

// Sets SDL up for video on the host's display: 0, or -1 with SDL's error
// set. With only an X display named, SDL is kept from trying Wayland, whose
// library complains on standard error of its own accord.
int video_init(void)
{
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	const char *x = getenv("DISPLAY");
	const char *wayland = getenv("WAYLAND_DISPLAY");
	if (SDL_GetHint(SDL_HINT_VIDEODRIVER) == nullptr && x != nullptr && *x != '\0' &&
	    (wayland == nullptr || *wayland == '\0')) {
		SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
	}
	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		return -1;
	}
	// SDL falls back on drivers that show nothing; they count only when
	// asked for by name.
	const char *used = SDL_GetCurrentVideoDriver();
	const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
	if (used != nullptr && (strcmp(used, "offscreen") == 0 || strcmp(used, "dummy") == 0) &&
	    (asked == nullptr || strstr(asked, used) == nullptr)) {
		SDL_SetError("no display found");
		SDL_Quit();
		return -1;
	}
	return 0;
}

int start_sdl(int scale)
{
	// The first click on the window already counts, as on the console.
	SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
	if (video_init() != 0) {
		return -1;
	}
	uint32_t type = SDL_RegisterEvents(1);
	if (type == (uint32_t)-1) {
		return -1;
	}
	if (s_video_sdl_screen_open(&st->screen, VIDEO_WIDTH, VIDEO_HEIGHT, scale) != 0) {
		return -1;
	}
	st->wake_type = type;
	// Quilm draws its own cursor.
	SDL_ShowCursor(SDL_DISABLE);
	SDL_StopTextInput();
	// Pads are welcome, not needed.
	SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
	SDL_DisplayMode mode;
	if (SDL_GetWindowDisplayMode(st->screen.window, &mode) == 0 && mode.refresh_rate > 0) {
		st->frame_ms = 1000 / mode.refresh_rate;
	}
	// The texture starts out undefined: fill it with what is shown.
	s_rect_t all = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
	s_video_sdl_screen_present(&st->screen, st->shown, VIDEO_WIDTH, &all, 1);
	return 0;
}

void *sdl_thread(void *arg)
{
	int scale = (int)(intptr_t)arg;
	int rc = start_sdl(scale);
	s_thread_mutex_lock(st->lock);
	if (rc != 0) {
		snprintf(st->error, sizeof(st->error), "%s", SDL_GetError());
	}
	st->ready = rc == 0 ? 1 : -1;
	s_thread_cond_broadcast(st->cond);
	s_thread_mutex_unlock(st->lock);
	if (rc != 0) {
		s_video_sdl_screen_close(&st->screen);
		SDL_Quit();
		return nullptr;
	}

	while (!st->stop) {
		uint64_t now = SDL_GetTicks64();
		int64_t timeout = st->next_frame > now ? (int64_t)(st->next_frame - now) : 0;
		if (st->next_turn != 0) {
			int64_t t = st->next_turn > now ? (int64_t)(st->next_turn - now) : 0;
			timeout = t < timeout ? t : timeout;
		}
		SDL_Event ev;
		if (SDL_WaitEventTimeout(&ev, (int)timeout)) {
			handle(ev);
			while (SDL_PollEvent(&ev)) {
				handle(ev);
			}
		}
		now = SDL_GetTicks64();
		if (st->next_turn != 0 && now >= st->next_turn) {
			stick_turn();
		}
		if (now >= st->next_frame) {
			frame();
			st->next_frame = now + st->frame_ms;
		}
	}

	for (SDL_GameController *&pad : st->pads) {
		if (pad != nullptr) {
			SDL_GameControllerClose(pad);
			pad = nullptr;
		}
	}
	s_video_sdl_screen_close(&st->screen);
	SDL_Quit();
	return nullptr;
}

void state_free(void)
{
	s_video_common_stick_free(&st->stick);
	s_video_sdl_owners_free(st->inspect);
	s_free(st->shown);
	s_server_shm_free(SHM_FB, st->fb);
	s_thread_cond_destroy(st->cond);
	s_thread_mutex_destroy(st->lock);
	st->~sdl_state();
	s_free(st);
	st = nullptr;
	server->driver->driver_data = nullptr;
}

} // namespace

int s_video_sdl_fullscreen(void)
{
	return st != nullptr ? st->fullscreen.load() : 0;
}

int s_video_sdl_display_check(char *why, int size)
{
	const char *x = getenv("DISPLAY");
	const char *wayland = getenv("WAYLAND_DISPLAY");
	bool named_x = x != nullptr && *x != '\0';
	bool named_wayland = wayland != nullptr && *wayland != '\0';
	if (!named_x && !named_wayland && getenv("SDL_VIDEODRIVER") == nullptr) {
		snprintf(why, (size_t)size, "neither DISPLAY nor WAYLAND_DISPLAY is set");
		return -1;
	}
	if (video_init() == 0) {
		SDL_Quit();
		return 0;
	}
	std::string names;
	if (named_wayland) {
		names = std::string("WAYLAND_DISPLAY=") + wayland;
	}
	if (named_x) {
		names += (names.empty() ? "" : " or ") + std::string("DISPLAY=") + x;
	}
	if (names.empty()) {
		names = std::string("SDL_VIDEODRIVER=") + getenv("SDL_VIDEODRIVER");
	}
	snprintf(why, (size_t)size, "%s cannot be opened (%s)", names.c_str(), SDL_GetError());
	return -1;
}

namespace
{

// Driver entries (server thread) ---------------------------------------------

int sdl_server_init(s_video_config_t *)
{
	st = new (s_calloc(1, sizeof(sdl_state))) sdl_state;
	server->driver->driver_data = st;
	s_thread_mutex_init(&st->lock);
	s_thread_cond_init(&st->cond);
	st->fb =
	    (uint16_t *)s_server_shm_alloc(SHM_FB, VIDEO_WIDTH * VIDEO_HEIGHT * sizeof(uint16_t));
	st->shown = (uint16_t *)s_calloc(VIDEO_WIDTH * VIDEO_HEIGHT, sizeof(uint16_t));
	s_video_common_stick_init(&st->stick);
	st->inspect = s_video_sdl_owners_new(VIDEO_WIDTH, VIDEO_HEIGHT);
	st->inspecting = inspect_next;

	s_video_common_rgb565(server->window->surface, st->fb, VIDEO_WIDTH, VIDEO_HEIGHT);

	st->thread = s_thread_create(sdl_thread, (void *)(intptr_t)scale_next);
	int ready = -1;
	if (st->thread != nullptr) {
		s_thread_mutex_lock(st->lock);
		while (st->ready == 0) {
			s_thread_cond_wait(st->cond, st->lock);
		}
		ready = st->ready;
		s_thread_mutex_unlock(st->lock);
	} else {
		snprintf(st->error, sizeof(st->error), "no thread");
	}
	if (ready < 0) {
		debugf(DEBUG_SERVER,
		       "Cannot open a display for the sdl driver (%s); start Quilm with "
		       "--driver headless to run without one",
		       st->error);
		if (st->thread != nullptr) {
			s_thread_join(st->thread, nullptr);
		}
		state_free();
		return -1;
	}
	return 0;
}

void sdl_server_uninit(void)
{
	if (st == nullptr) {
		return;
	}
	st->stop = 1;
	wake(WAKE_STOP);
	s_thread_join(st->thread, nullptr);
	close_pipe(&st->mouse);
	close_pipe(&st->kbd);
	close_pipe(&st->ctl);
	state_free();
}

// The next frame shows the area anyway, together with everything else that
// changed meanwhile; an update only has to be counted for s_video_sdl_flush.
void sdl_server_surface_update(s_rect_t *rect)
{
	if (st == nullptr || rect->w <= 0 || rect->h <= 0) {
		return;
	}
	if (st->inspecting) {
		const s_mouse_t *m = server->window->event->mouse;
		s_video_sdl_owners_note(st->inspect, rect, m->x, m->y, s_clock_real());
	}
	s_thread_mutex_lock(st->lock);
	st->updates++;
	s_thread_mutex_unlock(st->lock);
}

// The driver's hot key switches between the window and the whole host
// screen; the zoom stays a whole factor either way.
void sdl_server_hotkey(void)
{
	if (st != nullptr) {
		wake(WAKE_FULLSCREEN);
	}
}

int ctl_in(s_window_t *window, int fd)
{
	char byte;
	if (s_pipe_api_read(fd, &byte, 1) != 1) {
		return -1;
	}
	if (byte == CTL_QUIT) {
		s_server_quit(window);
	} else if (byte == CTL_INSPECT) {
		const s_mouse_t *m = server->window->event->mouse;
		s_video_sdl_owners_note(st->inspect, nullptr, m->x, m->y, s_clock_real());
	}
	return 0;
}

int ctl_close(s_window_t *, int)
{
	close_pipe(&st->ctl);
	return 0;
}

int sdl_kbd_init(s_video_config_t *)
{
	if (st == nullptr || open_pipe(&st->kbd) < 0) {
		return -1;
	}
	// Closing the host window asks the server to quit through its own
	// descriptor, so the request runs on the server thread.
	if (open_pipe(&st->ctl) >= 0) {
		s_pollfd_t *pfd;
		s_pollfd_init(&pfd);
		pfd->fd = st->ctl.r;
		pfd->in = ctl_in;
		pfd->close = ctl_close;
		s_pollfd_add(server->window, pfd);
		s_thread_mutex_lock(st->lock);
		if (st->quit_pending) {
			char byte = CTL_QUIT;
			s_pipe_api_write(st->ctl.w, &byte, 1);
		}
		s_thread_mutex_unlock(st->lock);
	}
	return st->kbd.r;
}

void sdl_kbd_update(s_video_kbd_t *out)
{
	key_msg msg;
	if (st == nullptr || read_msg(&st->kbd, &msg, sizeof(msg)) != 0) {
		return;
	}
	s_server_kbd_reading(out, msg.state, msg.keycode, msg.scancode,
			     server->window->event->key->flags);
}

void sdl_kbd_uninit(void)
{
	if (st != nullptr) {
		close_pipe(&st->kbd);
	}
}

// A desktop host has no virtual consoles to switch to.
void sdl_kbd_switch(int)
{
}

int sdl_mouse_init(s_video_config_t *)
{
	if (st == nullptr || open_pipe(&st->mouse) < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "pipe failed");
		return -1;
	}
	s_video_common_mouse_start();
	s_mouse_t *mouse = server->window->event->mouse;
	st->stick.gp->x = mouse->x;
	st->stick.gp->y = mouse->y;
	return st->mouse.r;
}

int sdl_mouse_update(s_video_mouse_t *out)
{
	mouse_msg msg;
	if (st == nullptr || read_msg(&st->mouse, &msg, sizeof(msg)) != 0) {
		return -1;
	}
	out->x = msg.x;
	out->y = msg.y;
	out->buttons = msg.buttons;
	return 0;
}

void sdl_mouse_uninit(void)
{
	if (st != nullptr) {
		close_pipe(&st->mouse);
	}
	s_video_common_mouse_stop();
}

void sdl_mouse_set_x_range(int x0, int x1)
{
	if (st != nullptr) {
		st->stick.gp->xmin = x0;
		st->stick.gp->xmax = x1;
	}
}

void sdl_mouse_set_position(int x, int y)
{
	if (st != nullptr) {
		s_video_gp2x_position_set(st->stick.gp, x, y);
	}
}

void sdl_mouse_set_y_range(int y0, int y1)
{
	if (st != nullptr) {
		st->stick.gp->ymin = y0;
		st->stick.gp->ymax = y1;
	}
}

} // namespace

const s_video_driver_t s_video_sdl = {
    .name = "sdl",
    .device = "/dev/null",
    .kbd_init = sdl_kbd_init,
    .kbd_update = sdl_kbd_update,
    .kbd_uninit = sdl_kbd_uninit,
    .kbd_switch = sdl_kbd_switch,
    .mouse_set_x_range = sdl_mouse_set_x_range,
    .mouse_set_y_range = sdl_mouse_set_y_range,
    .mouse_set_cursor = nullptr, // the server's cursor
    .mouse_draw = nullptr,
    .mouse_update = sdl_mouse_update,
    .mouse_uninit = sdl_mouse_uninit,
    .mouse_init = sdl_mouse_init,
    .server_init = sdl_server_init,
    .server_uninit = sdl_server_uninit,
    .server_surface_update = sdl_server_surface_update,
    .server_hotkey = sdl_server_hotkey,
    .driver_data = nullptr,
    .mouse_set_position = sdl_mouse_set_position,
};

int s_video_sdl_scale_set(int scale)
{
	if (scale < 1 || scale > SDLVIDEO_SCALE_MAX) {
		return -1;
	}
	scale_next = scale;
	return 0;
}

void s_video_sdl_owners_set(int on)
{
	inspect_next = on != 0;
}

int s_video_sdl_owners_on(void)
{
	return st != nullptr && st->inspecting.load();
}

int s_video_sdl_scale(void)
{
	return scale_next;
}

int s_video_sdl_updates(void)
{
	if (st == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(st->lock);
	int n = st->updates;
	s_thread_mutex_unlock(st->lock);
	return n;
}

int s_video_sdl_presents(void)
{
	if (st == nullptr) {
		return 0;
	}
	s_thread_mutex_lock(st->lock);
	int n = st->presents;
	s_thread_mutex_unlock(st->lock);
	return n;
}

int s_video_sdl_flush(int timeout_ms)
{
	if (st == nullptr) {
		return -1;
	}
	int64_t end = s_clock_real() + timeout_ms;
	s_thread_mutex_lock(st->lock);
	int target = st->updates;
	int rc = 0;
	while (st->presented < target) {
		int64_t left = end - s_clock_real();
		if (left <= 0) {
			rc = -1;
			break;
		}
		s_thread_cond_timedwait(st->cond, st->lock, (int)left);
	}
	s_thread_mutex_unlock(st->lock);
	return rc;
}

int s_video_sdl_pads(void)
{
	return st == nullptr ? 0 : st->pads_open.load();
}

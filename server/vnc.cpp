// The VNC server. libvncserver's threads talk to the viewers: a listener
// thread lets them in, and every viewer has an input and an output thread of
// its own, so a viewer that stops reading holds up nobody else. The viewers'
// pointer and keys travel to the server thread through a pipe its poll loop
// waits on, as a driver's input does. Viewers are served from the
// framebuffer itself, read the way a display scans it out; a frame thread of
// ours finds what changed since the last look (woken early by the server's
// screen updates, since clients also draw without telling anyone) and marks
// only those tiles for sending.
#include "server/vnc.h"

#include <cstdio>

#if defined(QUILM_HAVE_VNC)

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <netinet/in.h>
#include <rfb/rfb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include "lib/alloc.h"
#include "lib/clock.h"
#include "lib/debug.h"
#include "lib/event.h"
#include "lib/pollfd.h"
#include "lib/thread.h"
#include "server/event.h"
#include "server/kbd.h"
#include "server/server.h"
#include "server/startdir.h"
#include "server/video/common.h"
#include "server/vnc_keys.h"

namespace
{

// A look at the framebuffer at least this often while viewers are
// connected, and never more often than the gap.
constexpr int FRAME_MS = 20;
constexpr int FRAME_GAP_US = 5000;
constexpr int TILE = 16;
// How long a stop waits for closed viewers to end by themselves.
constexpr int STOP_WAIT_MS = 10000;

// One viewer input on the pipe.
enum msg_kind : int32_t { MSG_POINTER = 1, MSG_KEY = 2 };

struct vnc_msg {
	int32_t kind;
	int32_t a; // pointer x, or key state
	int32_t b; // pointer y, or key code
	int32_t c; // pointer buttons, or the keysym
};

// What was asked for on the command line.
struct vnc_request {
	bool wanted = false;
	int port = VNC_PORT_DEFAULT;
	in_addr_t address = 0;
	char address_text[INET_ADDRSTRLEN] = VNC_ADDRESS_DEFAULT;
	char *password = nullptr;
};

// One viewer's held buttons and keys, touched by its input thread only (and
// by its gone hook, which runs after that thread's last event).
struct viewer {
	int x = -1, y = -1, buttons = -1;
	bool held[KEYCODE_MAX + 1] = {};
};

struct vnc_state {
	rfbScreenInfoPtr screen = nullptr;
	uint16_t *fb = nullptr;	   // the framebuffer viewers are served from
	uint16_t *shown = nullptr; // what viewers have been told about
	int width = 0, height = 0;
	int pitch = 0; // of fb, in pixels
	char *passwords[2] = {nullptr, nullptr};

	// Guards everything up to the frame thread's handle.
	s_thread_mutex_t lock = nullptr;
	s_thread_cond_t cond = nullptr;
	bool hint = false;
	bool stop = false;    // the frame thread ends
	bool library = false; // libvncserver joins the viewers' threads from here on
	std::atomic<int> viewers{0};
	// Threads of viewers that left by themselves: libvncserver joins only
	// those still connected when it shuts down, the frame thread the rest.
	std::vector<pthread_t> ended;
	s_thread_t frame = nullptr;

	// Guards shown.
	s_thread_mutex_t shown_lock = nullptr;

	// The input pipe; pipe_lock guards its ends against close.
	s_thread_mutex_t pipe_lock = nullptr;
	s_video_common_pipe_t pipe = {-1, -1};
};

vnc_request request;
// Server thread only, but for the two counters tests read.
int listen_fd = -1;
std::atomic<int> listen_port{0};
std::atomic<vnc_state *> vnc{nullptr};

void forget_password(void)
{
	if (request.password != nullptr) {
		memset(request.password, 0, strlen(request.password));
		s_free(request.password);
		request.password = nullptr;
	}
}

// libvncserver's own lines go to the log like every other line.
void log_line(const char *format, ...)
{
	char text[512];
	va_list ap;
	va_start(ap, format);
	vsnprintf(text, sizeof(text), format, ap);
	va_end(ap);
	size_t n = strlen(text);
	while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) {
		text[--n] = '\0';
	}
	debugf(DEBUG_SERVER, "VNC: %s", text);
}

// Viewer threads ---------------------------------------------------------------

void send_msg(vnc_state *v, const vnc_msg &msg)
{
	// A server that is this far behind drops input rather than stall the
	// viewer's thread.
	s_video_common_pipe_send(&v->pipe, v->pipe_lock, &msg, sizeof(msg));
}

void pointer_event(int mask, int x, int y, rfbClientPtr cl)
{
	vnc_state *v = (vnc_state *)cl->screen->screenData;
	viewer *who = (viewer *)cl->clientData;
	int buttons = 0;
	// RFB's mask has bit n for the X button n + 1.
	for (int n = 0; n < 3; n++) {
		if (mask & (1 << n)) {
			buttons |= s_video_common_host_button(n + 1);
		}
	}
	if (x == who->x && y == who->y && buttons == who->buttons) {
		return;
	}
	who->x = x;
	who->y = y;
	who->buttons = buttons;
	send_msg(v, {MSG_POINTER, x, y, buttons});
}

void key_event(rfbBool down, rfbKeySym keysym, rfbClientPtr cl)
{
	vnc_state *v = (vnc_state *)cl->screen->screenData;
	viewer *who = (viewer *)cl->clientData;
	int code = s_server_vnc_key((uint32_t)keysym);
	if (code < 0 || code > KEYCODE_MAX) {
		return;
	}
	if (down && who->held[code]) {
		// Viewers repeat held keys; only keys that type something
		// repeat here, a repeated lock key would toggle again.
		const s_server_key_t *k = s_server_kbd_key(code);
		if (k == nullptr || k->ascii == 0) {
			return;
		}
	} else if (!down && !who->held[code]) {
		return;
	}
	who->held[code] = down;
	send_msg(v, {MSG_KEY, down ? KEY_PRESSED : KEY_RELEASED, code, (int32_t)keysym});
}

// A viewer that goes lets go of what it held.
void viewer_gone(rfbClientPtr cl)
{
	vnc_state *v = (vnc_state *)cl->screen->screenData;
	viewer *who = (viewer *)cl->clientData;
	if (who != nullptr) {
		for (int code = 0; code <= KEYCODE_MAX; code++) {
			if (who->held[code]) {
				send_msg(v, {MSG_KEY, KEY_RELEASED, code, 0});
			}
		}
		if (who->buttons > 0) {
			send_msg(v, {MSG_POINTER, who->x, who->y, 0});
		}
		who->~viewer();
		s_free(who);
		cl->clientData = nullptr;
	}
	debugf(DEBUG_SERVER, "VNC viewer %s left", cl->host ? cl->host : "?");
	s_thread_mutex_lock(v->lock);
	v->viewers--;
	// The viewer's thread ends right after this; libvncserver's shutdown
	// joins only the threads of viewers still on its list.
	if (!v->library && pthread_equal(pthread_self(), cl->client_thread)) {
		v->ended.push_back(cl->client_thread);
	}
	s_thread_cond_broadcast(v->cond);
	s_thread_mutex_unlock(v->lock);
}

// The look at the framebuffer that marks what changed.
void mark(const s_rect_t *r, void *arg)
{
	vnc_state *v = (vnc_state *)arg;
	rfbMarkRectAsModified(v->screen, r->x, r->y, r->x + r->w, r->y + r->h);
}

void refresh(vnc_state *v, bool send)
{
	s_thread_mutex_lock(v->shown_lock);
	s_video_common_diff_tiles(v->shown, v->fb, v->width, v->height, v->pitch, TILE,
				  send ? mark : nullptr, v);
	s_thread_mutex_unlock(v->shown_lock);
}

// Runs on the listener thread before the viewer's own threads start, so
// the first full picture it gets is read after shown was brought up to date.
enum rfbNewClientAction viewer_new(rfbClientPtr cl)
{
	vnc_state *v = (vnc_state *)cl->screen->screenData;
	cl->clientData = new (s_calloc(1, sizeof(viewer))) viewer;
	cl->clientGoneHook = viewer_gone;
	s_thread_mutex_lock(v->lock);
	bool first = v->viewers == 0;
	s_thread_mutex_unlock(v->lock);
	if (first) {
		refresh(v, false);
	}
	s_thread_mutex_lock(v->lock);
	v->viewers++;
	s_thread_cond_broadcast(v->cond);
	s_thread_mutex_unlock(v->lock);
	debugf(DEBUG_SERVER, "VNC viewer %s connected", cl->host ? cl->host : "?");
	return RFB_CLIENT_ACCEPT;
}

// Joins the threads of viewers that have left; called with lock held.
void reap(vnc_state *v)
{
	std::vector<pthread_t> ended;
	ended.swap(v->ended);
	s_thread_mutex_unlock(v->lock);
	for (pthread_t t : ended) {
		pthread_join(t, nullptr);
	}
	s_thread_mutex_lock(v->lock);
}

void *frame_thread(void *arg)
{
	vnc_state *v = (vnc_state *)arg;
	s_thread_mutex_lock(v->lock);
	while (!v->stop) {
		if (!v->ended.empty()) {
			reap(v);
			continue;
		}
		if (v->viewers == 0) {
			s_thread_cond_wait(v->cond, v->lock);
			continue;
		}
		if (!v->hint) {
			s_thread_cond_timedwait(v->cond, v->lock, FRAME_MS);
		}
		if (v->stop) {
			break;
		}
		v->hint = false;
		s_thread_mutex_unlock(v->lock);
		refresh(v, true);
		usleep(FRAME_GAP_US);
		s_thread_mutex_lock(v->lock);
	}
	s_thread_mutex_unlock(v->lock);
	return nullptr;
}

// Server thread ------------------------------------------------------------------

int input_in(s_window_t *, int)
{
	vnc_msg msg;
	vnc_state *v = vnc.load();
	if (v == nullptr || s_video_common_pipe_read(&v->pipe, &msg, sizeof(msg)) != 0) {
		return -1;
	}
	if (msg.kind == MSG_POINTER) {
		s_video_mouse_t reading = {msg.a, msg.b, msg.c};
		s_server_event_pointer(&reading);
		// The driver's own pointer moves on from here.
		const s_mouse_t *mouse = server->window->event->mouse;
		s_server_mouse_set_position(mouse->x, mouse->y);
	} else if (msg.kind == MSG_KEY) {
		s_video_kbd_t reading;
		s_server_kbd_reading(&reading, msg.a, msg.b, msg.c,
				     server->window->event->key->flags);
		s_server_event_key(&reading);
	}
	return 0;
}

void state_free(vnc_state *v)
{
	s_video_common_pipe_close(&v->pipe, v->pipe_lock);
	if (v->passwords[0] != nullptr) {
		memset(v->passwords[0], 0, strlen(v->passwords[0]));
		s_free(v->passwords[0]);
	}
	s_free(v->shown);
	s_thread_mutex_destroy(v->pipe_lock);
	s_thread_mutex_destroy(v->shown_lock);
	s_thread_cond_destroy(v->cond);
	s_thread_mutex_destroy(v->lock);
	v->~vnc_state();
	s_free(v);
}

// Releasing the server window's descriptors ends the VNC server too, before
// the driver lets go of the framebuffer.
int input_close(s_window_t *, int)
{
	vnc_state *v = vnc.load();
	if (v == nullptr) {
		return 0;
	}
	vnc = nullptr;
	s_thread_mutex_lock(v->lock);
	v->stop = true;
	s_thread_cond_broadcast(v->cond);
	s_thread_mutex_unlock(v->lock);
	if (v->frame != nullptr) {
		s_thread_join(v->frame, nullptr);
	}
	// Every viewer is closed and left to end by itself, so that its thread
	// is ours to join; libvncserver then joins its listener and whatever
	// came in meanwhile.
	rfbClientIteratorPtr it = rfbGetClientIterator(v->screen);
	for (rfbClientPtr cl = rfbClientIteratorNext(it); cl != nullptr;
	     cl = rfbClientIteratorNext(it)) {
		rfbCloseClient(cl);
	}
	rfbReleaseClientIterator(it);
	s_thread_mutex_lock(v->lock);
	int64_t end = s_clock_real() + STOP_WAIT_MS;
	while (v->viewers > 0 && s_clock_real() < end) {
		s_thread_cond_timedwait(v->cond, v->lock, (int)(end - s_clock_real()));
	}
	v->library = true;
	s_thread_mutex_unlock(v->lock);
	rfbShutdownServer(v->screen, TRUE);
	s_thread_mutex_lock(v->lock);
	reap(v);
	s_thread_mutex_unlock(v->lock);
	rfbScreenCleanup(v->screen);
	listen_fd = -1;
	listen_port = 0;
	state_free(v);
	return 0;
}

// The state over the screen's framebuffer, with nothing shown yet.
vnc_state *state_new(const s_surface_t *surface)
{
	vnc_state *v = new (s_calloc(1, sizeof(vnc_state))) vnc_state;
	s_thread_mutex_init(&v->lock);
	s_thread_cond_init(&v->cond);
	s_thread_mutex_init(&v->shown_lock);
	s_thread_mutex_init(&v->pipe_lock);
	v->width = surface->width;
	v->height = surface->height;
	v->fb = (uint16_t *)surface->screen_buf;
	v->pitch = surface->screen_pitch > 0 ? surface->screen_pitch : surface->width;
	v->shown = (uint16_t *)s_calloc((size_t)v->width * v->height, sizeof(uint16_t));
	return v;
}

// libvncserver's screen: our framebuffer in its own format, our hooks, and
// the socket bound at start-up.
rfbScreenInfoPtr screen_new(vnc_state *v)
{
	rfbLog = log_line;
	rfbErr = log_line;
	int argc = 1;
	char name[] = "quilm";
	char *argv[] = {name, nullptr};
	rfbScreenInfoPtr s = rfbGetScreen(&argc, argv, v->width, v->height, 5, 3, 2);
	// The framebuffer's own RGB 5-6-5 layout, in host order.
	s->serverFormat.depth = 16;
	s->serverFormat.redMax = 31;
	s->serverFormat.greenMax = 63;
	s->serverFormat.blueMax = 31;
	s->serverFormat.redShift = 11;
	s->serverFormat.greenShift = 5;
	s->serverFormat.blueShift = 0;
	s->frameBuffer = (char *)v->fb;
	s->paddedWidthInBytes = v->pitch * 2;
	s->desktopName = "Quilm";
	s->screenData = v;
	s->alwaysShared = TRUE;
	// Quilm draws its own cursor into the framebuffer.
	s->cursor = nullptr;
	s->ptrAddEvent = pointer_event;
	s->kbdAddEvent = key_event;
	s->newClientHook = viewer_new;
	// The socket is ours, bound to the address asked for; no IPv6 or HTTP
	// listener of libvncserver's own.
	s->autoPort = FALSE;
	s->port = listen_port;
	s->ipv6port = 0;
	s->httpPort = 0;
	s->http6Port = 0;
	s->listenSock = listen_fd;
	s->socketState = RFB_SOCKET_READY;
	if (request.password != nullptr) {
		v->passwords[0] = s_strdup(request.password);
		s->authPasswdData = (void *)v->passwords;
		s->passwordCheck = rfbCheckPasswordByList;
	}
	return s;
}

// The viewers' input reaches the server loop through the pipe; its close
// ends the VNC server.
void watch_input(vnc_state *v)
{
	s_pollfd_t *pfd;
	s_pollfd_init(&pfd);
	pfd->fd = v->pipe.r;
	pfd->in = input_in;
	pfd->close = input_close;
	s_pollfd_add(server->window, pfd);
}

int read_password(const char *path, char **out, char *why, int why_size)
{
	// Relative paths count from where Quilm was started.
	int fd = s_server_startdir_open(path, O_RDONLY, 0);
	FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
	if (f == nullptr) {
		int err = errno;
		if (fd >= 0) {
			close(fd);
		}
		errno = err;
		snprintf(why, why_size, "cannot read the VNC password file %s: %s", path,
			 strerror(errno));
		return -1;
	}
	char line[256];
	bool got = fgets(line, sizeof(line), f) != nullptr;
	fclose(f);
	size_t n = got ? strcspn(line, "\r\n") : 0;
	line[n] = '\0';
	if (n == 0) {
		snprintf(why, why_size,
			 "the VNC password file %s has no password on its first line", path);
		return -1;
	}
	*out = s_strdup(line);
	memset(line, 0, sizeof(line));
	return 0;
}

} // namespace

int s_server_vnc_request(int port, const char *address, const char *password_file, char *why,
			 int why_size)
{
	s_server_vnc_cancel();
	if (port < 0 || port > 65535) {
		snprintf(why, why_size, "the VNC port must be 0 to 65535, not %d", port);
		return -1;
	}
	in_addr addr;
	const char *text = address != nullptr ? address : VNC_ADDRESS_DEFAULT;
	if (inet_pton(AF_INET, text, &addr) != 1) {
		snprintf(why, why_size,
			 "--vnc-listen takes an IPv4 address such as 0.0.0.0, not %s", text);
		return -1;
	}
	if (address != nullptr && password_file == nullptr) {
		snprintf(why, why_size,
			 "--vnc-listen %s lets other machines in, so it needs "
			 "--vnc-password-file FILE",
			 address);
		return -1;
	}
	char *password = nullptr;
	if (password_file != nullptr &&
	    read_password(password_file, &password, why, why_size) != 0) {
		return -1;
	}
	request.wanted = true;
	request.port = port;
	request.address = addr.s_addr;
	snprintf(request.address_text, sizeof(request.address_text), "%s", text);
	request.password = password;
	return 0;
}

void s_server_vnc_cancel(void)
{
	forget_password();
	request = vnc_request();
}

int s_server_vnc_open(void)
{
	if (!request.wanted) {
		return 0;
	}
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot serve VNC: socket failed");
		return -1;
	}
	int one = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons((uint16_t)request.port);
	sa.sin_addr.s_addr = request.address;
	if (bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0 || listen(fd, 8) != 0) {
		int err = errno;
		close(fd);
		debugf(DEBUG_SERVER, "Cannot serve VNC on %s port %d: %s", request.address_text,
		       request.port, strerror(err));
		return -1;
	}
	socklen_t len = sizeof(sa);
	getsockname(fd, (sockaddr *)&sa, &len);
	listen_fd = fd;
	listen_port = ntohs(sa.sin_port);
	return 0;
}

void s_server_vnc_close(void)
{
	if (listen_fd >= 0 && vnc.load() == nullptr) {
		close(listen_fd);
		listen_fd = -1;
		listen_port = 0;
	}
}

void s_server_vnc_start(void)
{
	if (listen_fd < 0 || vnc.load() != nullptr) {
		return;
	}
	s_surface_t *surface = server->window->surface;
	if (surface->bytesperpixel != 2) {
		debugf(DEBUG_SERVER, "Cannot serve VNC: the screen has %d bits per pixel, not 16",
		       surface->bitsperpixel);
		s_server_vnc_close();
		return;
	}
	vnc_state *v = state_new(surface);
	if (s_video_common_pipe_open(&v->pipe, v->pipe_lock) < 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Cannot serve VNC: pipe failed");
		state_free(v);
		s_server_vnc_close();
		return;
	}
	v->screen = screen_new(v);
	rfbInitServer(v->screen);
	vnc = v;
	watch_input(v);
	// Viewers' keys work the server's combinations even where the driver
	// has no keyboard of its own.
	s_server_kbd_combos();
	v->frame = s_thread_create(frame_thread, v);
	rfbRunEventLoop(v->screen, -1, TRUE);
	debugf(DEBUG_SERVER, "VNC server listening on %s port %d%s", request.address_text,
	       listen_port.load(), request.password != nullptr ? " (password required)" : "");
}

int s_server_vnc_port(void)
{
	return vnc.load() != nullptr ? listen_port.load() : 0;
}

int s_server_vnc_viewers(void)
{
	vnc_state *v = vnc.load();
	return v != nullptr ? v->viewers.load() : 0;
}

void s_server_vnc_update(const s_rect_t *)
{
	vnc_state *v = vnc.load(std::memory_order_relaxed);
	if (v == nullptr || v->viewers.load(std::memory_order_relaxed) == 0) {
		return;
	}
	s_thread_mutex_lock(v->lock);
	v->hint = true;
	s_thread_cond_signal(v->cond);
	s_thread_mutex_unlock(v->lock);
}

#else // a build without libvncserver

int s_server_vnc_request(int, const char *, const char *, char *why, int why_size)
{
	snprintf(why, why_size,
		 "this build of Quilm has no VNC server (it was built without libvncserver)");
	return -1;
}

void s_server_vnc_cancel(void)
{
}

int s_server_vnc_open(void)
{
	return 0;
}

void s_server_vnc_start(void)
{
}

void s_server_vnc_close(void)
{
}

int s_server_vnc_port(void)
{
	return 0;
}

int s_server_vnc_viewers(void)
{
	return 0;
}

void s_server_vnc_update(const s_rect_t *)
{
}

#endif

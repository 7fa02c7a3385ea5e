// Virtual terminal handling. The state is file-scope because signal
// handlers reach it; every call they make is async-signal-safe.
#include "server/video/fbdev/fbdev_console.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <unistd.h>
#include "lib/debug.h"
#include "server/video/fbdev/fbdev_sys.h"

namespace
{

// Puts a virtual terminal into graphics mode and gives it back on close, at exit or on a fatal
// signal. Switch requests arrive as signals, pass through a pipe as single bytes and are answered
// in the handle function, which also records whether the screen is away. A restore sets tty to -1,
// while taken stays set until close has put back the signal actions and closed the pipe.
constexpr int LEAVE_SIGNAL = SIGUSR1;
constexpr int ENTER_SIGNAL = SIGUSR2;
constexpr char LEAVE = 'l';
constexpr char ENTER = 'e';

const char hide_cursor[] = "\033[?25l";
const char show_cursor[] = "\033[?25h";

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGSEGV};

volatile sig_atomic_t tty = -1;
volatile sig_atomic_t saved_mode = KD_TEXT;
std::atomic<int> taken{0};
std::atomic<int> away{0};
int notify_r = -1;
volatile sig_atomic_t notify_w = -1;
bool exit_armed = false;
// Indexed like fatal_signals, so each signal gets its own earlier action back.
struct sigaction old_fatal[sizeof(fatal_signals) / sizeof(fatal_signals[0])];
struct sigaction old_leave, old_enter;

void *value_arg(long v)
{
	// Some terminal requests take a plain number where a pointer is expected.
	return (void *)(intptr_t)v;
}

void on_exit_restore(void)
{
	s_video_fbdev_console_restore();
}

// Puts the console right, then lets the signal do what it did before.
void on_fatal(int sig)
{
	s_video_fbdev_console_restore();
	for (size_t i = 0; i < sizeof(fatal_signals) / sizeof(fatal_signals[0]); i++) {
		if (fatal_signals[i] == sig) {
			sigaction(sig, &old_fatal[i], nullptr);
		}
	}
	// The signal is blocked while its handler runs, so this one is delivered after the return, to
	// the action just put back.
	raise(sig);
}

// The terminal's switch signals only go to the server loop; it acknowledges
// them there, between two updates.
void on_switch(int sig)
{
	// The write may change errno, which the interrupted code may be about to read.
	int saved = errno;
	char byte = sig == LEAVE_SIGNAL ? LEAVE : ENTER;
	if (notify_w >= 0) {
		ssize_t n = write(notify_w, &byte, 1);
		(void)n;
	}
	errno = saved;
}

void catch_signal(int sig, void (*fn)(int), struct sigaction *old)
{
	struct sigaction sa = {};
	sa.sa_handler = fn;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sigaction(sig, &sa, old);
}

} // namespace

int s_video_fbdev_console_open(const char *path)
{
	if (taken) {
		return 1;
	}
	const s_video_fbdev_sys_t *sys = s_video_fbdev_sys();
	int fd = sys->open(path, O_RDWR | O_NOCTTY);
	if (fd < 0) {
		return 0;
	}
	int mode = KD_TEXT;
	if (sys->ioctl(fd, KDGETMODE, &mode) != 0) {
		// a pseudo terminal or a serial line: nothing to switch
		sys->close(fd);
		return 0;
	}
	int fds[2];
	// Non-blocking at both ends: the signal handler must not stall on a full pipe, and the handle
	// function reads until nothing is left.
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
		sys->close(fd);
		return 0;
	}
	// Set before the handlers are installed, so an early signal finds the terminal, its mode and
	// the pipe.
	notify_r = fds[0];
	notify_w = fds[1];
	tty = fd;
	saved_mode = mode;
	taken = 1;
	away = 0;

	// Registered once for all opens; at exit it does nothing if tty is already -1.
	if (!exit_armed) {
		atexit(on_exit_restore);
		exit_armed = true;
	}
	for (size_t i = 0; i < sizeof(fatal_signals) / sizeof(fatal_signals[0]); i++) {
		catch_signal(fatal_signals[i], on_fatal, &old_fatal[i]);
	}
	catch_signal(LEAVE_SIGNAL, on_switch, &old_leave);
	catch_signal(ENTER_SIGNAL, on_switch, &old_enter);

	if (sys->ioctl(fd, KDSETMODE, value_arg(KD_GRAPHICS)) != 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "KDSETMODE KD_GRAPHICS failed");
	}
	sys->write(fd, hide_cursor, sizeof(hide_cursor) - 1);
	struct vt_mode vt = {};
	// From here the kernel asks by signal before it switches and waits for the answer, so handlers
	// and pipe must be ready.
	vt.mode = VT_PROCESS;
	vt.relsig = LEAVE_SIGNAL;
	vt.acqsig = ENTER_SIGNAL;
	if (sys->ioctl(fd, VT_SETMODE, &vt) != 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER,
		       "VT_SETMODE failed; console switches will not redraw");
	}
	return 1;
}

void s_video_fbdev_console_restore(void)
{
	int fd = tty;
	if (fd < 0) {
		return;
	}
	const s_video_fbdev_sys_t *sys = s_video_fbdev_sys();
	struct vt_mode vt = {};
	vt.mode = VT_AUTO;
	sys->ioctl(fd, VT_SETMODE, &vt);
	sys->ioctl(fd, KDSETMODE, value_arg(saved_mode));
	sys->write(fd, show_cursor, sizeof(show_cursor) - 1);
	// Makes a second restore, such as the one at exit after a close, return at once.
	tty = -1;
	sys->close(fd);
}

void s_video_fbdev_console_close(void)
{
	if (!taken) {
		return;
	}
	// Automatic switching comes back before the handlers go, as the default action of SIGUSR1 and
	// SIGUSR2 ends the process.
	s_video_fbdev_console_restore();
	for (size_t i = 0; i < sizeof(fatal_signals) / sizeof(fatal_signals[0]); i++) {
		sigaction(fatal_signals[i], &old_fatal[i], nullptr);
	}
	sigaction(LEAVE_SIGNAL, &old_leave, nullptr);
	sigaction(ENTER_SIGNAL, &old_enter, nullptr);
	int w = notify_w;
	notify_w = -1;
	close(w);
	close(notify_r);
	notify_r = -1;
	taken = 0;
	away = 0;
}

int s_video_fbdev_console_active(void)
{
	return taken && tty >= 0;
}

int s_video_fbdev_console_switch(int n)
{
	int fd = tty;
	if (fd < 0) {
		return -1;
	}
	// This only requests the switch; leaving completes once the handle function has acknowledged
	// it.
	return s_video_fbdev_sys()->ioctl(fd, VT_ACTIVATE, value_arg(n)) == 0 ? 0 : -1;
}

int s_video_fbdev_console_fd(void)
{
	return taken ? notify_r : -1;
}

int s_video_fbdev_console_handle(void)
{
	char byte;
	int back = 0;
	// Drains all waiting bytes: a leave followed by an enter returns 1 with away at 0.
	while (notify_r >= 0 && read(notify_r, &byte, 1) == 1) {
		int fd = tty;
		if (fd < 0) {
			break;
		}
		const s_video_fbdev_sys_t *sys = s_video_fbdev_sys();
		if (byte == LEAVE) {
			// Set before the release, since the other terminal may own the screen right after it.
			away = 1;
			sys->ioctl(fd, VT_RELDISP, value_arg(1));
		} else if (byte == ENTER) {
			sys->ioctl(fd, VT_RELDISP, value_arg(VT_ACKACQ));
			away = 0;
			back = 1;
		}
	}
	return back;
}

int s_video_fbdev_console_away(void)
{
	return away;
}

// Where a client process finds its server: the QUILM_DISPLAY text
// ("unix:PATH" or "tcp:HOST:PORT"), the server's --listen text ("unix[:PATH]"
// or "tcp[:PORT]"), and the screen memory a Unix-domain server shares.
#pragma once

struct s_surface_s;

#define DISPLAY_NONE 0
#define DISPLAY_UNIX 1
#define DISPLAY_TCP 2

#define DISPLAY_PATH_MAX 108
#define DISPLAY_HOST_MAX 64

typedef struct s_display_s {
	int kind; // DISPLAY_NONE, DISPLAY_UNIX or DISPLAY_TCP
	char path[DISPLAY_PATH_MAX];
	char host[DISPLAY_HOST_MAX];
	int port;
} s_display_t;

// A QUILM_DISPLAY value; 0, or -1 when it is not one of the two forms.
int s_display_parse(const char *text, s_display_t *out);
// A --listen value: "unix" (the default path), "unix:PATH", "tcp" (port
// 9000) or "tcp:PORT" (0 to 65535; 0 picks a free one). 0 or -1.
int s_display_parse_listen(const char *text, s_display_t *out);
// The display as QUILM_DISPLAY text, into buf of size bytes.
void s_display_format(const s_display_t *display, char *buf, int size);

// Takes the screen memory that follows a Unix-domain display reply: word is
// the count of descriptors the server attached (framebuffer, then matrix).
// Maps the framebuffer read-write and the matrix read-only into surface
// (once per process: later windows share the first mapping of the same
// memory) and closes the descriptors. Without them, clears both pointers and
// sets NEED_EXPOSE_SEND_PIXELS. 0, or -1 when the memory cannot be mapped.
int s_display_attach(struct s_surface_s *surface, int word, const int *fds, int nfds);

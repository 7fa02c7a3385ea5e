/*
 * Holds the listener requests in one shared record, opens the sockets from it and judges the
 * clients that connect. Requests have to be stored before the two init functions run; these return
 * -1 for a listener nobody asked for, and otherwise record what they opened for the getters to
 * report. A Unix path passes a folder check and a stale-socket check before it is bound. Fatal log
 * calls end the program, so the code after them relies on the check having passed.
 */
#include "server/listen.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include "lib/client.h"
#include "lib/debug.h"
#include "lib/display.h"
#include "lib/socket_api.h"
#include "lib/socket_os.h"
#include "server/shm.h"

namespace
{

constexpr int backlog = 250;

// The wanted fields hold requests, the open fields hold results; an empty path or port -1 means
// not open.
struct listen_config {
	bool unix_wanted = false;
	std::string unix_path;
	bool tcp_wanted = false;
	int tcp_port = SOCKET_TCP_PORT;
	bool trust_desktop = false;
	// What is open now.
	std::string unix_open;
	int tcp_open = -1;
};

// Allocated once and never deleted, so no destructor runs at exit and late callers can still read
// it.
listen_config &config = *new listen_config;

// "/a/b/sock" gives "/a/b", "/sock" gives "/", and a bare "sock" gives ".".
std::string folder_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos) {
		return ".";
	}
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder must be the server user's own and closed to everyone else:
// whoever can write there could put a socket of their own in its place.
void check_folder(const std::string &folder)
{
	// Only the last folder level is created. An existing one is accepted here because the checks
	// below judge it.
	if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER,
		       "Cannot create the socket folder %s", folder.c_str());
	}
	struct stat st;
	// lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
	if (lstat(folder.c_str(), &st) != 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER, "Cannot use the socket folder %s",
		       folder.c_str());
	}
	// The mask includes the setuid, setgid and sticky bits, so mode 01700 is refused as well.
	if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
		debugf(
		    DEBUG_FATAL | DEBUG_SERVER,
		    "Refusing the socket folder %s: it must be a folder of user %d with mode 0700 "
		    "(it is %s of user %d, mode %04o)",
		    folder.c_str(), (int)geteuid(), S_ISDIR(st.st_mode) ? "a folder" : "no folder",
		    (int)st.st_uid, (unsigned)(st.st_mode & 07777));
	}
}

// A socket file left by a server that has ended is replaced; one that a
// server still answers on is not.
void check_path(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0) {
		return;
	}
	if (!S_ISSOCK(st.st_mode)) {
		debugf(DEBUG_FATAL | DEBUG_SERVER, "Refusing %s: it exists and is no socket",
		       path.c_str());
	}
	// A successful connect is what tells a live server from a leftover file, so the probe must
	// come before the unlink.
	int probe = s_socket_os_connect_unix(path.c_str());
	if (probe >= 0) {
		s_socket_os_close(probe);
		debugf(DEBUG_FATAL | DEBUG_SERVER, "Another server is listening on %s",
		       path.c_str());
	}
	if (unlink(path.c_str()) != 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER,
		       "Cannot replace the stale socket %s", path.c_str());
	}
	debugf(DEBUG_SERVER, "Replacing the stale socket %s", path.c_str());
}

} // namespace

// A later request of the same kind replaces the earlier one, while one Unix and one TCP request
// can stand together.
int s_server_listen_request(const char *choice)
{
	s_display_t d;
	if (s_display_parse_listen(choice, &d) != 0) {
		return -1;
	}
	if (d.kind == DISPLAY_UNIX) {
		config.unix_wanted = true;
		config.unix_path = d.path;
		// The framebuffer and matrix are made shareable from the start.
		s_server_shm_enable(1);
	} else {
		config.tcp_wanted = true;
		config.tcp_port = d.port;
	}
	return 0;
}

void s_server_listen_trust_desktop(int on)
{
	config.trust_desktop = on != 0;
}

void s_server_listen_clear(void)
{
	config = listen_config{};
	s_server_shm_enable(0);
}

int s_server_socket_init_uds(void)
{
	config.unix_open.clear();
	if (!config.unix_wanted) {
		return -1;
	}
	const std::string &path = config.unix_path;
	// The folder comes first: once it is known to be private, other ordinary users cannot swap the
	// file between the path check and the bind.
	check_folder(folder_of(path));
	check_path(path);
	int soc = s_socket_os_listen_unix(path.c_str(), backlog);
	if (soc < 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER,
		       "Can not open listening socket %s", path.c_str());
	}
	config.unix_open = path;
	return soc;
}

int s_server_socket_init_tcp(void)
{
	config.tcp_open = -1;
	if (!config.tcp_wanted) {
		return -1;
	}
	int soc = s_socket_os_listen_tcp(config.tcp_port, backlog);
	if (soc < 0) {
		debugf(DEBUG_FATAL | DEBUG_SYSERR | DEBUG_SERVER,
		       "Can not open listening socket %s:%d", SOCKET_TCP_ADDR, config.tcp_port);
	}
	// Read back from the socket, because with port 0 the system picks the number.
	config.tcp_open = s_socket_os_tcp_port(soc);
	return soc;
}

// The pointer belongs to the shared record and holds only until the next Unix init or clear.
const char *s_server_listen_unix_path(void)
{
	return config.unix_open.empty() ? nullptr : config.unix_open.c_str();
}

int s_server_listen_tcp_port(void)
{
	return config.tcp_open;
}

int s_server_listen_outside(int soc)
{
	return s_socket_os_is(soc) ? 1 : 0;
}

int s_server_listen_refuse(int soc)
{
	if (s_socket_os_family(soc) != AF_UNIX) {
		return 0;
	}
	uid_t uid;
	// A peer whose user cannot be determined is refused, not let through.
	if (s_socket_os_peer_uid(soc, &uid) != 0) {
		debugf(DEBUG_SYSERR | DEBUG_SERVER, "Refused a connection whose user is unknown");
		return 1;
	}
	if (uid != geteuid() && uid != 0) {
		debugf(DEBUG_SERVER, "Refused a connection from user %d", (int)uid);
		return 1;
	}
	return 0;
}

int s_server_listen_window_type(int soc, int id, int type)
{
	if (!(type & WINDOW_DESKTOP) || !s_server_listen_outside(soc) || config.trust_desktop) {
		return type;
	}
	debugf(DEBUG_SERVER,
	       "Client[%d] is outside the server: not a desktop window (see --trust-desktop)", id);
	type &= ~WINDOW_DESKTOP;
	// A window needs some type left: desktop alone becomes WINDOW_MAIN, while desktop with
	// WINDOW_CHILD just stays a child.
	if (!(type & (WINDOW_MAIN | WINDOW_CHILD | WINDOW_TEMP))) {
		type |= WINDOW_MAIN;
	}
	return type;
}

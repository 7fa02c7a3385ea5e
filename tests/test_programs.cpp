// Applications as processes of their own, end to end: the quilm program on
// the headless driver with --listen, and built-in applications run with
// --client (or raw clients of this test process) over its Unix socket or
// TCP port. Screens, crashes, refusals and what an outside client may do.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "lib/client.h"
#include "lib/matrix_chunks.h"
#include "lib/display.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "lib/socket_os.h"
#include "lib/surface.h"
#include "tests/support/apps_server.h"
#include "tests/support/program.h"

namespace
{

// The taskbar's clock shows the time of the run.
const LooseArea clock_area = {{236, 210, 84, 30}, 1.0};
// The cursor where the pointer rests after a click: on a loaded machine a
// window's repaint after the click has been seen to land over it (built in
// as well as with processes); the windows' pixels are what is compared.
const LooseArea cursor_area = {{298, 18, 16, 24}, 1.0};

class Programs : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		if (under_emulator()) {
			GTEST_SKIP()
			    << "programs talking over sockets are not run under the emulator";
		}
	}
};

// A built-in application as a program of its own (quilm --client NAME).
bool start_client(Program *p, const QuilmProgram &server, const std::string &name,
		  const ProgramEnv &extra = {})
{
	ProgramEnv env = server.client_env();
	env.insert(env.end(), extra.begin(), extra.end());
	return p->start(quilm_program(), {"--client", name}, env,
			std::string(QUILM_BUILD_DIR) + "/bin");
}

int open_descriptors(pid_t pid)
{
	DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
	if (d == nullptr) {
		return -1;
	}
	int n = 0;
	while (struct dirent *e = readdir(d)) {
		n += e->d_name[0] != '.';
	}
	closedir(d);
	return n;
}

// The desktop with the taskbar, alone and with each of three demos: the
// same screens whether every application is a thread of the server or a
// process of its own, before and after the same click. The demo starts once
// the desktop is up: from its icon (a double click) as a thread, or as a
// process (--client).
struct Scene {
	const char *demo; // null: the desktop alone
	int icon_x, icon_y;
	const char *shown;
	const char *clicked;
};

const Scene scenes[] = {
    {nullptr, 0, 0, "desktop.png", "desktop_clicked.png"},
    {"simple", 88, 26, "simple.png", "simple_clicked.png"},
    {"child", 146, 26, "child.png", "child_clicked.png"},
    {"object", 88, 92, "object.png", "object_clicked.png"},
};

TEST_F(Programs, DesktopTaskbarAndDemosLookTheSameAsProcessesAsBuiltIn)
{
	for (const Scene &scene : scenes) {
		for (bool separate : {false, true}) {
			SCOPED_TRACE(std::string(scene.demo ? scene.demo : "desktop") +
				     (separate ? " as processes" : " built in"));
			std::vector<std::string> args;
			if (separate) {
				// The taskbar lists windows only as a trusted desktop.
				args = {"--no-desktop", "--trust-desktop"};
			}
			QuilmProgram server(args);
			ASSERT_TRUE(server.ready()) << server.session().out();
			Program desktop, demo;
			if (separate) {
				ASSERT_TRUE(start_client(&desktop, server, "desktop"));
			}
			// The pointer rests on the wallpaper, away from every window and from the
			// clock, which shows the date when the pointer stays over it.
			// The desktop has drawn its whole picture before the pointer moves: a
			// client still drawing through a matrix byte that changes under it
			// would paint over the cursor drawn there meanwhile.
			const LooseArea cursors[] = {{{160, 120, 16, 24}, 1.0},
						     {{300, 20, 16, 24}, 1.0}};
			ASSERT_EQ(server.wait_screen(program_ref("desktop.png"),
						     {clock_area, cursors[0], cursors[1]}),
				  "")
			    << desktop.log();
			ASSERT_TRUE(server.send("move 300 20"));
			ASSERT_EQ(server.wait_screen(program_ref("desktop.png"), {clock_area}), "")
			    << desktop.log();
			if (scene.demo != nullptr && separate) {
				ASSERT_TRUE(start_client(&demo, server, scene.demo));
			} else if (scene.demo != nullptr) {
				std::string at = std::to_string(scene.icon_x) + " " +
						 std::to_string(scene.icon_y);
				ASSERT_TRUE(server.send("click " + at));
				ASSERT_TRUE(server.send("click " + at));
				// The demo's window is up before the pointer leaves the icon:
				// the desktop repaints where the cursor was, and a row of that
				// repaint still under way when the window appears would land
				// over the window's first picture.
				const LooseArea on_icon = {{scene.icon_x, scene.icon_y, 16, 24},
							   1.0};
				ASSERT_EQ(server.wait_screen(program_ref(scene.shown),
							     {clock_area, on_icon, cursors[1]}),
					  "");
				ASSERT_TRUE(server.send("move 300 20"));
			}
			EXPECT_EQ(server.wait_screen(program_ref(scene.shown), {clock_area}), "")
			    << desktop.log() << demo.log();
			ASSERT_TRUE(server.send("click 100 100"));
			ASSERT_TRUE(server.send("move 300 20"));
			EXPECT_EQ(server.wait_screen(program_ref(scene.clicked),
						     {clock_area, cursor_area}),
				  "")
			    << desktop.log() << demo.log();
			EXPECT_EQ(server.quit(), 0) << server.session().out();
			// The server's end closes every program's windows: they end too.
			int status;
			for (Program *p : {&desktop, &demo}) {
				if (p->pid() > 0) {
					ASSERT_TRUE(p->wait_exit(&status)) << p->log();
					EXPECT_TRUE(WIFEXITED(status)) << p->log();
				}
			}
		}
	}
}

// The same demo over TCP (its pixels sent with REQ_PIXELS) gives the screen
// of the Unix socket's shared framebuffer.
TEST_F(Programs, ADemoOverTcpSendsItsPixelsAndLooksTheSame)
{
	QuilmProgram server({"--no-desktop", "--listen", "tcp:0"});
	ASSERT_TRUE(server.ready()) << server.session().out();
	// The Unix socket's line, which ready() waits for, comes first.
	const std::string mark = "Listening on TCP : 127.0.0.1:";
	ASSERT_TRUE(server.wait_log(mark)) << server.session().out();
	std::string out = server.session().out();
	size_t at = out.find(mark);
	ASSERT_NE(at, std::string::npos) << out;
	int port = atoi(out.c_str() + at + mark.size());
	ASSERT_GT(port, 0);
	Program demo;
	ASSERT_TRUE(start_client(&demo, server, "simple",
				 {"QUILM_DISPLAY=tcp:127.0.0.1:" + std::to_string(port)}));
	ASSERT_TRUE(server.send("move 300 20"));
	EXPECT_EQ(server.wait_screen(program_ref("simple_alone.png"), {}), "") << demo.log();
	EXPECT_NE(demo.log().find("Connected to server via TCP (127.0.0.1:"), std::string::npos);

	Program unix_demo;
	QuilmProgram other({"--no-desktop"});
	ASSERT_TRUE(other.ready());
	ASSERT_TRUE(start_client(&unix_demo, other, "simple"));
	ASSERT_TRUE(other.send("move 300 20"));
	EXPECT_EQ(other.wait_screen(program_ref("simple_alone.png"), {}), "") << unix_demo.log();
}

// Starting: where the socket may go and where it may not.
struct ListenCase {
	const char *what;
	mode_t folder_mode;   // 0: the folder is not made
	const char *existing; // at the socket's path: "", "file", "stale" or "live"
	bool starts;
	const char *line;
};

const ListenCase listen_cases[] = {
    {"a new folder is made private", 0, "", true, "Listening on UDS : "},
    {"a private folder", 0700, "", true, "Listening on UDS : "},
    {"a folder others may enter", 0711, "", false, "it must be a folder of user"},
    {"a folder others may write", 0777, "", false, "it must be a folder of user"},
    {"a stale socket is replaced", 0700, "stale", true, "Replacing the stale socket"},
    {"a file that is no socket", 0700, "file", false, "exists and is no socket"},
    {"a live server's socket", 0700, "live", false, "Another server is listening on"},
};

TEST_F(Programs, TheSocketFolderAndPathAreCheckedBeforeListening)
{
	for (const ListenCase &c : listen_cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		std::string folder = dir.file("sockets");
		std::string path = folder + "/UDS-0";
		if (c.folder_mode != 0) {
			ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
			ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
		}
		std::unique_ptr<QuilmProgram> live;
		if (strcmp(c.existing, "file") == 0) {
			FILE *f = fopen(path.c_str(), "w");
			ASSERT_NE(f, nullptr);
			fclose(f);
		} else if (strcmp(c.existing, "stale") == 0) {
			// A listener that ended without removing its file.
			int fd = socket(AF_UNIX, SOCK_STREAM, 0);
			struct sockaddr_un a = {};
			a.sun_family = AF_UNIX;
			strcpy(a.sun_path, path.c_str());
			ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0);
			close(fd);
		} else if (strcmp(c.existing, "live") == 0) {
			live = std::make_unique<QuilmProgram>(
			    std::vector<std::string>{"--no-desktop"});
			ASSERT_TRUE(live->ready());
			path = live->display().substr(5);
		}
		ProgramResult r = quilm_program_run({"--driver", "headless", "--no-desktop",
						     "--listen", "unix:" + path, "--script", "-"},
						    {}, std::string(QUILM_BUILD_DIR) + "/bin");
		EXPECT_EQ(r.status, c.starts ? 0 : 1) << r.out << r.err;
		EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
		if (c.starts) {
			struct stat st;
			ASSERT_EQ(stat(folder.c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & 07777, 0700u);
			// The ended server takes its socket file with it.
			EXPECT_NE(access(path.c_str(), F_OK), 0);
		}
		if (live) {
			// The first server still serves.
			Program demo;
			ASSERT_TRUE(start_client(&demo, *live, "simple"));
			ASSERT_TRUE(live->send("move 300 20"));
			EXPECT_EQ(live->wait_screen(program_ref("simple_alone.png"), {}), "")
			    << demo.log();
		}
	}
}

// A program with no server to reach says so in one line and where it looked.
TEST_F(Programs, AClientWithoutAServerFailsWithOneClearLine)
{
	TempDir dir;
	std::string path = dir.file("nobody-listens");
	Program p;
	ASSERT_TRUE(p.start(quilm_program(), {"--client", "simple"}, {"QUILM_DISPLAY=unix:" + path},
			    std::string(QUILM_BUILD_DIR) + "/bin"));
	int status;
	ASSERT_TRUE(p.wait_exit(&status));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
	std::string log = p.log();
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
	EXPECT_NE(
	    log.find("Cannot connect to server at unix:" + path + ": No such file or directory"),
	    std::string::npos)
	    << log;
}

// Raw protocol over the server's Unix socket, from this process.
struct RawOutside {
	int soc = -1;
	s_surface_t surface{};
	int id = -1;
	int nfds = 0;
	int fds[2] = {-1, -1};

	explicit RawOutside(const std::string &path)
	{
		soc = s_socket_os_connect_unix(path.c_str());
	}
	~RawOutside()
	{
		for (int i = 0; i < nfds; i++) {
			close(fds[i]);
		}
		if (soc >= 0) {
			s_socket_os_close(soc);
		}
	}
	bool display()
	{
		char *device = nullptr, *driver = nullptr;
		int word = -1;
		bool ok = s_protocol_write_code(soc, REQ_DISPLAY) == 0 &&
			  s_protocol_read_display(soc, &surface, &id, &device, &driver) == 0 &&
			  s_socket_os_recv_fds(soc, &word, fds, 2, &nfds) == 0 && word == nfds;
		free(device);
		free(driver);
		return ok;
	}
	bool create(int type)
	{
		s_protocol_new_t msg = {type, -1, {0, 0, 100, 100}};
		s_protocol_new_reply_t reply;
		return s_protocol_write_code(soc, REQ_NEW) == 0 &&
		       s_protocol_write_new(soc, &msg) == 0 &&
		       s_protocol_read_new_reply(soc, &reply) == 0;
	}
	bool create_and_close(int type)
	{
		return create(type) && s_protocol_write_code(soc, REQ_SHOW) == 0 &&
		       s_protocol_write_code(soc, REQ_CLOSE) == 0;
	}
};

// A program outside may not stop the server as a desktop window would; with
// --trust-desktop it may.
TEST_F(Programs, AnOutsideDesktopWindowCannotStopTheServerUnlessTrusted)
{
	for (bool trusted : {false, true}) {
		SCOPED_TRACE(trusted ? "trusted" : "not trusted");
		std::vector<std::string> args = {"--no-desktop"};
		if (trusted) {
			args.push_back("--trust-desktop");
		}
		QuilmProgram server(args);
		ASSERT_TRUE(server.ready());
		RawOutside raw(server.display().substr(5));
		ASSERT_GE(raw.soc, 0);
		ASSERT_TRUE(raw.display());
		EXPECT_EQ(raw.nfds, 2); // the headless framebuffer is shared
		ASSERT_TRUE(raw.create_and_close(WINDOW_DESKTOP | WINDOW_MAIN | WINDOW_NOFORM));
		if (trusted) {
			EXPECT_EQ(server.session().finish().status, 0);
			continue;
		}
		// Still serving: another program gets its window up.
		Program demo;
		ASSERT_TRUE(start_client(&demo, server, "simple"));
		ASSERT_TRUE(server.send("move 300 20"));
		EXPECT_EQ(server.wait_screen(program_ref("simple_alone.png"), {}), "")
		    << demo.log();
		EXPECT_TRUE(server.wait_log("is outside the server: not a desktop window"))
		    << server.session().out();
		EXPECT_EQ(server.quit(), 0);
	}
}

// What a program maps: the framebuffer it may write, the matrix it may only
// read. Each write is tried in a child of its own, which a fault ends.
TEST_F(Programs, TheMatrixIsReadOnlyInTheClientAndTheFramebufferWritable)
{
	QuilmProgram server({"--no-desktop"});
	ASSERT_TRUE(server.ready());
	for (bool matrix : {true, false}) {
		SCOPED_TRACE(matrix ? "matrix" : "framebuffer");
		fflush(stdout);
		pid_t pid = fork();
		if (pid == 0) {
			// The fault is the answer, whatever runtime watches for faults.
			signal(SIGSEGV, [](int) { _exit(42); });
			signal(SIGBUS, [](int) { _exit(43); });
			setenv("QUILM_DISPLAY", server.display().c_str(), 1);
			s_window_t *w;
			s_client_init(&w);
			volatile uint8_t *p = matrix ? w->surface->matrix : w->surface->screen_buf;
			if (p == nullptr) {
				_exit(2);
			}
			p[0] = (uint8_t)(p[0] + 1);
			_exit(0);
		}
		ASSERT_GT(pid, 0);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), matrix ? 42 : 0);
	}
}

// A program finds the matrix's chunks after it in the memory it maps, kept
// in step by the server (a child of its own sets up the connection).
TEST_F(Programs, AProgramDrawsThroughChunksInStepWithTheMatrix)
{
	QuilmProgram server({"--no-desktop"});
	ASSERT_TRUE(server.ready());
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		setenv("QUILM_DISPLAY", server.display().c_str(), 1);
		s_window_t *w;
		s_client_init(&w);
		const s_surface_t *s = w->surface;
		if (s->matrix == nullptr || s->matrix_chunks == nullptr) {
			_exit(2);
		}
		const size_t bytes = (size_t)s->screen_width * (size_t)s->screen_height;
		bool in_step = wait_until(
		    [&] { return s_matrix_chunks_stale(s->matrix_chunks, s->matrix, bytes) == 0; });
		_exit(in_step ? 0 : 3);
	}
	ASSERT_GT(pid, 0);
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A connection from another user is refused even where the file system
// would let it through; root's is not.
TEST_F(Programs, AConnectionFromAnotherUserIsRefused)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "needs root to become another user";
	}
	QuilmProgram server({"--no-desktop"});
	ASSERT_TRUE(server.ready());
	std::string path = server.display().substr(5);
	// Open the way for the test: only the credentials check stays.
	std::string folder = path.substr(0, path.rfind('/'));
	ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
	ASSERT_EQ(chmod(path.c_str(), 0777), 0);
	for (uid_t uid : {(uid_t)65534, (uid_t)0}) {
		SCOPED_TRACE(uid);
		fflush(stdout);
		pid_t pid = fork();
		if (pid == 0) {
			if (uid != 0 && (setgid(65534) != 0 || setuid(uid) != 0)) {
				_exit(3);
			}
			int soc = s_socket_os_connect_unix(path.c_str());
			if (soc < 0) {
				_exit(4);
			}
			s_surface_t surface{};
			int id;
			char *device, *driver;
			// Refused: the server closes before it answers.
			bool answered =
			    s_protocol_write_code(soc, REQ_DISPLAY) == 0 &&
			    s_protocol_read_display(soc, &surface, &id, &device, &driver) == 0;
			_exit(answered ? 0 : 1);
		}
		ASSERT_GT(pid, 0);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), uid == 0 ? 0 : 1);
	}
	EXPECT_NE(server.session().out().find("Refused a connection from user 65534"),
		  std::string::npos);
	EXPECT_EQ(server.quit(), 0);
}

// The matrix as an outside client sees it: owners other than the background
// and the cursor.
int foreign_owners(const uint8_t *matrix, int n)
{
	int count = 0;
	for (int i = 0; i < n; i++) {
		count += matrix[i] != 255 && matrix[i] != 253;
	}
	return count;
}

// kill -9 of a program at random moments, again and again, while the
// script drags its window and clicks over it (opening popups of the temp
// demo): the server drops it every time,
// its pixels go back to the background, and the server holds no more
// descriptors than before.
TEST_F(Programs, KilledProgramsAreDroppedWithoutTrace)
{
	QuilmProgram server({"--no-desktop"});
	ASSERT_TRUE(server.ready());
	pid_t server_pid = server.session().pid();

	// An observer window of this process, never shown, maps the matrix.
	RawOutside observer(server.display().substr(5));
	ASSERT_TRUE(observer.display());
	ASSERT_EQ(observer.nfds, 2);
	ASSERT_TRUE(observer.create(WINDOW_MAIN));
	const int pixels = observer.surface.screen_width * observer.surface.screen_height;
	void *mapped = mmap(nullptr, (size_t)pixels, PROT_READ, MAP_SHARED, observer.fds[1], 0);
	ASSERT_NE(mapped, MAP_FAILED);
	const uint8_t *matrix = (const uint8_t *)mapped;
	ASSERT_TRUE(wait_until([&] { return foreign_owners(matrix, pixels) == 0; }));
	int baseline = open_descriptors(server_pid);
	ASSERT_GT(baseline, 0);

	std::mt19937 random(19);
	// Presses on the title bar start drags; the temp demo's button opens
	// popups, and theirs open more.
	const char *moves[] = {"press",		"move 120 90", "move 200 150", "release",
			       "click 100 100", "click 70 90", "move 100 68",  "click 105 125"};
	const int n_moves = sizeof(moves) / sizeof(moves[0]);
	for (int round = 0; round < 100; round++) {
		SCOPED_TRACE(round);
		Program demo;
		ASSERT_TRUE(start_client(&demo, server, round % 2 ? "temp" : "simple"));
		int ms = (int)(random() % 300);
		for (int waited = 0; waited < ms; waited += 20) {
			server.send(moves[random() % n_moves]);
			usleep(20000);
		}
		demo.kill_now();
		ASSERT_TRUE(server.send("release"));
	}
	// Every one of them gone: nothing of theirs in the matrix, no
	// descriptor kept.
	EXPECT_TRUE(wait_until([&] { return foreign_owners(matrix, pixels) == 0; }))
	    << foreign_owners(matrix, pixels) << " pixels still owned";
	EXPECT_TRUE(wait_until([&] { return open_descriptors(server_pid) == baseline; }))
	    << open_descriptors(server_pid) << " descriptors against " << baseline;
	// And it serves on.
	Program last;
	ASSERT_TRUE(start_client(&last, server, "simple"));
	ASSERT_TRUE(server.send("move 300 20"));
	EXPECT_EQ(server.wait_screen(program_ref("simple_alone.png"), {}), "") << last.log();
	last.kill_now();
	munmap(mapped, (size_t)pixels);
	// A leak would make a sanitized server's exit status non-zero.
	EXPECT_EQ(server.quit(), 0) << server.session().out();
}

} // namespace

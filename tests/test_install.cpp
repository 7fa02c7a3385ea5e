// The installation: `cmake --install` into a fresh prefix gives the client
// API only, the libraries and package files; examples/hello builds against
// it out of the tree (find_package and pkg-config) and runs as a program of
// its own beside a headless server, clicked through a script.
#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/program.h"

namespace
{

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
	std::vector<std::string> names;
	DIR *d = opendir(path.c_str());
	if (d == nullptr) {
		return names;
	}
	while (struct dirent *e = readdir(d)) {
		if (e->d_name[0] != '.') {
			names.push_back(e->d_name);
		}
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

// A sanitized build's library needs its runtime in the program too.
std::string sanitize_flags()
{
	std::string s = QUILM_SANITIZE;
	return s.empty() ? "" : "-fsanitize=" + s;
}

// One installation and the two builds of the example for the whole suite:
// installing and compiling are the slow part.
class Installed : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		dir = new TempDir;
		prefix = dir->file("prefix");
		const std::string &d = dir->path();
		install_rc = run_program(
		    {QUILM_CMAKE_COMMAND, "--install", QUILM_BUILD_DIR, "--prefix", prefix}, d,
		    d + "/install.log");
		if (install_rc != 0) {
			return;
		}
		std::string flags = sanitize_flags();
		std::string example = std::string(QUILM_SOURCE_DIR) + "/examples/hello";
		cmake_rc = run_program({QUILM_CMAKE_COMMAND, "-S", example, "-B", d + "/by-cmake",
					"-DCMAKE_PREFIX_PATH=" + prefix,
					"-DCMAKE_CXX_COMPILER=" QUILM_CXX_COMPILER,
					"-DCMAKE_CXX_FLAGS=" + flags},
				       d, d + "/cmake.log");
		if (cmake_rc == 0) {
			cmake_rc = run_program({QUILM_CMAKE_COMMAND, "--build", d + "/by-cmake"}, d,
					       d + "/cmake-build.log");
		}
		// pkg-config as a makefile would use it.
		std::string cmd = "exec " QUILM_CXX_COMPILER " " + flags + " -o " + d +
				  "/hello-pc " + example +
				  "/hello.cpp $(pkg-config --cflags --libs quilm) " +
				  "-Wl,-rpath," + prefix + "/lib";
		pkgconfig_rc = run_program({"/bin/sh", "-c", cmd}, d, d + "/pkgconfig.log",
					   {"PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig"});
	}
	static void TearDownTestSuite()
	{
		delete dir;
		dir = nullptr;
	}
	void SetUp() override
	{
		if (under_emulator()) {
			GTEST_SKIP() << "a cross build is not installed on the build machine";
		}
		ASSERT_EQ(install_rc, 0) << program_slurp(dir->file("install.log"));
	}

	static TempDir *dir;
	static std::string prefix;
	static int install_rc, cmake_rc, pkgconfig_rc;
};

TempDir *Installed::dir = nullptr;
std::string Installed::prefix;
int Installed::install_rc = -1;
int Installed::cmake_rc = -1;
int Installed::pkgconfig_rc = -1;

TEST_F(Installed, HoldsTheClientApiLibrariesPackageFilesProgramAndShare)
{
	// The client API, and nothing of the server or the wire.
	const std::vector<std::string> headers = {
	    "alloc.h", "client.h",  "config.h",	 "debug.h",  "draw.h",	 "event.h",
	    "font.h",  "handler.h", "image.h",	 "list.h",   "object.h", "pollfd.h",
	    "quilm.h", "rect.h",    "surface.h", "thread.h", "timer.h",	 "window.h"};
	EXPECT_EQ(list_dir(prefix + "/include/quilm"), headers);
	EXPECT_EQ(list_dir(prefix + "/include"), std::vector<std::string>{"quilm"});

	std::vector<std::string> files = {"lib/libquilm.a",
					  "lib/pkgconfig/quilm.pc",
					  "lib/cmake/Quilm/QuilmConfig.cmake",
					  "lib/cmake/Quilm/QuilmConfigVersion.cmake",
					  "lib/cmake/Quilm/QuilmTargets.cmake",
					  "bin/quilm",
					  "share/fonts/arial.ttf",
					  "share/desktop/cfg/desktop.cfg"};
	if (QUILM_SHARED_BUILT) {
		files.push_back("lib/libquilm.so");
	}
	for (const std::string &f : files) {
		EXPECT_TRUE(exists(prefix + "/" + f)) << f;
	}
	// The build's own files stay out of the share folder.
	EXPECT_FALSE(exists(prefix + "/share/CMakeFiles"));
	EXPECT_FALSE(exists(prefix + "/share/cmake_install.cmake"));
}

// Each public header stands on its own with only the installed include
// folder and the package's flags.
TEST_F(Installed, EveryPublicHeaderCompilesAlone)
{
	for (const std::string &h : list_dir(prefix + "/include/quilm")) {
		std::string src = dir->file("use-" + h + ".cpp");
		FILE *f = fopen(src.c_str(), "w");
		ASSERT_NE(f, nullptr);
		fprintf(f, "#include <quilm/%s>\nint main() { return 0; }\n", h.c_str());
		fclose(f);
		std::string cmd = "exec " QUILM_CXX_COMPILER
				  " -fsyntax-only -Wall -Wextra -Werror " +
				  src + " $(pkg-config --cflags quilm)";
		std::string log = dir->file("use-" + h + ".log");
		EXPECT_EQ(run_program({"/bin/sh", "-c", cmd}, dir->path(), log,
				      {"PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig"}),
			  0)
		    << h << ": " << program_slurp(log);
	}
}

TEST_F(Installed, ExampleBuildsOutOfTheTreeWithFindPackageAndWithPkgConfig)
{
	EXPECT_EQ(cmake_rc, 0) << program_slurp(dir->file("cmake.log"))
			       << program_slurp(dir->file("cmake-build.log"));
	EXPECT_EQ(pkgconfig_rc, 0) << program_slurp(dir->file("pkgconfig.log"));
}

// The text line is FreeType's: a few of its pixels may differ.
const std::vector<LooseArea> hello_text = {{{45, 135, 190, 30}, 0.05}};

// Both builds, each beside a server of its own: it shows its window, a
// click on the box turns it red, Escape ends the program.
TEST_F(Installed, ExampleRunsBesideTheServerAndAnswersClicksAndEscape)
{
	const std::string builds[] = {dir->file("by-cmake/hello"), dir->file("hello-pc")};
	for (const std::string &hello : builds) {
		SCOPED_TRACE(hello);
		ASSERT_TRUE(exists(hello));
		QuilmProgram server({"--no-desktop"});
		ASSERT_TRUE(server.ready()) << server.session().out();
		Program app;
		ASSERT_TRUE(app.start(hello, {}, server.client_env(), dir->path()));

		EXPECT_EQ(server.wait_screen(program_ref("hello_shown.png"), hello_text), "")
		    << app.log();
		ASSERT_TRUE(server.send("click 80 100"));
		EXPECT_EQ(server.wait_screen(program_ref("hello_clicked.png"), hello_text), "")
		    << app.log();
		ASSERT_TRUE(server.send("key Escape"));
		int status;
		ASSERT_TRUE(app.wait_exit(&status)) << app.log();
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.log();
		EXPECT_EQ(server.wait_screen(program_ref("hello_closed.png"), {}), "");
		EXPECT_EQ(server.quit(), 0) << server.session().out();
	}
}

} // namespace

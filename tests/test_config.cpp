/*
 * Runs the configuration parser over small texts and checks three results at once: the return
 * code, the categories and variables left in the s_config_t, and the text printed to standard
 * output. Each table row is written to a temporary file and parsed by path while output is
 * captured, and the resulting lists are flattened into nested vectors that compare with a single
 * EXPECT_EQ. The capture is finished before the expectations run, so their failure reports are not
 * swallowed by it. A last test covers a path that cannot be opened.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>
#include "lib/config.h"
#include "tests/support/stdout_capture.h"

namespace
{

using Vars = std::vector<std::pair<std::string, std::string>>;
using Cats = std::vector<std::pair<std::string, Vars>>;

// Vectors of pairs keep file order and duplicates, which a map would lose: "[a]", "[b]", "[a]"
// must come out as three entries.
Cats dump(s_config_t *cfg)
{
	Cats out;
	for (int i = 0; !s_list_eol(cfg->category, i); i++) {
		s_config_cat_t *cat = (s_config_cat_t *)s_list_get(cfg->category, i);
		Vars vars;
		for (int j = 0; !s_list_eol(cat->variable, j); j++) {
			s_config_var_t *var = (s_config_var_t *)s_list_get(cat->variable, j);
			vars.emplace_back(var->name, var->value);
		}
		out.emplace_back(cat->name, vars);
	}
	return out;
}

// A temporary file holding the given bytes, removed with the object.
struct TempFile {
	std::string path;
	explicit TempFile(const std::string &data)
	{
		// mkstemp replaces the X's in place, so this has to be a writable array, and path can be
		// taken from it only after the call.
		char tmpl[] = "/tmp/quilm_cfg_XXXXXX";
		int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		path = tmpl;
		EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
		close(fd);
	}
	~TempFile()
	{
		unlink(path.c_str());
	}
};

struct ConfigCase {
	const char *name;
	std::string text;
	int ret;
	// For a failing text these are the entries stored before the bad line; nothing after that line
	// may appear.
	Cats cats;
	// text the log line must hold; "%p" stands for the file's path
	std::string message;
};

std::string with_path(std::string s, const std::string &path)
{
	size_t at;
	// Each search restarts at the front, so a path that itself contained "%p" would never let the
	// loop end.
	while ((at = s.find("%p")) != std::string::npos) {
		s.replace(at, 2, path);
	}
	return s;
}

TEST(Config, Parse)
{
	// "k=" plus 8189 of the v's makes a first piece of 8191 characters. The other 811 (9000 -
	// 8189) are read as a line of their own, which has no equal sign and fails.
	const std::string longval(9000, 'v');
	const ConfigCase cases[] = {
	    {"escaped semicolon and comment",
	     "[c]\nkey=a\\;b ;comment\n",
	     0,
	     {{"c", {{"key", "a;b"}}}},
	     ""},
	    {"several escapes", "[c]\nk = \\;x\\;\\;y;z\n", 0, {{"c", {{"k", ";x;;y"}}}}, ""},
	    {"indented category with trailing text",
	     "  [net] trailing\nip = 1\n",
	     0,
	     {{"net", {{"ip", "1"}}}},
	     ""},
	    {"category name is not trimmed", "[ sp ace ]\n", 0, {{" sp ace ", {}}}, ""},
	    {"value keeps further equals", "[c]\na = b = c\n", 0, {{"c", {{"a", "b = c"}}}}, ""},
	    {"empty name", "[c]\n=5\n", 0, {{"c", {{"", "5"}}}}, ""},
	    {"empty value", "[c]\nk =   \n", 0, {{"c", {{"k", ""}}}}, ""},
	    {"ignored lines",
	     "[c]\n   \n; note\n# hash\n\t\r\nk=v\r\n",
	     0,
	     {{"c", {{"k", "v"}}}},
	     ""},
	    {"control bytes are blanks, high bytes text",
	     "[c]\n\x01k\x1f=\x02\xc3\xa9\x7f\x03\n",
	     0,
	     {{"c", {{"k", "\xc3\xa9\x7f"}}}},
	     ""},
	    {"duplicate categories stay apart",
	     "[a]\nx=1\n[b]\n[a]\nx=2\n",
	     0,
	     {{"a", {{"x", "1"}}}, {"b", {}}, {"a", {{"x", "2"}}}},
	     ""},
	    {"no final newline", "[c]\nk=v", 0, {{"c", {{"k", "v"}}}}, ""},
	    {"empty file", "", 0, {}, ""},
	    {"long line is split into pieces",
	     "[c]\nk=" + longval + "\n",
	     -1,
	     {{"c", {{"k", std::string(8189, 'v')}}}},
	     "parse error: No '=' (equal sign) in " + std::string(811, 'v') + " of %p"},
	    {"pair before any category",
	     "; head\nx = 1\n[c]\ny=2\n",
	     -1,
	     {},
	     "parse error: There is no category context for %p ["},
	    {"no closing bracket",
	     "[a]\nk=v\n[open\nz=1\n",
	     -1,
	     {{"a", {{"k", "v"}}}},
	     "parse error: no closing ']' for category open of %p ["},
	    {"no equal sign",
	     "[a]\n  just words  \nz=1\n",
	     -1,
	     {{"a", {}}},
	     "parse error: No '=' (equal sign) in just words of %p ["},
	};
	for (const ConfigCase &c : cases) {
		TempFile file(c.text);
		s_config_t *cfg = nullptr;
		ASSERT_EQ(s_config_init(&cfg), 0);
		StdoutCapture cap;
		int ret = s_config_parse(cfg, file.path.c_str());
		std::string out = cap.finish();
		EXPECT_EQ(ret, c.ret) << c.name;
		EXPECT_EQ(dump(cfg), c.cats) << c.name;
		// An empty message means the parser must print nothing, not that its output goes
		// unchecked.
		if (c.message.empty()) {
			EXPECT_EQ(out, "") << c.name;
		} else {
			std::string msg = with_path(c.message, file.path);
			EXPECT_NE(out.find("] " + msg), std::string::npos) << c.name << ": " << out;
			EXPECT_NE(out.find("[s_config_parse ("), std::string::npos) << out;
		}
		EXPECT_EQ(s_config_uninit(cfg), 0);
	}
}

TEST(Config, MissingFile)
{
	s_config_t *cfg = nullptr;
	ASSERT_EQ(s_config_init(&cfg), 0);
	StdoutCapture cap;
	int ret = s_config_parse(cfg, "/nonexistent/quilm.cfg");
	std::string out = cap.finish();
	EXPECT_EQ(ret, -1);
	EXPECT_NE(
	    out.find("SYSERR : Unable to open file : /nonexistent/quilm.cfg : No such file or "
		     "directory [s_config_parse ("),
	    std::string::npos)
	    << out;
	// A file that cannot be opened must leave the freshly initialised category list empty.
	EXPECT_EQ(cfg->category->count, 0);
	s_config_uninit(cfg);
}

} // namespace

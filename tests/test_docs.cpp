// The architecture guide names code as file:function; every name must still
// be there, or the guide has gone stale.
#include <gtest/gtest.h>

#include <fstream>
// GCC 12 warns of std::function members "maybe used uninitialized" inside
// <regex> when optimising with the sanitizers; the warning is about the
// library's own code, and the sanitizer build makes warnings fatal.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <sstream>
#include <string>

namespace
{

const std::string root = QUILM_TEST_DATA "/../../";

bool read_file(const std::string &path, std::string *out)
{
	std::ifstream in(root + path);
	if (!in) {
		return false;
	}
	std::stringstream ss;
	ss << in.rdbuf();
	*out = ss.str();
	return true;
}

TEST(Docs, ArchitectureGuideNamesCodeThatExists)
{
	std::string guide;
	ASSERT_TRUE(read_file("docs/ARCHITECTURE.md", &guide));
	const std::regex ref(R"(`([A-Za-z0-9_/]+\.(?:cpp|h))(?::([A-Za-z_][A-Za-z0-9_]*))?`)");
	int named = 0;
	for (auto it = std::sregex_iterator(guide.begin(), guide.end(), ref);
	     it != std::sregex_iterator(); ++it) {
		const std::string file = (*it)[1];
		const std::string function = (*it)[2];
		std::string text;
		if (!read_file(file, &text)) {
			ADD_FAILURE() << "the guide names " << file << ", which does not exist";
			continue;
		}
		named++;
		if (function.empty()) {
			continue;
		}
		// A definition: the name followed by its parameter list at the
		// start of a line's declarator.
		const std::regex def("(^|[\\s*&])" + function + "\\s*\\([^;]*$",
				     std::regex::multiline);
		EXPECT_TRUE(std::regex_search(text, def))
		    << "the guide names " << file << ":" << function
		    << ", which is not defined there";
	}
	EXPECT_GT(named, 20);
}

} // namespace

// Helpers of the libFuzzer targets: seeds for empty corpus folders, and a
// quiet log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline bool fuzz_dir_empty(const char *dir)
{
	DIR *d = opendir(dir);
	if (d == nullptr) {
		return false;
	}
	bool empty = true;
	while (struct dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
			empty = false;
			break;
		}
	}
	closedir(d);
	return empty;
}

// Writes the seeds into every corpus folder named on the command line that
// is still empty, so a first run starts from well-formed inputs.
inline void fuzz_write_seeds(int argc, char **argv, const std::vector<std::vector<uint8_t>> &seeds)
{
	for (int i = 1; i < argc; i++) {
		struct stat st;
		if (argv[i][0] == '-' || stat(argv[i], &st) != 0 || !S_ISDIR(st.st_mode) ||
		    !fuzz_dir_empty(argv[i])) {
			continue;
		}
		for (size_t k = 0; k < seeds.size(); k++) {
			std::string path = std::string(argv[i]) + "/seed_" + std::to_string(k);
			FILE *fp = fopen(path.c_str(), "wb");
			if (fp != nullptr) {
				fwrite(seeds[k].data(), 1, seeds[k].size(), fp);
				fclose(fp);
			}
		}
	}
}

// The system logs every request to standard output; the fuzzer reports on
// standard error.
inline void fuzz_quiet_stdout(void)
{
	int null = open("/dev/null", O_WRONLY);
	if (null >= 0) {
		dup2(null, 1);
		close(null);
	}
}

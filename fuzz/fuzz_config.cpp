// Feeds arbitrary bytes to the configuration reader through a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include "lib/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static char path[] = "/tmp/quilm_fuzz_cfg_XXXXXX";
	static int fd = [] {
		int made = mkstemp(path);
		if (made >= 0) {
			// gone with the run
			atexit([] { unlink(path); });
		}
		return made;
	}();
	if (fd < 0) {
		return 0;
	}
	if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) {
		return 0;
	}
	s_config_t *cfg;
	s_config_init(&cfg);
	s_config_parse(cfg, path);
	// Walk the result so that anything left dangling is touched.
	for (int i = 0; !s_list_eol(cfg->category, i); i++) {
		s_config_cat_t *cat = (s_config_cat_t *)s_list_get(cfg->category, i);
		for (int j = 0; !s_list_eol(cat->variable, j); j++) {
			s_config_var_t *var = (s_config_var_t *)s_list_get(cat->variable, j);
			if (var->name == NULL || var->value == NULL) {
				abort();
			}
		}
	}
	s_config_uninit(cfg);
	return 0;
}

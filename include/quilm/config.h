/// @file
/// Reader for text configuration files of [categories] with name = value
/// lines, kept in file order.
#pragma once

#include <quilm/list.h>

typedef struct s_config_var_s {
	char *name;
	char *value;
} s_config_var_t;

typedef struct s_config_cat_s {
	char *name;
	s_list_t *variable; ///< of s_config_var_t
} s_config_cat_t;

typedef struct s_config_s {
	s_list_t *category; ///< of s_config_cat_t
} s_config_t;

/// Allocates the record with an empty category list. Returns 0.
int s_config_init(s_config_t **cfg);
/// Reads the file into cfg: 0, or -1 on the first error (what was read before
/// stays in cfg).
int s_config_parse(s_config_t *cfg, const char *path);
/// Frees the record and everything it holds. Returns 0.
int s_config_uninit(s_config_t *cfg);

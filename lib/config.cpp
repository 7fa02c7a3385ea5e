/*
 * Reads an INI-like text file into two levels of lists: categories, each with its name and value
 * pairs. s_config_init comes first; s_config_parse then takes each line through comment removal
 * and trimming before it decides between a header and an assignment. The current category is local
 * to one parse call, so every file needs its own header before its first variable. Names and
 * values are copies, which s_config_uninit frees along with the lists.
 */
#include "lib/config.h"

#include <cstdio>
#include <cstring>
#include "lib/alloc.h"
#include "lib/debug.h"

namespace
{

// Bytes 1 to 32 are blanks; bytes above 127 are text.
bool s_config_blank(char c)
{
	unsigned char u = (unsigned char)c;
	return u >= 1 && u <= 32;
}

// Trims trailing then leading blanks in place; returns the start.
char *s_config_trim(char *str)
{
	size_t len = strlen(str);
	while (len > 0 && s_config_blank(str[len - 1])) {
		str[--len] = '\0';
	}
	while (s_config_blank(*str)) {
		str++;
	}
	return str;
}

// Cuts the line at its first unescaped ';', unescaping "\;" on the way.
void s_config_strip_comment(char *line)
{
	for (size_t i = 0; line[i] != '\0'; i++) {
		if (line[i] != ';') {
			continue;
		}
		if (i > 0 && line[i - 1] == '\\') {
			memmove(line + i - 1, line + i, strlen(line + i) + 1);
			// The kept ';' has moved to i - 1, so stepping back lets the loop go on with the
			// character after it. For a\;b;c the text becomes a;b;c, then the second ';' cuts it
			// to a;b.
			i--;
			continue;
		}
		line[i] = '\0';
		return;
	}
}

s_list_t *s_config_list_new(void)
{
	s_list_t *list = (s_list_t *)s_malloc(sizeof(s_list_t));
	s_list_init(list);
	return list;
}

} // namespace

int s_config_init(s_config_t **cfg)
{
	*cfg = (s_config_t *)s_malloc(sizeof(s_config_t));
	(*cfg)->category = s_config_list_new();
	return 0;
}

int s_config_parse(s_config_t *cfg, const char *path)
{
	FILE *fp = fopen(path, "r");
	if (fp == NULL) {
		debugf(DEBUG_SYSERR, "Unable to open file : %s", path);
		return -1;
	}

	char buf[8192];
	s_config_cat_t *cat = NULL;
	int ret = 0;
	while (fgets(buf, sizeof(buf), fp) != NULL) {
		s_config_strip_comment(buf);
		char *line = s_config_trim(buf);
		if (*line == '\0' || *line == '#') {
			continue;
		}
		if (*line == '[') {
			char *name = line + 1;
			char *end = strchr(name, ']');
			if (end == NULL) {
				debugf(0, "parse error: no closing ']' for category %s of %s", name,
				       path);
				ret = -1;
				break;
			}
			*end = '\0';
			cat = (s_config_cat_t *)s_malloc(sizeof(s_config_cat_t));
			cat->name = s_strdup(name);
			cat->variable = s_config_list_new();
			// Listed before its variables are read, so after a later parse error s_config_uninit
			// still finds and frees what was built so far.
			s_list_add(cfg->category, cat, -1);
			continue;
		}
		// The first '=' splits the line, so a=b=c gives the name a and the value b=c.
		char *eq = strchr(line, '=');
		if (eq == NULL) {
			debugf(0, "parse error: No '=' (equal sign) in %s of %s", line, path);
			ret = -1;
			break;
		}
		if (cat == NULL) {
			debugf(0, "parse error: There is no category context for %s", path);
			ret = -1;
			break;
		}
		*eq = '\0';
		s_config_var_t *var = (s_config_var_t *)s_malloc(sizeof(s_config_var_t));
		var->name = s_strdup(s_config_trim(line));
		var->value = s_strdup(s_config_trim(eq + 1));
		s_list_add(cat->variable, var, -1);
	}
	fclose(fp);
	return ret;
}

int s_config_uninit(s_config_t *cfg)
{
	if (cfg == NULL) {
		return 0;
	}
	while (!s_list_eol(cfg->category, 0)) {
		s_config_cat_t *cat = (s_config_cat_t *)s_list_get(cfg->category, 0);
		s_list_remove(cfg->category, 0);
		while (!s_list_eol(cat->variable, 0)) {
			s_config_var_t *var = (s_config_var_t *)s_list_get(cat->variable, 0);
			s_list_remove(cat->variable, 0);
			s_free(var->name);
			s_free(var->value);
			s_free(var);
		}
		s_free(cat->variable);
		s_free(cat->name);
		s_free(cat);
	}
	s_free(cfg->category);
	s_free(cfg);
	return 0;
}

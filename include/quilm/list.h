/// @file
/// Position-addressed singly linked list of untyped element pointers; owns its
/// nodes, never its elements, and has no lock of its own.
#pragma once

#include <cstdint>

typedef struct s_list_node_s {
	struct s_list_node_s *next;
	void *element;
} s_list_node_t;

typedef struct s_list_s {
	int32_t count;
	s_list_node_t *first;
} s_list_t;

int s_list_init(s_list_t *list);
int s_list_eol(s_list_t *list, int pos);
void *s_list_get(s_list_t *list, int pos);
int s_list_add(s_list_t *list, void *element, int pos);
int s_list_remove(s_list_t *list, int pos);
int s_list_get_pos(s_list_t *list, void *element);
void *s_list_find(s_list_t *list, void *key, int (*cmp)(void *key, void *element));

/*
 * Keeps a singly linked list of element pointers in which positions run from 0 to count - 1 and
 * are reached by walking from first. The count, not a null link, decides where the list ends, so
 * positions are checked against it before nodes are followed. Nodes belong to the list; the
 * elements stay the caller's, and removing one frees only its node.
 */
#include "lib/list.h"

#include "lib/alloc.h"

int s_list_init(s_list_t *list)
{
	if (list == NULL) {
		return -1;
	}
	// first may stay unset, since no node is followed while count is 0.
	list->count = 0;
	return 0;
}

int s_list_eol(s_list_t *list, int pos)
{
	if (list == NULL || pos >= list->count) {
		return 1;
	}
	return 0;
}

namespace
{

s_list_node_t *s_list_node(s_list_t *list, int pos)
{
	s_list_node_t *node = list->first;
	while (pos-- > 0) {
		node = node->next;
	}
	return node;
}

} // namespace

void *s_list_get(s_list_t *list, int pos)
{
	if (list == NULL || pos < 0 || pos >= list->count) {
		return NULL;
	}
	return s_list_node(list, pos)->element;
}

int s_list_add(s_list_t *list, void *element, int pos)
{
	if (list == NULL) {
		return -1;
	}
	// Positions below 0 append, like -1.
	if (pos < 0 || pos >= list->count) {
		pos = list->count;
	}
	s_list_node_t *node = (s_list_node_t *)s_malloc(sizeof(s_list_node_t));
	node->element = element;
	node->next = NULL;
	if (list->count == 0) {
		list->first = node;
	} else if (pos == 0) {
		node->next = list->first;
		list->first = node;
	} else {
		s_list_node_t *prev = s_list_node(list, pos - 1);
		// When appending, pos equals count, prev is the last node and next stays NULL.
		if (pos < list->count) {
			node->next = prev->next;
		}
		prev->next = node;
	}
	return ++list->count;
}

int s_list_remove(s_list_t *list, int pos)
{
	if (list == NULL || pos < 0 || pos >= list->count) {
		return -1;
	}
	s_list_node_t *node;
	if (pos == 0) {
		node = list->first;
		list->first = node->next;
	} else {
		s_list_node_t *prev = s_list_node(list, pos - 1);
		node = prev->next;
		prev->next = node->next;
	}
	s_free(node);
	return --list->count;
}

int s_list_get_pos(s_list_t *list, void *element)
{
	if (list == NULL) {
		return -1;
	}
	s_list_node_t *node = list->first;
	for (int pos = 0; pos < list->count; pos++) {
		if (node->element == element) {
			return pos;
		}
		node = node->next;
	}
	return -1;
}

// cmp returns 0 for a match. Each step walks again from first, so cost grows with the square of
// the length.
void *s_list_find(s_list_t *list, void *key, int (*cmp)(void *key, void *element))
{
	for (int pos = 0; !s_list_eol(list, pos); pos++) {
		void *element = s_list_get(list, pos);
		if (cmp(key, element) == 0) {
			return element;
		}
	}
	return NULL;
}

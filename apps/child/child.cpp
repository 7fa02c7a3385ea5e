#include "apps/child/child.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int child_main(int, char *[])
{
	return placeholder_main("Demo - child ", 400, 300);
}

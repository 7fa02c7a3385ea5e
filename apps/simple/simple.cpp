#include "apps/simple/simple.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int simple_main(int, char *[])
{
	return placeholder_main("Demo - simple", 400, 300);
}

#include "apps/hide/hide.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int hide_main(int, char *[])
{
	return placeholder_main("Demo - hide", 300, 200);
}

#include "apps/logout/logout.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int logout_main(int, char *[])
{
	return placeholder_main("Quilm logout", 300, 100);
}

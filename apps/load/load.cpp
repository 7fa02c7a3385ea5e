#include "apps/load/load.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int load_main(int, char *[])
{
	return placeholder_main("Quilm Load", 300, 300);
}

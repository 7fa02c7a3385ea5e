#include "apps/object/object.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int object_main(int, char *[])
{
	return placeholder_main("Demo - object", 400, 300);
}

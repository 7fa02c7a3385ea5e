#include "apps/temp/temp.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int temp_main(int, char *[])
{
	return placeholder_main("Demo - temp  ", 400, 300);
}

#include "apps/timer/timer.h"

#include "apps/placeholder/placeholder.h"

// Not written yet: a titled window that stays until it is closed.
int timer_main(int, char *[])
{
	return placeholder_main("Demo - timer", 400, 300);
}

#include "apps/desktop/taskbar.h"

// Not written yet: the window only runs its loop, so it lives and ends with
// the desktop, but it is never placed, drawn or shown.
int taskbar_start(s_window_t *window, s_config_t *)
{
	s_client_main(window);
	return 0;
}

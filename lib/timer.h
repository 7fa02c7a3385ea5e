// In-tree name of the public header quilm/timer.h.
#pragma once

#include <quilm/timer.h>

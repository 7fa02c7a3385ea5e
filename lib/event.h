// In-tree name of the public header quilm/event.h.
#pragma once

#include <quilm/event.h>

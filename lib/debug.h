// In-tree name of the public header quilm/debug.h.
#pragma once

#include <quilm/debug.h>

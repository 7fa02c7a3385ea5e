// In-tree name of the public header quilm/surface.h.
#pragma once

#include <quilm/surface.h>

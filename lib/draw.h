// In-tree name of the public header quilm/draw.h.
#pragma once

#include <quilm/draw.h>

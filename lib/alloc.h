// In-tree name of the public header quilm/alloc.h.
#pragma once

#include <quilm/alloc.h>

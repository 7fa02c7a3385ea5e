// In-tree name of the public header quilm/rect.h.
#pragma once

#include <quilm/rect.h>

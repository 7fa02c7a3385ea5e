// In-tree name of the public header quilm/window.h.
#pragma once

#include <quilm/window.h>

// In-tree name of the public header quilm/config.h.
#pragma once

#include <quilm/config.h>

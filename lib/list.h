// In-tree name of the public header quilm/list.h.
#pragma once

#include <quilm/list.h>

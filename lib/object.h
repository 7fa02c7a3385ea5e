// In-tree name of the public header quilm/object.h.
#pragma once

#include <quilm/object.h>

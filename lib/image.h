// In-tree name of the public header quilm/image.h.
#pragma once

#include <quilm/image.h>

// In-tree name of the public header quilm/font.h.
#pragma once

#include <quilm/font.h>

// In-tree name of the public header quilm/handler.h.
#pragma once

#include <quilm/handler.h>

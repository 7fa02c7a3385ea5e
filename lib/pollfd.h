// In-tree name of the public header quilm/pollfd.h.
#pragma once

#include <quilm/pollfd.h>

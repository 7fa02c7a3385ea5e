// In-tree name of the public header quilm/thread.h.
#pragma once

#include <quilm/thread.h>

// In-tree name of the public header quilm/client.h.
#pragma once

#include <quilm/client.h>

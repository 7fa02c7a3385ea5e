// Keys from VNC viewers: which X keysym gives which key of the server's key
// table. Only the pairing lives here; codes and characters come from the
// table.
#pragma once

#include <cstdint>

// The key code of the table key an X keysym stands for, or -1. Characters
// are found through the table's characters, shifted or not, so '!' is the
// key that types it; other keys through the table's names.
int s_server_vnc_key(uint32_t keysym);

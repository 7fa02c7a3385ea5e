/*
 * A linear search by name finds the table slot; its pointer is saved and swapped for one to the
 * member copy, and the destructor writes the saved pointer back.
 */
#include "tests/support/server_driver.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

const s_video_driver_t **find_slot(const char *name)
{
	for (const s_video_driver_t **slot = s_video_drivers; *slot != nullptr; slot++) {
		if (strcmp((*slot)->name, name) == 0) {
			return slot;
		}
	}
	ADD_FAILURE() << "no built driver named " << name;
	abort();
}

} // namespace

DriverStandIn::DriverStandIn(const char *name) : slot_(find_slot(name)), original_(*slot_)
{
	record = *original_;
	*slot_ = &record;
}

DriverStandIn::~DriverStandIn()
{
	*slot_ = original_;
}

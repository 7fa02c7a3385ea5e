// A changed copy of a built driver's record, standing in for it in the
// driver table while a test runs (the records themselves are read-only).
#pragma once

#include "server/video/video.h"

// The table slot of the driver named holds &record from construction until
// destruction; a server started meanwhile under that name chooses record.
// Change record's entries before the server starts.
class DriverStandIn
{
      public:
	explicit DriverStandIn(const char *name);
	~DriverStandIn();
	DriverStandIn(const DriverStandIn &) = delete;
	DriverStandIn &operator=(const DriverStandIn &) = delete;

	const s_video_driver_t &original() const
	{
		return *original_;
	}

	s_video_driver_t record;

      private:
	const s_video_driver_t **slot_;
	const s_video_driver_t *original_;
};

// The clock on POSIX: localtime_r for the wall clock, CLOCK_MONOTONIC for
// pacing.
#pragma once

#include "host/clock.h"

#include <ctime>

namespace klumet {

class CPosixClock : public CClock {
  public:
    CLocalTime LocalDateTime() override;
    int64_t MonotonicNs() override;
};

// The local wall-clock time now, with its fraction and the monotonic clock.
CLocalTime PosixLocalTime();
// The local wall-clock fields of a moment (in the zone TZ names).
CLocalTime PosixLocalTimeAt(time_t Secs);

} // namespace klumet

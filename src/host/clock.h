// The clock role: the local wall-clock time, and a monotonic clock for pacing.
// Waiting is the waiter's.
#pragma once

#include <cstdint>
#include <string>

namespace klumet {

// A wall-clock reading split into calendar fields, with the fraction of the
// second and the monotonic clock read at the same moment (for pacing).
struct CLocalTime {
    int32_t Year = 1970;
    int Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    int64_t Nanos = 0;  // fraction of the current second, 0..999999999
    int64_t MonoNs = 0; // monotonic clock at the reading
    // The local clock's lead over UTC at the reading, in seconds: it tells a
    // change of daylight saving from a clock that was set.
    int64_t UtcOffset = 0;
};

class CClock {
  public:
    virtual ~CClock() = default;
    virtual CLocalTime LocalDateTime() = 0;
    // Never jumps with the wall clock.
    virtual int64_t MonotonicNs() = 0;
    // What the monotonic clock will read when the local wall clock shows
    // Local (local seconds since 1970, as klumet counts them), as the clock
    // and the zone stand now; never early. Across a change of daylight
    // saving, local and real seconds differ.
    virtual int64_t MonoNsAt(int64_t Local) = 0;
    // The offset from UTC, in seconds, of the local time Local.
    virtual int64_t UtcOffsetAt(int64_t Local) = 0;
    // The file of the local zone's rules, when it has changed since the last
    // call (the zone is then read anew), else empty. The first call only
    // takes note of it.
    virtual std::string ZoneChanged() { return {}; }
};

} // namespace klumet

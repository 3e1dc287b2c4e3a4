// The clock on POSIX: localtime_r for the wall clock, CLOCK_MONOTONIC for
// pacing.
#pragma once

#include "host/clock.h"
#include "host/files.h"
#include "host/zone.h"

#include <array>
#include <ctime>
#include <string>

namespace klumet {

// The real moment (seconds since the epoch) at which the local wall clock
// shows Local: the earlier one in a repeated hour, the end of the gap for a
// time the clocks skip.
time_t PosixRealTimeOf(int64_t Local);

class CPosixClock : public CClock {
  public:
    CLocalTime LocalDateTime() override;
    int64_t MonotonicNs() override;
    int64_t MonoNsAt(int64_t Local) override;
    int64_t UtcOffsetAt(int64_t Local) override { return Local - PosixRealTimeOf(Local); }
    // Looks at the zone file's stamp (TZ=:FILE, or /etc/localtime when TZ is
    // not set): a zone swapped while klumet runs moves the local clock.
    std::string ZoneChanged() override;

  private:
    bool Noted = false;
    std::string ZoneFile; // empty: TZ names a rule, which no file changes
    std::array<CStamp, 2> ZoneStamp{};
};

// The zone TZ names (or the system's), from the C library's rules.
class CPosixZone : public CZone {
  public:
    int64_t LocalAt(int64_t Utc) const override;
    int64_t NextJump(int64_t Utc, int64_t Limit) const override;
};

// The file the C library reads the local zone from (TZ=:FILE, or
// /etc/localtime when TZ is not set); empty when TZ names a rule of its own
// ("CET-1CEST", say), which no file changes.
std::string PosixZoneFile();

// The local wall-clock time now, with its fraction and the monotonic clock.
CLocalTime PosixLocalTime();
// The local wall-clock fields of a moment (in the zone TZ names).
CLocalTime PosixLocalTimeAt(time_t Secs);

} // namespace klumet

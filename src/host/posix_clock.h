// The clock on POSIX: localtime_r for the wall clock, CLOCK_MONOTONIC for
// pacing, and a sleep that the interrupts end.
#pragma once

#include "host/clock.h"
#include "host/posix_signals.h"

#include <ctime>

namespace klumet {

class CPosixClock : public CClock {
  public:
    explicit CPosixClock(CPosixInterrupts& Signals) : Interrupts(Signals) {}
    CLocalTime LocalDateTime() override;
    int64_t MonotonicNs() override;
    void SleepUntil(int64_t MonoNs) override;

  private:
    CPosixInterrupts& Interrupts;
};

// The local wall-clock time now, with its fraction and the monotonic clock.
CLocalTime PosixLocalTime();
// The local wall-clock fields of a moment (in the zone TZ names).
CLocalTime PosixLocalTimeAt(time_t Secs);

} // namespace klumet

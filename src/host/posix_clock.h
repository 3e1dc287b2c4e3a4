// The clock on POSIX: localtime_r for the wall clock, CLOCK_MONOTONIC for
// pacing, and a sleep that the interrupts end.
#pragma once

#include "host/clock.h"
#include "host/posix_signals.h"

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

} // namespace klumet

// The waiter on POSIX: one pselect that the interrupts, the job's end and a
// timer end. The timer is a descriptor where the system has one (timerfd on
// Linux): a wait without a timeout of its own gets no slack from the kernel,
// where a timeout of N seconds may end N/1000 late. Elsewhere the timeout is
// pselect's own.
#pragma once

#include "host/posix_signals.h"
#include "host/waiter.h"

namespace klumet {

class CPosixWaiter : public CWaiter {
  public:
    explicit CPosixWaiter(CPosixInterrupts& Signals);
    ~CPosixWaiter() override;
    CPosixWaiter(const CPosixWaiter&) = delete;
    CPosixWaiter& operator=(const CPosixWaiter&) = delete;

    CWake Wait(int64_t DeadlineMonoNs) override;

  private:
    // Blocks once: until a signal, or the deadline (or a piece of it).
    void Block(int64_t DeadlineMonoNs);

    CPosixInterrupts& Interrupts;
    int TimerFd = -1;
    unsigned Untold = 0; // interrupt signals taken and not told yet
};

// The monotonic clock, in nanoseconds.
int64_t PosixMonotonicNs();

} // namespace klumet

// The waiter on POSIX: one pselect that the interrupts, the jobs' ends, the
// file watch and the timers end. The deadline is a timer descriptor where
// the system has one (timerfd on Linux, on the clock that counts a suspend):
// a wait without a timeout of its own gets no slack from the kernel, where a
// timeout of N seconds may end N/1000 late. Elsewhere the timeout is
// pselect's own. A second timer, cancelled by the kernel when the wall clock
// is set, tells of a step of the wall clock.
#pragma once

#include "host/posix_file_watch.h"
#include "host/posix_runner.h"
#include "host/posix_signals.h"
#include "host/waiter.h"

#include <ctime>
#include <vector>

namespace klumet {

class CPosixWaiter : public CWaiter {
  public:
    explicit CPosixWaiter(CPosixInterrupts& Signals);
    ~CPosixWaiter() override;
    CPosixWaiter(const CPosixWaiter&) = delete;
    CPosixWaiter& operator=(const CPosixWaiter&) = delete;

    CWake Wait(int64_t DeadlineMonoNs) override;
    bool Watch(const std::string& Path) override;
    std::string WatchGap() const override { return FileWatch.Gap(); }
    bool ZoneMayHaveChanged() override;
    // The runner whose jobs' captured output the waiter tells of.
    void FollowOutputOf(const CPosixRunner& Jobs) { Runner = &Jobs; }

  private:
    // Blocks once: until a signal, a descriptor, or the deadline (or a piece
    // of it); a null Timeout blocks until one of the others.
    void Block(int64_t DeadlineMonoNs, bool Look);
    void ArmClockWatch();
    // Takes what the descriptors of Fds that are Ready hold.
    void Take(const std::vector<bool>& Ready);

    CPosixInterrupts& Interrupts;
    CPosixFileWatch FileWatch;
    CPosixFileWatch ZoneWatch; // the local zone's file: its change is a step of the clock
    const CPosixRunner* Runner = nullptr;
    int TimerFd = -1;
    clockid_t TimerClockId = CLOCK_MONOTONIC; // the clock TimerFd counts on
    int ClockFd = -1;                         // cancelled when the wall clock is set
    unsigned Untold = 0;                      // interrupt signals taken and not told yet
    bool Fired = false;                       // the deadline's timer expired
    bool Stepped = false;                     // the wall clock was set, not told yet
    bool Changed = false;                     // the watched file changed, not told yet
    bool ZoneLook = true; // the zone may have changed since ZoneMayHaveChanged last said
    // The jobs whose output can be read, not told yet; what Block waits on
    // (its fixed descriptors, then the running jobs' captured streams).
    std::vector<CJobHandle> Output;
    std::vector<int> Fds;
    std::vector<CJobPipe> Pipes;
};

// The monotonic clock, in nanoseconds.
int64_t PosixMonotonicNs();

} // namespace klumet

// The wait role: the one place klumet blocks. A wait ends at the first of a
// deadline on the monotonic clock, an interrupt, or the end (or stop) of the
// job that runs, and says which of them it was.
#pragma once

#include <cstdint>

namespace klumet {

// A deadline that never comes.
constexpr int64_t NoDeadline = INT64_MAX;

struct CWake {
    enum EWhy : uint8_t {
        Deadline,   // the monotonic clock has reached the deadline
        Interrupt,  // the operator (or another process) asks klumet to end
        JobEnded,   // the running job has ended; its result waits to be taken
        JobStopped, // the running job was stopped (Ctrl-Z on its terminal)
    };
    EWhy Why = Deadline;
    unsigned Signals = 0; // Interrupt: the signals taken, one bit per signal number
};

class CWaiter {
  public:
    virtual ~CWaiter() = default;
    // Blocks until one of the reasons holds and tells it; a reason already
    // there returns at once. When several hold at once, the job's end or stop
    // comes first (its result is taken and its run recorded before anything
    // else), then an interrupt (a pass must not begin, and no job start, once
    // the operator asked to end), then the deadline (it stays true, so it is
    // never lost). What is not told yet is told by the next call.
    virtual CWake Wait(int64_t DeadlineMonoNs) = 0;
};

} // namespace klumet

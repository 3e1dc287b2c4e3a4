// The wait role: the one place klumet blocks. A wait ends at the first of a
// deadline on the monotonic clock, an interrupt, the end (or stop, or output)
// of a job that runs, a change of the watched file or a step of the wall
// clock, and says which of them it was, and of which job.
#pragma once

#include "host/runner.h"

#include <cstdint>
#include <string>

namespace klumet {

// A deadline that never comes.
constexpr int64_t NoDeadline = INT64_MAX;

struct CWake {
    enum EWhy : uint8_t {
        Deadline,    // the monotonic clock has reached the deadline
        Interrupt,   // the operator (or another process) asks klumet to end
        JobEnded,    // a running job has ended; its result waits to be taken
        JobStopped,  // a running job was stopped (Ctrl-Z on its terminal)
        ClockSet,    // the wall clock was set: wall-clock moments lie elsewhere now
        FileChanged, // somebody touched the watched file (klumet's own rewrite too)
        JobOutput,   // a running job's captured output waits to be taken
        // A moment of a running job's own came (its time limit, the grace
        // after it, a resend of a stop, a notice): told by the running jobs,
        // which keep those moments, never by the waiter itself.
        JobLimit,
    };
    CWake() = default;
    CWake(EWhy Reason, unsigned Taken = 0, CJobHandle Whose = {})
        : Why(Reason), Signals(Taken), Job(Whose) {}
    EWhy Why = Deadline;
    unsigned Signals = 0; // Interrupt: the signals taken, one bit per signal number
    CJobHandle Job;       // JobEnded, JobStopped, JobOutput, JobLimit: whose
};

class CWaiter {
  public:
    virtual ~CWaiter() = default;
    // Blocks until one of the reasons holds and tells it; a reason already
    // there returns at once. When several hold at once, a job's end or stop
    // comes first (its result is taken and its run recorded before anything
    // else), then an interrupt (a pass must not begin, and no job start, once
    // the operator asked to end), then a step of the wall clock, a change of
    // the file, the deadline (it stays true, so it is never lost), and last
    // a job's output (a job that floods it must not hold off its limit).
    // What is not told yet is told by the next call; a job's end is told
    // once. A suspend of the machine
    // counts towards the deadline: a wait never sleeps through its moment.
    virtual CWake Wait(int64_t DeadlineMonoNs) = 0;

    // Watches the file at Path from now on: its name, and the file a link
    // there leads to; a write in place, a replacement by rename, a removal.
    // False where the system cannot watch files: then nobody tells of a
    // change, and the caller must look at the file itself.
    virtual bool Watch(const std::string& Path) = 0;
    // Why the watch does not see every change (a part of it could not be
    // made, at the start or again after a replace), empty while it is whole:
    // then the caller must not rely on it.
    virtual std::string WatchGap() const { return {}; }
    // Whether the local zone may have changed since the last call, so that
    // the caller must look at the zone's file itself: false only while a
    // whole watch of that file has told of nothing (and the wall clock was
    // not set) since then. True at the first call, and wherever nothing
    // watches the zone.
    virtual bool ZoneMayHaveChanged() { return true; }
};

} // namespace klumet

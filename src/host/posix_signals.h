// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP (and SIGCHLD, for the
// command runner) stay blocked and are taken only inside Wait, which unblocks
// them and sleeps in one step, so that none can slip in between a test and a
// wait. pselect does this on Linux, macOS and the BSDs alike; the waiter
// builds on it. SIGCHLD also
// reaps every child that has ended: the running commands, whose status is
// kept, and orphans handed to us as PID 1 or as a subreaper.
#pragma once

#include "host/interrupts.h"

#include <signal.h>
#include <span>
#include <time.h>
#include <vector>

namespace klumet {

// Ignored by klumet, and given back their default to every job.
constexpr int IgnoredSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

class CPosixInterrupts : public CInterrupts {
  public:
    // Installs the handlers and blocks the signals; ignores the others. Make one,
    // early, before any other thread exists.
    CPosixInterrupts();
    ~CPosixInterrupts() override;
    CPosixInterrupts(const CPosixInterrupts&) = delete;
    CPosixInterrupts& operator=(const CPosixInterrupts&) = delete;

    bool Seen() const override { return Interrupted; }
    bool Pending() override;

    // Sleeps until a signal has been caught, one of Fds (those not -1) can be
    // read, or Timeout (null: no limit) has passed, then takes the interrupts
    // that were caught. Element I of the result: Fds[I] can be read.
    std::vector<bool> Wait(std::span<const int> Fds, const timespec* Timeout);
    // The interrupt signals caught by the last Wait, one bit per signal
    // number; each counts as seen.
    unsigned LastSignals() const { return Last; }

    // Reaps every child that has ended; the status of a watched one is kept,
    // and a stop of one is noted.
    void Reap();
    // A child whose end (or stop) a runner waits for, from its start until
    // Forget; the others are only reaped.
    void Watch(pid_t Pid);
    void Forget(pid_t Pid);
    // A watched child that has ended (0: none), once for each end; the one
    // watched first comes first. Its status is kept until it is forgotten.
    pid_t TakeEnded();
    int EndStatus(pid_t Pid) const;
    // A watched child that was stopped (Ctrl-Z on the terminal it holds),
    // once for each stop (0: none).
    pid_t TakeStopped();
    // A watched child has not been seen to end.
    bool Watching() const {
        for (const CChild& C : Watched)
            if (!C.Ended) return true;
        return false;
    }

    // The signals a started program must get back in their default state.
    const sigset_t& Handled() const { return HandledSet; }

  private:
    sigset_t HandledSet;   // what we block and handle
    sigset_t WaitMask;     // the mask during Wait: ours unblocked
    sigset_t PreviousMask; // restored at the end
    bool Interrupted = false;
    unsigned Last = 0;
    struct CChild {
        pid_t Pid;
        bool Ended = false, Told = false, Stopped = false;
        int Status = 0;
    };
    std::vector<CChild> Watched; // in the order of their starts
};

// Orphans of the commands are handed to us, not to init, where the system
// allows it (Linux); we reap them. As PID 1 they come to us anyway.
void BecomeSubreaper();

} // namespace klumet

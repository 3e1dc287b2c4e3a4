// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP (and SIGCHLD, for the
// command runner) stay blocked and are taken only inside Wait, which unblocks
// them and sleeps in one step, so that none can slip in between a test and a
// wait. pselect does this on Linux, macOS and the BSDs alike; the waiter
// builds on it. SIGCHLD also
// reaps every child that has ended: the running command, whose status is kept,
// and orphans handed to us as PID 1 or as a subreaper.
#pragma once

#include "host/interrupts.h"

#include <signal.h>
#include <span>
#include <time.h>
#include <utility>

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
    // that were caught. Bit I of the result: Fds[I] can be read.
    unsigned Wait(std::span<const int> Fds, const timespec* Timeout);
    // The interrupt signals caught by the last Wait, one bit per signal
    // number; each counts as seen.
    unsigned LastSignals() const { return Last; }

    // Reaps every child that has ended; the status of Watched is kept, and
    // a stop of Watched is noted.
    void Reap();
    // The command whose end the runner waits for (0: none).
    void Watch(pid_t Pid) { Watched = Pid, WatchedEnded = WatchedStopped = false; }
    bool WatchedEnd() const { return WatchedEnded; }
    // A command is watched and has not been seen to end.
    bool Watching() const { return Watched > 0 && !WatchedEnded; }
    int WatchedEndStatus() const { return WatchedStatus; }
    // True once after Watched was stopped (Ctrl-Z on the terminal it holds).
    bool TakeWatchedStop() { return std::exchange(WatchedStopped, false); }

    // The signals a started program must get back in their default state.
    const sigset_t& Handled() const { return HandledSet; }

  private:
    sigset_t HandledSet;   // what we block and handle
    sigset_t WaitMask;     // the mask during Wait: ours unblocked
    sigset_t PreviousMask; // restored at the end
    bool Interrupted = false;
    unsigned Last = 0;
    pid_t Watched = 0;
    bool WatchedEnded = false;
    bool WatchedStopped = false;
    int WatchedStatus = 0;
};

// Orphans of the commands are handed to us, not to init, where the system
// allows it (Linux); we reap them. As PID 1 they come to us anyway.
void BecomeSubreaper();

} // namespace klumet

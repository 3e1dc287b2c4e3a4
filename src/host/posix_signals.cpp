/*
 * Turns caught signals and child state changes into plain data for the caller. The handler only
 * sets bits in Caught; Wait lets it run inside pselect, then moves those bits to Last and the
 * lasting Interrupted flag, and calls Reap on SIGCHLD. Reap files ends and stops in Watched, from
 * which TakeEnded and TakeStopped hand them out.
 */
#include "host/posix_signals.h"

#include "klumet_features.h"

#include <algorithm>
#include <cerrno>
#include <sys/select.h>
#include <sys/wait.h>
#include <utility>
#if KLUMET_HAVE_SUBREAPER
#include <sys/prctl.h>
#endif

namespace klumet {

namespace {

// What the handler saw; read and cleared only while the signals are blocked.
volatile sig_atomic_t Caught = 0;

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// SIGINT, number 2, gives 4, so several signals fit in one mask.
unsigned Bit(int Signal) {
    return 1u << Signal;
}

extern "C" void OnSignal(int Signal) {
    Caught = Caught | static_cast<sig_atomic_t>(Bit(Signal));
}

} // namespace

CPosixInterrupts::CPosixInterrupts() {
    sigemptyset(&HandledSet);
    for (int S : InterruptSignals) sigaddset(&HandledSet, S);
    sigaddset(&HandledSet, SIGCHLD);
    sigprocmask(SIG_BLOCK, &HandledSet, &PreviousMask);
    // Signals blocked before klumet started are unblocked here too, or pselect would never return
    // for them.
    WaitMask = PreviousMask;
    for (int S : InterruptSignals) sigdelset(&WaitMask, S);
    sigdelset(&WaitMask, SIGCHLD);

    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    // One handler at a time: the note of a signal that came in the middle of
    // another's would be overwritten.
    Action.sa_mask = HandledSet;
    Action.sa_flags = 0; // no SA_RESTART: the wait must return
    for (int S : InterruptSignals) sigaction(S, &Action, nullptr);
    sigaction(SIGCHLD, &Action, nullptr);
    // Nothing of klumet's uses these; they must not end it while a job runs.
    for (int S : IgnoredSignals) signal(S, SIG_IGN);
}

CPosixInterrupts::~CPosixInterrupts() {
    sigprocmask(SIG_SETMASK, &PreviousMask, nullptr);
}

// Only looks: a blocked signal stays pending, so the next Wait still catches it and reports it in
// LastSignals.
bool CPosixInterrupts::Pending() {
    if (Interrupted) return true;
    sigset_t Waiting;
    if (sigpending(&Waiting) == 0)
        for (int S : InterruptSignals)
            if (sigismember(&Waiting, S)) Interrupted = true;
    return Interrupted;
}

std::vector<bool> CPosixInterrupts::Wait(std::span<const int> Fds, const timespec* Timeout) {
    fd_set Readable;
    FD_ZERO(&Readable);
    int Highest = -1;
    for (const int Fd : Fds)
        if (Fd >= 0) FD_SET(Fd, &Readable), Highest = std::max(Highest, Fd);
    const int N = pselect(Highest + 1, Highest >= 0 ? &Readable : nullptr, nullptr, nullptr,
                          Timeout, &WaitMask);
    // The signals are blocked again here, so the handler cannot interfere.
    const unsigned Got = static_cast<unsigned>(Caught);
    Caught = 0;
    Last = 0;
    for (int S : InterruptSignals)
        if (Got & Bit(S)) Last |= Bit(S);
    if (Last != 0) Interrupted = true;
    if (Got & Bit(SIGCHLD)) Reap();
    std::vector<bool> Ready(Fds.size(), false);
    // When a signal ends pselect, N is -1 and Readable says nothing reliable, so all elements stay
    // false.
    if (N > 0)
        for (size_t I = 0; I < Fds.size(); ++I)
            Ready[I] = Fds[I] >= 0 && FD_ISSET(Fds[I], &Readable);
    return Ready;
}

void CPosixInterrupts::Reap() {
    int Status = 0;
    pid_t Pid;
    // One SIGCHLD may stand for several children, so this loops until waitpid has none left to
    // tell of.
    while ((Pid = waitpid(-1, &Status, WNOHANG | WUNTRACED)) > 0 || (Pid < 0 && errno == EINTR)) {
        const auto It = std::find_if(Watched.begin(), Watched.end(),
                                     [Pid](const CChild& C) { return C.Pid == Pid; });
        if (Pid <= 0 || It == Watched.end()) continue;
        if (WIFSTOPPED(Status))
            It->Stopped = true;
        else
            It->Ended = true, It->Status = Status;
    }
}

// Forgetting first drops a stale entry if the system has reused the process id.
void CPosixInterrupts::Watch(pid_t Pid) {
    Forget(Pid);
    if (Pid > 0) Watched.push_back(CChild{Pid});
}

void CPosixInterrupts::Forget(pid_t Pid) {
    std::erase_if(Watched, [Pid](const CChild& C) { return C.Pid == Pid; });
}

// Told is set only on an entry that has ended, as && stops before the exchange otherwise.
pid_t CPosixInterrupts::TakeEnded() {
    for (CChild& C : Watched)
        if (C.Ended && !std::exchange(C.Told, true)) return C.Pid;
    return 0;
}

// The raw waitpid status. 0 also means unknown or still running, so ask only after TakeEnded has
// named the child.
int CPosixInterrupts::EndStatus(pid_t Pid) const {
    for (const CChild& C : Watched)
        if (C.Pid == Pid) return C.Status;
    return 0;
}

// Two stops noted between calls are told once.
pid_t CPosixInterrupts::TakeStopped() {
    for (CChild& C : Watched)
        if (std::exchange(C.Stopped, false)) return C.Pid;
    return 0;
}

void BecomeSubreaper() {
#if KLUMET_HAVE_SUBREAPER
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

} // namespace klumet

#include "host/posix_waiter.h"

#include "host/posix_clock.h"
#include "klumet_features.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>
#include <utility>
#if KLUMET_HAVE_TIMERFD
#include <sys/timerfd.h>
#endif

namespace klumet {

namespace {

constexpr int64_t Billion = 1000000000;

timespec ToTimespec(int64_t Ns) {
    return timespec{static_cast<time_t>(Ns / Billion), static_cast<long>(Ns % Billion)};
}

int64_t Read(clockid_t Clock) {
    timespec Ts;
    clock_gettime(Clock, &Ts);
    return static_cast<int64_t>(Ts.tv_sec) * Billion + Ts.tv_nsec;
}

#if KLUMET_HAVE_TIMERFD
// The clock of the deadline's timer: one that goes on through a suspend.
#if KLUMET_HAVE_CLOCK_BOOTTIME
constexpr clockid_t TimerClock = CLOCK_BOOTTIME;
#else
constexpr clockid_t TimerClock = CLOCK_MONOTONIC;
#endif
#endif

// Where the descriptors stand in the list that Block waits on; the jobs'
// pipes follow.
enum : size_t { TimerAt, ClockAt, WatchAt, ZoneAt, PipesAt };

} // namespace

int64_t PosixMonotonicNs() {
    return Read(CLOCK_MONOTONIC);
}

CPosixWaiter::CPosixWaiter(CPosixInterrupts& Signals) : Interrupts(Signals) {
#if KLUMET_HAVE_TIMERFD
    TimerClockId = TimerClock;
    TimerFd = timerfd_create(TimerClock, TFD_CLOEXEC | TFD_NONBLOCK);
    if (TimerFd < 0) {
        TimerClockId = CLOCK_MONOTONIC;
        TimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    }
#ifdef TFD_TIMER_CANCEL_ON_SET
    ClockFd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    ArmClockWatch();
#endif
#endif
}

CPosixWaiter::~CPosixWaiter() {
    if (TimerFd >= 0) close(TimerFd);
    if (ClockFd >= 0) close(ClockFd);
}

bool CPosixWaiter::Watch(const std::string& Path) {
    const bool Whole = FileWatch.Watch(Path);
    // The zone file too, where there is one: a zone swapped moves the
    // moments of the wall clock, as a clock that was set does. At best, and
    // after the file's own: without it, the next pass still sees the change.
    if (const std::string Zone = PosixZoneFile(); !Zone.empty()) ZoneWatch.Watch(Zone);
    ZoneLook = true; // a change before the watch was made is told by nobody
    return Whole;
}

bool CPosixWaiter::ZoneMayHaveChanged() {
    // Without a whole watch, only a look at the file tells.
    const bool Watched = ZoneWatch.Fd() >= 0 && ZoneWatch.Gap().empty();
    return !Watched || std::exchange(ZoneLook, false);
}

void CPosixWaiter::ArmClockWatch() {
#if KLUMET_HAVE_TIMERFD && defined(TFD_TIMER_CANCEL_ON_SET)
    if (ClockFd < 0) return;
    // A moment far ahead on the wall clock: the kernel cancels the timer when
    // the clock is set, which is all we want of it.
    itimerspec Spec{};
    Spec.it_value = ToTimespec(Read(CLOCK_REALTIME) + 3650 * 86400 * Billion);
    if (timerfd_settime(ClockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &Spec, nullptr) !=
        0) {
        close(ClockFd);
        ClockFd = -1;
    }
#endif
}

CWake CPosixWaiter::Wait(int64_t DeadlineMonoNs) {
    // The signals are taken only while blocked: a deadline that has passed
    // already is told only after one look at them.
    bool Looked = false;
    Fired = false;
    for (;;) {
        // A child's end is told by SIGCHLD, which the block takes and reaps;
        // while a job runs, its end is looked for first all the same.
        if (Interrupts.Watching()) Interrupts.Reap();
        if (const pid_t Job = Interrupts.TakeEnded())
            return CWake{CWake::JobEnded, 0, {static_cast<uint64_t>(Job)}};
        if (const pid_t Job = Interrupts.TakeStopped())
            return CWake{CWake::JobStopped, 0, {static_cast<uint64_t>(Job)}};
        if (Untold != 0) return CWake{CWake::Interrupt, std::exchange(Untold, 0u)};
        if (std::exchange(Stepped, false)) return CWake{CWake::ClockSet, 0};
        if (std::exchange(Changed, false)) return CWake{CWake::FileChanged, 0};
        const bool Passed =
            DeadlineMonoNs != NoDeadline && (Fired || PosixMonotonicNs() >= DeadlineMonoNs);
        if (Passed && Looked) return CWake{CWake::Deadline, 0};
        while (!Output.empty()) {
            const CJobHandle Job = Output.front();
            Output.erase(Output.begin());
            // Not for a job whose end was taken meanwhile.
            if (Runner == nullptr || Runner->JobGroup(Job) != 0)
                return CWake{CWake::JobOutput, 0, Job};
        }
        Block(DeadlineMonoNs, Passed);
        Looked = true;
        Untold |= Interrupts.LastSignals();
    }
}

void CPosixWaiter::Take(const std::vector<bool>& Ready) {
    uint64_t Expirations;
    // Not read: the timer is waited on only right after it is set again,
    // which clears its count.
    if (Ready[TimerAt]) Fired = true;
    if (Ready[ClockAt]) {
        // ECANCELED: the clock was set. An expiry means it was set far ahead.
        (void)!read(ClockFd, &Expirations, sizeof Expirations);
        Stepped = ZoneLook = true;
        ArmClockWatch();
    }
    if (Ready[WatchAt] && FileWatch.TakeChange()) Changed = true;
    if (Ready[ZoneAt] && ZoneWatch.TakeChange()) Stepped = ZoneLook = true;
    for (size_t I = 0; I < Pipes.size(); ++I)
        if (Ready[PipesAt + I] &&
            std::find(Output.begin(), Output.end(), Pipes[I].Job) == Output.end())
            Output.push_back(Pipes[I].Job);
}

void CPosixWaiter::Block(int64_t DeadlineMonoNs, bool Look) {
    Pipes.clear();
    if (Runner != nullptr) Runner->AddPipes(Pipes);
    Fds.assign({-1, ClockFd, FileWatch.Fd(), ZoneWatch.Fd()});
    for (const CJobPipe& Pipe : Pipes) Fds.push_back(Pipe.Fd);
    if (Look || DeadlineMonoNs == NoDeadline) {
        const timespec Zero{0, 0};
        Take(Interrupts.Wait(Fds, Look ? &Zero : nullptr));
        return;
    }
#if KLUMET_HAVE_TIMERFD
    if (TimerFd >= 0) {
        // Set from now, not at a moment of the timer's clock: the time left,
        // read before the timer is set, is never early, and a clock made to
        // run faster (libfaketime's tests) scales it as it does a timeout.
        const int64_t Left = DeadlineMonoNs - PosixMonotonicNs();
        itimerspec Spec{};
        Spec.it_value = ToTimespec(Left > 0 ? Left : 1);
        if (timerfd_settime(TimerFd, 0, &Spec, nullptr) == 0) {
            Fds[TimerAt] = TimerFd;
            Take(Interrupts.Wait(Fds, nullptr));
            return;
        }
    }
#endif
    // Pieces of at most a day: no timeout can overflow anything.
    int64_t Left = DeadlineMonoNs - PosixMonotonicNs();
    if (Left < 0) Left = 0;
    const int64_t Day = 86400 * Billion;
    const timespec Timeout = ToTimespec(Left < Day ? Left : Day);
    Take(Interrupts.Wait(Fds, &Timeout));
}

} // namespace klumet

#include "host/posix_waiter.h"

#include "klumet_features.h"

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

} // namespace

int64_t PosixMonotonicNs() {
    timespec Ts;
    clock_gettime(CLOCK_MONOTONIC, &Ts);
    return static_cast<int64_t>(Ts.tv_sec) * Billion + Ts.tv_nsec;
}

CPosixWaiter::CPosixWaiter(CPosixInterrupts& Signals) : Interrupts(Signals) {
#if KLUMET_HAVE_TIMERFD
    TimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
#endif
}

CPosixWaiter::~CPosixWaiter() {
    if (TimerFd >= 0) close(TimerFd);
}

CWake CPosixWaiter::Wait(int64_t DeadlineMonoNs) {
    // The signals are taken only while blocked: a deadline that has passed
    // already is told only after one look at them.
    bool Looked = false;
    for (;;) {
        Interrupts.Reap();
        if (Interrupts.WatchedEnd()) return CWake{CWake::JobEnded, 0};
        if (Interrupts.TakeWatchedStop()) return CWake{CWake::JobStopped, 0};
        if (Untold != 0) return CWake{CWake::Interrupt, std::exchange(Untold, 0u)};
        const bool Passed = DeadlineMonoNs != NoDeadline && PosixMonotonicNs() >= DeadlineMonoNs;
        if (Passed && Looked) return CWake{CWake::Deadline, 0};
        if (Passed) {
            const timespec Zero{0, 0};
            Interrupts.Wait(-1, &Zero);
        } else {
            Block(DeadlineMonoNs);
        }
        Looked = true;
        Untold |= Interrupts.LastSignals();
    }
}

void CPosixWaiter::Block(int64_t DeadlineMonoNs) {
    if (DeadlineMonoNs == NoDeadline) {
        Interrupts.Wait(-1, nullptr);
        return;
    }
#if KLUMET_HAVE_TIMERFD
    if (TimerFd >= 0) {
        itimerspec Spec{};
        Spec.it_value = ToTimespec(DeadlineMonoNs > 0 ? DeadlineMonoNs : 1);
        if (timerfd_settime(TimerFd, TFD_TIMER_ABSTIME, &Spec, nullptr) == 0) {
            if (Interrupts.Wait(TimerFd, nullptr)) {
                uint64_t Expirations;
                (void)!read(TimerFd, &Expirations, sizeof Expirations);
            }
            return;
        }
    }
#endif
    // Pieces of at most a day: no timeout can overflow anything.
    int64_t Left = DeadlineMonoNs - PosixMonotonicNs();
    if (Left < 0) Left = 0;
    const int64_t Day = 86400 * Billion;
    const timespec Timeout = ToTimespec(Left < Day ? Left : Day);
    Interrupts.Wait(-1, &Timeout);
}

} // namespace klumet

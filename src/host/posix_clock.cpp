#include "host/posix_clock.h"

#include "host/object.h"

#include <ctime>

namespace klumet {

namespace {

int64_t ReadClock(clockid_t Clock, timespec& Ts) {
    clock_gettime(Clock, &Ts);
    return static_cast<int64_t>(Ts.tv_sec) * 1000000000 + Ts.tv_nsec;
}

} // namespace

CLocalTime PosixLocalTimeAt(time_t Secs) {
    CLocalTime L;
    struct tm Tm;
    localtime_r(&Secs, &Tm);
    L.Year = Tm.tm_year + 1900;
    L.Month = Tm.tm_mon + 1;
    L.Day = Tm.tm_mday;
    L.Hour = Tm.tm_hour;
    L.Minute = Tm.tm_min;
    L.Second = Tm.tm_sec > 59 ? 59 : Tm.tm_sec; // a leap second counts as :59
    return L;
}

CLocalTime PosixLocalTime() {
    timespec Wall, Mono;
    ReadClock(CLOCK_REALTIME, Wall);
    const int64_t MonoNs = ReadClock(CLOCK_MONOTONIC, Mono);
    CLocalTime L = PosixLocalTimeAt(Wall.tv_sec);
    L.MonoNs = MonoNs;
    L.Nanos = Wall.tv_nsec;
    return L;
}

CLocalTime CPosixClock::LocalDateTime() {
    return PosixLocalTime();
}

int64_t CPosixClock::MonotonicNs() {
    timespec Ts;
    return ReadClock(CLOCK_MONOTONIC, Ts);
}

void CPosixClock::SleepUntil(int64_t MonoNs) {
    for (;;) {
        if (Interrupts.Seen()) throw EControlC();
        int64_t Left = MonoNs - MonotonicNs();
        if (Left < 0) Left = 0;
        // Pieces of at most a day: no timeout can overflow anything.
        const int64_t Day = 86400LL * 1000000000;
        const int64_t Piece = Left < Day ? Left : Day;
        const timespec Timeout{static_cast<time_t>(Piece / 1000000000),
                               static_cast<long>(Piece % 1000000000)};
        Interrupts.Wait(&Timeout);
        if (Interrupts.Seen()) throw EControlC();
        if (MonotonicNs() >= MonoNs) return;
    }
}

} // namespace klumet

#include "host/posix_clock.h"

#include "host/posix_waiter.h"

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
    return PosixMonotonicNs();
}

} // namespace klumet

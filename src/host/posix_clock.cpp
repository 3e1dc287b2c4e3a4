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

time_t PosixRealTimeOf(int64_t Local) {
    const time_t AsUtc = static_cast<time_t>(Local);
    struct tm Fields;
    gmtime_r(&AsUtc, &Fields);
    time_t Best = -1;
    for (const int Dst : {0, 1}) {
        struct tm T = Fields;
        T.tm_isdst = Dst;
        const time_t At = mktime(&T);
        struct tm Back;
        if (At == -1 || localtime_r(&At, &Back) == nullptr) continue;
        const bool Same = Back.tm_hour == Fields.tm_hour && Back.tm_min == Fields.tm_min &&
                          Back.tm_sec == Fields.tm_sec && Back.tm_mday == Fields.tm_mday;
        if (Same && (Best == -1 || At < Best)) Best = At;
    }
    if (Best != -1) return Best;
    struct tm T = Fields;
    T.tm_isdst = -1;
    return mktime(&T); // in a gap: normalised forward
}

int64_t CPosixClock::MonoNsAt(int64_t Local) {
    // The wall clock read first: the moment found is never early.
    timespec Wall, Mono;
    const int64_t WallNs = ReadClock(CLOCK_REALTIME, Wall);
    const int64_t MonoNs = ReadClock(CLOCK_MONOTONIC, Mono);
    const int64_t Until = static_cast<int64_t>(PosixRealTimeOf(Local)) * 1000000000 - WallNs;
    return MonoNs + (Until > 0 ? Until : 0);
}

} // namespace klumet

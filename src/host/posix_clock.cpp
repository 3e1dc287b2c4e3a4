#include "host/posix_clock.h"

#include "host/posix_waiter.h"

#include "host/atomic_write.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace klumet {

namespace {

int64_t ReadClock(clockid_t Clock, timespec& Ts) {
    clock_gettime(Clock, &Ts);
    return static_cast<int64_t>(Ts.tv_sec) * 1000000000 + Ts.tv_nsec;
}

// The stamps of the zone file, and of a link at its name (a link set to
// another zone changes only the second).
std::array<CStamp, 2> ZoneStampOf(const std::string& File) {
    std::array<CStamp, 2> S{};
    struct stat St;
    if (stat(File.c_str(), &St) == 0) S[0] = StampOf(St);
    if (lstat(File.c_str(), &St) == 0) S[1] = StampOf(St);
    return S;
}

} // namespace

std::string PosixZoneFile() {
    const char* Tz = std::getenv("TZ");
    if (Tz == nullptr) return "/etc/localtime";
    if (*Tz != ':') return {};
    const std::string Name = Tz + 1;
    if (Name.empty() || Name[0] == '/') return Name;
    const char* Dir = std::getenv("TZDIR");
    return std::string(Dir != nullptr && *Dir != '\0' ? Dir : "/usr/share/zoneinfo") + "/" + Name;
}

std::string CPosixClock::ZoneChanged() {
    if (!Noted) ZoneFile = PosixZoneFile();
    if (ZoneFile.empty()) return {};
    const std::array<CStamp, 2> Now = ZoneStampOf(ZoneFile);
    const bool Changed = Noted && Now != ZoneStamp;
    Noted = true;
    ZoneStamp = Now;
    if (!Changed) return {};
    // The C library reads the file again only when TZ names another zone
    // than the last time: name another one for a moment.
    const char* Tz = std::getenv("TZ");
    const std::string Was = Tz != nullptr ? Tz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    if (Tz != nullptr)
        setenv("TZ", Was.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return ZoneFile;
}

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
    L.UtcOffset = static_cast<int64_t>(timegm(&Tm)) - static_cast<int64_t>(Secs);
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
    const CPosixZone Zone;
    const auto LocalAt = [&Zone](time_t At) { return Zone.LocalAt(At); };
    time_t Best = -1, Low = -1, High = -1;
    for (const int Dst : {0, 1}) {
        struct tm T = Fields;
        T.tm_isdst = Dst;
        const time_t At = mktime(&T);
        if (At == -1) continue;
        if (LocalAt(At) == Local && (Best == -1 || At < Best)) Best = At;
        Low = Low == -1 ? At : std::min(Low, At);
        High = std::max(High, At);
    }
    if (Best != -1 || Low == -1) return Best;
    // A time the clocks skip: the first moment that reads later.
    while (Low < High) {
        const time_t Mid = Low + (High - Low) / 2;
        if (LocalAt(Mid) >= Local)
            High = Mid;
        else
            Low = Mid + 1;
    }
    return High;
}

int64_t CPosixZone::LocalAt(int64_t Utc) const {
    const time_t At = static_cast<time_t>(Utc);
    struct tm Fields;
    localtime_r(&At, &Fields);
    return static_cast<int64_t>(timegm(&Fields));
}

int64_t CPosixZone::NextJump(int64_t Utc, int64_t Limit) const {
    // Offsets change rarely, and at most once a day: look a day at a time,
    // then find the second.
    const auto OffsetAt = [this](int64_t T) { return LocalAt(T) - T; };
    const int64_t Offset = OffsetAt(Utc);
    for (int64_t From = Utc; From < Limit;) {
        const int64_t To = std::min(From + 86400, Limit);
        if (OffsetAt(To) != Offset) {
            int64_t Same = From, Other = To;
            while (Other - Same > 1) {
                const int64_t Mid = Same + (Other - Same) / 2;
                (OffsetAt(Mid) == Offset ? Same : Other) = Mid;
            }
            return Other;
        }
        From = To;
    }
    return INT64_MAX;
}

int64_t CPosixClock::MonoNsAt(int64_t Local) {
    // The wall clock read first: the moment found is never early.
    timespec Wall, Mono;
    const int64_t WallNs = ReadClock(CLOCK_REALTIME, Wall);
    const int64_t MonoNs = ReadClock(CLOCK_MONOTONIC, Mono);
    const int64_t Now = WallNs / 1000000000;
    // Not past a jump of the local clock: a pass must see the clocks change
    // (they went back: the rules move back with them), as a paced one would;
    // and not more than a year ahead, which the search for a jump covers.
    int64_t Target = std::min<int64_t>(PosixRealTimeOf(Local), Now + 366 * 86400);
    Target = std::min(Target, CPosixZone().NextJump(Now, Target));
    const int64_t Until = Target * 1000000000 - WallNs;
    return MonoNs + (Until > 0 ? Until : 0);
}

} // namespace klumet

// The time base's ties to the host: reading the local clock as EpochSeconds,
// and timestamps with the locale's separators.
#pragma once

#include "host/clock.h"
#include "host/separators.h"
#include "rules/time_base.h"

#include <string>

namespace klumet {

inline EpochSeconds ToSeconds(const CLocalTime& L) {
    // Years past 2037 clamp in EncodeSeconds.
    return EncodeSeconds(L.Year, L.Month, L.Day, L.Hour, L.Minute, L.Second);
}

// The calendar fields of T, for clocks that count EpochSeconds.
inline CLocalTime ToLocalTime(EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    CLocalTime L;
    L.Year = D.Year;
    L.Month = D.Month;
    L.Day = D.Day;
    L.Hour = D.Hour;
    L.Minute = D.Minute;
    L.Second = D.Second;
    return L;
}

inline EpochSeconds NowSeconds(CClock& Clock) {
    return ToSeconds(Clock.LocalDateTime());
}

inline std::string Timestamp(CSeparators Sep, EpochSeconds T) {
    return FormatTimestamp(T, Sep.Date, Sep.Time);
}

} // namespace klumet

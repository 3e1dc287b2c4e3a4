// The time base's two ties to the host: reading the local clock, and the
// timestamp text with the host's separators.
#pragma once

#include "host/host.h"
#include "rules/time_base.h"

namespace klumet {

inline EpochSeconds ToSeconds(const CLocalTime& L) {
    // Out-of-range years (past 2037) clamp in EncodeSeconds; keep the cast safe.
    return EncodeSeconds(L.Year, static_cast<uint8_t>(L.Month), static_cast<uint8_t>(L.Day),
                         static_cast<uint8_t>(L.Hour), static_cast<uint8_t>(L.Minute),
                         static_cast<uint8_t>(L.Second));
}

// The calendar fields of T, for hosts whose clock counts EpochSeconds.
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

inline EpochSeconds NowSeconds(CHost& Host) {
    return ToSeconds(Host.LocalDateTime());
}

inline std::string Timestamp(const CHost& Host, EpochSeconds T) {
    return FormatTimestamp(T, Host.DateSeparator(), Host.TimeSeparator());
}

// A report line's start: the timestamp, the marker, then Text.
inline std::string Stamped(const CHost& Host, EpochSeconds T, std::string_view Text) {
    std::string Line = Timestamp(Host, T);
    Line += ' ';
    Line += Host.Marker();
    Line += ' ';
    Line += Text;
    return Line;
}

} // namespace klumet

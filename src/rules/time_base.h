// klumet's one time value and its calendar: local wall-clock seconds since
// 1970-01-01 00:00:00, 86400 to every day, no zones and no leap seconds.
#pragma once

#include <cstdint>
#include <string>

namespace klumet {

using EpochSeconds = int32_t;

constexpr EpochSeconds MaxSeconds = INT32_MAX;
constexpr EpochSeconds MinSeconds = INT32_MIN;

// Wide sums are cut to the 32-bit range, never wrapped.
constexpr EpochSeconds Clamp(int64_t V) {
    return V > MaxSeconds ? MaxSeconds : V < MinSeconds ? MinSeconds : static_cast<EpochSeconds>(V);
}

// A time plus (or minus) a length, saturated at the ends of the range.
constexpr EpochSeconds AddClamped(int64_t A, int64_t B) {
    return Clamp(A + B);
}

struct CDateTime {
    int32_t Year = 1970;
    uint8_t Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    bool operator==(const CDateTime&) const = default;
};

bool IsLeapYear(int32_t Year);
int32_t SecondsInMonth(int32_t Year, uint8_t Month);
int32_t SecondsInYear(int32_t Year);

// Days beyond their month, hours beyond 23 and the like carry into the
// neighbouring fields. Month must be 1 to 12. The calendar is the proleptic
// Gregorian one in both directions from 1970; the result is clamped.
EpochSeconds EncodeSeconds(int32_t Year, int Month, int Day, int Hour = 0, int Minute = 0,
                           int Second = 0);
// The same, not clamped: to tell a moment beyond the range from its end.
int64_t WideSeconds(int32_t Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0);
inline EpochSeconds EncodeSeconds(const CDateTime& D) {
    return EncodeSeconds(D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second);
}
CDateTime DecodeSeconds(EpochSeconds T);

// 0 is Sunday, 1 Monday, ... 6 Saturday.
int DayOfWeek(EpochSeconds T);
// "Sunday" for 0 ... "Saturday" for 6.
const char* DayName(int Day);

// "yyyy/mm/dd hh:mm:ss" with the given separators: always 19 characters.
std::string FormatTimestamp(EpochSeconds T, char DateSep = '/', char TimeSep = ':');

} // namespace klumet

// klumet's one time value and its calendar: local wall-clock seconds since
// 1970-01-01 00:00:00, 86400 to every day, no zones and no leap seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace klumet {

using EpochSeconds = int32_t;

constexpr EpochSeconds MaxSeconds = INT32_MAX;
constexpr EpochSeconds MinSeconds = INT32_MIN;

// Wide sums are cut to the 32-bit range, never wrapped.
constexpr EpochSeconds Clamp(int64_t V) {
    return V > MaxSeconds ? MaxSeconds : V < MinSeconds ? MinSeconds : static_cast<EpochSeconds>(V);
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
EpochSeconds EncodeSeconds(int32_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute,
                           uint8_t Second);
inline EpochSeconds EncodeSeconds(const CDateTime& D) {
    return EncodeSeconds(D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second);
}
CDateTime DecodeSeconds(EpochSeconds T);

// 0 is Sunday, 1 Monday, ... 6 Saturday.
int DayOfWeek(EpochSeconds T);

// "yyyy/mm/dd hh:mm:ss" with the given separators: always 19 characters.
std::string FormatTimestamp(EpochSeconds T, char DateSep = '/', char TimeSep = ':');

// The configuration file's number: blanks, a sign, then decimal digits or "$"
// and one to eight hex digits, and nothing else. 0 for anything invalid.
int32_t ParseInt(std::string_view Text);

// Plain signed decimal.
void AppendInt(std::string& Out, int64_t Value);

// A number of the configuration file: plain signed decimal, except the one
// 32-bit value that the reader's decimal cannot hold (-2147483648), which is
// written as "$80000000" so that a rewrite never turns it into 0.
void AppendConfigNumber(std::string& Out, int32_t Value);

} // namespace klumet

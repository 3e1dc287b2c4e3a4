/*
 * Converts between 32-bit local seconds and calendar fields. Encoding counts days in 64 bits and
 * clamps only at the end; decoding splits off the time of day and then undoes the day count. Both
 * directions use years that begin in March, so a leap day falls last and shifts no other month.
 */
#include "rules/time_base.h"

namespace klumet {

namespace {

constexpr int DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Plain division cuts toward zero, which would put second -1 on day 0. Rounding down gives day -1,
// and so 1969-12-31 23:59:59.
int64_t FloorDiv(int64_t A, int64_t B) {
    return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

// Days from 1970-01-01 to year Y, month M (1 to 12), day D of the proleptic
// Gregorian calendar; D may lie beyond the month and carries on. Howard
// Hinnant's days_from_civil ("chrono-Compatible Low-Level Date Algorithms").
int64_t DaysFromCivil(int64_t Y, unsigned M, int64_t D) {
    Y -= M <= 2;
    const int64_t Era = FloorDiv(Y, 400);
    const int64_t Yoe = Y - Era * 400;
    // Day of the year from 1 March, which is 0; 1 April gives (153 + 2) / 5 = 31.
    const int64_t Doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
    const int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
    return Era * 146097 + Doe - 719468;
}

} // namespace

bool IsLeapYear(int32_t Year) {
    return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

int32_t SecondsInMonth(int32_t Year, uint8_t Month) {
    // Month indexes the table unchecked, so it must be 1 to 12.
    int Days = DaysInMonth[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
    return Days * 86400;
}

int32_t SecondsInYear(int32_t Year) {
    return (IsLeapYear(Year) ? 366 : 365) * 86400;
}

int64_t WideSeconds(int32_t Year, int Month, int Day, int Hour, int Minute, int Second) {
    const int64_t Days = DaysFromCivil(Year, static_cast<unsigned>(Month), Day);
    return Days * 86400 + int64_t{Hour} * 3600 + int64_t{Minute} * 60 + Second;
}

EpochSeconds EncodeSeconds(int32_t Year, int Month, int Day, int Hour, int Minute, int Second) {
    return Clamp(WideSeconds(Year, Month, Day, Hour, Minute, Second));
}

// The inverse, Hinnant's civil_from_days.
CDateTime DecodeSeconds(EpochSeconds T) {
    const int64_t Days = FloorDiv(T, 86400);
    int64_t Rest = T - Days * 86400;
    const int64_t Z = Days + 719468;
    const int64_t Era = FloorDiv(Z, 146097);
    const int64_t Doe = Z - Era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const int64_t Mp = (5 * Doy + 2) / 153;
    CDateTime D;
    D.Day = static_cast<uint8_t>(Doy - (153 * Mp + 2) / 5 + 1);
    D.Month = static_cast<uint8_t>(Mp < 10 ? Mp + 3 : Mp - 9);
    // January and February close a March-based year, so they belong to the next calendar year.
    D.Year = static_cast<int32_t>(Yoe + Era * 400 + (D.Month <= 2));
    D.Hour = static_cast<uint8_t>(Rest / 3600);
    Rest %= 3600;
    D.Minute = static_cast<uint8_t>(Rest / 60);
    D.Second = static_cast<uint8_t>(Rest % 60);
    return D;
}

const char* DayName(int Day) {
    static const char* const Names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    // Day must be 0 to 6, the range DayOfWeek returns.
    return Names[Day];
}

int DayOfWeek(EpochSeconds T) {
    // 1970-01-01 was a Thursday.
    const int64_t W = (FloorDiv(T, 86400) + 4) % 7;
    // The remainder is negative for early days: day -5 gives -1, which becomes 6, Saturday.
    return static_cast<int>(W < 0 ? W + 7 : W);
}

std::string FormatTimestamp(EpochSeconds T, char DateSep, char TimeSep) {
    const CDateTime D = DecodeSeconds(T);
    char Buf[20];
    // Writes exactly two digits, so V must be 0 to 99.
    auto Two = [&](int Pos, int V) {
        Buf[Pos] = static_cast<char>('0' + V / 10);
        Buf[Pos + 1] = static_cast<char>('0' + V % 10);
    };
    const int Y = D.Year; // 1901 to 2038 for every 32-bit value
    Two(0, Y / 100);
    Two(2, Y % 100);
    Buf[4] = DateSep;
    Two(5, D.Month);
    Buf[7] = DateSep;
    Two(8, D.Day);
    Buf[10] = ' ';
    Two(11, D.Hour);
    Buf[13] = TimeSep;
    Two(14, D.Minute);
    Buf[16] = TimeSep;
    Two(17, D.Second);
    // Buf has no terminating zero, so the length is given.
    return std::string(Buf, 19);
}

} // namespace klumet

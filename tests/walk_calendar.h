// The calendar walked year by year and month by month from 1970, as the
// configuration format defines it: the reference that the direct arithmetic
// is tested and measured against.
#pragma once

#include "rules/time_base.h"

namespace klumet {

inline EpochSeconds WalkEncode(const CDateTime& D) {
    int64_t T = D.Second + 60 * D.Minute + 3600 * D.Hour + 86400 * (D.Day - 1);
    for (int32_t Y = 1970; Y < D.Year; ++Y) T += SecondsInYear(Y);
    for (uint8_t M = 1; M < D.Month; ++M) T += SecondsInMonth(D.Year, M);
    return Clamp(T);
}

inline CDateTime WalkDecode(EpochSeconds Value) {
    int64_t T = Value;
    CDateTime D;
    while (T >= SecondsInYear(D.Year)) T -= SecondsInYear(D.Year++);
    while (T >= SecondsInMonth(D.Year, D.Month)) T -= SecondsInMonth(D.Year, D.Month++);
    D.Day = static_cast<uint8_t>(T / 86400 + 1);
    T %= 86400;
    D.Hour = static_cast<uint8_t>(T / 3600);
    T %= 3600;
    D.Minute = static_cast<uint8_t>(T / 60);
    D.Second = static_cast<uint8_t>(T % 60);
    return D;
}

} // namespace klumet

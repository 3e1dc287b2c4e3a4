#include "rules/month_kinds.h"

#include "rules/rule_walk.h"

#include <algorithm>

namespace klumet {

namespace {

int64_t MonthOf(EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    return int64_t{D.Year} * 12 + (D.Month - 1);
}

int32_t TimeOfDay(EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    return D.Hour * 3600 + D.Minute * 60 + D.Second;
}

int32_t YearOf(int64_t M) {
    return static_cast<int32_t>(M >= 0 ? M / 12 : (M - 11) / 12);
}
int MonthIn(int64_t M) {
    return static_cast<int>(M - int64_t{YearOf(M)} * 12) + 1;
}
int DaysIn(int32_t Year, int Month) {
    return SecondsInMonth(Year, static_cast<uint8_t>(Month)) / 86400;
}

} // namespace

EpochSeconds CMonthDayRule::InMonth(int64_t M, int32_t Tod) const {
    const int32_t Year = YearOf(M);
    const int Month = MonthIn(M);
    return EncodeSeconds(Year, Month, DayIn(Year, Month), 0, 0, Tod);
}

// The chosen day of From's month when it is still to come, else next month's.
EpochSeconds CMonthDayRule::NextStartFrom(EpochSeconds From) const {
    const int64_t M = MonthOf(From);
    const int32_t Tod = TimeOfDay(From);
    const EpochSeconds Here = InMonth(M, Tod);
    return Here > From ? Here : InMonth(M + 1, Tod);
}

EpochSeconds CMonthDayRule::PreviousStartFrom(EpochSeconds From) const {
    const int64_t M = MonthOf(From);
    const int32_t Tod = TimeOfDay(From);
    const EpochSeconds Here = InMonth(M, Tod);
    return Here < From ? Here : InMonth(M - 1, Tod);
}

// Every step after the first lands on the chosen day of the next month: the
// months are counted up to the one before T's, and the rest is walked.
CRule::CStep CMonthDayRule::StartAfter(EpochSeconds T) const {
    CStep At = StepAt(*this, Start);
    if (Rising(At, T)) At = StepAt(*this, At.Next);
    if (Rising(At, T)) {
        const int64_t Before = MonthOf(T) - 1;
        if (Before > MonthOf(At.Start)) At = StepAt(*this, InMonth(Before, TimeOfDay(At.Start)));
    }
    return WalkOn(*this, At, T);
}

int CLastDay::DayIn(int32_t Year, int Month) const {
    return DaysIn(Year, Month) - std::clamp(Before, 0, 27);
}

int CNthWeekday::DayIn(int32_t Year, int Month) const {
    const int Want = ((Day % 7) + 7) % 7;
    if (Nth >= 1 && Nth <= 4) {
        const int First = DayOfWeek(EncodeSeconds(Year, Month, 1));
        return 1 + (Want - First + 7) % 7 + 7 * (Nth - 1);
    }
    const int Last = DaysIn(Year, Month);
    return Last - (DayOfWeek(EncodeSeconds(Year, Month, Last)) - Want + 7) % 7;
}

// The first chosen day after From, at From's time of day; at most a year is
// looked through (a list of no day that any month has never moves).
EpochSeconds CMonthDays::NextStartFrom(EpochSeconds From) const {
    const int64_t M0 = MonthOf(From);
    const int32_t Tod = TimeOfDay(From);
    for (int64_t M = M0; M <= M0 + 12; ++M) {
        const int32_t Year = YearOf(M);
        const int Month = MonthIn(M), Length = DaysIn(Year, Month);
        for (int Day = 1; Day <= Length; ++Day) {
            if (!(Days & (1u << Day))) continue;
            const EpochSeconds S = EncodeSeconds(Year, Month, Day, 0, 0, Tod);
            if (S > From) return S;
        }
    }
    return From;
}

EpochSeconds CMonthDays::PreviousStartFrom(EpochSeconds From) const {
    const int64_t M0 = MonthOf(From);
    const int32_t Tod = TimeOfDay(From);
    for (int64_t M = M0; M >= M0 - 12; --M) {
        const int32_t Year = YearOf(M);
        const int Month = MonthIn(M);
        for (int Day = DaysIn(Year, Month); Day >= 1; --Day) {
            if (!(Days & (1u << Day))) continue;
            const EpochSeconds S = EncodeSeconds(Year, Month, Day, 0, 0, Tod);
            if (S < From) return S;
        }
    }
    return From;
}

// After the first step every chosen day of every month is visited in turn:
// the walk is taken up at the start of the month before T's.
CRule::CStep CMonthDays::StartAfter(EpochSeconds T) const {
    CStep At = StepAt(*this, Start);
    if (Rising(At, T)) At = StepAt(*this, At.Next);
    if (Rising(At, T)) {
        const int64_t Before = MonthOf(T) - 1;
        if (Before > MonthOf(At.Start)) {
            // The last moment before that month, at the rule's time of day.
            const EpochSeconds Eve =
                EncodeSeconds(YearOf(Before), MonthIn(Before), 0, 0, 0, TimeOfDay(At.Start));
            const EpochSeconds S = NextStartFrom(Eve);
            if (S > At.Start) At = StepAt(*this, S);
        }
    }
    return WalkOn(*this, At, T);
}

} // namespace klumet

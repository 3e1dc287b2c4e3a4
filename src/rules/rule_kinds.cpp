#include "rules/rule_kinds.h"

#include "rules/rule_walk.h"

namespace klumet {

namespace {

// Steps of a fixed length from Start: where the walk past T ends.
CRule::CStep StepAfter(EpochSeconds Start, int64_t Step, EpochSeconds T) {
    if (Step <= 0 || Start > T) return {Start, AddClamped(Start, Step)};
    // The walk's last step that stays in range, counted instead of walked.
    const int64_t Steps = (int64_t{T} - Start) / Step + 1;
    const int64_t Landed = Start + Steps * Step;
    if (Landed > MaxSeconds) return {MaxSeconds, MaxSeconds};
    return {static_cast<EpochSeconds>(Landed), AddClamped(Landed, Step)};
}

// A calendar kind's start in month number M counted from year 0 (M may pass
// December), keeping day and time of D.
EpochSeconds InMonth(int64_t M, const CDateTime& D) {
    return EncodeSeconds(static_cast<int32_t>(M / 12), static_cast<int>(M % 12) + 1, D.Day, D.Hour,
                         D.Minute, D.Second);
}

int64_t MonthNumber(const CDateTime& D) {
    return int64_t{D.Year} * 12 + (D.Month - 1);
}

} // namespace

// Once: its "next" start lies Window seconds before its own, so with a
// positive window it never moves.
EpochSeconds COnce::NextStartFrom(EpochSeconds From) const {
    return AddClamped(From, -int64_t{Window});
}
EpochSeconds COnce::PreviousStartFrom(EpochSeconds From) const {
    return From;
}
CRule::CStep COnce::StartAfter(EpochSeconds T) const {
    return StepAfter(Start, -int64_t{Window}, T);
}

EpochSeconds CPeriodical::NextStartFrom(EpochSeconds From) const {
    return AddClamped(From, Period);
}
EpochSeconds CPeriodical::PreviousStartFrom(EpochSeconds From) const {
    return Period > 0 ? AddClamped(From, -int64_t{Period}) : From;
}
CRule::CStep CPeriodical::StartAfter(EpochSeconds T) const {
    return StepAfter(Start, Period, T);
}

// Monthly keeps the day of the month; a day the next month lacks carries
// into the month after, and the rule stays on the day it carried to.
EpochSeconds CMonthly::NextStartFrom(EpochSeconds From) const {
    CDateTime D = DecodeSeconds(From);
    if (++D.Month == 13) {
        D.Month = 1;
        ++D.Year;
    }
    return EncodeSeconds(D);
}
// The month before that has the day (a day it lacks would carry forward).
EpochSeconds CMonthly::PreviousStartFrom(EpochSeconds From) const {
    const CDateTime D = DecodeSeconds(From);
    for (int64_t Back = 1; Back <= 12; ++Back) {
        const EpochSeconds S = InMonth(MonthNumber(D) - Back, D);
        if (DecodeSeconds(S).Day == D.Day) return S;
    }
    return From;
}
// Once the day is the 28th or earlier it can never carry again, and every
// step is one month on: the months are counted up to the one before T's.
CRule::CStep CMonthly::StartAfter(EpochSeconds T) const {
    CStep At = StepAt(*this, Start);
    while (Rising(At, T) && DecodeSeconds(At.Start).Day > 28) At = StepAt(*this, At.Next);
    if (Rising(At, T)) {
        const CDateTime D = DecodeSeconds(At.Start);
        const int64_t Before = MonthNumber(DecodeSeconds(T)) - 1;
        if (Before > MonthNumber(D)) At = StepAt(*this, InMonth(Before, D));
    }
    return WalkOn(*this, At, T);
}

EpochSeconds CYearly::NextStartFrom(EpochSeconds From) const {
    CDateTime D = DecodeSeconds(From);
    ++D.Year;
    return EncodeSeconds(D);
}
EpochSeconds CYearly::PreviousStartFrom(EpochSeconds From) const {
    const CDateTime D = DecodeSeconds(From);
    for (int64_t Back = 1; Back <= 8; ++Back) {
        const EpochSeconds S = InMonth((int64_t{D.Year} - Back) * 12 + (D.Month - 1), D);
        if (DecodeSeconds(S).Day == D.Day) return S;
    }
    return From;
}
// Only 29 February moves (to 1 March, for good); every other date steps one
// year on: the years are counted up to the one before T's.
CRule::CStep CYearly::StartAfter(EpochSeconds T) const {
    CStep At = StepAt(*this, Start);
    if (Rising(At, T)) {
        const CDateTime First = DecodeSeconds(At.Start);
        if (First.Month == 2 && First.Day == 29) At = StepAt(*this, At.Next);
    }
    if (Rising(At, T)) {
        const CDateTime D = DecodeSeconds(At.Start);
        const int64_t Before = int64_t{DecodeSeconds(T).Year} - 1;
        if (Before > D.Year) At = StepAt(*this, InMonth(Before * 12 + (D.Month - 1), D));
    }
    return WalkOn(*this, At, T);
}

EpochSeconds CWeekly::NextStartFrom(EpochSeconds From) const {
    EpochSeconds Candidate = From;
    for (int K = 1; K <= 7; ++K) {
        Candidate = AddClamped(From, int64_t{K} * 86400);
        if (Days & (1u << DayOfWeek(Candidate))) return Candidate;
    }
    return Candidate;
}
EpochSeconds CWeekly::PreviousStartFrom(EpochSeconds From) const {
    EpochSeconds Candidate = From;
    for (int K = 1; K <= 7; ++K) {
        Candidate = AddClamped(From, -int64_t{K} * 86400);
        if (Days & (1u << DayOfWeek(Candidate))) return Candidate;
    }
    return Candidate;
}
// After its first step the rule stands on a chosen day (or, with none
// chosen, steps by weeks), and every week repeats the one before: whole
// weeks are counted, and only the last partial week is walked.
CRule::CStep CWeekly::StartAfter(EpochSeconds T) const {
    constexpr int64_t Week = 7 * 86400;
    CStep At = StepAt(*this, Start);
    if (Rising(At, T)) At = StepAt(*this, At.Next);
    if (Rising(At, T)) {
        const int64_t Weeks = (int64_t{T} - At.Start) / Week;
        if (Weeks > 0) At = StepAt(*this, static_cast<EpochSeconds>(At.Start + Weeks * Week));
    }
    return WalkOn(*this, At, T);
}

} // namespace klumet

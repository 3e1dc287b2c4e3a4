#include "rules/rule_kinds.h"

#include "rules/number_text.h"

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

// The walk's own steps from At, for the few that are not counted.
bool Rising(const CRule::CStep& At, EpochSeconds T) {
    return At.Next > At.Start && At.Start <= T;
}
CRule::CStep WalkOn(const CRule& R, CRule::CStep At, EpochSeconds T) {
    while (Rising(At, T)) At = {At.Next, R.NextStartFrom(At.Next)};
    return At;
}
CRule::CStep From(const CRule& R, EpochSeconds S) {
    return {S, R.NextStartFrom(S)};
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
CRule::CStep COnce::StartAfter(EpochSeconds T) const {
    return StepAfter(Start, -int64_t{Window}, T);
}
void COnce::TimerLine(std::string& Out) const {
    if (Done) return; // a finished once rule is dropped from the file
    TimerPrefix(Out);
    Out += ",once\r\n";
}

EpochSeconds CPeriodical::NextStartFrom(EpochSeconds From) const {
    return AddClamped(From, Period);
}
CRule::CStep CPeriodical::StartAfter(EpochSeconds T) const {
    return StepAfter(Start, Period, T);
}
void CPeriodical::TimerLine(std::string& Out) const {
    TimerPrefix(Out);
    Out += ",periodical,";
    AppendConfigNumber(Out, Period);
    Out += "\r\n";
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
// Once the day is the 28th or earlier it can never carry again, and every
// step is one month on: the months are counted up to the one before T's.
CRule::CStep CMonthly::StartAfter(EpochSeconds T) const {
    CStep At = From(*this, Start);
    while (Rising(At, T) && DecodeSeconds(At.Start).Day > 28) At = From(*this, At.Next);
    if (Rising(At, T)) {
        const CDateTime D = DecodeSeconds(At.Start);
        const int64_t Before = MonthNumber(DecodeSeconds(T)) - 1;
        if (Before > MonthNumber(D)) At = From(*this, InMonth(Before, D));
    }
    return WalkOn(*this, At, T);
}
void CMonthly::TimerLine(std::string& Out) const {
    TimerPrefix(Out);
    Out += ",monthly\r\n";
}

EpochSeconds CYearly::NextStartFrom(EpochSeconds From) const {
    CDateTime D = DecodeSeconds(From);
    ++D.Year;
    return EncodeSeconds(D);
}
// Only 29 February moves (to 1 March, for good); every other date steps one
// year on: the years are counted up to the one before T's.
CRule::CStep CYearly::StartAfter(EpochSeconds T) const {
    CStep At = From(*this, Start);
    if (Rising(At, T)) {
        const CDateTime First = DecodeSeconds(At.Start);
        if (First.Month == 2 && First.Day == 29) At = From(*this, At.Next);
    }
    if (Rising(At, T)) {
        const CDateTime D = DecodeSeconds(At.Start);
        const int64_t Before = int64_t{DecodeSeconds(T).Year} - 1;
        if (Before > D.Year) At = From(*this, InMonth(Before * 12 + (D.Month - 1), D));
    }
    return WalkOn(*this, At, T);
}
void CYearly::TimerLine(std::string& Out) const {
    TimerPrefix(Out);
    Out += ",yearly\r\n";
}

uint8_t ReadDayList(std::string_view List, FDayItem OnItem, void* Context) {
    uint8_t Days = 0;
    auto Take = [&](std::string_view Item) {
        const int32_t Day = ParseInt(Item);
        if (OnItem) OnItem(Context, Item, Day);
        if (Day >= 0 && Day <= 6) Days |= static_cast<uint8_t>(1u << Day);
    };
    while (!List.empty()) {
        const size_t Comma = List.find(',');
        Take(List.substr(0, Comma));
        if (Comma == std::string_view::npos) break;
        List.remove_prefix(Comma + 1);
        if (List.empty()) Take({}); // a final comma leaves an empty item
    }
    return Days;
}

CWeekly::CWeekly(EpochSeconds From, int32_t Length, std::string_view DayList)
    : CRule(From, Length), Days(ReadDayList(DayList)) {}

EpochSeconds CWeekly::NextStartFrom(EpochSeconds From) const {
    EpochSeconds Candidate = From;
    for (int K = 1; K <= 7; ++K) {
        Candidate = AddClamped(From, int64_t{K} * 86400);
        if (Days & (1u << DayOfWeek(Candidate))) return Candidate;
    }
    return Candidate;
}
// After its first step the rule stands on a chosen day (or, with none
// chosen, steps by weeks), and every week repeats the one before: whole
// weeks are counted, and only the last partial week is walked.
CRule::CStep CWeekly::StartAfter(EpochSeconds T) const {
    constexpr int64_t Week = 7 * 86400;
    CStep At = From(*this, Start);
    if (Rising(At, T)) At = From(*this, At.Next);
    if (Rising(At, T)) {
        const int64_t Weeks = (int64_t{T} - At.Start) / Week;
        if (Weeks > 0) At = From(*this, static_cast<EpochSeconds>(At.Start + Weeks * Week));
    }
    return WalkOn(*this, At, T);
}
void CWeekly::TimerLine(std::string& Out) const {
    TimerPrefix(Out);
    Out += ",weekly";
    for (int D = 0; D <= 6; ++D)
        if (Days & (1u << D)) {
            Out += ',';
            AppendInt(Out, D);
        }
    Out += "\r\n";
}

std::string_view COnce::KindName() const {
    return "once";
}
std::string COnce::Describe(CSeparators Sep) const {
    return "once: " + FromAndWindow(Sep, "at");
}
std::string_view CPeriodical::KindName() const {
    return "periodical";
}
std::string CPeriodical::Describe(CSeparators Sep) const {
    std::string Out = "periodical: every ";
    AppendInt(Out, Period);
    return Out + " s " + FromAndWindow(Sep);
}
std::string_view CMonthly::KindName() const {
    return "monthly";
}
std::string CMonthly::Describe(CSeparators Sep) const {
    return "monthly: " + FromAndWindow(Sep);
}
std::string_view CYearly::KindName() const {
    return "yearly";
}
std::string CYearly::Describe(CSeparators Sep) const {
    return "yearly: " + FromAndWindow(Sep);
}
std::string_view CWeekly::KindName() const {
    return "weekly";
}
std::string CWeekly::Describe(CSeparators Sep) const {
    std::string Chosen;
    for (int D = 0; D <= 6; ++D)
        if (Days & (1u << D)) Chosen += std::string(Chosen.empty() ? "" : ", ") + DayName(D);
    if (Chosen.empty()) Chosen = "no day chosen, so every 7 days";
    return "weekly: " + Chosen + ", " + FromAndWindow(Sep);
}

} // namespace klumet

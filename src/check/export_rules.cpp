#include "check/export_rules.h"

#include "rules/clock.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"
#include "rules/time_base.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace klumet {

namespace {

std::string Two(int V) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%02d", V);
    return Text;
}

// One field of a calendar pattern: the values listed, or the range Lo..Hi;
// days of the month may count from its end (1: the last).
struct CField {
    int Lo = 0, Hi = 0;
    bool IsList = false, FromEnd = false;
    std::vector<int> List;
};

// The fields year, month, day, hour, minute, second, and their ranges. The
// years end where systemd's calendar does.
constexpr std::array<int, 6> Lowest = {1970, 1, 1, 0, 0, 0}, Highest = {2199, 12, 31, 23, 59, 59};

// Moments as both engines write them: a set of values per field, and the
// days of the week (none: any day).
struct CPattern {
    uint8_t WeekDays = 0;
    std::array<CField, 6> F;
    CPattern() {
        for (size_t I = 0; I < F.size(); ++I) F[I].Lo = Lowest[I], F[I].Hi = Highest[I];
    }
};

void Fix(CField& F, int V) {
    F.IsList = true;
    F.FromEnd = false;
    F.List = {V};
}

// Every Step from First on, within the field, written out: systemd cannot
// find the next elapse of a repeated hour ("03/6") in some zones
// (America/New_York: EDEADLK), so no step is left to it.
void Every(CField& F, int First, int Step, size_t Field) {
    F.IsList = true;
    F.List.clear();
    for (int V = First; V <= Highest[Field]; V += Step) F.List.push_back(V);
}

// Keeps the values above V (from V on, with Inclusive); false when none is
// left. A day counted from the month's end is its one day in each month.
bool KeepFrom(CField& F, int V, bool Inclusive) {
    if (F.FromEnd) return false;
    const int From = Inclusive ? V : V + 1;
    if (!F.IsList) {
        F.Lo = std::max(F.Lo, From);
        return F.Lo <= F.Hi;
    }
    std::erase_if(F.List, [From](int X) { return X < From; });
    return !F.List.empty();
}

// The pattern's moments from the one at From on (From lies on it): one
// pattern for each field in which a later moment first differs, year to
// second.
std::vector<CPattern> From(const CPattern& P, EpochSeconds Start) {
    const CDateTime D = DecodeSeconds(Start);
    const std::array<int, 6> V = {
        static_cast<int>(D.Year), D.Month, D.Day, D.Hour, D.Minute, D.Second};
    std::vector<CPattern> Out;
    for (size_t Level = 0; Level < V.size(); ++Level) {
        CPattern Q = P;
        for (size_t I = 0; I < Level; ++I) Fix(Q.F[I], V[I]);
        if (KeepFrom(Q.F[Level], V[Level], Level + 1 == V.size())) Out.push_back(std::move(Q));
    }
    return Out;
}

bool Holds(const CField& F, int V) {
    if (F.FromEnd) return true; // a kind that counts from the end refuses a start off its day
    if (!F.IsList) return F.Lo <= V && V <= F.Hi;
    return std::find(F.List.begin(), F.List.end(), V) != F.List.end();
}

// Whether the moment T is one of the pattern's.
bool OnPattern(const CPattern& P, EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    const std::array<int, 6> V = {
        static_cast<int>(D.Year), D.Month, D.Day, D.Hour, D.Minute, D.Second};
    if (P.WeekDays != 0 && !(P.WeekDays & (1u << DayOfWeek(T)))) return false;
    for (size_t I = 0; I < V.size(); ++I)
        if (!Holds(P.F[I], V[I])) return false;
    return true;
}

const char* const SystemdDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const DayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

std::string SystemdField(const CField& F, size_t I) {
    if (!F.IsList) {
        if (F.Lo == Lowest[I] && F.Hi == Highest[I]) return "*";
        return F.Lo == F.Hi ? Two(F.Lo) : Two(F.Lo) + ".." + Two(F.Hi);
    }
    std::string Out;
    for (const int V : F.List) {
        if (!Out.empty()) Out += ','; // appended: GCC 12 at -O3 warns falsely at "," + Two(V)
        Out += Two(V);
    }
    return Out;
}

std::string SystemdText(const CPattern& P) {
    std::string Out;
    for (int Day = 0; Day <= 6; ++Day)
        if (P.WeekDays & (1u << Day)) {
            if (!Out.empty()) Out += ',';
            Out += SystemdDays[Day];
        }
    if (!Out.empty()) Out += ' ';
    Out += SystemdField(P.F[0], 0) + "-" + SystemdField(P.F[1], 1) + (P.F[2].FromEnd ? "~" : "-") +
           SystemdField(P.F[2], 2);
    return Out + " " + SystemdField(P.F[3], 3) + ":" + SystemdField(P.F[4], 4) + ":" +
           SystemdField(P.F[5], 5);
}

// A cron field: "*", one value, "First-Last" for a run of them,
// "First-Last/Step" for a list that steps to the field's end, or the list.
std::string CronField(const CField& F, size_t I) {
    if (!F.IsList) return "*";
    const std::vector<int>& L = F.List;
    if (L.size() == 1) return std::to_string(L[0]);
    const int Step = L[1] - L[0];
    bool Even = true;
    for (size_t K = 1; K < L.size(); ++K) Even = Even && L[K] - L[K - 1] == Step;
    if (Even && Step == 1)
        return L[0] == Lowest[I] && L.back() == Highest[I]
                   ? std::string("*")
                   : std::to_string(L[0]) + "-" + std::to_string(L.back());
    if (Even && L[0] < Step && L.back() + Step > Highest[I])
        return std::to_string(L[0]) + "-" + std::to_string(Highest[I]) + "/" + std::to_string(Step);
    std::string Out;
    for (const int V : L) {
        if (!Out.empty()) Out += ',';
        Out += std::to_string(V);
    }
    return Out;
}

std::string CronText(const CPattern& P) {
    std::string Days;
    for (int Day = 0; Day <= 6; ++Day)
        if (P.WeekDays & (1u << Day)) {
            if (!Days.empty()) Days += ',';
            Days += std::to_string(Day);
        }
    return CronField(P.F[4], 4) + " " + CronField(P.F[3], 3) + " " + CronField(P.F[2], 2) + " " +
           CronField(P.F[1], 1) + " " + (Days.empty() ? std::string("*") : Days);
}

// A period that repeats within a minute, an hour or a day, on the grid of
// the start; or a week. Empty, or why it cannot be.
std::string PeriodOf(int32_t Period, const CDateTime& D, EpochSeconds Start, bool Cron,
                     CPattern& P) {
    const std::string Of = "a period of " + std::to_string(Period) + " s";
    if (Period <= 0) return Of + " never moves on";
    if (Period < 60) {
        if (Cron) return Of + ": cron counts whole minutes";
        if (60 % Period != 0) return Of + " does not divide a minute";
        Every(P.F[5], D.Second % Period, Period, 5);
        return {};
    }
    Fix(P.F[5], D.Second);
    if (Period < 3600) {
        if (Period % 60 != 0 || 3600 % Period != 0) return Of + " does not divide an hour";
        Every(P.F[4], D.Minute % (Period / 60), Period / 60, 4);
        return {};
    }
    Fix(P.F[4], D.Minute);
    if (Period < 86400) {
        if (Period % 3600 != 0 || 86400 % Period != 0) return Of + " does not divide a day";
        Every(P.F[3], D.Hour % (Period / 3600), Period / 3600, 3);
        return {};
    }
    Fix(P.F[3], D.Hour);
    if (Period == 86400) return {};
    if (Period == 7 * 86400) {
        P.WeekDays = static_cast<uint8_t>(1u << DayOfWeek(Start));
        return {};
    }
    return Of + " divides no day, hour or minute, and is no week";
}

// Exact where the hours repeat whole: a period of whole minutes that
// divides an hour, from a minute of the first hour's grid to the last start
// of the last hour.
std::string DayRangeOf(const CDayRange& G, const CDateTime& D, CPattern& P) {
    if (G.Period <= 0 || G.Period % 60 != 0 || 3600 % G.Period != 0)
        return "a period of " + std::to_string(G.Period) +
               " s inside hours does not divide an hour in whole minutes";
    const int Minutes = G.Period / 60, First = G.From % 3600 / 60;
    if (G.From % 60 != 0 || First >= Minutes || G.Until < G.From ||
        G.Until % 3600 != First * 60 + (59 - First) / Minutes * G.Period)
        return "its hours do not start and end on whole hours of its grid (write the last start "
               "as the last of its hour, such as 16:45)";
    if (D.Second != 0 || (D.Minute - First) % Minutes != 0)
        return "its first start is not on its grid";
    P.WeekDays = G.Days;
    P.F[3].IsList = true;
    for (int H = G.From / 3600; H <= G.Until / 3600; ++H) P.F[3].List.push_back(H);
    Every(P.F[4], First, Minutes, 4);
    Fix(P.F[5], 0);
    return {};
}

// The pattern of the rule's starts from its first start on the pattern.
// Empty, or why there is none.
std::string PatternOf(const CRule& R, const CDateTime& D, bool Cron, CPattern& P) {
    switch (R.Kind()) {
    case EKind::Periodical:
        return PeriodOf(static_cast<const CPeriodical&>(R).Period, D, R.Start, Cron, P);
    case EKind::Monthly:
        if (D.Day > 28)
            return "a monthly start on the " + std::to_string(D.Day) + (D.Day == 31 ? "st" : "th") +
                   " carries into the next month where a month lacks the day";
        Fix(P.F[2], D.Day);
        break;
    case EKind::Yearly:
        if (D.Month == 2 && D.Day == 29)
            return "a yearly start on 29 February becomes 1 March after a leap year";
        Fix(P.F[1], D.Month), Fix(P.F[2], D.Day);
        break;
    case EKind::Weekly: {
        // Without days the rule steps by weeks from its start's weekday.
        const uint8_t Days = static_cast<const CWeekly&>(R).Days;
        P.WeekDays = Days != 0 ? Days : static_cast<uint8_t>(1u << DayOfWeek(R.Start));
        break;
    }
    case EKind::LastDay: {
        const int32_t Before = static_cast<const CLastDay&>(R).Before;
        if (Cron) return "cron has no last day of the month";
        if (Before < 0 || Before > 27) return "a count of days before the last outside 0 to 27";
        if (D.Day != CLastDay(R.Start, 1, Before).DayIn(D.Year, D.Month))
            return "its first start is not on its day";
        Fix(P.F[2], Before + 1);
        P.F[2].FromEnd = true;
        break;
    }
    case EKind::NthWeekday: {
        const auto& N = static_cast<const CNthWeekday&>(R);
        if (Cron) return "cron reads a day of the month beside a weekday as either of them";
        if (D.Day != N.DayIn(D.Year, D.Month)) return "its first start is not on its day";
        P.WeekDays = static_cast<uint8_t>(1u << ((N.Day % 7 + 7) % 7)); // as the rule reads it
        // The first to fourth in days 1 to 7, ..., 22 to 28; the last in the
        // month's last seven days (Fri *-*~01..07).
        const bool Last = N.Nth < 1 || N.Nth > 4;
        P.F[2].Lo = Last ? 1 : 1 + 7 * (N.Nth - 1), P.F[2].Hi = P.F[2].Lo + 6;
        P.F[2].FromEnd = Last;
        break;
    }
    case EKind::MonthDays: {
        const uint32_t Days = static_cast<const CMonthDays&>(R).Days;
        if (Days == 0) return "a list of days of the month without a day";
        if (!(Days & (1u << D.Day))) return "its first start is not on one of its days";
        P.F[2].IsList = true;
        for (int Day = 1; Day <= 31; ++Day)
            if (Days & (1u << Day)) P.F[2].List.push_back(Day);
        break;
    }
    case EKind::DayRange:
        return DayRangeOf(static_cast<const CDayRange&>(R), D, P);
    case EKind::Once:
        for (size_t I = 0; I < 3; ++I)
            Fix(P.F[I], I == 0 ? static_cast<int>(D.Year) : I == 1 ? D.Month : D.Day);
        break;
    }
    Fix(P.F[3], D.Hour), Fix(P.F[4], D.Minute), Fix(P.F[5], D.Second);
    return {};
}

// The pattern's first moment at or after Now, walking back from First (a
// moment on it); First itself when it lies before Now.
EpochSeconds EarliestFrom(const CRule& R, EpochSeconds First, EpochSeconds Now) {
    if (First < Now) return First;
    if (R.Kind() == EKind::Periodical) {
        const int64_t Period = static_cast<const CPeriodical&>(R).Period;
        return static_cast<EpochSeconds>(First - (int64_t{First} - Now) / Period * Period);
    }
    EpochSeconds T = First;
    for (int Guard = 0; Guard < 100000; ++Guard) {
        const EpochSeconds Previous = R.PreviousStartFrom(T);
        if (Previous >= T || Previous < Now) break;
        T = Previous;
    }
    return T;
}

CSchedule Refuse(std::string Why) {
    return {{}, std::move(Why)};
}

// Whether a monthly or yearly start lies on a day that some month or year
// lacks: the rule keeps that day until then, carries into the next month,
// and stays on the day it carried to.
bool Carries(const CRule& R, const CDateTime& D) {
    return (R.Kind() == EKind::Monthly && D.Day > 28) ||
           (R.Kind() == EKind::Yearly && D.Month == 2 && D.Day == 29);
}

// The starts of such a rule from Now on, for systemd: each one on the day
// that carries as a date of its own, then the pattern of the day it stays
// on, from its first start there.
CSchedule CarriedSchedule(const CRule& R, EpochSeconds Now) {
    CSchedule Out;
    EpochSeconds T = R.FirstStartFrom(Now);
    for (int Guard = 0; Guard < 60; ++Guard) { // a 29th stays two years at most
        const CDateTime D = DecodeSeconds(T);
        CPattern P;
        if (!Carries(R, D)) {
            PatternOf(R, D, false, P);
            for (const CPattern& Q : From(P, T)) Out.Expressions.push_back(SystemdText(Q));
            return Out;
        }
        PatternOf(COnce(T, 1), D, false, P);
        Out.Expressions.push_back(SystemdText(P));
        const EpochSeconds Next = R.NextStartFrom(T);
        if (Next <= T) break; // the end of klumet's clock
        T = Next;
    }
    return Out;
}

} // namespace

CSchedule ScheduleOf(const CRule& R, EEngine Engine, EpochSeconds Now, CSeparators Sep) {
    const bool Cron = Engine == EEngine::Cron;
    if (R.Window <= 0)
        return Refuse("a window of " + std::to_string(R.Window) + " s: klumet never runs it");
    // A start behind now off the days or the grid of a kind that chooses
    // them has caught up onto them: its first start from now is on them,
    // and every later one.
    const bool Chooses = R.Kind() == EKind::LastDay || R.Kind() == EKind::NthWeekday ||
                         R.Kind() == EKind::MonthDays || R.Kind() == EKind::DayRange;
    const CDateTime D = DecodeSeconds(Chooses ? R.FirstStartFrom(Now) : R.Start);
    if (!Cron && Carries(R, D)) return CarriedSchedule(R, Now);
    if (Cron && D.Second != 0)
        return Refuse("it starts at second " + std::to_string(D.Second) +
                      ": cron counts whole minutes");
    CPattern P;
    if (std::string Why = PatternOf(R, D, Cron, P); !Why.empty()) return Refuse(Why);
    if (R.Kind() == EKind::Once) {
        if (R.Start <= Now)
            return Refuse(AddClamped(R.Start, R.Window) > Now
                              ? "a once rule whose window is open: klumet runs it now, the engine "
                                "never"
                              : "a once rule whose window has ended: it never runs again");
        if (Cron) return Refuse("a once rule: a cron schedule repeats every year");
        return {{SystemdText(P)}, {}};
    }
    // A start off the pattern (a weekly one off its days) runs once, and the
    // pattern follows it.
    const int Weekday = DayOfWeek(R.Start);
    const bool OffDays = R.Start >= Now && !OnPattern(P, R.Start);
    const EpochSeconds First = OffDays ? R.NextStartFrom(R.Start) : R.Start;
    // A first start a step or more ahead: the plain pattern would run before it.
    const EpochSeconds Early = EarliestFrom(R, First, Now);
    if (Cron) {
        if (OffDays && P.WeekDays != 0 && !(P.WeekDays & (1u << Weekday)))
            return Refuse("its first start, on " + std::string(DayNames[Weekday]) + " " +
                          Timestamp(Sep, R.Start) +
                          ", is not on one of its days, and a cron schedule runs on its days only");
        if (OffDays)
            return Refuse("its first start, " + Timestamp(Sep, R.Start) +
                          ", is not at one of the times it repeats at, and a cron schedule has "
                          "no moment of its own");
        if (Early < First)
            return Refuse("its first start, " + Timestamp(Sep, R.Start) +
                          ", lies a step or more ahead: a cron schedule cannot begin on a date, "
                          "and would run at " +
                          Timestamp(Sep, Early) + " first");
        return {{CronText(P)}, {}};
    }
    CSchedule Out;
    if (OffDays) {
        CPattern Once;
        PatternOf(COnce(R.Start, 1), D, false, Once);
        Out.Expressions.push_back(SystemdText(Once));
    }
    if (Early < First) {
        for (const CPattern& Q : From(P, First)) Out.Expressions.push_back(SystemdText(Q));
    } else {
        Out.Expressions.push_back(SystemdText(P));
    }
    return Out;
}

} // namespace klumet

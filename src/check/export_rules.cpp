#include "check/export_rules.h"

#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"
#include "rules/time_base.h"

#include <cstdio>

namespace klumet {

namespace {

std::string Two(int V) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%02d", V);
    return Text;
}

// "03,09,15,21": every Step from First below Limit, written out. systemd
// cannot find the next elapse of a repeated hour ("03/6") in some zones
// (America/New_York: EDEADLK), so no step is left to it.
std::string Every(int First, int Step, int Limit) {
    std::string List;
    for (int V = First; V < Limit; V += Step) {
        if (!List.empty()) List += ',';
        List += Two(V);
    }
    return List;
}

CSchedule Refuse(std::string Why) {
    return {{}, std::move(Why)};
}

const char* const SystemdDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A period that repeats within a minute, an hour or a day, on the grid of
// the start; or a week.
CSchedule PeriodOf(int32_t Period, const CDateTime& D, EpochSeconds Start, EEngine Engine) {
    const bool Cron = Engine == EEngine::Cron;
    const std::string Time = Two(D.Hour) + ":" + Two(D.Minute) + ":" + Two(D.Second);
    if (Period <= 0) return Refuse("a period of " + std::to_string(Period) + " s never moves on");
    if (Period < 60) {
        if (Cron) return Refuse("a period of " + std::to_string(Period) + " s: cron counts whole minutes");
        if (60 % Period != 0)
            return Refuse("a period of " + std::to_string(Period) + " s is no whole divisor of a minute");
        return {"*-*-* *:*:" + Every(D.Second % Period, Period, 60), {}};
    }
    if (Period < 3600) {
        if (Period % 60 != 0 || 3600 % Period != 0)
            return Refuse("a period of " + std::to_string(Period) + " s is no whole divisor of an hour");
        const int Step = Period / 60, First = D.Minute % Step;
        if (Cron)
            return {(Step == 1 ? std::string("*") : std::to_string(First) + "-59/" + std::to_string(Step)) +
                        " * * * *",
                    {}};
        return {"*-*-* *:" + Every(First, Step, 60) + ":" + Two(D.Second), {}};
    }
    if (Period < 86400) {
        if (Period % 3600 != 0 || 86400 % Period != 0)
            return Refuse("a period of " + std::to_string(Period) + " s is no whole divisor of a day");
        const int Step = Period / 3600, First = D.Hour % Step;
        if (Cron)
            return {std::to_string(D.Minute) + " " + std::to_string(First) + "-23/" + std::to_string(Step) +
                        " * * *",
                    {}};
        return {"*-*-* " + Every(First, Step, 24) + ":" + Two(D.Minute) + ":" + Two(D.Second), {}};
    }
    if (Period == 86400) {
        if (Cron) return {std::to_string(D.Minute) + " " + std::to_string(D.Hour) + " * * *", {}};
        return {"*-*-* " + Time, {}};
    }
    if (Period == 7 * 86400) {
        const int Day = DayOfWeek(Start);
        if (Cron)
            return {std::to_string(D.Minute) + " " + std::to_string(D.Hour) + " * * " + std::to_string(Day), {}};
        return {std::string(SystemdDays[Day]) + " *-*-* " + Time, {}};
    }
    return Refuse("a period of " + std::to_string(Period) +
                  " s is no whole divisor of a day, an hour or a minute, nor a week");
}

} // namespace

CSchedule ScheduleOf(const CRule& R, EEngine Engine, EpochSeconds Now) {
    const bool Cron = Engine == EEngine::Cron;
    if (R.Window <= 0) return Refuse("a window of " + std::to_string(R.Window) + " s: klumet never runs it");
    const CDateTime D = DecodeSeconds(R.Start);
    const std::string Time = Two(D.Hour) + ":" + Two(D.Minute) + ":" + Two(D.Second);
    const std::string CronTime = std::to_string(D.Minute) + " " + std::to_string(D.Hour);
    if (Cron && D.Second != 0)
        return Refuse("it starts at second " + std::to_string(D.Second) + ": cron counts whole minutes");
    if (R.Kind() == EKind::Once) {
        if (R.Start <= Now)
            return Refuse(AddClamped(R.Start, R.Window) > Now
                              ? "a once rule whose window is open: klumet runs it now, the engine never"
                              : "a once rule whose window has ended: it never runs again");
        if (Cron) return Refuse("a once rule: a cron schedule repeats every year");
        return {std::to_string(D.Year) + "-" + Two(D.Month) + "-" + Two(D.Day) + " " + Time, {}};
    }
    // A start more than one step ahead: the engine's schedule has no first
    // moment, and would run before it.
    const CRule::CStep Step = R.StartAfter(R.Start);
    if (R.Start > Now && Step.Next != R.Start && int64_t{R.Start} - Now >= int64_t{Step.Next} - R.Start)
        return Refuse("its first start lies more than one step ahead, and the engine's schedule has no "
                      "first moment");
    switch (R.Kind()) {
    case EKind::Periodical:
        return PeriodOf(static_cast<const CPeriodical&>(R).Period, D, R.Start, Engine);
    case EKind::Monthly:
        if (D.Day > 28)
            return Refuse("a monthly start on the " + std::to_string(D.Day) + (D.Day == 31 ? "st" : "th") +
                          " carries into the next month where a month lacks the day");
        if (Cron) return {CronTime + " " + std::to_string(D.Day) + " * *", {}};
        return {"*-*-" + Two(D.Day) + " " + Time, {}};
    case EKind::Yearly:
        if (D.Month == 2 && D.Day == 29)
            return Refuse("a yearly start on 29 February becomes 1 March after a leap year");
        if (Cron) return {CronTime + " " + std::to_string(D.Day) + " " + std::to_string(D.Month) + " *", {}};
        return {"*-" + Two(D.Month) + "-" + Two(D.Day) + " " + Time, {}};
    case EKind::Weekly: {
        const uint8_t Days = static_cast<const CWeekly&>(R).Days;
        if (Days == 0) return Refuse("a weekly rule without days");
        if (!(Days & (1u << DayOfWeek(R.Start))) && R.Start > Now)
            return Refuse("its first start is not on one of its days");
        std::string List;
        for (int Day = 0; Day <= 6; ++Day)
            if (Days & (1u << Day)) {
                if (!List.empty()) List += ',';
                List += Cron ? std::to_string(Day) : std::string(SystemdDays[Day]);
            }
        if (Cron) return {CronTime + " * * " + List, {}};
        return {List + " *-*-* " + Time, {}};
    }
    case EKind::LastDay: {
        const int32_t Before = static_cast<const CLastDay&>(R).Before;
        if (Cron) return Refuse("cron has no last day of the month");
        if (Before < 0 || Before > 27) return Refuse("a count of days before the last outside 0 to 27");
        if (D.Day != CLastDay(R.Start, 1, Before).DayIn(D.Year, D.Month))
            return Refuse("its first start is not on its day");
        return {"*-*~" + Two(Before + 1) + " " + Time, {}};
    }
    case EKind::NthWeekday: {
        const auto& N = static_cast<const CNthWeekday&>(R);
        if (Cron)
            return Refuse("cron reads a day of the month beside a weekday as either of them");
        if (N.Nth < 1 || N.Nth > 4 || N.Day < 0 || N.Day > 6)
            return Refuse("the last weekday of a month has no exact systemd calendar");
        if (D.Day != N.DayIn(D.Year, D.Month)) return Refuse("its first start is not on its day");
        const int First = 1 + 7 * (N.Nth - 1);
        return {std::string(SystemdDays[N.Day]) + " *-*-" + Two(First) + ".." + Two(First + 6) + " " +
                    Time,
                {}};
    }
    case EKind::MonthDays: {
        const uint32_t Days = static_cast<const CMonthDays&>(R).Days;
        if (Days == 0) return Refuse("a list of days of the month without a day");
        if (!(Days & (1u << D.Day))) return Refuse("its first start is not on one of its days");
        std::string List;
        for (int Day = 1; Day <= 31; ++Day)
            if (Days & (1u << Day)) {
                if (!List.empty()) List += ',';
                List += Cron ? std::to_string(Day) : Two(Day);
            }
        if (Cron) return {CronTime + " " + List + " * *", {}};
        return {"*-*-" + List + " " + Time, {}};
    }
    case EKind::DayRange: {
        // Exact where the hours repeat whole: a period of whole minutes that
        // divides an hour, from a minute of the first hour's grid to the last
        // start of the last hour.
        const auto& G = static_cast<const CDayRange&>(R);
        if (G.Period <= 0 || G.Period % 60 != 0 || 3600 % G.Period != 0)
            return Refuse("a period of " + std::to_string(G.Period) +
                          " s inside hours does not divide an hour in whole minutes");
        const int Minutes = G.Period / 60, First = G.From % 3600 / 60;
        if (G.From % 60 != 0 || First >= Minutes || G.Until < G.From ||
            G.Until % 3600 != First * 60 + (59 - First) / Minutes * G.Period)
            return Refuse("its hours do not start and end on whole hours of its grid (write the "
                          "last start as the last of its hour, such as 16:45)");
        if (D.Second != 0 || (D.Minute - First) % Minutes != 0)
            return Refuse("its first start is not on its grid");
        const int H1 = G.From / 3600, H2 = G.Until / 3600;
        std::string Days;
        for (int Day = 0; Day <= 6; ++Day)
            if (G.Days & (1u << Day)) {
                if (!Days.empty()) Days += ',';
                Days += Cron ? std::to_string(Day) : std::string(SystemdDays[Day]);
            }
        if (Cron)
            return {std::to_string(First) + "-59/" + std::to_string(Minutes) + " " + std::to_string(H1) +
                        "-" + std::to_string(H2) + " * * " + (Days.empty() ? "*" : Days),
                    {}};
        return {(Days.empty() ? "" : Days + " ") + "*-*-* " + Every(H1, 1, H2 + 1) + ":" +
                    Every(First, Minutes, 60) + ":00",
                {}};
    }
    case EKind::Once:
        break;
    }
    return Refuse("an unknown kind");
}

} // namespace klumet

// Each kind of rule as a systemd calendar event and a cron schedule, or the
// reason it has none.
#include "check/export_rules.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

// Checks ScheduleOf, which turns one rule into a CSchedule for systemd or for cron as seen from a
// given moment. Two tables pair rules with the text expected from each engine, and a loop over
// each table flattens the result, a refusal or the expressions joined by " | ", into one string to
// compare. Now decides much of the outcome: a start behind it often gives a single repeating
// expression, while a start ahead can split into dated pieces or make cron refuse. Moving Now
// therefore means working out the expected texts of both tables again.
const EpochSeconds Now = EncodeSeconds(2027, 3, 2, 10, 0, 0); // a Tuesday

// Shows where the two engines part. A daily start at 2027-03-07 10:00:00, five days ahead, becomes
// four systemd expressions: that day, the rest of March, the rest of 2027, and the years to 2199.
// Cron has no field for the year, so its line would already fire on 2 March and the rule is
// refused. A start only an hour ahead needs no split, because the step before it lies behind Now.
TEST(ExportRules, EachKindAsBothEnginesWriteItOrTheReason) {
    struct CCase {
        const char* What;
        std::unique_ptr<CRule> Rule;
        // Expressions stand in the order ScheduleOf returns them, which in the split rows runs
        // from the far years back to the first start.
        const char* Systemd; // the expression, or the start of the reason
        const char* Cron;
    };
    // Midnight of Now's day, so that an offset reads as a time of day: Day + 9000 is 02:30:00, and
    // Day + 3 * 3600 + 60 * 47 is 03:47:00, which a period of 6 h repeats at 09:47, 15:47 and
    // 21:47.
    const EpochSeconds Day = EncodeSeconds(2027, 3, 2);
    // The rows are built in place because a unique_ptr cannot be copied. The carried monthly rows
    // follow the calendar: 30 January plus a month is 30 February, which becomes 2 March, and the
    // rule stays on the 2nd from then on; 31 July keeps 31 August, then 31 September becomes 1
    // October. In the weekday masks bit 0 is Sunday, so 0b0111110 is Monday to Friday and
    // 0b0100010 is Monday and Friday.
    CCase Cases[] = {
        {"daily", std::make_unique<CPeriodical>(Day + 9000, 900, 86400), "*-*-* 02:30:00",
         "30 2 * * *"},
        {"every 5 m", std::make_unique<CPeriodical>(Day + 120, 60, 300),
         "*-*-* *:02,07,12,17,22,27,32,37,42,47,52,57:00", "2-59/5 * * * *"},
        {"every minute", std::make_unique<CPeriodical>(Day, 60, 60),
         "*-*-* "
         "*:00,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,"
         "29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,"
         "58,59:00",
         "* * * * *"},
        {"every 15 s", std::make_unique<CPeriodical>(Day + 7, 5, 15), "*-*-* *:*:07,22,37,52",
         "it starts at second 7: cron counts whole minutes"},
        {"every 6 h", std::make_unique<CPeriodical>(Day + 3 * 3600 + 60 * 47, 600, 6 * 3600),
         "*-*-* 03,09,15,21:47:00", "47 3-23/6 * * *"},
        {"weekly by period", std::make_unique<CPeriodical>(Day + 7 * 3600, 600, 7 * 86400),
         "Tue *-*-* 07:00:00", "0 7 * * 2"},
        {"every 700 s", std::make_unique<CPeriodical>(Day, 600, 700),
         "a period of 700 s does not divide an hour", "a period of 700 s does not divide an hour"},
        {"every 5 h", std::make_unique<CPeriodical>(Day, 600, 5 * 3600),
         "a period of 18000 s does not divide a day", "a period of 18000 s does not divide a day"},
        {"every 2 days", std::make_unique<CPeriodical>(Day, 600, 2 * 86400),
         "a period of 172800 s divides no day, hour or minute, and is no week",
         "a period of 172800 s divides no day, hour or minute, and is no week"},
        {"at second 30", std::make_unique<CPeriodical>(Day + 30, 600, 86400), "*-*-* 00:00:30",
         "it starts at second 30: cron counts whole minutes"},
        {"monthly", std::make_unique<CMonthly>(EncodeSeconds(2027, 2, 5, 6, 0, 0), 7200),
         "*-*-05 06:00:00", "0 6 5 * *"},
        {"monthly on the 30th, carried to the 2nd (30 February) before now",
         std::make_unique<CMonthly>(EncodeSeconds(2027, 1, 30, 6, 0, 0), 600),
         "2028..2199-*-02 06:00:00 | 2027-05..12-02 06:00:00 | 2027-04-02 06:00:00",
         "a monthly start on the 30th carries"},
        {"monthly on the 31st ahead: kept to August, carried to 1 October",
         std::make_unique<CMonthly>(EncodeSeconds(2027, 7, 31, 6, 0, 0), 600),
         "2027-07-31 06:00:00 | 2027-08-31 06:00:00 | 2028..2199-*-01 06:00:00 | "
         "2027-11..12-01 06:00:00 | 2027-10-01 06:00:00",
         "a monthly start on the 31st carries"},
        {"yearly", std::make_unique<CYearly>(EncodeSeconds(2026, 12, 24, 18, 0, 0), 3600),
         "*-12-24 18:00:00", "0 18 24 12 *"},
        {"weekdays",
         std::make_unique<CWeekly>(Day + 7 * 3600, 600, static_cast<uint8_t>(0b0111110)),
         "Mon,Tue,Wed,Thu,Fri *-*-* 07:00:00", "0 7 * * 1,2,3,4,5"},
        {"once ahead", std::make_unique<COnce>(EncodeSeconds(2027, 5, 1, 9, 0, 0), 3600),
         "2027-05-01 09:00:00", "a once rule: a cron schedule repeats every year"},
        {"once open now", std::make_unique<COnce>(Now - 60, 3600),
         "a once rule whose window is open", "a once rule whose window is open"},
        {"once ended", std::make_unique<COnce>(Now - 7200, 3600),
         "a once rule whose window has ended", "a once rule whose window has ended"},
        {"window 0", std::make_unique<CPeriodical>(Day, 0, 86400),
         "a window of 0 s: klumet never runs it", "a window of 0 s"},
        {"first start far ahead", std::make_unique<CPeriodical>(Now + 5 * 86400, 60, 86400),
         "2028..2199-*-* 10:00:00 | 2027-04..12-* 10:00:00 | 2027-03-08..31 10:00:00 | 2027-03-07 "
         "10:00:00",
         "its first start, 2027/03/07 10:00:00, lies a step or more ahead: a cron schedule cannot "
         "begin on a "
         "date, and would run at 2027/03/02 10:00:00 first"},
        {"first start less than a step ahead", std::make_unique<CPeriodical>(Now + 3600, 60, 86400),
         "*-*-* 11:00:00", "0 11 * * *"},
        {"every 15 m, first start between one and two steps ahead",
         std::make_unique<CPeriodical>(Now + 900 + 600, 59, 900),
         "2028..2199-*-* *:10,25,40,55:00 | 2027-04..12-* *:10,25,40,55:00 | 2027-03-03..31 "
         "*:10,25,40,55:00 | "
         "2027-03-02 11..23:10,25,40,55:00 | 2027-03-02 10:40,55:00 | 2027-03-02 10:25:00",
         "its first start, 2027/03/02 10:25:00, lies a step or more ahead: a cron schedule cannot "
         "begin on a "
         "date, and would run at 2027/03/02 10:10:00 first"},
        {"weekly without days: the start's weekday",
         std::make_unique<CWeekly>(Day + 7 * 3600, 600, uint8_t{0}), "Tue *-*-* 07:00:00",
         "0 7 * * 2"},
        {"weekly, first start ahead off its days",
         std::make_unique<CWeekly>(Day + 86400 + 7 * 3600, 600, static_cast<uint8_t>(0b0100010)),
         "2027-03-03 07:00:00 | Mon,Fri *-*-* 07:00:00",
         "its first start, on Wednesday 2027/03/03 07:00:00, is not on one of its days, and a cron "
         "schedule "
         "runs on its days only"},
        {"yearly, first start two years ahead",
         std::make_unique<CYearly>(EncodeSeconds(2029, 6, 1, 8, 0, 0), 600),
         "2030..2199-06-01 08:00:00 | 2029-06-01 08:00:00",
         "its first start, 2029/06/01 08:00:00, lies a step or more ahead: a cron schedule cannot "
         "begin on a "
         "date, and would run at 2027/06/01 08:00:00 first"},
    };
    for (const CCase& C : Cases) {
        // Both engines are asked about the same rule object at the same Now, and the checks are
        // EXPECTs, so a mismatch under systemd does not hide the result for cron.
        for (const auto& [Engine, Expected] :
             {std::pair{EEngine::Systemd, C.Systemd}, std::pair{EEngine::Cron, C.Cron}}) {
            const CSchedule S = ScheduleOf(*C.Rule, Engine, Now);
            std::string Got = S.Refused;
            // The separator goes in only when Got already holds text, so a single expression
            // stands without one, and a refusal that came with expressions would show up as one
            // odd string.
            for (const std::string& E : S.Expressions) Got += (Got.empty() ? "" : " | ") + E;
            // Only the beginning is compared, as long as the expected text, which lets a row give
            // just the start of a long reason: "a window of 0 s" matches the longer sentence too.
            // If Got is shorter than Expected, substr returns all of it and the comparison fails.
            EXPECT_EQ(Got.substr(0, std::string(Expected).size()), Expected) << C.What;
            // The two emptiness flags must differ: a schedule has either expressions or a reason,
            // not both and not neither.
            EXPECT_NE(S.Refused.empty(), S.Expressions.empty()) << C.What;
        }
    }
    // 29 February: the start of a yearly rule in a leap year, then 1 March.
    const CYearly Leap(EncodeSeconds(2028, 2, 29, 8, 0, 0), 600);
    // Asked on 1 February 2028, before the first start. 2029 has no 29 February, so that run
    // carries to 1 March and the rule stays there, leap years such as 2032 included. Whole vectors
    // are compared here, so the number of expressions and their order count as well.
    EXPECT_EQ(ScheduleOf(Leap, EEngine::Systemd, EncodeSeconds(2028, 2, 1)).Expressions,
              (std::vector<std::string>{"2028-02-29 08:00:00", "2030..2199-03-01 08:00:00",
                                        "2029-03-01 08:00:00"}));
    // One cron line would have to name 29 February for the first run and 1 March for the later
    // ones, so the rule is refused.
    EXPECT_EQ(ScheduleOf(Leap, EEngine::Cron, EncodeSeconds(2028, 2, 1)).Refused,
              "a yearly start on 29 February becomes 1 March after a leap year");
}

// The kinds that choose days of a month, and hours of a day.
TEST(ExportRules, TheNewerKindsAsBothEnginesWriteThemOrTheReason) {
    struct CCase {
        const char* What;
        std::unique_ptr<CRule> Rule;
        const char* Systemd;
        const char* Cron;
    };
    // Lies before Now and fits none of the rules that start from it: the 10th is neither the 1st,
    // the 15th nor a last day, and Sunday is neither Monday, Friday nor a workday.
    const EpochSeconds Back = EncodeSeconds(2027, 1, 10); // a Sunday
    // systemd counts days after "~" back from the end of the month starting at 1, so the last day
    // is ~01 and two days before it is ~03. The n-th weekday falls in days 7n-6 to 7n, which gives
    // 08..14 for the second Sunday. In the CMonthDays mask bit n is day n. The end of a CDayRange
    // is itself a start: 60300 is 16:45, the last quarter of hour 16, whereas 61200 is 17:00, and
    // adding hour 17 to the list would also bring 17:15, 17:30 and 17:45.
    CCase Cases[] = {
        {"last day", std::make_unique<CLastDay>(EncodeSeconds(2027, 2, 28, 18, 0, 0), 3600, 0),
         "*-*~01 18:00:00", "cron has no last day of the month"},
        {"two days before",
         std::make_unique<CLastDay>(EncodeSeconds(2027, 2, 26, 18, 0, 0), 3600, 2),
         "*-*~03 18:00:00", "cron has no last day"},
        {"first Monday",
         std::make_unique<CNthWeekday>(EncodeSeconds(2027, 3, 1, 9, 0, 0), 3600, 1, 1),
         "Mon *-*-01..07 09:00:00", "cron reads a day of the month beside a weekday"},
        {"last Friday",
         std::make_unique<CNthWeekday>(EncodeSeconds(2027, 2, 26, 9, 0, 0), 3600, -1, 5),
         "Fri *-*~01..07 09:00:00", "cron reads"},
        {"last Friday, ahead",
         std::make_unique<CNthWeekday>(EncodeSeconds(2027, 4, 30, 9, 0, 0), 3600, -1, 5),
         "Fri 2028..2199-*~01..07 09:00:00 | Fri 2027-05..12~01..07 09:00:00 | Fri 2027-04-30 "
         "09:00:00",
         "cron reads"},
        {"second Sunday, as day 7",
         std::make_unique<CNthWeekday>(EncodeSeconds(2027, 3, 14, 9, 0, 0), 3600, 2, 7),
         "Sun *-*-08..14 09:00:00", "cron reads"},
        {"1st and 15th",
         std::make_unique<CMonthDays>(EncodeSeconds(2027, 3, 1, 6, 0, 0), 3600,
                                      (1u << 1) | (1u << 15)),
         "*-*-01,15 06:00:00", "0 6 1,15 * *"},
        {"workday hours",
         std::make_unique<CDayRange>(EncodeSeconds(2027, 3, 2, 9, 0, 0), 900, 900, 32400, 60300,
                                     0b0111110),
         "Mon,Tue,Wed,Thu,Fri *-*-* 09,10,11,12,13,14,15,16:00,15,30,45:00",
         "0-59/15 9-16 * * 1,2,3,4,5"},
        {"hours ending on the hour",
         std::make_unique<CDayRange>(EncodeSeconds(2027, 3, 2, 9, 0, 0), 900, 900, 32400, 61200, 0),
         "its hours do not start and end on whole hours", "its hours do not"},
        // A start behind now off the rule's days or grid has caught up onto
        // them when klumet runs: the schedule of its first start from now.
        {"last day, behind off its day", std::make_unique<CLastDay>(Back + 18 * 3600, 3600, 0),
         "*-*~01 18:00:00", "cron has no last day of the month"},
        {"first Monday, behind off its day",
         std::make_unique<CNthWeekday>(Back + 9 * 3600, 3600, 1, 1), "Mon *-*-01..07 09:00:00",
         "cron reads"},
        {"last Friday, behind off its day",
         std::make_unique<CNthWeekday>(Back + 9 * 3600, 3600, -1, 5), "Fri *-*~01..07 09:00:00",
         "cron reads"},
        {"1st and 15th, behind off its days",
         std::make_unique<CMonthDays>(Back + 6 * 3600, 3600, (1u << 1) | (1u << 15)),
         "*-*-01,15 06:00:00", "0 6 1,15 * *"},
        {"workday hours, off the grid",
         std::make_unique<CDayRange>(Back + 9 * 3600 + 7 * 60 + 13, 900, 900, 32400, 60300,
                                     0b0111110),
         "Mon,Tue,Wed,Thu,Fri *-*-* 09,10,11,12,13,14,15,16:00,15,30,45:00",
         "0-59/15 9-16 * * 1,2,3,4,5"},
    };
    // The same flattening and prefix comparison as in the first test, so "cron reads" is enough to
    // recognise the longer reason about a day of the month beside a weekday.
    for (const CCase& C : Cases)
        for (const auto& [Engine, Expected] :
             {std::pair{EEngine::Systemd, C.Systemd}, std::pair{EEngine::Cron, C.Cron}}) {
            const CSchedule S = ScheduleOf(*C.Rule, Engine, Now);
            std::string Got = S.Refused;
            for (const std::string& E : S.Expressions) Got += (Got.empty() ? "" : " | ") + E;
            EXPECT_EQ(Got.substr(0, std::string(Expected).size()), Expected) << C.What;
        }
    // Ahead, the start off its days is its first run: still refused.
    const CMonthDays Ahead(EncodeSeconds(2027, 3, 10, 6, 0, 0), 3600, (1u << 1) | (1u << 15));
    // The counterpart of the row that starts on 10 January with the same two days. That start is
    // past, so only the 1st and 15th remain to be written; 10 March is still to come and would be
    // a run that the expression for the 1st and 15th leaves out.
    EXPECT_EQ(ScheduleOf(Ahead, EEngine::Systemd, Now).Refused,
              "its first start is not on one of its days");
}

} // namespace
} // namespace klumet

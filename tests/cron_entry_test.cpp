// A crontab line as Debian's cron reads it, and the runs that cron makes of
// it, across the changes of the clocks too.
#include "check/cron_entry.h"
#include "cron_fields.h"
#include "test_zones.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

// A line that is not read as a schedule fails the test with its reason, but the check does not
// stop the run, so the entry comes back even then. The false means a line without a user field:
// the sixth word already belongs to the command.
CCronEntry EntryOf(const std::string& Line) {
    const CCronLine L = ReadCronLine(Line, false);
    EXPECT_EQ(L.Kind, CCronLine::Schedule) << Line << ": " << L.Reason;
    return L.Entry;
}

std::string Bits(const CCronEntry& E) {
    const std::string Out = FieldsOf(E);
    return Out + (E.DayStar ? "D" : "") + (E.WeekdayStar ? "W" : "") + (E.MinuteStar ? "m" : "") +
           (E.HourStar ? "h" : "");
}

TEST(CronEntry, ReadsEveryFieldFormAsCronDoes) {
    const std::string AllDays =
        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31, ";
    const std::string AllMonths = "1,2,3,4,5,6,7,8,9,10,11,12, ";
    const struct {
        const char* Line;
        std::string Bits;
    } Cases[] = {
        {"5 4 * * * x", "5, 4, " + AllDays + AllMonths + "0,1,2,3,4,5,6, DW"},
        {"*/20 1-3 1,15 jan,JUL mon-fri x", "0,20,40, 1,2,3, 1,15, 1,7, 1,2,3,4,5, m"},
        {"10-30/10 */8 * * sun,7 x", "10,20,30, 0,8,16, " + AllDays + AllMonths + "0, Dh"},
        {"0 0 */10 */4 5-7 x", "0, 0, 1,11,21,31, 1,5,9, 0,5,6, D"},
        {"@hourly x", "0, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23, " +
                          AllDays + AllMonths + "0,1,2,3,4,5,6, DWh"},
        {"@weekly x", "0, 0, " + AllDays + AllMonths + "0, D"},
        {"@monthly x", "0, 0, 1, " + AllMonths + "0,1,2,3,4,5,6, W"},
        {"@annually x", "0, 0, 1, 1, 0,1,2,3,4,5,6, W"},
    };
    for (const auto& C : Cases) EXPECT_EQ(Bits(EntryOf(C.Line)), C.Bits) << C.Line;
}

TEST(CronEntry, RefusesWhatCronWouldNotTakeOrKlumetCannotGive) {
    const struct {
        const char* Line;
        const char* Reason;
    } Cases[] = {
        {"60 * * * * x", "the minute 60 lies outside 0 to 59"},
        {"* 24 * * * x", "the hour 24 lies outside 0 to 23"},
        {"* * 0 * * x", "the day of the month 0 lies outside 1 to 31"},
        {"* * * foo * x", "\"foo\" is no month"},
        {"5/10 * * * * x", "cron takes a step only after * or a range (write 5-59/10)"},
        {"*/0 * * * * x", "the step must be a whole number from 1"},
        {"30-10 * * * * x", "the range 30-10 in the minute field runs backwards"},
        {"1,,2 * * * * x", "an empty item"},
        {"* * * *", "fewer than five time fields"},
        {"* * * * *", "no command"},
        {"@reboot x", "@reboot runs once when cron starts"},
        {"@fortnightly x", "cron knows no schedule @fortnightly"},
        {"* * * * * echo 50%", "a % in the command"},
        {"just words", "neither a schedule nor a variable"},
    };
    for (const auto& C : Cases) {
        const CCronLine L = ReadCronLine(C.Line, false);
        EXPECT_EQ(L.Kind, CCronLine::Refused) << C.Line;
        // Reason need only be part of the message, so its wording may grow around these phrases.
        EXPECT_NE(L.Reason.find(C.Reason), std::string::npos) << C.Line << ": " << L.Reason;
    }
    // The crontab text is \%F\%T; the backslash keeps each % in the command and is itself dropped.
    EXPECT_EQ(EntryOf("0 0 * * * date +\\%F\\%T").Command, "date +%F%T");
    const CCronLine Var = ReadCronLine("  MAILTO = \"ops@example.org\"", false);
    EXPECT_EQ(Var.Kind, CCronLine::Variable);
    EXPECT_EQ(Var.Name, "MAILTO");
    EXPECT_EQ(Var.Value, "ops@example.org");
    // With true, the word after the five time fields is the user, and the command starts behind
    // it.
    const CCronLine System =
        ReadCronLine("17 * * * * root cd / && run-parts --report /etc/cron.hourly", true);
    EXPECT_EQ(System.Entry.User, "root");
    EXPECT_EQ(System.Entry.Command, "cd / && run-parts --report /etc/cron.hourly");
    EXPECT_EQ(ReadCronLine("# a comment", false).Kind, CCronLine::Comment);
    EXPECT_EQ(ReadCronLine(" \t", false).Kind, CCronLine::Blank);
}

TEST(CronEntry, DayOfTheMonthAndOfTheWeekMeanEitherUnlessOneBeginsWithAStar) {
    const EpochSeconds Fri1 = EncodeSeconds(2027, 1, 1), Mon4 = EncodeSeconds(2027, 1, 4),
                       Sat2 = EncodeSeconds(2027, 1, 2);
    const CCronEntry Either = EntryOf("0 0 1 * 1 x"), Both = EntryOf("0 0 */2 * 1 x");
    EXPECT_TRUE(Either.OnDay(Fri1));
    EXPECT_TRUE(Either.OnDay(Mon4));
    EXPECT_FALSE(Either.OnDay(Sat2));
    EXPECT_FALSE(Both.OnDay(Fri1)); // the 1st, but a Friday
    EXPECT_FALSE(Both.OnDay(Mon4)); // a Monday, but the 4th
    EXPECT_TRUE(Both.OnDay(EncodeSeconds(2027, 1, 11)));
}

// Gives each run as local HH:MM, with a * where Shaped is not negative, which here marks the runs
// moved out of the skipped hour.
std::vector<std::string> Shown(const std::vector<CCronRun>& Runs) {
    std::vector<std::string> Out;
    for (const CCronRun& R : Runs)
        Out.push_back(FormatTimestamp(R.Local).substr(11, 5) + (R.Shaped >= 0 ? "*" : ""));
    return Out;
}

TEST(CronEntry, RunsAsDebiansCronAcrossTheChangesOfTheClocks) {
    const COneJump Forward(1806195600, 3600, 7200), Back(1824944400, 7200, 3600); // Berlin, 2027
    using V = std::vector<std::string>;
    // Forward at 02:00: fixed-time lines of the skipped hour run at 03:00,
    // wildcard lines not.
    const int64_t F = 1806195600 - 3600 - 1;
    EXPECT_EQ(Shown(CronRuns(EntryOf("30 2 * * * x"), Forward, F, F + 86400, 9)), (V{"03:00*"}));
    // 02:00 and 02:30 both move to 03:00 and stay separate runs, beside the line's own 03:00.
    EXPECT_EQ(Shown(CronRuns(EntryOf("0,30 2,3 * * * x"), Forward, F, F + 86400, 9)),
              (V{"03:00*", "03:00*", "03:00", "03:30"}));
    EXPECT_EQ(Shown(CronRuns(EntryOf("*/20 * * * * x"), Forward, F, F + 7200, 9)),
              (V{"01:00", "01:20", "01:40", "03:00", "03:20", "03:40"}));
    // Starting at 03:59:59, after the change, no moved run is owed; the next two days run at 02:20
    // as usual.
    EXPECT_EQ(Shown(CronRuns(EntryOf("20 2 * * * x"), Forward, F + 7200, F + 3 * 86400, 9)),
              (V{"02:20", "02:20"}));
    // Back at 03:00 to 02:00: wildcard lines run in both, fixed-time lines once.
    const int64_t B = 1824944400 - 3600 - 1;
    EXPECT_EQ(Shown(CronRuns(EntryOf("30 2 * * * x"), Back, B, B + 86400, 9)), (V{"02:30"}));
    EXPECT_EQ(Shown(CronRuns(EntryOf("30 * * * * x"), Back, B, B + 4 * 3600, 9)),
              (V{"02:30", "02:30", "03:30", "04:30"}));
    // A star in the minute field alone is enough to repeat the line, though its hour is fixed.
    EXPECT_EQ(Shown(CronRuns(EntryOf("*/30 2 * * * x"), Back, B, B + 86400, 9)),
              (V{"02:00", "02:30", "02:00", "02:30"}));
    // At most Max runs, in real order.
    const auto Runs = CronRuns(EntryOf("* * * * * x"), Back, B, B + 86400, 100);
    ASSERT_EQ(Runs.size(), 100u);
    // Local time falls from 02:59 back to 02:00 after 60 runs, so only Real can show the order.
    for (size_t I = 1; I < Runs.size(); ++I) EXPECT_GT(Runs[I].Real, Runs[I - 1].Real);
}

} // namespace
} // namespace klumet

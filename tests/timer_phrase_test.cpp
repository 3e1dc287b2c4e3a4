// Schedules in words: the timer line each phrase gives in several time zones,
// that klumet's own loop first runs it at the moment the phrase names, the
// phrases it refuses, and the conversions of --at.
#include "check/timer_phrase.h"
#include "fakes.h"
#include "host/posix_clock.h"
#include "rules/clock.h"
#include "scheduler/scheduler.h"
#include "test_names.h"
#include "test_time.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace klumet {
namespace {

// The local clock fields of a moment in a zone, as klumet's clock reads them.
EpochSeconds LocalNow(const char* Zone, time_t Utc) {
    // Copied into a string before setenv, which may overwrite or free what getenv pointed to.
    const char* Old = std::getenv("TZ");
    const std::string Saved = Old != nullptr ? Old : "";
    setenv("TZ", Zone, 1);
    tzset();
    const EpochSeconds Now = ToSeconds(PosixLocalTimeAt(Utc));
    // An unset TZ and an empty one are different: unset means the machine's own zone, empty means
    // UTC. So TZ is removed again if it was not there before.
    if (Old != nullptr)
        setenv("TZ", Saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps the zone it last read, so it must read TZ again, or later tests could
    // still count in this zone.
    tzset();
    return Now;
}

// Utc is the real moment, while the numbers in Timer are local clock readings. That is why the
// start of the yearly case in New York, 1766599200, is smaller than its Utc, 1766613600, and still
// an hour ahead.
struct CPhraseCase {
    const char* Phrase;
    const char* Zone;
    time_t Utc;         // the machine's clock
    const char* Timer;  // the value of the timer line
    bool Warns = false; // a warning comes with it
};

class PhraseTest : public ::testing::TestWithParam<CPhraseCase> {};

TEST_P(PhraseTest, GivesTheTimerLineInLocalTime) {
    const CPhraseCase& C = GetParam();
    const CTimerPhrase P = TimerFromPhrase(C.Phrase, LocalNow(C.Zone, C.Utc));
    ASSERT_EQ(P.Error, "");
    EXPECT_EQ(P.Value, C.Timer);
    // Compares whether there is a warning at all; the wording is checked in PhraseWarnings.
    EXPECT_EQ(!P.Warnings.empty(), C.Warns);
}

TEST_P(PhraseTest, KlumetFirstRunsTheRuleAtTheMomentThePhraseNames) {
    const CPhraseCase& C = GetParam();
    const EpochSeconds Now = LocalNow(C.Zone, C.Utc);
    // The same phrase and moment as in the test above, now passed through a configuration file and
    // the scheduler, so the phrase's own reckoning in First is held against the rule as the
    // scheduler reads it.
    const CTimerPhrase P = TimerFromPhrase(C.Phrase, Now);
    CFakeHost Host;
    // The fake clock starts at the local reading, so the run times recorded below compare directly
    // with First.
    Host.Clock.SetTime(Now);
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Files.Write("klumet.cfg",
                     "cfgcheck=999999999\r\n\r\n[job]\r\ncommand=x\r\ntimer=" + P.Value + "\r\n");
    // Ends the loop from inside the first run; Run would otherwise go on to the next start.
    Host.Runner.OnRun = [&] { Host.Interrupts.Interrupt = true; };
    Host.Waiter.SleepLimit = 3;
    CScheduler(Host, "klumet.cfg").Run();
    // An assertion that stops the test, because the next line reads the first run.
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].At, P.First);
    EXPECT_GE(P.First, Now);
}

// 2025-01-01 02:00 UTC is 21:00 the day before in New York, 03:00 in Berlin
// and 13:00 on Lord Howe Island (UTC+11 in its summer).
constexpr time_t NewYear = 1735696800;

// The window is an hour unless the phrase names one or the period is shorter: "every 90s" gets 90,
// "every 2h" 3600. A start equal to the present moment still counts: at 03:00 in Berlin "daily
// 03:00" begins today, at 13:00 on Lord Howe tomorrow. Periods count from midnight unless "from"
// says otherwise, so at 00:01 "every 1h30m" begins at 01:30. A dayrange carries its period, then
// its hours as seconds of the day, 09:00 being 32400, then its days, which are left out when the
// phrase names none.
INSTANTIATE_TEST_SUITE_P(
    Phrases, PhraseTest,
    ::testing::Values(
        CPhraseCase{"once 2030-01-01 09:00", "UTC0", NewYear, "1893488400,3600,once"},
        CPhraseCase{"once 2030-01-01 09:00:30 window 2m", "Europe/Berlin", NewYear,
                    "1893488430,120,once"},
        CPhraseCase{"daily 03:00", "America/New_York", NewYear, "1735700400,3600,periodical,86400"},
        CPhraseCase{"daily 03:00", "Europe/Berlin", NewYear, "1735700400,3600,periodical,86400"},
        CPhraseCase{"daily 03:00", "Australia/Lord_Howe", NewYear,
                    "1735786800,3600,periodical,86400"},
        CPhraseCase{"Daily 03:00 window 15m", "UTC0", NewYear, "1735700400,900,periodical,86400"},
        // 12:07 in Berlin: the next quarter on the grid from midnight.
        CPhraseCase{"every 15m", "Europe/Berlin", 1749982020, "1749989700,900,periodical,900"},
        CPhraseCase{"every 90s", "UTC0", 1735689660, "1735689690,90,periodical,90"},
        CPhraseCase{"every 2h from 2025-01-01 01:00", "UTC0", 1735713000,
                    "1735714800,3600,periodical,7200"},
        CPhraseCase{"every 1d from 2030-01-01 00:00", "America/New_York", NewYear,
                    "1893456000,3600,periodical,86400"},
        // Saturday 07:00 in New York: Monday is the first chosen day.
        CPhraseCase{"weekly mon,wed,fri 07:30", "America/New_York", 1735992000,
                    "1736148600,3600,weekly,1,3,5"},
        CPhraseCase{"weekly fri-mon 07:30", "America/New_York", 1735992000,
                    "1735975800,3600,weekly,0,1,5,6"},
        // Sunday 07:00 on Lord Howe: today is chosen and still to come.
        CPhraseCase{"weekly sun 07:30 window 15m", "Australia/Lord_Howe", 1736020800,
                    "1736062200,900,weekly,0"},
        CPhraseCase{"monthly 1 06:00", "UTC0", 1735713000, "1738389600,3600,monthly"},
        // 10 February: March is the first month with a 31st.
        CPhraseCase{"monthly 31 06:00", "Europe/Berlin", 1739145600, "1743400800,3600,monthly",
                    true},
        CPhraseCase{"yearly 12-24 18:00", "America/New_York", 1766613600, "1766599200,3600,yearly"},
        CPhraseCase{"yearly 02-29 12:00", "UTC0", NewYear, "1835438400,3600,yearly", true},
        // As people type them.
        CPhraseCase{"hourly", "UTC0", 1735689660, "1735693200,3600,periodical,3600"},
        CPhraseCase{"daily 2:30", "Europe/Berlin", NewYear, "1735785000,3600,periodical,86400"},
        CPhraseCase{"every 1h30m", "UTC0", 1735689660, "1735695000,3600,periodical,5400"},
        CPhraseCase{"every 1d12h", "UTC0", NewYear, "1735819200,3600,periodical,129600"},
        CPhraseCase{"once in 7d", "UTC0", NewYear, "1736301600,3600,once"},
        CPhraseCase{"once in 90m window 5m", "UTC0", NewYear, "1735702200,300,once"},
        // A Saturday: Monday is the first day of the hours.
        CPhraseCase{"every 15m 09:00-17:00 mon-fri", "UTC0", 1735992000,
                    "1736154000,900,dayrange,900,32400,61200,1,2,3,4,5"},
        CPhraseCase{"every 2h 8:00-20:00", "Europe/Berlin", 1735992000,
                    "1735999200,3600,dayrange,7200,28800,72000"}),
    [](const auto& Info) {
        // The zone belongs to the name because "daily 03:00" occurs with three of them, and
        // GoogleTest wants each name once.
        return CaseName(std::string(Info.param.Phrase) + " " + Info.param.Zone);
    });

// The phrases of the kinds that choose days of a month: each gives its
// rule, and klumet's own loop runs it on the days the phrase names.
TEST(PhraseTest, DaysOfAMonthByARule) {
    struct CCase {
        const char* Phrase;
        std::string Rest; // the kind word and what follows it
        // The first starts in order. Their number also sets how long the loop runs.
        std::vector<EpochSeconds> Runs;
    };
    // Noon on the second Sunday of January, so that "monthly second sunday 12:00" falls on this
    // very second and must run at once, while the first Monday, the 4th, has passed and gives 1
    // February.
    const EpochSeconds Now = EncodeSeconds(2027, 1, 10, 12, 0, 0); // a Sunday
    // Days come out sorted whatever order they were typed in: "15,1" gives 1,15. A month without
    // the day is passed over, so 30 and 31 go from January to March, whereas "last" moves to the
    // 28th in February. In nthweekday -1 stands for the last one, and the weekday follows with
    // Sunday as 0.
    for (const CCase& C : std::initializer_list<CCase>{
             {"monthly 15,1 06:00",
              "monthdays,1,15",
              {At(2027, 1, 15, 6), At(2027, 2, 1, 6), At(2027, 2, 15, 6)}},
             {"monthly 31,30 06:00",
              "monthdays,30,31",
              {At(2027, 1, 30, 6), At(2027, 1, 31, 6), At(2027, 3, 30, 6)}},
             {"monthly last 18:00",
              "lastday",
              {At(2027, 1, 31, 18), At(2027, 2, 28, 18), At(2027, 3, 31, 18)}},
             {"monthly last-1 18:00",
              "lastday,1",
              {At(2027, 1, 30, 18), At(2027, 2, 27, 18), At(2027, 3, 30, 18)}},
             {"monthly first mon 09:00",
              "nthweekday,1,1",
              {At(2027, 2, 1, 9), At(2027, 3, 1, 9), At(2027, 4, 5, 9)}},
             {"monthly second sunday 12:00",
              "nthweekday,2,0",
              {At(2027, 1, 10, 12), At(2027, 2, 14, 12), At(2027, 3, 14, 12)}},
             {"monthly last fri 17:00",
              "nthweekday,-1,5",
              {At(2027, 1, 29, 17), At(2027, 2, 26, 17), At(2027, 3, 26, 17)}}}) {
        const CTimerPhrase P = TimerFromPhrase(C.Phrase, Now);
        ASSERT_EQ(P.Error, "") << C.Phrase;
        // The line's start is the first run itself and not some earlier day, so the expected value
        // can be built from the list.
        EXPECT_EQ(P.Value, std::to_string(C.Runs[0]) + ",3600," + C.Rest) << C.Phrase;
        EXPECT_EQ(P.First, C.Runs[0]) << C.Phrase;
        CFakeHost Host;
        Host.Clock.SetTime(Now);
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
        Host.Files.Write("klumet.cfg", "cfgcheck=999999999\r\n\r\n[job]\r\ncommand=x\r\ntimer=" +
                                           P.Value + "\r\n");
        // Stops the loop once as many runs are in as the case lists. A rule that skipped a day
        // would show a later moment in its place.
        Host.Runner.OnRun = [&] {
            if (Host.Runner.Runs.size() == C.Runs.size()) Host.Interrupts.Interrupt = true;
        };
        Host.Waiter.SleepLimit = 10;
        CScheduler(Host, "klumet.cfg").Run();
        std::vector<EpochSeconds> Ran;
        for (const auto& R : Host.Runner.Runs) Ran.push_back(R.At);
        EXPECT_EQ(Ran, C.Runs) << C.Phrase;
    }
}

// A once moment in the past warns only when its window has ended too.
TEST(PhraseWarnings, AOnceMomentThatHasPassedCountsItsWindow) {
    // It is 02:00. With the usual window of an hour the start at 23:00 was open until midnight, so
    // it is over; with a window of a day it stays open until 23:00 tonight, and the rule can still
    // run.
    const EpochSeconds Now = EncodeSeconds(2025, 1, 1, 2, 0, 0);
    EXPECT_EQ(TimerFromPhrase("once 2024-12-31 23:00", Now).Warnings,
              std::vector<std::string>{"that moment has passed: the rule will never run"});
    const CTimerPhrase Open = TimerFromPhrase("once 2024-12-31 23:00 window 1d", Now);
    EXPECT_EQ(Open.Value, "1735686000,86400,once");
    EXPECT_TRUE(Open.Warnings.empty());
}

struct CBadCase {
    const char* Phrase;
    const char* Expected; // a part of the message
};

class BadPhraseTest : public ::testing::TestWithParam<CBadCase> {};

TEST_P(BadPhraseTest, SaysWhatWasExpected) {
    // The moment is 2025-01-01 03:00; it is the same for all the cases, so the messages do not
    // depend on the machine's clock.
    const CTimerPhrase P = TimerFromPhrase(GetParam().Phrase, 1735700400);
    EXPECT_NE(P.Error.find(GetParam().Expected), std::string::npos) << P.Error;
    // A refused phrase leaves no value behind that could be written into a file by mistake.
    EXPECT_EQ(P.Value, "");
}

// Where the lines are drawn: "1h30" lacks its last unit, "2:3" a digit of its minutes, though
// "2:30" is accepted. A date that no year has, such as 30 February, is refused and not carried
// into March as EncodeSeconds would do. 03:15 on 2038-01-19 is only 53 seconds past the range.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadPhraseTest,
    ::testing::Values(
        CBadCase{"", "expected once, every, hourly, daily"},
        CBadCase{"quarterly", "not \"quarterly\""},
        CBadCase{"every 1h30", "expected a duration after every"},
        CBadCase{"every 0h0m", "expected a duration after every"},
        CBadCase{"once in 7x", "expected a duration after once in"},
        CBadCase{"once in", "expected a duration after once in"},
        CBadCase{"daily 2:3", "expected a time HH:MM"},
        CBadCase{"monthly 1,,15 06:00", "expected a day of the month"},
        CBadCase{"monthly last-30 06:00", "expected last or last-N"},
        CBadCase{"monthly fifth mon 06:00", "expected a day of the month"},
        CBadCase{"monthly first mon", "expected a time HH:MM"},
        CBadCase{"every 15m 17:00-09:00", "expected hours HH:MM-HH:MM"},
        CBadCase{"every 15m 09:00-17:00 someday", "expected days after the hours"},
        CBadCase{"daily 3am", "expected a time HH:MM"},
        CBadCase{"daily 24:00", "expected a time HH:MM"},
        CBadCase{"every", "expected a duration after every"},
        CBadCase{"every 0m", "expected a duration after every"},
        CBadCase{"every 15x", "expected a duration after every"},
        CBadCase{"once 2030-02-30 09:00", "expected a date YYYY-MM-DD"},
        CBadCase{"once 2040-01-01 09:00", "the start lies beyond 2038-01-19 03:14:07"},
        CBadCase{"weekly 07:30", "expected days after weekly"},
        CBadCase{"weekly mon,funday 07:30", "expected days after weekly"},
        CBadCase{"monthly 32 06:00", "expected a day of the month"},
        CBadCase{"yearly 02-30 06:00", "expected a date MM-DD"},
        CBadCase{"daily 03:00 window", "expected a duration after window"},
        CBadCase{"daily 03:00 sharp", "unexpected \"sharp\""},
        CBadCase{"every 1d from 2038-01-19 03:15", "beyond 2038"},
        // Far beyond the range, never cut to its last second.
        CBadCase{"once 2040-01-01 00:00", "the start lies beyond 2038-01-19 03:14:07"},
        CBadCase{"every 1d from 2040-01-01 00:00", "beyond 2038"},
        CBadCase{"once 1901-06-01 00:00", "the start lies before 1901-12-13"}),
    [](const auto& Info) { return CaseName(Info.param.Phrase); });

TEST(AtTest, ConvertsBothWays) {
    EpochSeconds T = 0;
    ASSERT_TRUE(ParseLocalTime("2025-01-01 06:00", T));
    EXPECT_EQ(T, 1735711200);
    // Blanks around and between the parts are allowed. The result -1 is a proper moment, the
    // second before 1970, so failure can be told only from the returned bool.
    ASSERT_TRUE(ParseLocalTime(" 1969-12-31  23:59:59 ", T));
    EXPECT_EQ(T, -1);
    EXPECT_EQ(LocalTimeText(1735711200), "2025-01-01 06:00:00");
    EXPECT_EQ(LocalTimeText(MaxSeconds), "2038-01-19 03:14:07");
    // A date or a time alone, a thirteenth month, text left over at the end, and the first second
    // past the range.
    for (const char* Bad :
         {"2025-01-01", "06:00", "2025-13-01 06:00", "2025-01-01 06:00 x", "2038-01-19 03:14:08"})
        EXPECT_FALSE(ParseLocalTime(Bad, T)) << Bad;
    // Beyond the range on either side: refused with the reason, never clamped.
    struct CCase {
        const char* Text;
        const char* Why;
    };
    for (const CCase& C : {CCase{"2040-01-01 00:00", "the moment lies beyond 2038-01-19 03:14:07"},
                           CCase{"2038-12-31 23:59", "the moment lies beyond 2038-01-19 03:14:07"},
                           CCase{"1901-06-01 00:00", "the moment lies before 1901-12-13"}}) {
        std::string Out, Why;
        EXPECT_FALSE(ConvertAt(C.Text, Out, &Why)) << C.Text << " gave " << Out;
        // Searching backwards from position 0 can match only at the start, so the reason has to
        // open with these words.
        EXPECT_EQ(Why.rfind(C.Why, 0), 0u) << C.Text << ": " << Why;
    }
    std::string Out, Why;
    // The last second of the range itself is still accepted; only the one after it is refused.
    ASSERT_TRUE(ConvertAt("2038-01-19 03:14:07", Out, &Why));
    EXPECT_EQ(Out, "2147483647");
}

} // namespace
} // namespace klumet

// The listing around a change of daylight saving says what the main loop
// does: both follow a zone whose clock jumps, the loop on the fake host.
#include "check/config_check.h"
#include "config/config_loader.h"
#include "fakes.h"
#include "scheduler/scheduler.h"
#include "test_zones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace klumet {
namespace {

struct CJumpCase {
    const char* Name;
    int64_t Jump, Before, After; // the real moment, the offsets in seconds
};

const CJumpCase Jumps[] = {
    {"BerlinForward", 1806195600, 3600, 7200},      // 2027-03-28 01:00 UTC: 02:00 -> 03:00
    {"BerlinBack", 1824944400, 7200, 3600},         // 2027-10-31 01:00 UTC: 03:00 -> 02:00
    {"NewYorkForward", 1805007600, -18000, -14400}, // 2027-03-14 07:00 UTC: 02:00 -> 03:00
    {"NewYorkBack", 1825567200, -14400, -18000},    // 2027-11-07 06:00 UTC: 02:00 -> 01:00
};

// The runs the main loop makes from Utc on, in log mode on its watch (it
// sleeps to the next moment a pass may do anything, and wakes at a jump);
// Reals, when given, gets the real moment of each. It ends after Count runs,
// or at its first sleep from the real moment Until.
std::vector<EpochSeconds> LoopRuns(const CZone& Zone, int64_t Utc, const std::string& Section,
                                   size_t Count, std::vector<int64_t>* Reals = nullptr,
                                   int64_t Until = INT64_MAX) {
    CFakeHost Host;
    Host.Clock.FollowZone(Zone, Utc);
    const int64_t Mono = Host.Clock.MonotonicNs();
    Host.OnRun = [&](CFakeHost&) {
        if (Reals != nullptr && Reals->size() < Count)
            Reals->push_back(Utc + (Host.Clock.MonotonicNs() - Mono) / 1000000000);
    };
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Waiter.CanWatch = true;
    Host.Files.Write("klumet.cfg", "cmdparams=-c\r\ncfgcheck=60\r\n\r\n" + Section);
    Host.Waiter.OnSleep = [&] {
        const int64_t Real = Utc + (Host.Clock.MonotonicNs() - Mono) / 1000000000;
        if (Host.Runner.Runs.size() >= Count || Real >= Until) Host.Interrupts.Interrupt = true;
    };
    Host.Waiter.SleepLimit = 100000;
    if (Until != INT64_MAX) { // a loop that waits for nothing but the end
        CWake End;
        End.Why = CWake::Interrupt;
        Host.Waiter.Script.push_back({Mono + (Until + 1 - Utc) * 1000000000, End});
    }
    CScheduler S(Host, "klumet.cfg", CRunMode{EReportForm::Log, true});
    S.Run();
    std::vector<EpochSeconds> Runs;
    for (const auto& R : Host.Runner.Runs) Runs.push_back(R.At);
    Runs.resize(std::min(Runs.size(), Count));
    return Runs;
}

TEST(Daylight, TheListingGivesTheRunsOfTheMainLoopAcrossEveryChange) {
    for (const CJumpCase& J : Jumps) {
        const COneJump Zone(J.Jump, J.Before, J.After);
        const int64_t From = J.Jump - 5 * 3600 - 1234; // some hours before
        const EpochSeconds Midnight =
            static_cast<EpochSeconds>(Zone.LocalAt(J.Jump) / 86400 * 86400);
        struct CRuleCase {
            const char* Name;
            std::string Timer;
            size_t Count;
        };
        const CRuleCase Rules[] = {
            {"daily 02:30 for 15 m",
             std::to_string(Midnight - 86400 + 9000) + ",900,periodical,86400", 3},
            {"daily 02:30 for an hour",
             std::to_string(Midnight - 86400 + 9000) + ",3600,periodical,86400", 3},
            {"daily 01:30 for 15 m",
             std::to_string(Midnight - 86400 + 5400) + ",900,periodical,86400", 3},
            {"every 20 m", std::to_string(Midnight - 86400) + ",1200,periodical,1200", 30},
        };
        for (const CRuleCase& R : Rules) {
            SCOPED_TRACE(std::string(J.Name) + ": " + R.Name);
            const std::string Section =
                "[job]\r\ncommand=x\r\npause=0\r\ntimer=" + R.Timer + "\r\n";
            CConfig Config = LoadConfig("cmdparams=-c\r\ncfgcheck=60\r\n\r\n" + Section);
            CCheckSettings Settings;
            Settings.Zone = &Zone;
            Settings.Utc = From;
            Settings.Now = static_cast<EpochSeconds>(Zone.LocalAt(From));
            Settings.Runs = static_cast<int>(R.Count);
            const auto Listed = RunsOf(Config, Settings);
            ASSERT_EQ(Listed[0].size(), R.Count);
            EXPECT_EQ(Listed[0], LoopRuns(Zone, From, Section, R.Count));
            if (std::string(R.Name) == "daily 02:30 for 15 m" && J.After > J.Before) {
                // The day the clocks skip 02:30 has no run: the next day's is first.
                EXPECT_EQ(Listed[0][0], Midnight + 86400 + 9000) << FormatTimestamp(Listed[0][0]);
            }
        }
    }
}

// What the listing says of a start the clocks skip or repeat: a daily start
// in the repeated hour runs once, so only the one they skip is told; a
// period the hour does not divide runs its start again in the second pass.
TEST(Daylight, TheListingWarnsOfAStartTheClocksSkipOrRepeat) {
    const COneJump Forward(1806195600, 3600, 7200), Back(1824944400, 7200, 3600);
    struct CWarnCase {
        const CZone* Zone;
        int32_t Offset, Window, Period; // of the start from midnight
        std::string Warning;            // empty: none of either kind
    };
    const CWarnCase Cases[] = {
        {&Forward, 9000, 900, 86400,
         "f:5: the start 2027/03/28 02:30:00 falls in the hour the clocks skip, and its window "
         "ends before they resume at 03:00:00: that run is skipped"},
        {&Back, 9000, 900, 86400, ""},
        {&Back, 9000, 3600, 86400, ""},
        {&Back, 0, 900, 900, ""},
        {&Back, 0, 3600, 3600, ""},
        {&Forward, 0, 900, 900, ""},
        {&Back, 0, 3600, 7200,
         "f:5: the start 2027/10/31 02:00:00 falls in the hour the clocks go back over: the "
         "job runs twice"},
        {&Forward, 0, 3600, 7200,
         "f:5: the start 2027/03/28 02:00:00 falls in the hour the clocks skip"},
    };
    for (const CWarnCase& C : Cases) {
        const int64_t From = 1806195600 - 86400 * 3;
        const EpochSeconds Start =
            static_cast<EpochSeconds>(C.Zone->LocalAt(From) / 86400 * 86400 + C.Offset);
        CCheckSettings Settings;
        Settings.Zone = C.Zone;
        Settings.Utc = From;
        Settings.Now = static_cast<EpochSeconds>(C.Zone->LocalAt(From));
        std::string Out;
        CheckConfig("f",
                    "cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\ntimer=" + std::to_string(Start) + "," +
                        std::to_string(C.Window) + ",periodical," + std::to_string(C.Period) +
                        "\r\n",
                    Settings, Out);
        SCOPED_TRACE(std::to_string(C.Offset) + "," + std::to_string(C.Window) + "," +
                     std::to_string(C.Period));
        if (C.Warning.empty()) {
            EXPECT_EQ(Out.find("the clocks skip"), std::string::npos) << Out;
            EXPECT_EQ(Out.find("the clocks go back over"), std::string::npos) << Out;
        } else {
            EXPECT_NE(Out.find(C.Warning), std::string::npos) << Out;
        }
    }
}

// The night of a change: its local midnight, and the second of the day at
// which the hour the clocks skip or repeat begins.
struct CNight {
    EpochSeconds Midnight;
    int32_t Span;
};
CNight NightOf(const CZone& Zone, const CJumpCase& J) {
    const int64_t From = std::min(Zone.LocalAt(J.Jump - 1) + 1, Zone.LocalAt(J.Jump));
    return {static_cast<EpochSeconds>(From / 86400 * 86400), static_cast<int32_t>(From % 86400)};
}

// The listing of Section from the real moment From up to Until.
std::vector<EpochSeconds> ListedRuns(const CZone& Zone, int64_t From, int64_t Until,
                                     const std::string& Section) {
    CConfig Config = LoadConfig("cmdparams=-c\r\ncfgcheck=60\r\n\r\n" + Section);
    CCheckSettings Settings;
    Settings.Zone = &Zone;
    Settings.Utc = From;
    Settings.Now = static_cast<EpochSeconds>(Zone.LocalAt(From));
    Settings.Runs = 1000;
    Settings.Horizon = static_cast<int32_t>(Until - From);
    return RunsOf(Config, Settings)[0];
}

// A start of the calendar in the hour the clocks skip or repeat runs once
// that night: in the first pass through a repeated hour, at the end of a
// skipped one (its window of an hour reaches past it); the main loop and
// the listing alike. Every kind that starts at a time of day.
TEST(Daylight, ACalendarStartInTheHourTheClocksSkipOrRepeatRunsOnceThatNight) {
    for (const CJumpCase& J : Jumps) {
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        const int32_t Tod = N.Span + 1800; // 02:30, or 01:30 for New York in the autumn
        const CDateTime Day = DecodeSeconds(N.Midnight);
        const int Nth = Day.Day > 28 ? -1 : (Day.Day - 1) / 7 + 1; // each change is on a Sunday
        const EpochSeconds Before = N.Midnight - 86400 + Tod;
        const std::string Timers[] = {
            std::to_string(Before) + ",3600,periodical,86400",
            std::to_string(Before - 86400) + ",3600,periodical,172800",
            std::to_string(Before) + ",3600,weekly,0,1,2,3,4,5,6",
            std::to_string(N.Midnight + Tod) + ",3600,monthly", // its first start
            std::to_string(Before - 86400 * 40) + ",3600,nthweekday," + std::to_string(Nth) + ",0",
            std::to_string(Before) + ",3600,monthdays," + std::to_string(Day.Day - 1) + "," +
                std::to_string(Day.Day),
            std::to_string(Before) + ",3600,dayrange,0," + std::to_string(Tod) + "," +
                std::to_string(Tod),
        };
        for (const std::string& Timer : Timers) {
            SCOPED_TRACE(std::string(J.Name) + ": " + Timer);
            const std::string Section = "[job]\r\ncommand=x\r\ntimer=" + Timer + "\r\n";
            const int64_t From = J.Jump - 5 * 3600 - 1234, Until = J.Jump + 12 * 3600;
            std::vector<int64_t> Reals;
            const auto Loop = LoopRuns(Zone, From, Section, 1000, &Reals, Until);
            EXPECT_EQ(ListedRuns(Zone, From, Until, Section), Loop);
            ASSERT_EQ(Loop.size(), 1u);
            if (J.After < J.Before) {
                EXPECT_EQ(Loop[0], N.Midnight + Tod) << FormatTimestamp(Loop[0]);
                EXPECT_LT(Reals[0], J.Jump); // the first pass through the hour
            } else {
                EXPECT_EQ(Loop[0], Zone.LocalAt(J.Jump)) << FormatTimestamp(Loop[0]);
            }
        }
    }
}

// A period shorter than a day keeps its pace in real time through both
// changes: every 15 minutes every 15 real minutes (the default pause of
// 10 s counts in real time too), hourly once a real hour, so at both local
// times of a repeated hour; a day range of 15 minutes alike. The main loop
// and the listing alike.
TEST(Daylight, APeriodShorterThanADayKeepsItsPaceInRealTime) {
    for (const CJumpCase& J : Jumps) {
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        const EpochSeconds Before = N.Midnight - 86400;
        struct CPaceCase {
            std::string Timer;
            int64_t Step;
            int32_t Shift = 0; // of the grid, and of the first run, from the moment of the jump
        };
        const CPaceCase Cases[] = {
            {std::to_string(Before) + ",900,periodical,900", 900},
            {std::to_string(Before) + ",60,periodical,900", 900},
            {std::to_string(Before) + ",3600,periodical,3600", 3600},
            {std::to_string(Before) + ",1200,periodical,1200", 1200},
            {std::to_string(Before) + ",900,dayrange,900,0,18000", 900},
            // A skipped start whose window holds the end of the gap does not run there.
            {std::to_string(Before + 300) + ",900,periodical,900", 900, 300},
            {std::to_string(Before + 2100) + ",3600,periodical,3600", 3600, 2100},
        };
        for (const CPaceCase& C : Cases) {
            SCOPED_TRACE(std::string(J.Name) + ": " + C.Timer);
            const std::string Section = "[job]\r\ncommand=x\r\ntimer=" + C.Timer + "\r\n";
            const int64_t From = J.Jump - 7200 + C.Shift, Until = J.Jump + 7199 + C.Shift;
            std::vector<int64_t> Reals;
            const auto Loop = LoopRuns(Zone, From, Section, 1000, &Reals, Until);
            EXPECT_EQ(ListedRuns(Zone, From, Until, Section), Loop);
            ASSERT_EQ(Reals.size(), static_cast<size_t>(4 * 3600 / C.Step));
            for (size_t I = 0; I < Reals.size(); ++I)
                EXPECT_EQ(Reals[I], From + static_cast<int64_t>(I) * C.Step)
                    << FormatTimestamp(Loop[I]);
            // The repeated hour's first local moment comes round twice.
            const auto Twice = std::count(Loop.begin(), Loop.end(), N.Midnight + N.Span + C.Shift);
            EXPECT_EQ(Twice, J.After < J.Before ? 2 : 0);
        }
    }
}

// A period whose start lies weeks ahead has not begun: on either night it
// does not run, nor move, and the listing says the same.
TEST(Daylight, APeriodThatHasNotBegunKeepsItsStartThroughTheChange) {
    for (const CJumpCase& J : Jumps) {
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        for (const char* Kind : {",900,periodical,900", ",900,dayrange,900,0,86399"}) {
            SCOPED_TRACE(std::string(J.Name) + Kind);
            const EpochSeconds Ahead = N.Midnight + 30 * 86400 + 9 * 3600;
            const std::string Section =
                "[job]\r\ncommand=x\r\ntimer=" + std::to_string(Ahead) + Kind + "\r\n";
            const int64_t From = J.Jump - 7200, Until = J.Jump + 7199;
            EXPECT_TRUE(LoopRuns(Zone, From, Section, 1000, nullptr, Until).empty());
            const auto Listed = ListedRuns(Zone, From, From + 40 * 86400, Section);
            ASSERT_FALSE(Listed.empty());
            EXPECT_EQ(Listed[0], Ahead) << FormatTimestamp(Listed[0]);
        }
    }
}

// A day range that begins in the repeated hour keeps its pace through both
// passes, first start included, as cron runs "*/15 2-4 * * *".
TEST(Daylight, ADayRangeThatBeginsInTheRepeatedHourKeepsItsPace) {
    for (const CJumpCase& J : Jumps) {
        if (J.After > J.Before) continue;
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        SCOPED_TRACE(J.Name);
        const std::string Section =
            "[job]\r\ncommand=x\r\ntimer=" + std::to_string(N.Midnight - 86400 + N.Span) +
            ",900,dayrange,900," + std::to_string(N.Span) + "," +
            std::to_string(N.Span + 3 * 3600) + "\r\n";
        const int64_t From = J.Jump - 3600, Until = J.Jump + 7199;
        std::vector<int64_t> Reals;
        const auto Loop = LoopRuns(Zone, From, Section, 1000, &Reals, Until);
        EXPECT_EQ(ListedRuns(Zone, From, Until, Section), Loop);
        EXPECT_EQ(std::count(Loop.begin(), Loop.end(), N.Midnight + N.Span), 2);
        ASSERT_EQ(Reals.size(), 12u);
        for (size_t I = 0; I < Reals.size(); ++I)
            EXPECT_EQ(Reals[I], From + static_cast<int64_t>(I) * 900) << FormatTimestamp(Loop[I]);
    }
}

// Drawn sections, the hostile corners among them (windows of 0 and below,
// pauses longer than the periods, periods that the hour does not divide,
// starts far behind and far ahead, every kind, a last run in the night), on
// every change: the listing gives the main loop's runs, pass for pass.
TEST(Daylight, TheListingGivesTheLoopsRunsForDrawnRulesAcrossEveryChange) {
    std::mt19937 Rng(20271031);
    const auto Pick = [&Rng](int Lo, int Hi) {
        return std::uniform_int_distribution<int>(Lo, Hi)(Rng);
    };
    const auto Of = [&Pick](std::initializer_list<int> V) {
        return *(V.begin() + Pick(0, static_cast<int>(V.size()) - 1));
    };
    for (int Case = 0; Case < 400; ++Case) {
        const CJumpCase& J = Jumps[Case % 4];
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        std::string Section = "[job]\r\ncommand=x\r\npause=" +
                              std::to_string(Of({0, 1, 10, 900, 3599, 3600, 7200, 86400})) + "\r\n";
        if (Pick(0, 2) == 0)
            Section += "last-performed=" + std::to_string(N.Midnight + N.Span + Pick(-5400, 5400)) +
                       "\r\n";
        for (int Rules = Pick(1, 3); Rules > 0; --Rules) {
            const int Tod = Pick(0, 3) == 0 ? Pick(0, 86399) : N.Span + Pick(-5400, 5400);
            const int64_t Start = int64_t{N.Midnight} + Tod +
                                  86400LL * Of({-1, -1, 0, 0, 1, -400, -3000, 2}) +
                                  Of({0, 0, 0, 1, 59});
            const int Window = Of({-60, 0, 1, 60, 900, 1800, 3600, 7200, 86400});
            std::string Kind;
            switch (Pick(0, 7)) {
            case 0:
                Kind = "once";
                break;
            case 1:
            case 2:
                Kind = "periodical," + std::to_string(Of({60, 900, 1200, 1800, 3600, 5400, 7200,
                                                          86400, 90000, 172800, 0, -60}));
                break;
            case 3:
                Kind = "weekly," + std::to_string(Pick(0, 6)) + "," + std::to_string(Pick(0, 6));
                break;
            case 4:
                Kind = std::string(Of({0, 1}) ? "monthly" : "yearly");
                break;
            case 5:
                Kind = "nthweekday," + std::to_string(Of({1, 2, 4, -1})) + ",0";
                break;
            case 6:
                Kind = "monthdays," + std::to_string(DecodeSeconds(N.Midnight).Day) + "," +
                       std::to_string(Pick(1, 31));
                break;
            default: {
                const int From = std::clamp(N.Span + Of({-3600, -900, 0, 900, 1800}), 0, 86399);
                Kind = "dayrange," + std::to_string(Of({0, 900, 1200, 3600, 5400})) + "," +
                       std::to_string(From) + "," +
                       std::to_string(std::min(From + Of({0, 1800, 3600, 10800}), 86399));
            }
            }
            Section += "timer=" + std::to_string(Clamp(Start)) + "," + std::to_string(Window) +
                       "," + Kind + "\r\n";
        }
        const int64_t From = J.Jump - Pick(600, 6 * 3600), Until = J.Jump + Pick(1, 6 * 3600);
        SCOPED_TRACE(std::string(J.Name) + " from " + std::to_string(From) + " to " +
                     std::to_string(Until) + ":\n" + Section);
        const size_t Count = 150;
        auto Listed = ListedRuns(Zone, From, Until, Section);
        Listed.resize(std::min(Listed.size(), Count));
        ASSERT_EQ(Listed, LoopRuns(Zone, From, Section, Count, nullptr, Until));
    }
}

// klumet started in the second pass through the repeated hour, on a file
// written in the first: what ran then is past, so the daily start does not
// run again, and the listing says the same; a lastwrite later than the
// first pass could show is a clock that was ahead, as ever.
TEST(Daylight, AStartInTheSecondPassTakesTheFirstPassesFileForThePast) {
    for (const CJumpCase& J : Jumps) {
        if (J.After > J.Before) continue;
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        const EpochSeconds Ran = N.Midnight + N.Span + 1800; // 02:30 (01:30) of the first pass
        for (const int64_t Written : {int64_t{Ran} + 1, int64_t{Ran} + 3 * 3600}) {
            SCOPED_TRACE(std::string(J.Name) + ", written " + std::to_string(Written - Ran));
            const std::string Section =
                "[job]\r\ncommand=x\r\nlast-performed=" + std::to_string(Ran) +
                "\r\ntimer=" + std::to_string(Ran + 86400) + ",3600,periodical,86400\r\n";
            const std::string Head = "lastwrite=" + std::to_string(Written) + "\r\n";
            const int64_t From = J.Jump + 600, Until = J.Jump + 6 * 3600;
            CFakeHost Host;
            Host.Clock.FollowZone(Zone, From);
            Host.Env.Vars["COMSPEC"] = "/bin/sh";
            Host.Waiter.CanWatch = true;
            Host.Files.Write("klumet.cfg",
                             "cmdparams=-c\r\ncfgcheck=60\r\n" + Head + "\r\n" + Section);
            CWake End;
            End.Why = CWake::Interrupt;
            Host.Waiter.Script.push_back(
                {Host.Clock.MonotonicNs() + (Until - From) * 1000000000, End});
            Host.Waiter.SleepLimit = 100000;
            CScheduler S(Host, "klumet.cfg", CRunMode{EReportForm::Log, true});
            S.Run();
            std::vector<EpochSeconds> Loop;
            for (const auto& R : Host.Runner.Runs) Loop.push_back(R.At);
            CConfig Config =
                LoadConfig("cmdparams=-c\r\ncfgcheck=60\r\n" + Head + "\r\n" + Section);
            CCheckSettings Settings;
            Settings.Zone = &Zone;
            Settings.Utc = From;
            Settings.Now = static_cast<EpochSeconds>(Zone.LocalAt(From));
            Settings.Horizon = static_cast<int32_t>(Until - From);
            EXPECT_EQ(RunsOf(Config, Settings)[0], Loop);
            if (Written == Ran + 1)
                EXPECT_TRUE(Loop.empty()) << FormatTimestamp(Loop[0]);
            else // the rule moved back to its start from now: 02:30 of the second pass
                EXPECT_EQ(Loop, std::vector<EpochSeconds>{Ran});
        }
    }
}

// The checker in the second pass through the repeated hour, on a file whose
// last run the first pass wrote: no word of a clock that was ahead, as the
// loop takes it; a last run later than the first pass could show still is.
TEST(Daylight, TheCheckerTakesALastRunOfTheFirstPassForThePast) {
    for (const CJumpCase& J : Jumps) {
        if (J.After > J.Before) continue;
        const COneJump Zone(J.Jump, J.Before, J.After);
        const CNight N = NightOf(Zone, J);
        const EpochSeconds Ran = N.Midnight + N.Span + 2700; // :45 of the first pass
        struct CLastCase {
            int64_t Last;
            bool Told;
        };
        for (const CLastCase C :
             {CLastCase{Ran, false}, CLastCase{N.Midnight + N.Span + 3599, false},
              CLastCase{Ran + 3600, true}}) {
            SCOPED_TRACE(std::string(J.Name) + ", last run " + std::to_string(C.Last - Ran));
            CCheckSettings Settings;
            Settings.Zone = &Zone;
            Settings.Utc = J.Jump + 600; // :10 of the second pass
            Settings.Now = static_cast<EpochSeconds>(Zone.LocalAt(Settings.Utc));
            std::string Out;
            CheckConfig(
                "f",
                "cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\nlast-performed=" + std::to_string(C.Last) +
                    "\r\ntimer=" + std::to_string(N.Midnight + 86400 + N.Span + 1800) +
                    ",3600,periodical,86400\r\n",
                Settings, Out);
            EXPECT_EQ(Out.find("is later than now") != std::string::npos, C.Told) << Out;
        }
    }
}

} // namespace
} // namespace klumet

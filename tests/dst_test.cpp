// The listing around a change of daylight saving says what the main loop
// does: both follow a zone whose clock jumps, the loop on the fake host.
#include "check/config_check.h"
#include "config/config_loader.h"
#include "fakes.h"
#include "scheduler/scheduler.h"
#include "test_zones.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

struct CJumpCase {
    const char* Name;
    int64_t Jump, Before, After; // the real moment, the offsets in seconds
};

const CJumpCase Jumps[] = {
    {"BerlinForward", 1806195600, 3600, 7200},      // 2027-03-28 01:00 UTC: 02:00 -> 03:00
    {"BerlinBack", 1824944400, 7200, 3600},         // 2027-10-31 01:00 UTC: 03:00 -> 02:00
    {"NewYorkForward", 1804921200, -18000, -14400}, // 2027-03-14 07:00 UTC: 02:00 -> 03:00
    {"NewYorkBack", 1825480800, -14400, -18000},    // 2027-11-07 06:00 UTC: 02:00 -> 01:00
};

// The runs the main loop makes from Utc on, in log mode on its watch (it
// sleeps to the next moment a pass may do anything, and wakes at a jump).
std::vector<EpochSeconds> LoopRuns(const CZone& Zone, int64_t Utc, const std::string& Section,
                                   size_t Count) {
    CFakeHost Host;
    Host.Clock.FollowZone(Zone, Utc);
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Waiter.CanWatch = true;
    Host.Files.Write("klumet.cfg", "cmdparams=-c\r\ncfgcheck=60\r\n\r\n" + Section);
    Host.Waiter.OnSleep = [&] {
        if (Host.Runner.Runs.size() >= Count) Host.Interrupts.Interrupt = true;
    };
    Host.Waiter.SleepLimit = 100000;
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

// What the listing says of a start the clocks skip or repeat.
TEST(Daylight, TheListingWarnsOfAStartTheClocksSkipOrRepeat) {
    const COneJump Forward(1806195600, 3600, 7200), Back(1824944400, 7200, 3600);
    for (const auto& [Zone, Warning] :
         {std::pair<const CZone*, std::string>{
              &Forward, "f:5: the start 2027/03/28 02:30:00 falls in the hour "
                        "the clocks skip, and its window ends before they "
                        "resume at 03:00:00: that run is skipped"},
          std::pair<const CZone*, std::string>{
              &Back, "f:5: the start 2027/10/31 02:30:00 falls in the hour "
                     "the clocks go back over: the job runs twice"}}) {
        const int64_t From = 1806195600 - 86400 * 3;
        const EpochSeconds Start =
            static_cast<EpochSeconds>(Zone->LocalAt(From) / 86400 * 86400 + 9000);
        CCheckSettings Settings;
        Settings.Zone = Zone;
        Settings.Utc = From;
        Settings.Now = static_cast<EpochSeconds>(Zone->LocalAt(From));
        std::string Out;
        CheckConfig("f",
                    "cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\ntimer=" + std::to_string(Start) +
                        ",900,periodical,86400\r\n",
                    Settings, Out);
        EXPECT_NE(Out.find(Warning), std::string::npos) << Out;
    }
}

} // namespace
} // namespace klumet

// The start of a pass: a clock that went back further than the zone's
// offset fell was ahead, and its rules move back; the zone's change alone
// moves only the rules that keep pace, and tells nothing.
#include "config/config_loader.h"
#include "scheduler/loop_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klumet {
namespace {

class CNoJobs : public CPassContext {
  public:
    bool Stopping() override { return false; }
    std::string RunJob(const CEvent&, EpochSeconds Now) override {
        Runs.push_back(Now);
        return {};
    }
    std::vector<EpochSeconds> Runs;
};

TEST(LoopPass, TheZoneGoingBackRepeatsNoCalendarStartAClockSetBackDoes) {
    // 2027-10-31 02:30:00, a daily start, and a quarter-hourly rule.
    const EpochSeconds Day = EncodeSeconds(2027, 10, 31, 2, 30);
    const std::string File =
        "cmdparams=-c\r\n\r\n[daily]\r\ncommand=x\r\npause=0\r\ntimer=" + std::to_string(Day) +
        ",3600,periodical,86400\r\n\r\n[quarter]\r\ncommand=x\r\npause=0\r\n"
        "timer=" +
        std::to_string(Day - 1800) + ",900,periodical,900\r\n";
    struct CBackCase {
        const char* Name;
        int64_t AfterOffset; // the zone's offset after the step back
        int32_t Back;        // how far the local clock went back
        size_t Rewound;      // rules told as moved back: the clock was ahead
        bool DailyAgain;     // the daily start runs a second time
    };
    const CBackCase Cases[] = {
        {"the clocks go back", 3600, 3600, 0, false},
        {"the clocks go back, and the machine slept 20 minutes", 3600, 2400, 0, false},
        {"the clock is set back an hour", 7200, 3600, 2, true},
        // The quarter-hourly rule has moved with the zone already.
        {"the clocks go back, and the clock is set back too", 3600, 5400, 1, true},
    };
    for (const CBackCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        CConfig Config = LoadConfig(File);
        CLoopPass Loop;
        CNoJobs Jobs;
        const auto Never = [] { return false; };
        const EpochSeconds First = Day + 900; // 02:45: both ran, in the first pass
        Loop.Begin(Config, First, 7200);
        Loop.Evaluate(Config, First, Jobs, Never);
        ASSERT_EQ(Jobs.Runs.size(), 2u);
        const EpochSeconds Now = First + 900 - C.Back;
        const report::CClockRewound R = Loop.Begin(Config, Now, C.AfterOffset);
        EXPECT_EQ(R.Rules, C.Rewound);
        EXPECT_EQ(Config.Events[0]->Rules->Start == Day, C.DailyAgain);
        // The quarter-hourly rule stands on its grid at the first start from now.
        const EpochSeconds Quarter = Config.Events[1]->Rules->Start;
        EXPECT_EQ(Quarter, (Now + 899) / 900 * 900) << FormatTimestamp(Quarter);
        // Its last run lies where the clock shows it now: 15 real minutes ago,
        // or now when the clock was set.
        EXPECT_EQ(Config.Events[1]->LastPerformed,
                  C.Rewound > 0 ? Now : First - (7200 - C.AfterOffset));
    }
}

// A reload or a new zone file forgets the offset: its change is no daylight
// saving, and a clock that reads earlier then moves the rules back, as ever.
TEST(LoopPass, AfterAResetAChangeOfOffsetIsAClockThatWentBack) {
    const EpochSeconds Day = EncodeSeconds(2027, 10, 31, 2, 30);
    CConfig Config =
        LoadConfig("cmdparams=-c\r\n\r\n[daily]\r\ncommand=x\r\ntimer=" + std::to_string(Day) +
                   ",3600,periodical,86400\r\n");
    CLoopPass Loop;
    CNoJobs Jobs;
    Loop.Begin(Config, Day, 7200);
    Loop.Evaluate(Config, Day, Jobs, [] { return false; });
    Loop.Reset();
    EXPECT_EQ(Loop.Begin(Config, Day - 1800, 3600).Rules, 1u);
    EXPECT_EQ(Config.Events[0]->Rules->Start, Day);
}

// An event switched off keeps its lines as they are across the change too.
TEST(LoopPass, AnEventSwitchedOffKeepsItsLastRunAcrossTheChange) {
    const EpochSeconds Day = EncodeSeconds(2027, 10, 31, 2, 30);
    CConfig Config = LoadConfig("cmdparams=-c\r\n\r\n[off]\r\ncommand=x\r\nenabled=no\r\n"
                                "last-performed=" +
                                std::to_string(Day) + "\r\ntimer=" + std::to_string(Day) +
                                ",900,periodical,900\r\n");
    ASSERT_TRUE(Config.Events[0]->Off);
    CLoopPass Loop;
    CNoJobs Jobs;
    Loop.Begin(Config, Day + 60, 7200);
    Loop.Evaluate(Config, Day + 60, Jobs, [] { return false; });
    Loop.Begin(Config, Day - 1800, 3600);
    EXPECT_EQ(Config.Events[0]->LastPerformed, Day);
    EXPECT_EQ(Config.Events[0]->Rules->Start, Day);
    EXPECT_TRUE(Jobs.Runs.empty());
}

} // namespace
} // namespace klumet

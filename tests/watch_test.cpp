// The loop's answer to a watched file and a stepped clock, on the fake host.
#include "fakes.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";
constexpr int64_t Second = 1000000000;
constexpr int64_t Hour = 3600 * Second;

class WatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host.Clock.SetTime(Start);
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
        Host.Waiter.CanWatch = true;
        // One job a day at 13:00, for an hour.
        Host.Files.Write(File, "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[noon]\r\ncommand=x\r\ntimer=" +
                                   std::to_string(Start + 3 * 3600) + ",3600,periodical,86400\r\n");
    }
    // Happenings are counted from the start.
    void At(int64_t Ns, CWake::EWhy Why, std::function<void()> Act = {}, int64_t Wall = -1) {
        Host.Waiter.Script.push_back({Begin + Ns, CWake{Why, 0}, Wall, std::move(Act)});
    }
    void InterruptAt(int64_t Ns) {
        Host.Waiter.Script.push_back({Begin + Ns, CWake{CWake::Interrupt, 1u << 2}});
    }
    std::string Run(EReportForm Form = EReportForm::Log, bool Watch = true) {
        CScheduler S(Host, File, CRunMode{Form, Watch});
        S.Run();
        return Readable(Host.Console.Out);
    }
    const EpochSeconds Start = EncodeSeconds(2024, 1, 1, 10, 0, 0);
    CFakeHost Host;
    const int64_t Begin = Host.Clock.MonoNs;
};

TEST_F(WatchTest, ALogSleepsUntilTheNextStartAndRunsTheJobThere) {
    InterruptAt(5 * Hour);
    Run();
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].At, Start + 3 * 3600);
    // Up to the start, one sleep; after the rewrite, one pass at the check
    // interval to look at what it displaced; then to the interrupt.
    ASSERT_GE(Host.Waiter.SleepsNs.size(), 3u);
    EXPECT_EQ(Host.Waiter.SleepsNs[0], 3 * Hour);
    EXPECT_EQ(Host.Waiter.SleepsNs[1], 60 * Second);
    EXPECT_EQ(Host.Waiter.SleepsNs.size(), 3u);
}

// Without a watch, or on the console, the pace stays the check interval.
TEST_F(WatchTest, TheConsoleAndALogWithoutAWatchKeepTheirPace) {
    for (const auto& [Form, Watch] :
         {std::pair{EReportForm::Console, true}, std::pair{EReportForm::Log, false}}) {
        Host.Waiter.SleepsNs.clear();
        Host.Waiter.Script.clear();
        Host.Interrupts = CFakeInterrupts();
        InterruptAt(Host.Clock.MonoNs - Begin + 150 * Second);
        Run(Form, Watch);
        EXPECT_EQ(Host.Waiter.SleepsNs,
                  (std::vector<int64_t>{60 * Second, 60 * Second, 30 * Second}));
    }
}

// A watch with a part missing is not relied on: one line, and the pace of
// the check interval, in a log as on the console; a whole one is silent.
TEST_F(WatchTest, AWatchWithAPartMissingIsSaidAndKeepsThePace) {
    for (const EReportForm Form : {EReportForm::Log, EReportForm::Console}) {
        Host.Console.Out.clear();
        Host.Waiter.SleepsNs.clear();
        Host.Waiter.Script.clear();
        Host.Interrupts = CFakeInterrupts();
        Host.Waiter.Gap = "the file klumet.cfg cannot be watched: No space left on device";
        InterruptAt(Host.Clock.MonoNs - Begin + 150 * Second);
        const std::string Out = Run(Form);
        EXPECT_EQ(Host.Waiter.SleepsNs,
                  (std::vector<int64_t>{60 * Second, 60 * Second, 30 * Second}));
        const std::string Line = "# the watch of klumet.cfg is not whole (the file klumet.cfg "
                                 "cannot be watched: No space left on device); it is looked at "
                                 "every 60 s instead\n";
        EXPECT_NE(Out.find(Line), std::string::npos) << Out;
        EXPECT_EQ(Out.find(Line), Out.rfind(Line)) << Out; // once
    }
    // A gap that opens later, when the watch is made again after a change.
    Host.Console.Out.clear();
    Host.Waiter.SleepsNs.clear();
    Host.Waiter.Script.clear();
    Host.Interrupts = CFakeInterrupts();
    Host.Waiter.Gap.clear();
    At(Host.Clock.MonoNs - Begin + 5 * Second, CWake::FileChanged,
       [this] { Host.Waiter.Gap = "the file klumet.cfg cannot be watched: gone"; });
    InterruptAt(Host.Clock.MonoNs - Begin + 100 * Second);
    const std::string Out = Run();
    EXPECT_NE(Out.find("it is looked at every 60 s instead"), std::string::npos) << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs.size(), 3u) << Out; // to 5 s, then 60 s, then the rest
}

TEST_F(WatchTest, AnEditToldByTheWatchEndsTheLoopAtOnce) {
    At(5 * Second, CWake::FileChanged, [this] { Host.Files.Write(File, "cfgcheck=60\r\n"); });
    const std::string Out = Run();
    EXPECT_NE(Out.find("2024/01/01 10:00:05 # quitting: config file altered"), std::string::npos)
        << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{5 * Second}));
}

// A change the watch tells of with the stamp as klumet left it (its own
// rewrite) goes on sleeping towards the same moment.
TEST_F(WatchTest, AChangeThatLeavesTheStampIsNotAnEdit) {
    At(5 * Second, CWake::FileChanged);
    InterruptAt(Hour);
    const std::string Out = Run();
    EXPECT_NE(Out.find("quitting: program raised EControlC"), std::string::npos) << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{5 * Second, Hour - 5 * Second}));
}

TEST_F(WatchTest, AWallClockSetPastTheStartRunsTheJobAtOnce) {
    At(60 * Second, CWake::ClockSet, {}, Start + 3 * 3600 + 1800);
    InterruptAt(2 * Hour);
    Run();
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].At, Start + 3 * 3600 + 1800);
    EXPECT_EQ(Host.Waiter.SleepsNs[0], 60 * Second);
}

// A file that is missing gives nothing to wait for: the watch alone ends
// the sleep when it comes.
TEST_F(WatchTest, AMissingFileIsWaitedForWithoutAPass) {
    Host.Files.Remove(File);
    At(7 * Hour, CWake::FileChanged, [this] { Host.Files.Write(File, "\r\n"); });
    const std::string Out = Run();
    EXPECT_NE(Out.find("2024/01/01 17:00:00 # quitting: config file altered"), std::string::npos)
        << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{7 * Hour}));
}

} // namespace
} // namespace klumet

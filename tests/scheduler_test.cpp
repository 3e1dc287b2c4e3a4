#include "config/lock_note.h"
#include "fakes.h"
#include "reports/report_text.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <sstream>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";
constexpr int64_t Second = 1000000000;

std::string Lines(std::initializer_list<std::string> L) {
    std::string Out;
    for (const auto& S : L) Out += S + "\r\n";
    return Out;
}

// A fixture with the clock at 2024-01-01 10:00:00 and a shell that records.
class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
    }
    std::string RunWith(const std::string& Text, int Sleeps) {
        Host.Files.Write(File, Text);
        return RunFor(Sleeps);
    }
    std::string RunFor(int Sleeps, bool Log = false) {
        Host.Waiter.SleepLimit = Sleeps;
        CScheduler S(Host, File, CRunMode{Log ? EReportForm::Log : EReportForm::Console});
        S.Run();
        return Readable(Host.Console.Out);
    }
    CFakeHost Host;
};

// A job every 5 s that fails after 2.5 s, and one that was due long ago.
const std::string FailingJobs =
    Lines({"cmdparams=-c", "cfgcheck=60", "", "[fails]", "command=false", "pause=0",
           "timer=1704103200,1,periodical,5", ""});

TEST_F(SchedulerTest, AFailedJobIsReportedWithItsStatusAndDuration) {
    Host.Runner.ExitStatus = 3;
    Host.OnRun = [](CFakeHost& H) { H.Clock.Advance(2500000000); };
    Host.Files.Write(File, FailingJobs);
    const std::string Out = RunFor(1);
    EXPECT_NE(Out.find("\n2024/01/01 10:00:00 # [fails]\nfalse\n"
                       "2024/01/01 10:00:02 # [fails] failed: exit status 3 after 2.5 s\n"
                       "2024/01/01 10:00:02 # config rewritten\n"),
              std::string::npos)
        << Out;
}

TEST_F(SchedulerTest, ASuccessfulJobGetsNoEndLineOnTheConsole) {
    Host.Files.Write(File, FailingJobs);
    EXPECT_EQ(RunFor(1).find("ended"), std::string::npos);
}

TEST_F(SchedulerTest, LogModeWritesWholeLinesAtTheirRealTimeAndTheStatusOnlyWhenItMoves) {
    Host.Runner.Signal = "SIGKILL";
    Host.OnRun = [](CFakeHost& H) { H.Clock.Advance(1200000000); };
    Host.Files.Write(File, Lines({"cfgcheck=2", "", "[job]", "command=x", "pause=0",
                                  "timer=1704103200,1,periodical,10", ""}));
    const std::string Out = RunFor(6, true);
    EXPECT_EQ(Out, "2024/01/01 10:00:00 # klumet started\n"
                   "2024/01/01 10:00:00 # [job] started: x\n"
                   "2024/01/01 10:00:01 # [job] failed: killed by SIGKILL after 1.2 s\n"
                   "2024/01/01 10:00:01 # config rewritten\n"
                   "2024/01/01 10:00:01 # next: [job] at 2024/01/01 10:00:10 (in 9 s)\n"
                   // 10:00:02, 04, 06, 08: the same moment, counted down: no line
                   "2024/01/01 10:00:10 # [job] started: x\n"
                   "2024/01/01 10:00:11 # [job] failed: killed by SIGKILL after 1.2 s\n"
                   "2024/01/01 10:00:11 # config rewritten\n"
                   "2024/01/01 10:00:11 # next: [job] at 2024/01/01 10:00:20 (in 9 s)\n"
                   "2024/01/01 10:00:12 # quitting: program raised EControlC\n")
        << Out;
    EXPECT_EQ(Host.Console.Out.find('\r'), std::string::npos);
}

TEST_F(SchedulerTest, NoEventsShowsTheLargestWaitAndSleepsTheCheckInterval) {
    const std::string Out = RunWith(Lines({"cfgcheck=7"}), 2);
    EXPECT_EQ(Out,
              "2024/01/01 10:00:00 # klumet started\n"
              "\r2024/01/01 10:00:00 # 2147483647s till next possible event (sleeping 7s)   \b\b\b"
              "\r2024/01/01 10:00:07 # 2147483647s till next possible event (sleeping 7s)   \b\b\b"
              "\n2024/01/01 10:00:14 # quitting: program raised EControlC\n");
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{7 * Second, 7 * Second}));
}

TEST_F(SchedulerTest, StatusLineBytes) {
    EXPECT_EQ(StatusLine("2024/01/01 10:00:00", "\xFE", -20, 0),
              "\r2024/01/01 10:00:00 \xFE -20s till next possible event (sleeping 0s)   \b\b\b");
}

TEST_F(SchedulerTest, AStampChangeAfterASleepEndsTheLoop) {
    Host.OnSleep = [](CFakeHost& H) { H.Files.Write(File, "cfgcheck=2\r\n"); };
    const std::string Out = RunWith("", 100);
    EXPECT_EQ(Host.Waiter.SleepsNs.size(), 1u);
    EXPECT_NE(Out.find("\n2024/01/01 10:00:01 # quitting: config file altered\n"),
              std::string::npos)
        << Out;
}

// With the reload, an edit is read and scheduled and klumet goes on; an edit
// that cannot be used keeps the old schedule, and says why.
TEST_F(SchedulerTest, WithTheReloadAnEditIsScheduledAndABrokenOneKeepsTheOld) {
    const std::string Old = Lines({"cmdparams=-c", "", "[old]", "command=old", "pause=0",
                                   "timer=1704103200,1,periodical,3", ""});
    const std::string New = Lines({"cmdparams=-c", "", "[new]", "command=new", "pause=0",
                                   "timer=1704103205,1,periodical,3", ""});
    struct CCase {
        std::string Edit, Line;
        std::vector<std::string> Ran;
    };
    for (const CCase& C : std::initializer_list<CCase>{
             {New, "config file altered: read again, 1 event scheduled", {"old", "new", "new"}},
             {Lines({"cmdparams=-c", "", "[broken]", "Timer=1,2,once", ""}),
              "config file altered, but it has no valid section: the old schedule of 1 event runs "
              "on",
              {"old", "old", "old", "old"}}}) {
        CFakeHost H;
        H.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        H.Env.Vars["COMSPEC"] = "/bin/sh";
        H.Files.Write(File, Old);
        const std::string Edit = C.Edit;
        H.OnSleep = [Edit](CFakeHost& Host2) {
            if (Host2.Waiter.SleepsNs.size() == 2) Host2.Files.Write(File, Edit);
        };
        H.Waiter.SleepLimit = 11;
        CRunMode Mode{EReportForm::Log, false};
        Mode.Reload = true;
        CScheduler S(H, File, Mode);
        EXPECT_EQ(S.Run(), 0);
        std::vector<std::string> Ran;
        for (const auto& R : H.Runner.Runs) Ran.push_back(R.Args.back());
        EXPECT_EQ(Ran, C.Ran) << H.Console.Out;
        EXPECT_NE(H.Console.Out.find("# " + C.Line + "\n"), std::string::npos) << H.Console.Out;
        EXPECT_NE(H.Console.Out.find("quitting: program raised EControlC"), std::string::npos);
    }
}

// An edit made while a job ran takes the run's time; the reload then writes
// its result too, or the file would show the run with the result before it.
TEST_F(SchedulerTest, WithTheReloadTheResultOfARunThatSpannedAnEditIsRecorded) {
    Host.Files.Write(File, Lines({"cmdparams=-c", "", "[backup]", "command=backup",
                                  "last-result=exit 0 after 1.0 s", "pause=3600",
                                  "timer=1704103200,60,once", ""}));
    Host.Runner.ExitStatus = 5;
    Host.OnRun = [](CFakeHost& H) {
        H.Files.Write(File, H.Files.Text(File) + "; edited while the job ran\r\n");
    };
    Host.Waiter.SleepLimit = 3;
    CRunMode Mode{EReportForm::Log, false};
    Mode.Reload = true;
    CScheduler S(Host, File, Mode);
    EXPECT_EQ(S.Run(), 0);
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(Text.find("last-result=exit 5 after 0.0 s\r\n"), std::string::npos)
        << Text << Host.Console.Out;
    EXPECT_NE(Text.find("; edited while the job ran\r\n"), std::string::npos) << Text;
    EXPECT_EQ(Host.Runner.Runs.size(), 1u);
}

TEST_F(SchedulerTest, AMissingFileThatAppearsEndsTheLoop) {
    Host.OnSleep = [](CFakeHost& H) {
        if (H.Waiter.SleepsNs.size() == 3) H.Files.Write(File, "");
    };
    const std::string Out = RunFor(100);
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{Second, Second, Second}));
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos);
    EXPECT_NE(Out.find("2147483647s till next possible event (sleeping 1s)"), std::string::npos);
}

TEST_F(SchedulerTest, TheCheckIntervalFloorIsOne) {
    for (const char* V : {"0", "-5", "abc"}) {
        Host.Files.Write(File, Lines({std::string("cfgcheck=") + V}));
        CScheduler S(Host, File);
        EXPECT_EQ(S.Config.CheckInterval, 1) << V;
    }
    Host.Files.Remove(File);
    EXPECT_EQ(CScheduler(Host, File).Config.CheckInterval, 1);
}

struct CPaceCase {
    int32_t Offset; // start of a once rule, from now: the event's wait
    int32_t CheckInterval;
    int64_t Nanos;      // fraction of the second at the pass
    const char* Status; // what the status line shows
    int64_t SleepNs;    // how long the host really slept
};

void PrintTo(const CPaceCase& C, std::ostream* Os) {
    *Os << C.Offset << "s, cfgcheck " << C.CheckInterval;
}

class PacingTest : public SchedulerTest, public ::testing::WithParamInterface<CPaceCase> {};

TEST_P(PacingTest, SleepsToTheStartOfTheSecondAimedAt) {
    const CPaceCase& C = GetParam();
    const EpochSeconds Now = Host.Clock.Now();
    Host.Clock.SetTime(Now, C.Nanos);
    // A once rule that has started keeps its negative wait; the pause holds it back.
    Host.Files.Write(File, Lines({"cfgcheck=" + std::to_string(C.CheckInterval), "[e]",
                                  "last-performed=" + std::to_string(Now), "pause=1000000",
                                  "timer=" + std::to_string(Now + C.Offset) + ",600,once"}));
    const std::string Out = RunFor(1);
    EXPECT_NE(Out.find(C.Status), std::string::npos) << Out;
    ASSERT_EQ(Host.Waiter.SleepsNs.size(), 1u);
    EXPECT_EQ(Host.Waiter.SleepsNs[0], C.SleepNs);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PacingTest,
    ::testing::Values(
        // A negative wait shows as it is, sleeps 0, and the next pass still waits for the next
        // second.
        CPaceCase{-20, 60, 0, "-20s till next possible event (sleeping 0s)", Second},
        CPaceCase{-20, 60, 300000000, "(sleeping 0s)", 700000000},
        CPaceCase{0, 60, 0, "s till next possible event (sleeping 0s)", Second},
        CPaceCase{5000, 60, 250000000, "5000s till next possible event (sleeping 60s)",
                  60 * Second - 250000000},
        CPaceCase{5, 60, 0, "5s till next possible event (sleeping 5s)", 5 * Second}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

TEST_F(SchedulerTest, AHugeCheckIntervalSleepsWithoutOverflow) {
    const std::string Out = RunWith(Lines({"cfgcheck=2147483647"}), 1);
    ASSERT_EQ(Host.Waiter.SleepsNs.size(), 1u);
    EXPECT_EQ(Host.Waiter.SleepsNs[0], 2147483647LL * Second);
    EXPECT_NE(Out.find("(sleeping 2147483647s)"), std::string::npos);
}

TEST_F(SchedulerTest, AWallClockSetBackDuringACommandDoesNotStretchTheSleep) {
    const EpochSeconds Now = Host.Clock.Now();
    Host.Files.Write(File, Lines({"cfgcheck=60", "[e]", "command=x",
                                  "timer=" + std::to_string(Now) + ",600,periodical,3600"}));
    // The command runs 10 s, and meanwhile the clock is put back an hour.
    Host.OnRun = [](CFakeHost& H) {
        H.Clock.Advance(10 * Second);
        H.Clock.WallSec -= 3600;
    };
    RunFor(1);
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    ASSERT_EQ(Host.Waiter.SleepsNs.size(), 1u);
    EXPECT_EQ(Host.Waiter.SleepsNs[0],
              50 * Second); // 60 s after the pass's reading, not 60 s plus an hour
}

TEST_F(SchedulerTest, ALongCommandMakesTheNextPassStartAtOnce) {
    const EpochSeconds Now = Host.Clock.Now();
    Host.Files.Write(
        File, Lines({"cfgcheck=60", "[e]", "timer=" + std::to_string(Now) + ",600,periodical,30"}));
    Host.OnRun = [](CFakeHost& H) { H.Clock.Advance(45 * Second); };
    const std::string Out = RunFor(1);
    EXPECT_NE(Out.find("2024/01/01 10:00:00 # 30s till next possible event (sleeping 30s)"),
              std::string::npos)
        << Out;
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{0}));
}

TEST_F(SchedulerTest, AHundredAndFirstEventIsDropped) {
    std::string Text;
    for (int I = 1; I <= 101; ++I)
        Text += Lines({"[e" + std::to_string(I) + "]", "timer=0,0,monthly", ""});
    Text += Lines({"cfgcheck=9"});
    Host.Files.Write(File, Text);
    CScheduler S(Host, File);
    ASSERT_EQ(S.Config.EventCount(), 100u);
    EXPECT_EQ(S.Config.Events.front()->Name, "e1");
    EXPECT_EQ(S.Config.Events.back()->Name, "e100");
    EXPECT_EQ(S.Config.CheckInterval, 9);
}

TEST_F(SchedulerTest, TwoCommandsInAPassGiveOneRewriteThatDoesNotEndTheLoop) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"cfgcheck=60", "[a]", "command=one", "timer=" + Now + ",600,once",
                                  "", "[b]", "command=two", "timer=" + Now + ",600,once"}));
    const std::string Out = RunFor(2);
    EXPECT_EQ(Host.Runner.Runs.size(), 2u);
    EXPECT_EQ(Host.Files.ReplaceAttempts, 1);
    const size_t Rewritten = Out.find("2024/01/01 10:00:00 # config rewritten\n");
    ASSERT_NE(Rewritten, std::string::npos) << Out;
    EXPECT_LT(Out.find("two\n"), Rewritten);
    EXPECT_LT(Rewritten, Out.find("\r2024/01/01 10:00:00 # "));
    EXPECT_NE(Out.find("program raised EControlC"),
              std::string::npos); // the rewrite did not end it
    EXPECT_EQ(Host.Waiter.SleepsNs.size(), 2u);
}

TEST_F(SchedulerTest, AnOutsideEditDuringACommandIsKept) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "command=edit", "timer=" + Now + ",600,once"}));
    Host.OnRun = [](CFakeHost& H) { H.Files.Write(File, "their edit\r\n"); };
    const std::string Out = RunFor(5);
    EXPECT_EQ(Host.Files.Text(File), "their edit\r\n");
    EXPECT_EQ(Host.Files.ReplaceAttempts, 0);
    EXPECT_TRUE(Host.Waiter.SleepsNs.empty());
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos);
}

// An edit while a job runs is looked for before the next job of the pass
// starts: what it removed or renamed does not run, and what it kept runs at
// the next start, not in this pass.
TEST_F(SchedulerTest, AnEditDuringAJobStopsThePassBeforeTheNextJob) {
    const std::string Now = std::to_string(Host.Clock.Now());
    const std::string A = Lines({"[a]", "command=first", "timer=" + Now + ",600,once", ""});
    const std::string B = Lines({"[b]", "command=second", "timer=" + Now + ",600,once", ""});
    for (const std::string& Theirs :
         {A, A + Lines({"[renamed]", "command=second", "timer=" + Now + ",600,once"})}) {
        Host.Console.Out.clear();
        Host.Runner.Runs.clear();
        Host.Files.Write(File, A + B);
        Host.OnRun = [&](CFakeHost& H) { H.Files.Write(File, Theirs); };
        const std::string Out = RunFor(5);
        ASSERT_EQ(Host.Runner.Runs.size(), 1u) << Out;
        EXPECT_EQ(Host.Runner.Runs[0].Args.back(), "first");
        EXPECT_EQ(Out.find("[b]"), std::string::npos) << Out;
        EXPECT_NE(Out.find("the edit of klumet.cfg is kept; 1 run is recorded in it"),
                  std::string::npos)
            << Out;
        EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos) << Out;
    }
}

TEST_F(SchedulerTest, AnInterruptDuringACommandEndsAfterThePassIsRecorded) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "command=first", "timer=" + Now + ",600,once", "", "[b]",
                                  "command=second", "timer=" + Now + ",600,once"}));
    Host.OnRun = [](CFakeHost& H) { H.Interrupts.Interrupt = true; };
    const std::string Out = RunFor(5);
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].Args.back(), "first");
    EXPECT_TRUE(Host.Waiter.SleepsNs.empty());
    EXPECT_NE(
        Host.Files.Text(File).find("[a]\r\ncommand=first\r\npause=10\r\nlast-performed=" + Now),
        std::string::npos);
    EXPECT_NE(Host.Files.Text(File).find("[b]\r\ncommand=second\r\npause=10\r\nlast-performed=0 "),
              std::string::npos);
    EXPECT_NE(
        Out.find("config rewritten\n\n2024/01/01 10:00:00 # quitting: program raised EControlC\n"),
        std::string::npos)
        << Out;
}

// The sleep ends when the interrupt comes, not at its deadline.
TEST_F(SchedulerTest, AnInterruptInTheMiddleOfASleepEndsItThen) {
    Host.Waiter.Script.push_back(
        {Host.Clock.MonoNs + 3 * Second + 250000000, CWake{CWake::Interrupt, 1u << 15}});
    const std::string Out = RunWith(Lines({"cfgcheck=7"}), 100);
    EXPECT_EQ(Host.Waiter.SleepsNs, (std::vector<int64_t>{3 * Second + 250000000}));
    EXPECT_NE(Out.find("\n2024/01/01 10:00:03 # quitting: program raised EControlC\n"),
              std::string::npos)
        << Out;
}

// A job still running when the interrupt comes is waited for: its run is
// recorded with its own end, and no other job starts.
TEST_F(SchedulerTest, AnInterruptDuringALongJobWaitsForItsEndAndRecordsTheRun) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "command=first", "timer=" + Now + ",600,once", "", "[b]",
                                  "command=second", "timer=" + Now + ",600,once"}));
    Host.Runner.DurationNs = 30 * Second;
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 5 * Second, CWake{CWake::Interrupt, 4}});
    const std::string Out = RunFor(5);
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.PassedOn, std::vector<unsigned>(25, 4)); // again each second
    EXPECT_NE(Host.Files.Text(File).find("lastwrite=" + std::to_string(std::stoll(Now) + 30)),
              std::string::npos);
    EXPECT_NE(Out.find("10:00:30 # quitting: program raised EControlC"), std::string::npos) << Out;
}

// While a job runs, the lock file's note names its process group, so that a
// klumet started after this one is killed waits for it; none after its end.
TEST_F(SchedulerTest, TheLockNoteNamesTheRunningJobUntilItsEnd) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "command=first", "timer=" + Now + ",600,once", "", "[b]",
                                  "command=second", "timer=" + Now + ",600,once"}));
    Host.Runner.DurationNs = 30 * Second;
    std::vector<std::string> Notes;
    for (const int64_t At : {5, 35})
        Host.Waiter.Script.push_back({Host.Clock.MonoNs + At * Second, CWake{CWake::ClockSet}, -1,
                                      [&] { Notes.push_back(Host.Files.Note); }});
    RunFor(1);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u);
    // Each note names the job that runs then, and only it.
    std::vector<std::vector<long>> Named;
    for (const std::string& Note : Notes) {
        CLockNote Read;
        EXPECT_EQ(ReadNote(Note, Read), "") << Note;
        Named.emplace_back();
        for (const CJobNote& Job : Read.Jobs) Named.back().push_back(Job.Group);
    }
    EXPECT_EQ(Named, (std::vector<std::vector<long>>{{4242}, {4243}}));
    EXPECT_EQ(Host.Files.Note, "");
}

// A job past its limit is ended and its run recorded; the job that waited
// for it is told of, then runs.
TEST_F(SchedulerTest, AJobPastItsLimitIsEndedRecordedAndTheWaitingJobRuns) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File,
                     Lines({"timeout=3600", "", "[backup]", "command=b", "pause=3600", "timeout=30",
                            "timer=" + Now + ",600,once", "", "[probe]", "command=p",
                            "timer=" + std::to_string(Host.Clock.Now() + 20) + ",600,once"}));
    Host.OnRun = [](CFakeHost& H) {
        H.Runner.DurationNs = H.Runner.Runs.size() == 1 ? 1000 * Second : 0;
    };
    const std::string Out = RunFor(2, true);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u);
    EXPECT_EQ(Host.Runner.Runs[1].Args.back(), "p");
    EXPECT_NE(Out.find("10:00:20 # [backup] still running after 20 s; [probe] waits\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("10:00:30 # [backup] failed: timed out after 30 s (killed by SIGTERM "
                       "after 30.0 s)\n"),
              std::string::npos)
        << Out;
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(
        Text.find("[backup]\r\ncommand=b\r\npause=3600\r\nlast-performed=" + Now +
                  " (2024/01/01 10:00:00)\r\nlast-result=timed out after 30 s\r\ntimeout=30\r\n"),
        std::string::npos)
        << Text;
    EXPECT_NE(Text.find("timeout=3600\r\n"), std::string::npos);
    EXPECT_EQ(Text.find("[probe]\r\ncommand=p\r\npause=10\r\nlast-performed=0 (1970/01/01 "
                        "00:00:00)\r\ntimeout"),
              std::string::npos)
        << "a timeout line added where the file had none";
}

// An edit during a job wins, the run goes into it, and a klumet started
// again on the edited file does not run the job a second time.
TEST_F(SchedulerTest, AnEditDuringAJobKeepsTheEditRecordsTheRunAndARestartDoesNotRepeatIt) {
    const std::string Now = std::to_string(Host.Clock.Now());
    const std::string Text = Lines(
        {"cmdparams=-c", "", "[backup]", "command=b", "timer=" + Now + ",21600,periodical,86400"});
    Host.Files.Write(File, Text);
    Host.Runner.DurationNs = 30 * Second;
    Host.OnRun = [&](CFakeHost& H) { H.Files.Write(File, "; my note\r\n" + Text); };
    const std::string Out = RunFor(5);
    const std::string Edited = Host.Files.Text(File);
    EXPECT_EQ(Edited, "; my note\r\n" + Lines({"cmdparams=-c", "", "[backup]", "command=b",
                                               "last-performed=" + Now + " (2024/01/01 10:00:00)",
                                               "timer=" + Now + ",21600,periodical,86400"}));
    EXPECT_NE(Out.find("the edit of klumet.cfg is kept; 1 run is recorded in it"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos);

    Host.Console.Out.clear();
    Host.OnRun = nullptr;
    RunFor(3);
    EXPECT_EQ(Host.Runner.Runs.size(), 1u) << "the restarted klumet ran the job again";
}

// An edit the stamp cannot see (same size, its time put back) is seen by
// its bytes before the rewrite, and wins.
// The runs go into an edit made during the job even when the first writes
// fail: a fault is retried as a failed rewrite is, never taken for an edit.
TEST_F(SchedulerTest, RecordingRunsIntoAnEditRetriesAWriteThatFails) {
    const std::string Now = std::to_string(Host.Clock.Now());
    const std::string Text = Lines({"[backup]", "command=b", "timer=" + Now + ",600,once"});
    Host.Files.Write(File, Text);
    Host.OnRun = [&](CFakeHost& H) {
        H.Files.Write(File, "; my note\r\n" + Text);
        H.Files.FailReplaces = 2;
        H.Files.FailReason = "Too many open files";
    };
    const std::string Out = RunFor(5);
    EXPECT_NE(Host.Files.Text(File).find("last-performed=" + Now), std::string::npos);
    EXPECT_NE(Out.find("cannot rewrite klumet.cfg: Too many open files (retrying)"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("klumet.cfg rewritten after 2 failed attempts"), std::string::npos) << Out;
    EXPECT_NE(Out.find("the edit of klumet.cfg is kept; 1 run is recorded in it"),
              std::string::npos)
        << Out;
}

TEST_F(SchedulerTest, AnEditThatKeepsTheStampIsSeenByItsBytesAndKept) {
    const std::string Now = std::to_string(Host.Clock.Now());
    const std::string Text = Lines({"[job]", "command=a", "timer=" + Now + ",600,once"});
    Host.Files.Write(File, Text);
    std::string Theirs = Text;
    Theirs[Theirs.find("command=a") + 8] = 'b'; // same size
    Host.OnRun = [&](CFakeHost& H) { H.Files.WriteKeepingStamp(File, Theirs); };
    const std::string Out = RunFor(5);
    const std::string After = Host.Files.Text(File);
    EXPECT_NE(After.find("command=b"), std::string::npos) << After;
    EXPECT_NE(After.find("last-performed=" + Now), std::string::npos) << After;
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos) << Out;
}

// The lock comes first: a klumet that finds the file held never reads it.
TEST_F(SchedulerTest, AFileHeldByAnotherKlumetIsNotEvenRead) {
    Host.Files.Write(File, Lines({"[a]", "timer=0,2147483647,once"}));
    Host.Files.LockHolder = 4711;
    CScheduler S(Host, File);
    EXPECT_EQ(S.Run(), 1);
    EXPECT_EQ(Host.Files.Reads, 0);
    EXPECT_NE(Readable(Host.Console.Out).find("in use by another klumet (process 4711)"),
              std::string::npos);
}

// A file with a second name is refused: each name would have its own lock,
// and a rewrite would leave the other name with the old runs.
TEST_F(SchedulerTest, AFileWithMoreThanOneHardLinkIsRefusedAtStart) {
    Host.Files.Write(File, Lines({"[a]", "command=x", "timer=0,2147483647,once"}));
    Host.Files.Links = 2;
    CScheduler S(Host, File);
    EXPECT_EQ(S.Run(), 1);
    EXPECT_TRUE(Host.Runner.Runs.empty());
    EXPECT_EQ(Host.Files.ReplaceAttempts, 0);
    EXPECT_EQ(Readable(Host.Console.Out),
              "2024/01/01 10:00:00 # cannot start: klumet.cfg has 2 hard links: a rewrite would "
              "leave the other names with the old text, and a klumet on another name would run "
              "the same jobs again; keep one name (a symbolic link to it is fine)\n");
}

TEST_F(SchedulerTest, ACommandWithANulByteIsNotStartedAndTheOthersRun) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(
        File, Lines({"cmdparams=-c", "", "[bad]", std::string("command=rm -rf /tmp/x\0 /", 23),
                     "timer=" + Now + ",600,once", "", "[good]", "command=true",
                     "timer=" + Now + ",600,once"}));
    const std::string Out = RunFor(1);
    ASSERT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Runner.Runs[0].Args.back(), "true");
    EXPECT_NE(Out.find("[bad] not started: its command holds a NUL byte"), std::string::npos)
        << Out;
}

// A command that holds a NUL byte gets no start line, only its refusal: the
// line would carry the byte raw into the log.
TEST_F(SchedulerTest, ACommandWithANulByteGetsNoStartLineInTheLog) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"cmdparams=-c", "", "[bad]", std::string("command=a\0b", 11),
                                  "timer=" + Now + ",600,once"}));
    const std::string Out = RunFor(1, true);
    EXPECT_EQ(Out.find("[bad] started"), std::string::npos) << Out;
    EXPECT_EQ(Out.find('\0'), std::string::npos) << Out;
    EXPECT_NE(Out.find("10:00:00 # [bad] not started: its command holds a NUL byte"),
              std::string::npos)
        << Out;
}

// [a] runs while [b] is due at the same pass: [b]'s rule that opens after
// the catch-up was due when [a] began, so it is told of only after a minute
// (not at all in 3 s), and no next line names a moment already past.
class WaitingEventTest : public SchedulerTest, public ::testing::WithParamInterface<int> {};

TEST_P(WaitingEventTest, IsToldOfAfterAMinuteAndNoNextLineIsPast) {
    const int Seconds = GetParam(); // how long [a] runs
    Host.Clock.SetTime(EncodeSeconds(2024, 1, 31, 10, 0, 0));
    Host.Files.Write(File, Lines({"cmdparams=-c", "", "[a]", "command=sleep",
                                  "timer=1706695199,30,periodical,86400", "", "[b]", "command=b",
                                  "timer=1706695201,2,periodical,86400",
                                  "timer=1706688000,3600,periodical,60"}));
    Host.OnRun = [Seconds](CFakeHost& H) {
        H.Runner.DurationNs = H.Runner.Runs.size() == 1 ? Seconds * Second : 0;
    };
    const std::string Out = RunFor(2, true);
    if (Seconds < 60) {
        EXPECT_EQ(Out.find("waits"), std::string::npos) << Out;
    } else {
        EXPECT_NE(Out.find("10:01:00 # [a] still running after 1 m 0 s; [b] waits\n"),
                  std::string::npos)
            << Out;
    }
    EXPECT_EQ(Out.find("waits", Out.find("waits") + 1), std::string::npos) << Out;
    std::istringstream In(Out);
    for (std::string Line; std::getline(In, Line);) {
        if (const size_t At = Line.find("# next: [b] at "); At != std::string::npos) {
            EXPECT_GE(Line.substr(At + 15, 19), Line.substr(0, 19)) << Line;
        }
    }
    const std::string Started =
        Seconds < 60 ? "10:00:03 # [b] started: b\n" : "10:01:10 # [b] started: b\n";
    EXPECT_NE(Out.find(Started), std::string::npos) << Out;
}

INSTANTIATE_TEST_SUITE_P(Runs, WaitingEventTest, ::testing::Values(3, 70),
                         [](const ::testing::TestParamInfo<int>& P) {
                             return "For" + std::to_string(P.param) + "Seconds";
                         });

// A rewrite larger than klumet reads is not written: the old file stays, and
// the next start still reads it.
TEST_F(SchedulerTest, ARewriteLargerThanKlumetReadsIsNotWritten) {
    const std::string Now = std::to_string(Host.Clock.Now());
    const std::string Head = Lines({"[a]", "command=x", "timer=" + Now + ",600,once"});
    std::string Text = Head + ";" + std::string(MaxConfigBytes - Head.size() - 3, 'x') + "\r\n";
    ASSERT_EQ(Text.size(), MaxConfigBytes);
    Host.Files.Write(File, Text);
    const std::string Out = RunFor(1);
    EXPECT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_EQ(Host.Files.ReplaceAttempts, 0);
    EXPECT_EQ(Host.Files.Text(File).size(), MaxConfigBytes);
    EXPECT_NE(Out.find("cannot rewrite klumet.cfg: it would be "), std::string::npos)
        << Out.substr(0, 300);
}

TEST_F(SchedulerTest, AnEditThatRenamesTheSectionWinsAndSaysSo) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[backup]", "command=b", "timer=" + Now + ",600,once"}));
    const std::string Theirs = Lines({"[nightly]", "command=b", "timer=" + Now + ",600,once"});
    Host.OnRun = [&](CFakeHost& H) { H.Files.Write(File, Theirs); };
    const std::string Out = RunFor(5);
    EXPECT_EQ(Host.Files.Text(File), Theirs);
    EXPECT_NE(Out.find("[backup] ran, but the edited klumet.cfg has no section of that name: "
                       "the run is not recorded"),
              std::string::npos)
        << Out;
}

TEST_F(SchedulerTest, AFailedRewriteIsRetriedWithTheSameTime) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "timer=" + Now + ",600,once"}));
    Host.Files.FailReplaces = 3;
    Host.OnRun = [](CFakeHost& H) { H.Clock.Advance(2 * Second); };
    const std::string Out = RunFor(4);
    EXPECT_EQ(Host.Files.ReplaceAttempts, 4);
    ASSERT_GE(Host.Waiter.SleepsNs.size(), 3u);
    for (int I = 0; I < 3; ++I) {
        EXPECT_GE(Host.Waiter.SleepsNs[I], 1000000) << I;
        EXPECT_LE(Host.Waiter.SleepsNs[I], 1000 * 1000000) << I;
        EXPECT_EQ(Host.Waiter.SleepsNs[I], (int64_t{Host.Random.Draws[I]} + 1) * 1000000);
    }
    EXPECT_NE(
        Host.Files.Text(File).find("lastwrite=" + std::to_string(std::stoll(Now) + 2) + "\r\n"),
        std::string::npos);
    EXPECT_NE(Out.find("2024/01/01 10:00:02 # config rewritten"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("quitting: config file altered"), std::string::npos);
}

TEST_F(SchedulerTest, AnInterruptInTheRetryDelayLeavesTheOldFile) {
    const std::string Now = std::to_string(Host.Clock.Now());
    const std::string Text = Lines({"[a]", "timer=" + Now + ",600,once"});
    Host.Files.Write(File, Text);
    Host.Files.FailReplaces = 1000000;
    Host.OnSleep = [](CFakeHost& H) {
        if (H.Waiter.SleepsNs.size() == 5) H.Interrupts.Interrupt = true;
    };
    const std::string Out = RunFor(100);
    EXPECT_EQ(Host.Files.ReplaceAttempts, 5);
    EXPECT_EQ(Host.Files.Text(File), Text);
    EXPECT_NE(Out.find("quitting: program raised EControlC"), std::string::npos);
}

TEST_F(SchedulerTest, AFailingRewriteIsReportedOnceAndSoIsItsRecovery) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "timer=" + Now + ",600,once"}));
    Host.Files.FailReplaces = 3;
    const std::string Out = RunFor(4);
    EXPECT_EQ(Host.Files.ReplaceAttempts, 4);
    const std::string Told = "# cannot rewrite klumet.cfg: Permission denied (retrying)\n";
    ASSERT_NE(Out.find(Told), std::string::npos) << Out;
    EXPECT_EQ(Out.find(Told), Out.rfind(Told));
    const size_t Recovered = Out.find("# klumet.cfg rewritten after 3 failed attempts\n");
    ASSERT_NE(Recovered, std::string::npos) << Out;
    EXPECT_LT(Recovered, Out.find("# config rewritten\n"));
}

TEST_F(SchedulerTest, AnEditDuringAFailingRewriteWinsAndEndsTheLoop) {
    const std::string Now = std::to_string(Host.Clock.Now());
    Host.Files.Write(File, Lines({"[a]", "timer=" + Now + ",600,once"}));
    Host.Files.FailReplaces = 1000000;
    Host.OnSleep = [](CFakeHost& H) {
        if (H.Waiter.SleepsNs.size() == 3) H.Files.Write(File, "their edit\r\n");
    };
    const std::string Out = RunFor(100);
    EXPECT_EQ(Host.Files.Text(File), "their edit\r\n");
    EXPECT_EQ(Host.Files.ReplaceAttempts, 4); // the fourth saw the edit and stopped
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("config rewritten"), std::string::npos);
}

TEST_F(SchedulerTest, NothingRunsWhenNoRunCouldBeRecorded) {
    const std::string Text =
        Lines({"[a]", "timer=" + std::to_string(Host.Clock.Now()) + ",600,once"});
    struct CCase {
        long Holder;
        const char* NotWritable;
        const char* Said;
    };
    for (const CCase& C :
         {CCase{4242, "",
                "# cannot start: klumet.cfg is in use by another klumet (process 4242)\n"},
          CCase{0, "Read-only file system",
                "# cannot start: the folder of klumet.cfg cannot be written (Read-only "
                "file system), so no run could be recorded\n"}}) {
        CFakeHost Fresh;
        Fresh.Env.Vars["COMSPEC"] = "/bin/sh";
        Fresh.Files.Write(File, Text);
        Fresh.Files.LockHolder = C.Holder;
        Fresh.Files.NotWritable = C.NotWritable;
        CScheduler S(Fresh, File);
        EXPECT_EQ(S.Run(), 1) << C.Said;
        EXPECT_EQ(Readable(Fresh.Console.Out), std::string("1970/01/01 00:00:00 ") + C.Said);
        EXPECT_TRUE(Fresh.Runner.Runs.empty());
        EXPECT_EQ(Fresh.Files.Text(File), Text);
    }
}

// A last run left in the future by a clock set back counts as now: the
// pause runs from the present, so the job neither runs twice at once nor
// waits a day. One line says so.
// A zone swapped while klumet runs: the next pass says so, reads the clock
// in the new zone and moves the rules as for a clock that was set, forward
// (a job due in the new zone runs) and back (the rules come back).
TEST_F(SchedulerTest, AChangeOfZoneIsSaidAtTheNextPassAndTheRulesFollowIt) {
    const EpochSeconds Ten = Host.Clock.Now();
    Host.Files.Write(File,
                     Lines({"cmdparams=-c", "cfgcheck=60", "", "[eleven]", "command=x",
                            "timer=" + std::to_string(Ten + 3600) + ",600,periodical,86400"}));
    int Sleeps = 0;
    Host.Waiter.OnSleep = [&] {
        if (++Sleeps == 2) Host.Clock.SetTime(Host.Clock.Now() + 3600), Host.Clock.NewZone = "/z";
        if (Sleeps == 4) Host.Clock.SetTime(Host.Clock.Now() - 3600), Host.Clock.NewZone = "/z";
    };
    const std::string Out = RunFor(6);
    ASSERT_EQ(Host.Runner.Runs.size(), 1u) << Out;
    EXPECT_EQ(Host.Runner.Runs[0].At, Ten + 3600 + 120);
    const std::string Line = "# the time zone changed (/z): the local time is read in the new "
                             "zone, and the rules move with it as for a clock that was set\n";
    EXPECT_NE(Out.find("2024/01/01 11:02:00 " + Line), std::string::npos) << Out;
    EXPECT_NE(Out.find("2024/01/01 10:04:00 " + Line), std::string::npos) << Out;
    EXPECT_NE(Out.find("the clock was ahead: 1 rule moved back"), std::string::npos) << Out;
}

// The zone's file is looked at before every pass where nothing watches it,
// and only once a whole watch of it told of a change (as a step of the
// clock) where one does: either way the swap is said at the pass after it.
TEST_F(SchedulerTest, AChangeOfZoneIsSeenWithTheZoneWatchedAndWithout) {
    for (const bool Watched : {false, true}) {
        CFakeHost H;
        H.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        const EpochSeconds Ten = H.Clock.Now();
        H.Env.Vars["COMSPEC"] = "/bin/sh";
        H.Waiter.WatchesZone = Watched;
        H.Files.Write(File, Lines({"cmdparams=-c", "cfgcheck=60", "", "[eleven]", "command=x",
                                   "timer=" + std::to_string(Ten + 3600) + ",600,once"}));
        H.Waiter.OnSleep = [&H, Watched] {
            if (H.Waiter.SleepsNs.size() != 2) return;
            H.Clock.SetTime(H.Clock.Now() + 3600), H.Clock.NewZone = "/z";
            if (Watched) H.Waiter.Script.push_back({H.Clock.MonoNs, CWake{CWake::ClockSet}});
        };
        H.Waiter.SleepLimit = 6;
        CScheduler S(H, File, CRunMode{EReportForm::Console});
        S.Run();
        const std::string Out = Readable(H.Console.Out);
        ASSERT_EQ(H.Runner.Runs.size(), 1u) << Watched << Out;
        EXPECT_EQ(H.Runner.Runs[0].At, Ten + 3600 + 120) << Watched;
        EXPECT_NE(Out.find("2024/01/01 11:02:00 # the time zone changed (/z)"), std::string::npos)
            << Watched << Out;
        // Watched: the first pass's note and the look after the step; else
        // one look a pass (each but the last followed by a sleep).
        EXPECT_EQ(H.Clock.ZoneLooks, Watched ? 2 : static_cast<int>(H.Waiter.SleepsNs.size()))
            << Watched << Out;
    }
}

TEST_F(SchedulerTest, AClockSetBackADayCountsTheLastRunAsNow) {
    const EpochSeconds T0 = Host.Clock.Now();
    Host.Files.Write(File, Lines({"cfgcheck=3600", "[e]", "pause=60",
                                  "timer=" + std::to_string(T0 - 2 * 86400) + ",864000,once"}));
    Host.OnSleep = [](CFakeHost& H) {
        if (H.Waiter.SleepsNs.size() == 1) H.Clock.WallSec -= 86400;
    };
    const std::string Out = RunFor(70);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u);
    EXPECT_EQ(Host.Runner.Runs[0].At, T0);
    const EpochSeconds Back = T0 + 1 - 86400; // the pass after the clock went back
    EXPECT_EQ(Host.Runner.Runs[1].At, Back + 60);
    EXPECT_NE(Out.find("the clock was ahead: 1 last run was later than now and counts as now"),
              std::string::npos)
        << Out;
    for (int64_t Ns : Host.Waiter.SleepsNs) EXPECT_GT(Ns, 0); // at most one pass a second
}

// Rules a clock a year ahead moved on come back to their own grid, and the
// job runs at its right time.
TEST_F(SchedulerTest, RulesMovedOnByAClockAYearAheadComeBack) {
    const EpochSeconds T0 = Host.Clock.Now();
    const EpochSeconds Ahead = T0 + 365 * 86400;
    Host.Files.Write(File,
                     Lines({"lastwrite=" + std::to_string(Ahead), "cfgcheck=3600", "", "[e]",
                            "last-performed=" + std::to_string(Ahead - 3600),
                            "timer=" + std::to_string(Ahead + 300) + ",600,periodical,3600"}));
    const std::string Out = RunFor(3);
    ASSERT_GE(Host.Runner.Runs.size(), 1u) << Out;
    EXPECT_EQ(Host.Runner.Runs[0].At, T0 + 300);
    EXPECT_NE(Out.find("the clock was ahead: 1 rule moved back by up to 365 days to its first "
                       "start from now; 1 last run was later than now and counts as now"),
              std::string::npos)
        << Out;
}

TEST_F(SchedulerTest, AClockSetForwardAYearRunsTheOpenOccurrenceOnce) {
    const EpochSeconds T0 = Host.Clock.Now();
    Host.Files.Write(File, Lines({"cfgcheck=60", "[e]",
                                  "timer=" + std::to_string(T0) + ",600,periodical,3600"}));
    Host.OnSleep = [T0](CFakeHost& H) {
        if (H.Waiter.SleepsNs.size() == 1)
            H.Clock.SetTime(T0 + 365 * 86400 + 100); // inside an occurrence's window
    };
    const std::string Out = RunFor(20);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u);
    EXPECT_EQ(Host.Runner.Runs[1].At, T0 + 365 * 86400 + 100);
    EXPECT_NE(Host.Files.Text(File).find("timer=" + std::to_string(T0 + 365 * 86400 + 3600) +
                                         ",600,periodical,3600"),
              std::string::npos);
    for (size_t I = 2; I < Host.Waiter.SleepsNs.size(); ++I)
        EXPECT_GE(Host.Waiter.SleepsNs[I], 59 * Second);
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The files as the scheduler sees them, telling when it looks at the copy
// the last rewrite displaced.
class CLookedAt : public CFiles {
  public:
    CLookedAt(CFiles& To, std::vector<std::string>& Into) : Inner(To), Log(Into) {}
    CStamp Stamp(const std::string& P) override { return Inner.Stamp(P); }
    CReadResult Read(const std::string& P) override { return Inner.Read(P); }
    CReplaceResult Replace(const std::string& P, std::string_view T, const CStamp& E,
                           const CContent* C) override {
        return Inner.Replace(P, T, E, C);
    }
    std::string CheckWritable(const std::string& P) override { return Inner.CheckWritable(P); }
    CLockResult Lock(const std::string& P) override { return Inner.Lock(P); }
    CTrust Trust(const std::string& P) override { return Inner.Trust(P); }
    void SetNote(const std::string& N) override { Inner.SetNote(N); }
    std::string WriteWhole(const std::string& P, std::string_view T) override {
        return Inner.WriteWhole(P, T);
    }
    std::string TakeDisplacedEdit() override {
        Log.push_back("look");
        return Inner.TakeDisplacedEdit();
    }

  private:
    CFiles& Inner;
    std::vector<std::string>& Log;
};

// Nothing stands between a due moment and its job: the look at the copy the
// last rewrite displaced comes once the job has started, at any pace.
TEST_F(SchedulerTest, TheLookAtTheDisplacedCopyWaitsForTheDueJob) {
    std::vector<std::string> Log;
    CLookedAt Files(Host.Files, Log);
    Host.FilesRole = &Files;
    Host.OnRun = [&](CFakeHost&) { Log.push_back("run"); };
    // At cfgcheck=60 the pass after a rewrite is the next job's own pass.
    Host.Files.Write(File, Lines({"cmdparams=-c", "cfgcheck=60", "", "[tick]", "command=x",
                                  "pause=0", "timer=1704103200,1,periodical,2", ""}));
    const std::string Out = RunFor(6);
    ASSERT_GE(Host.Runner.Runs.size(), 2u) << Out;
    EXPECT_EQ(Log.front(), "run");
    // Each run is followed by the look of its pass, never preceded by one.
    for (size_t I = 0; I < Log.size(); ++I) {
        if (Log[I] != "run") continue;
        EXPECT_TRUE(I + 1 < Log.size() && Log[I + 1] == "look") << "after run " << I;
    }
}

} // namespace
} // namespace klumet

#include "config/lock_note.h"
#include "fakes.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";
constexpr int64_t Second = 1000000000;

// Several jobs side by side, on the fake host from 2024-01-01 10:00:00: the
// file's lines (CR LF) and the log klumet writes (readable).
class JobsBeside : public ::testing::Test {
  protected:
    void SetUp() override {
        Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
    }
    std::string Now(int64_t Plus = 0) const { return std::to_string(Host.Clock.Now() + Plus); }
    // Runs klumet on Lines in log mode for so many sleeps.
    std::string RunOn(std::initializer_list<std::string> Lines, int Sleeps) {
        std::string Text;
        for (const auto& L : Lines) Text += L + "\r\n";
        Host.Files.Write(File, Text);
        Host.Waiter.SleepLimit = Sleeps;
        CScheduler S(Host, File, CRunMode{EReportForm::Log});
        S.Run();
        return Readable(Host.Console.Out);
    }
    // Each job lasts as long as its command says, in seconds.
    void JobsLastTheirCommand() {
        Host.OnRun = [](CFakeHost& H) {
            H.Runner.DurationNs = std::stoll(H.Runner.Runs.back().Args.back()) * Second;
        };
    }
    CFakeHost Host;
};

// How many jobs may run at once: absent, 1 or less, one after the other (the
// second waits for the first, as ever); more, both start in the first pass.
struct CLimitCase {
    const char* Line;  // the global line, if any
    int64_t BStartsAt; // seconds after 10:00:00
};
class JobsLimit : public JobsBeside, public ::testing::WithParamInterface<CLimitCase> {};

TEST_P(JobsLimit, DecidesWhetherTheSecondJobWaits) {
    JobsLastTheirCommand();
    const std::string Out = RunOn({"cmdparams=-c", GetParam().Line, "", "[a]", "command=90",
                                   "pause=3600", "timer=" + Now() + ",600,once", "", "[b]",
                                   "command=5", "pause=3600", "timer=" + Now() + ",600,once", ""},
                                  3);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u) << Out;
    EXPECT_EQ(Host.Runner.Runs[1].At - Host.Runner.Runs[0].At, GetParam().BStartsAt) << Out;
    // Told of after a minute, one after the other; at once beside.
    const bool Waits = GetParam().BStartsAt > 0;
    EXPECT_EQ(Out.find("10:01:00 # [a] still running after 1 m 0 s; [b] waits\n") !=
                  std::string::npos,
              Waits)
        << Out;
    EXPECT_EQ(Out.find("waits") != std::string::npos, Waits) << Out;
}

INSTANTIATE_TEST_SUITE_P(Keys, JobsLimit,
                         ::testing::Values(CLimitCase{"cfgcheck=60", 90}, CLimitCase{"jobs=1", 90},
                                           CLimitCase{"jobs=0", 90}, CLimitCase{"jobs=2", 0},
                                           CLimitCase{"jobs=100", 0}));

// Two jobs that started together end in either order: each gets its own end
// line and result, and the file records each run as it ends.
class EitherOrder : public JobsBeside, public ::testing::WithParamInterface<bool> {};

TEST_P(EitherOrder, EachRunIsRecordedAtItsEnd) {
    const bool AFirst = GetParam();
    const std::string First = AFirst ? "a" : "b", Later = AFirst ? "b" : "a";
    std::vector<std::string> Files; // the file between the two ends, and after them
    for (const int64_t At : {15, 25})
        Host.Waiter.Script.push_back({Host.Clock.MonoNs + At * Second, CWake{CWake::ClockSet}, -1,
                                      [&] { Files.push_back(Host.Files.Text(File)); }});
    JobsLastTheirCommand();
    const std::string T = Now();
    const std::string Out =
        RunOn({"cmdparams=-c", "jobs=2", "", "[a]", AFirst ? "command=10" : "command=20",
               "pause=3600", "timer=" + T + ",600,once", "", "[b]",
               AFirst ? "command=20" : "command=10", "pause=3600", "timer=" + T + ",600,once", ""},
              10);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u) << Out;
    EXPECT_NE(Out.find("10:00:10 # [" + First +
                       "] ended: exit status 0 after 10.0 s\n2024/01/01 10:00:10 # config "
                       "rewritten\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("10:00:20 # [" + Later +
                       "] ended: exit status 0 after 20.0 s\n2024/01/01 10:00:20 # config "
                       "rewritten\n"),
              std::string::npos)
        << Out;
    ASSERT_EQ(Files.size(), 2u);
    // After the first end only its result stands; after the second, both.
    const std::string Ran = "last-performed=" + T + " (2024/01/01 10:00:00)\r\n";
    EXPECT_NE(Files[0].find("lastwrite=" + std::to_string(std::stoll(T) + 10)), std::string::npos)
        << Files[0];
    EXPECT_EQ(Files[0].find("last-result="), Files[0].rfind("last-result=")) << Files[0];
    EXPECT_NE(Files[0].find("[" + First + "]\r\ncommand=10\r\npause=3600\r\n" + Ran +
                            "last-result=exit 0 after 10.0 s\r\n"),
              std::string::npos)
        << Files[0];
    EXPECT_NE(Files[1].find("lastwrite=" + std::to_string(std::stoll(T) + 20)), std::string::npos)
        << Files[1];
    EXPECT_NE(Files[1].find("[" + First + "]\r\ncommand=10\r\npause=3600\r\n" + Ran +
                            "last-result=exit 0 after 10.0 s\r\n"),
              std::string::npos)
        << Files[1];
    EXPECT_NE(Files[1].find("[" + Later + "]\r\ncommand=20\r\npause=3600\r\n" + Ran +
                            "last-result=exit 0 after 20.0 s\r\n"),
              std::string::npos)
        << Files[1];
}

INSTANTIATE_TEST_SUITE_P(Ends, EitherOrder, ::testing::Bool());

// With as many jobs running as may, a due event waits, says for which, and
// starts once one has ended; the lock file names every running job.
TEST_F(JobsBeside, AtTheLimitAnEventWaitsForTheFirstEnd) {
    JobsLastTheirCommand();
    std::string Note;
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 5 * Second, CWake{CWake::ClockSet}, -1,
                                  [&] { Note = Host.Files.Note; }});
    const std::string T = Now();
    const std::string Out = RunOn({"cmdparams=-c", "jobs=2", "", "[a]", "command=30", "pause=3600",
                                   "timer=" + T + ",600,once", "", "[b]", "command=10",
                                   "pause=3600", "timer=" + T + ",600,once", "", "[c]", "command=5",
                                   "pause=3600", "timer=" + T + ",600,once", ""},
                                  6);
    ASSERT_EQ(Host.Runner.Runs.size(), 3u) << Out;
    EXPECT_EQ(Host.Runner.Runs[2].Args.back(), "5");
    EXPECT_EQ(Host.Runner.Runs[2].At - Host.Runner.Runs[0].At, 10) << Out;
    EXPECT_NE(Out.find("10:00:00 # [a] still running after 0 s; [c] waits\n"), std::string::npos)
        << Out;
    EXPECT_EQ(Out.find("waits"), Out.rfind("waits")) << "said once";
    // The status names the waiting event, not "nothing is due again".
    EXPECT_NE(Out.find("10:00:00 # next: [c] once a running job ends\n"), std::string::npos) << Out;
    EXPECT_GT(Out.find("nothing is due again"), Out.find("[c] started")) << Out;
    EXPECT_NE(Out.find("10:00:10 # [b] ended: exit status 0 after 10.0 s\n2024/01/01 10:00:10 # "
                       "[c] started: 5\n2024/01/01 10:00:10 # config rewritten\n"),
              std::string::npos)
        << Out;
    CLockNote Read;
    EXPECT_EQ(ReadNote(Note, Read), "") << Note;
    ASSERT_EQ(Read.Jobs.size(), 2u) << Note;
    EXPECT_EQ(Read.Jobs[0].Group, 4242);
    EXPECT_EQ(Read.Jobs[0].Event, "a");
    EXPECT_EQ(Read.Jobs[1].Group, 4243);
    EXPECT_EQ(Read.Jobs[1].Event, "b");
    EXPECT_EQ(Host.Files.Note, "");
}

// A run due while the event's own job runs (every 10 s, a job of 15 s):
// wait runs it at that job's end, within its window; skip drops it with a
// line; replace stops the running job (SIGTERM, SIGKILL after the grace) and
// starts the new one once it has ended.
struct CPolicyCase {
    const char* Line;
    int64_t Lasts; // the job, in seconds
    bool DiesOnTerminate;
    int64_t SecondStart; // seconds after the first
    const char* Said;    // the line at 10:00:10
    const char* Ended;   // the first job's end
    bool Terminated;
    int Kills;
    int64_t Spacing; // the least time between two starts
};
class StillRunning : public JobsBeside, public ::testing::WithParamInterface<CPolicyCase> {};

TEST_P(StillRunning, DecidesTheRunDueWhileItsJobRuns) {
    const CPolicyCase& C = GetParam();
    Host.Runner.DurationNs = C.Lasts * Second;
    Host.Runner.DiesOnTerminate = C.DiesOnTerminate;
    const std::string Out = RunOn({"cmdparams=-c", "jobs=2", "", "[x]", "command=x", "pause=0",
                                   "timer=" + Now() + ",10,periodical,10", C.Line, ""},
                                  12);
    ASSERT_GE(Host.Runner.Runs.size(), 2u) << Out;
    EXPECT_EQ(Host.Runner.Runs[1].At - Host.Runner.Runs[0].At, C.SecondStart) << Out;
    EXPECT_NE(Out.find(std::string("10:00:10 # [x] still running after 10 s; ") + C.Said + "\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find(std::string("# [x] ") + C.Ended + "\n"), std::string::npos) << Out;
    EXPECT_EQ(Host.Runner.Terminates > 0, C.Terminated);
    EXPECT_EQ(Host.Runner.Kills > 0, C.Kills > 0);
    // Never two runs of one event at once.
    for (size_t I = 1; I < Host.Runner.Runs.size(); ++I)
        EXPECT_GE(Host.Runner.Runs[I].At - Host.Runner.Runs[I - 1].At, C.Spacing);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, StillRunning,
    ::testing::Values(
        CPolicyCase{"pause=0", 15, true, 15, "[x] waits", "ended: exit status 0 after 15.0 s",
                    false, 0, 15},
        CPolicyCase{"still-running=wait", 15, true, 15, "[x] waits",
                    "ended: exit status 0 after 15.0 s", false, 0, 15},
        CPolicyCase{"still-running=skip", 15, true, 20, "this run is skipped",
                    "ended: exit status 0 after 15.0 s", false, 0, 20},
        CPolicyCase{"still-running=replace", 15, true, 11, "it is stopped for its next run",
                    "stopped: killed by SIGTERM after 10.0 s, replaced by its next run", true, 0,
                    9},
        // A job that ends by itself in the grace has ended, and the new
        // run starts within its window.
        CPolicyCase{"still-running=replace", 15, false, 15, "it is stopped for its next run",
                    "ended: exit status 0 after 15.0 s", true, 0, 15},
        // One that ignores SIGTERM is killed after the grace, past the window
        // of the run it was stopped for: the next occurrence starts.
        CPolicyCase{"still-running=replace", 100, false, 21, "it is stopped for its next run",
                    "stopped: killed by SIGKILL after 20.0 s, replaced by its next run", true, 1,
                    20}));

// A stop that comes while a job is being replaced ends it as klumet's own
// stop: no next run follows it, and neither the line nor last-result says one.
TEST_F(JobsBeside, AStopDuringAReplaceIsKlumetsOwnStop) {
    Host.Runner.DurationNs = 100 * Second;
    Host.Runner.DiesOnTerminate = false;
    Host.Runner.DiesOnSignal = true;
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 12 * Second, CWake{CWake::Interrupt, 4}, -1,
                                  [&] { Host.Interrupts.Raise(4); }});
    const std::string Out =
        RunOn({"cmdparams=-c", "jobs=2", "", "[x]", "command=x", "pause=0",
               "timer=" + Now() + ",10,periodical,10", "still-running=replace", ""},
              20);
    EXPECT_EQ(Host.Runner.Runs.size(), 1u) << Out;
    EXPECT_NE(Out.find("[x] stopped: SIGINT from klumet's own stop after 12.0 s\n"),
              std::string::npos)
        << Out;
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(Text.find("last-result=killed by SIGINT (klumet's own stop) after 12.0 s\r\n"),
              std::string::npos)
        << Text;
}

// A time limit holds for the job it is given; the other runs on.
TEST_F(JobsBeside, ATimeLimitEndsOnlyItsOwnJob) {
    JobsLastTheirCommand();
    const std::string Out = RunOn({"cmdparams=-c", "jobs=2", "", "[a]", "command=100", "pause=3600",
                                   "timeout=5", "timer=" + Now() + ",600,once", "", "[b]",
                                   "command=20", "pause=3600", "timer=" + Now() + ",600,once", ""},
                                  4);
    // Recorded at the next pass, a second later at most.
    const size_t Failed =
        Out.find("10:00:05 # [a] failed: timed out after 5 s (killed by SIGTERM after 5.0 s)\n");
    ASSERT_NE(Failed, std::string::npos) << Out;
    EXPECT_EQ(Out.find("# config rewritten\n", Failed), Out.find('\n', Failed) + 21) << Out;
    EXPECT_NE(Out.find("10:00:20 # [b] ended: exit status 0 after 20.0 s\n"), std::string::npos)
        << Out;
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(Text.find("last-result=timed out after 5 s\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("last-result=exit 0 after 20.0 s\r\n"), std::string::npos) << Text;
}

// A stop reaches every running job, again each second; a second stop kills
// them all; klumet says it quits once the last has ended, with both runs
// recorded.
TEST_F(JobsBeside, AStopReachesEveryJobAndTheSecondKillsThemAll) {
    Host.Runner.DurationNs = 100 * Second;
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 5 * Second, CWake{CWake::Interrupt, 4}});
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 8 * Second, CWake{CWake::Interrupt, 4}, -1,
                                  [&] { Host.Interrupts.Raise(4); }});
    const std::string Out = RunOn({"cmdparams=-c", "jobs=3", "", "[a]", "command=a", "pause=3600",
                                   "timer=" + Now() + ",600,once", "", "[b]", "command=b",
                                   "pause=3600", "timer=" + Now() + ",600,once", ""},
                                  20);
    ASSERT_EQ(Host.Runner.Runs.size(), 2u) << Out;
    EXPECT_EQ(Host.Runner.Kills, 2);
    // Passed on at 5 s, 6 s and 7 s, to each.
    EXPECT_EQ(Host.Runner.PassedOn, std::vector<unsigned>(6, 4));
    const size_t Quit = Out.find("10:00:08 # quitting: program raised EControlC\n");
    ASSERT_NE(Quit, std::string::npos) << Out;
    EXPECT_LT(Out.find("[a] stopped: SIGKILL from klumet's own stop after 8.0 s"), Quit) << Out;
    EXPECT_LT(Out.find("[b] stopped: SIGKILL from klumet's own stop after 8.0 s"), Quit) << Out;
    const std::string Text = Host.Files.Text(File);
    EXPECT_EQ(Text.find("last-result=killed by SIGKILL (klumet's own stop) after 8.0 s\r\n") ==
                  std::string::npos,
              false)
        << Text;
    EXPECT_NE(Text.find("last-result=killed by SIGKILL (klumet's own stop) after 8.0 s\r\n",
                        Text.find("[b]")),
              std::string::npos)
        << Text;
    EXPECT_EQ(Host.Files.Note, "");
}

// An edit while two jobs run is kept, both runs go into it, and klumet ends
// once both have ended (no job is left behind, none starts after the edit);
// with --reload the edit is read once they have.
TEST_F(JobsBeside, AnEditDuringTwoJobsWaitsForBothAndRecordsBothRuns) {
    for (const bool Reload : {false, true}) {
        SCOPED_TRACE(Reload);
        CFakeHost H;
        H.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        H.Env.Vars["COMSPEC"] = "/bin/sh";
        const std::string T = std::to_string(H.Clock.Now());
        std::string Text = "cmdparams=-c\r\njobs=2\r\n\r\n";
        for (const char* Name : {"a", "b"})
            Text += std::string("[") + Name + "]\r\ncommand=" + Name +
                    "\r\npause=3600\r\ntimer=" + T + ",600,once\r\n\r\n";
        H.Files.Write(File, Text);
        H.OnRun = [](CFakeHost& Of) {
            Of.Runner.DurationNs = (Of.Runner.Runs.size() == 1 ? 10 : 20) * Second;
        };
        H.Waiter.Script.push_back({H.Clock.MonoNs + 5 * Second, CWake{CWake::ClockSet}, -1,
                                   [&] { H.Files.Write(File, "; mine\r\n" + Text); }});
        H.Waiter.SleepLimit = 3;
        CScheduler S(H, File, CRunMode{EReportForm::Log, true, Reload});
        S.Run();
        const std::string Out = Readable(H.Console.Out);
        ASSERT_EQ(H.Runner.Runs.size(), 2u) << Out;
        const std::string Edited = H.Files.Text(File);
        EXPECT_EQ(Edited.rfind("; mine\r\n", 0), 0u) << Edited;
        const std::string Ran = "last-performed=" + T + " (2024/01/01 10:00:00)\r\n";
        EXPECT_NE(Edited.find("[a]\r\ncommand=a\r\npause=3600\r\n" + Ran), std::string::npos)
            << Edited;
        EXPECT_NE(Edited.find("[b]\r\ncommand=b\r\npause=3600\r\n" + Ran), std::string::npos)
            << Edited;
        const size_t LastEnd = Out.find("10:00:20 # [b] ended");
        ASSERT_NE(LastEnd, std::string::npos) << Out;
        if (Reload) {
            EXPECT_GT(Out.find("klumet.cfg was edited"), LastEnd) << Out;
        } else {
            EXPECT_GT(Out.find("quitting: config file altered"), LastEnd) << Out;
        }
    }
}

// A job that cannot start beside others is recorded at once, with its reason.
TEST_F(JobsBeside, AJobThatCannotStartIsRecordedAtOnce) {
    Host.Env.Vars.clear();
    const std::string Out = RunOn(
        {"jobs=2", "", "[a]", "command=a", "pause=3600", "timer=" + Now() + ",600,once", ""}, 2);
    EXPECT_NE(Out.find("10:00:00 # config rewritten\n"), std::string::npos) << Out;
    EXPECT_NE(Host.Files.Text(File).find("last-result=not started: COMSPEC is not set\r\n"),
              std::string::npos)
        << Host.Files.Text(File);
}

// A stop while an event waits at the limit: it never starts.
TEST_F(JobsBeside, AStopWhileOneWaitsStartsNoMore) {
    Host.Runner.DurationNs = 30 * Second;
    Host.Runner.DiesOnSignal = true;
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 5 * Second, CWake{CWake::Interrupt, 4}});
    const std::string T = Now();
    const std::string Out = RunOn({"cmdparams=-c", "jobs=2", "", "[a]", "command=a", "pause=3600",
                                   "timer=" + T + ",600,once", "", "[b]", "command=b", "pause=3600",
                                   "timer=" + T + ",600,once", "", "[c]", "command=c", "pause=3600",
                                   "timer=" + T + ",600,once", ""},
                                  20);
    EXPECT_EQ(Host.Runner.Runs.size(), 2u) << Out;
    EXPECT_NE(Out.find("10:00:05 # quitting"), std::string::npos) << Out;
    EXPECT_EQ(Host.Files.Text(File).find("last-performed=" + T, Host.Files.Text(File).find("[c]")),
              std::string::npos)
        << Host.Files.Text(File);
}

// In JSON lines, a replaced job's end says so, and the line that stops it
// names its job.
TEST_F(JobsBeside, JsonLinesTellAReplacedJob) {
    Host.Runner.DurationNs = 15 * Second;
    Host.Files.Write(File, "cmdparams=-c\r\njobs=2\r\n\r\n[x]\r\ncommand=x\r\npause=0\r\n"
                           "still-running=replace\r\ntimer=" +
                               Now() + ",10,periodical,10\r\n");
    Host.Waiter.SleepLimit = 12;
    CScheduler S(Host, File, CRunMode{EReportForm::Json});
    S.Run();
    const std::string& Out = Host.Console.Out;
    EXPECT_NE(Out.find("\"job\":\"x\",\"text\":\"[x] still running after 10 s; it is stopped for "
                       "its next run\"}"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("\"duration_s\":10.0,\"replaced\":true"), std::string::npos) << Out;
}

} // namespace
} // namespace klumet

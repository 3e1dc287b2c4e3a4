/*
 * Drives one event, pass by pass, through fakes of the clock, runner, console, environment and
 * interrupts, and checks when its command runs, what is printed and which wait comes back. A
 * second fixture scripts what happens during a job and checks how the wait for it ends: by itself,
 * by a signal, at its limit or without a start. The last test turns the results of jobs into
 * sentences. Both fixtures use simulated time, so a job of 100 seconds costs none; the event tests
 * pass the time of the pass in by hand, while the job tests measure from the fake clock's
 * monotonic start.
 */
#include "events/event.h"
#include "fakes.h"
#include "jobs/job_starter.h"
#include "jobs/job_wait.h"
#include "reports/console_sink.h"
#include "reports/report_text.h"
#include "rules/rule_kinds.h"

#include <csignal>
#include <gtest/gtest.h>

namespace klumet {
namespace {

const EpochSeconds T0 = EncodeSeconds(2024, 1, 1, 10, 0, 0);

// An event with the fakes it reaches through its pass context: the runner,
// the console, the environment and the interrupts (the clock only dates the
// recorded runs).
class EventTest : public ::testing::Test {
  protected:
    // The interpreter is looked up in this variable when a command starts; a test that wants a
    // failing start clears it or points it elsewhere.
    EventTest() { Env.Vars["COMSPEC"] = "/bin/sh"; }

    // The name comes from the count before the push, so the first event is job0 and the second
    // job1, which the expected console texts rely on. The returned reference outlives later calls:
    // growth of the vector moves the pointers, not the events. Last = 0 puts the previous run so
    // far back that the default pause cannot hold the event.
    CEvent& Add(std::unique_ptr<CRule> Rule, int32_t Pause = 10, EpochSeconds Last = 0,
                std::string Command = "echo hi") {
        auto E = CEvent::Create("job" + std::to_string(Events.size()));
        E->AddRule(std::move(Rule));
        E->Pause = Pause;
        E->LastPerformed = Last;
        E->Command = std::move(Command);
        Events.push_back(std::move(E));
        return *Events.back();
    }
    // One evaluation; Dirty remembers whether any command ran.
    int32_t Process(CEvent& E, EpochSeconds T) {
        // Handed over again on each pass, so a test may set CmdParams at any point before it calls
        // Process.
        Jobs.Use({CmdParams});
        const CProcessResult R = E.Process(T, Jobs);
        Dirty = Dirty || R.Ran;
        return R.Wait;
    }
    // Processes the event at each of the given times; returns when it ran.
    std::vector<EpochSeconds> RunsAt(CEvent& E, EpochSeconds From, EpochSeconds To,
                                     std::vector<int32_t>* Waits = nullptr) {
        std::vector<EpochSeconds> Ran;
        // Both ends are included, one pass a second. A run is noticed by the growth of
        // Runner.Runs, so a start that fails before it reaches the runner is not listed.
        for (EpochSeconds T = From; T <= To; ++T) {
            Clock.SetTime(T);
            const size_t Before = Runner.Runs.size();
            const int32_t W = Process(E, T);
            if (Waits) Waits->push_back(W);
            if (Runner.Runs.size() > Before) Ran.push_back(T);
        }
        return Ran;
    }

    // Members are built in the order of declaration and destroyed in reverse. The waiter, runner,
    // job set and starter are constructed from the members above them, so moving one up would hand
    // out something not yet built.
    CFakeInterrupts Interrupts;
    CFakeClock Clock;
    CFakeWaiter Waiter{Clock, Interrupts};
    CFakeConsole Console;
    CFakeEnvironment Env;
    CFakeRunner Runner{Clock, Waiter};
    std::string CmdParams;
    CConsoleSink Sink{Console, CSeparators{}};
    CJobSet Running{Runner, Waiter, Clock};
    CJobStarter Jobs{Running, Sink, Env, Interrupts};
    std::vector<std::unique_ptr<CEvent>> Events;
    // Sticky: it stays true once a pass has reported a run, and later passes without one do not
    // clear it.
    bool Dirty = false;
};

TEST_F(EventTest, ReportComesBeforeTheCommandAndTheCommandGoesWhole) {
    CmdParams = "-c";
    const std::string Long(400, 'x');
    CEvent& E = Add(std::make_unique<COnce>(T0, 60), 10, 0, "echo " + Long);
    // The marker goes to the same console as the report, so its place in the text shows that the
    // report was complete before the command ran.
    Runner.OnRun = [this] { Console.Write("<ran>"); };
    EXPECT_EQ(Process(E, T0), 0);
    EXPECT_EQ(Console.Out, "\r\n2024/01/01 10:00:00 \xFE [job0]\r\necho " + Long + "\r\n<ran>");
    ASSERT_EQ(Runner.Runs.size(), 1u);
    EXPECT_EQ(Runner.Runs[0].Program, "/bin/sh");
    EXPECT_EQ(Runner.Runs[0].Args, (std::vector<std::string>{"-c", "echo " + Long}));
    EXPECT_EQ(E.LastPerformed, T0);
    EXPECT_TRUE(Dirty);
}

// Blanks and tabs split the parameters, and runs of them leave no empty words. The command is not
// split: "a  b" keeps both spaces as one argument, and an empty command is still an argument of
// its own.
TEST(InterpreterArgs, WordsOfCmdParamsThenTheCommand) {
    EXPECT_EQ(InterpreterArgs("", ""), (std::vector<std::string>{""}));
    EXPECT_EQ(InterpreterArgs("-c", ""), (std::vector<std::string>{"-c", ""}));
    EXPECT_EQ(InterpreterArgs("  -e\t -c ", "a  b"),
              (std::vector<std::string>{"-e", "-c", "a  b"}));
}

TEST_F(EventTest, PauseEqualityCountsAndPauseZeroRunsEveryPass) {
    // The last run is exactly 10 s back and the pause is 10, so the comparison must let equality
    // through.
    CEvent& Equal = Add(std::make_unique<COnce>(T0, 600), 10, T0 - 10);
    EXPECT_EQ(RunsAt(Equal, T0, T0), (std::vector<EpochSeconds>{T0}));
    // A window of 3 s covers T0, T0 + 1 and T0 + 2; its end, T0 + 3, is already outside.
    CEvent& Zero = Add(std::make_unique<COnce>(T0, 3), 0);
    EXPECT_EQ(RunsAt(Zero, T0, T0 + 5), (std::vector<EpochSeconds>{T0, T0 + 1, T0 + 2}));
}

TEST_F(EventTest, ALastRunInTheFutureHoldsTheEventBack) {
    // The clock was set back: nothing runs until LastPerformed + Pause.
    CEvent& E = Add(std::make_unique<CPeriodical>(T0, 5, 5), 0, T0 + 20);
    EXPECT_EQ(RunsAt(E, T0, T0 + 25), (std::vector<EpochSeconds>{T0 + 20, T0 + 25}));
}

TEST_F(EventTest, ANewEventRunsAtOnce) {
    // The window opened 30 s ago and stays open for 30 s more, so the first pass falls in its
    // middle and runs without waiting for the next hour.
    CEvent& E = Add(std::make_unique<CPeriodical>(T0 - 30, 60, 3600));
    EXPECT_EQ(RunsAt(E, T0, T0), (std::vector<EpochSeconds>{T0}));
}

TEST_F(EventTest, APeriodShorterThanThePauseSkipsOccurrences) {
    CEvent& E = Add(std::make_unique<CPeriodical>(T0, 1, 5), 10);
    std::vector<EpochSeconds> Ran;
    for (EpochSeconds T = T0; T <= T0 + 40; T += 5) {
        const size_t Before = Runner.Runs.size();
        // The wait leads to the next start of the rule, whether this occurrence ran or was
        // skipped. At T0 + 5 only 5 s of the pause have gone, so nothing runs there, yet the
        // answer is 5 again.
        EXPECT_EQ(Process(E, T), 5);
        if (Runner.Runs.size() > Before) Ran.push_back(T);
    }
    EXPECT_EQ(Ran, (std::vector<EpochSeconds>{T0, T0 + 10, T0 + 20, T0 + 30, T0 + 40}));
}

TEST_F(EventTest, AOnceWindowRunsAgainEveryPause) {
    // Unlike a periodical rule, the window is not used up by a run. The pause alone spaces the
    // runs, and the one it would allow at T0 + 60 falls on the closed end.
    CEvent& E = Add(std::make_unique<COnce>(T0, 60), 10);
    std::vector<int32_t> Waits;
    EXPECT_EQ(RunsAt(E, T0 - 2, T0 + 100, &Waits),
              (std::vector<EpochSeconds>{T0, T0 + 10, T0 + 20, T0 + 30, T0 + 40, T0 + 50}));
    EXPECT_EQ(Waits[0], 2);
    // Index 2 is T0 itself, as the passes begin at T0 - 2. From the opening of the window on, the
    // start is no longer ahead, so the wait is zero or negative.
    for (size_t I = 2; I < Waits.size(); ++I) EXPECT_LE(Waits[I], 0);
}

TEST_F(EventTest, AfterALongGapOnlyTheOpenOccurrenceRunsOnce) {
    CEvent& E = Add(std::make_unique<CPeriodical>(T0, 600, 3600), 10);
    // This is 15:01:40, inside the window of 15:00 to 15:10. The run moves the start on to 16:00,
    // six hours after T0, with no run for the missed hours.
    const EpochSeconds Later = T0 + 5 * 3600 + 100; // windows of 10:00 to 14:00 have ended
    EXPECT_EQ(RunsAt(E, Later, Later + 3), (std::vector<EpochSeconds>{Later}));
    EXPECT_EQ(E.Rules->Start, T0 + 6 * 3600);
}

TEST_F(EventTest, TwoEventsInOnePassShareThePassTime) {
    CEvent& A = Add(std::make_unique<COnce>(T0, 60));
    CEvent& B = Add(std::make_unique<COnce>(T0, 60));
    // Each command takes 120 s, twice the length of the windows. If the second event read the
    // clock instead of the time of the pass, it would find its window closed.
    Runner.OnRun = [this] { Clock.Advance(120LL * 1000000000); };
    Process(A, T0);
    Process(B, T0);
    EXPECT_EQ(A.LastPerformed, T0);
    EXPECT_EQ(B.LastPerformed, T0);
    EXPECT_EQ(Runner.Runs.size(), 2u);
    // Readable turns the console's CR LF into a line feed and its \xFE mark into #, as the raw
    // text expected in the first test shows.
    EXPECT_EQ(Readable(Console.Out),
              "\n2024/01/01 10:00:00 # [job0]\necho hi\n\n2024/01/01 10:00:00 # [job1]\necho hi\n");
}

TEST_F(EventTest, StartFailuresAreReportedAndTheRunStillCounts) {
    Env.Vars.clear();
    CEvent& E = Add(std::make_unique<COnce>(T0, 60), 10, 0, "");
    Process(E, T0);
    EXPECT_EQ(Readable(Console.Out),
              "\n2024/01/01 10:00:00 # [job0]\n\n"
              "2024/01/01 10:00:00 # cannot start the command interpreter: COMSPEC is not set\n");
    EXPECT_TRUE(Runner.Runs.empty());
    // A failed start is dated like a run, so the next try comes only after the pause: the one
    // below is 10 s later.
    EXPECT_EQ(E.LastPerformed, T0);
    EXPECT_TRUE(Dirty);

    Console.Out.clear();
    // Spelled in another case than the variable the fixture sets, and still found.
    Env.Vars["ComSpec"] = "/no/such/shell";
    Runner.StartError = "No such file or directory";
    Process(E, T0 + 10);
    EXPECT_EQ(Readable(Console.Out),
              "\n2024/01/01 10:00:10 # [job0]\n\n"
              "2024/01/01 10:00:10 # cannot start /no/such/shell: No such file or directory\n");

    // Found only once the job has ended (the start did not wait for the
    // program to run): said the same way.
    Console.Out.clear();
    Runner.StartError.clear();
    Runner.RunError = "No such file or directory";
    Process(E, T0 + 20);
    EXPECT_EQ(Readable(Console.Out),
              "\n2024/01/01 10:00:20 # [job0]\n\n"
              "2024/01/01 10:00:20 # cannot start /no/such/shell: No such file or directory\n");
    EXPECT_EQ(E.LastPerformed, T0 + 20);
}

TEST_F(EventTest, AnInterruptBeforeTheRunLeavesTheEventAsItWas) {
    CEvent& E = Add(std::make_unique<CPeriodical>(T0, 600, 3600));
    Interrupts.Interrupt = true;
    // The start stays at T0, 5 s before the pass, hence -5. With LastPerformed untouched too, the
    // occurrence is still due for a later pass.
    EXPECT_EQ(Process(E, T0 + 5), -5);
    EXPECT_TRUE(Runner.Runs.empty());
    EXPECT_EQ(E.LastPerformed, 0);
    EXPECT_EQ(E.Rules->Start, T0);
    EXPECT_FALSE(Dirty);
}

TEST_F(EventTest, TheWaitIsClampedNotWrapped) {
    CEvent& E = Add(std::make_unique<COnce>(MaxSeconds, 5));
    // The distance from MinSeconds to MaxSeconds does not fit the type of the wait, so the largest
    // value is returned; a wrapped one could look like a start already past.
    EXPECT_EQ(Process(E, MinSeconds), MaxSeconds);
    // LastPerformed + Pause lies beyond MaxSeconds. Wrapped round, it would seem long past and the
    // event would run in its open window.
    CEvent& Pause =
        Add(std::make_unique<COnce>(MaxSeconds - 100, 1000), MaxSeconds, MaxSeconds - 100);
    EXPECT_EQ(RunsAt(Pause, MaxSeconds - 50, MaxSeconds - 40), std::vector<EpochSeconds>{});
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The job's wait, answered by the fake waiter from a script of what happens.
class JobWaitTest : public ::testing::Test {
  protected:
    static constexpr int64_t Second = 1000000000;
    // Start is the monotonic clock, in nanoseconds, when the fixture was built; scripted moments
    // and notices are absolute on that clock, not relative to the job.
    int64_t At(int64_t Seconds) const { return Start + Seconds * Second; }
    CRunResult Run(const CJobLimits& Limits = {}) {
        return RunToEnd(Jobs, {"/bin/sh", {"-c", "job"}, Limits});
    }
    // Signals is a set of bits, one for each signal number, as in 1u << SIGTERM.
    void Happen(int64_t Seconds, CWake::EWhy Why, unsigned Signals = 0) {
        Waiter.Script.push_back({At(Seconds), CWake{Why, Signals}});
    }

    CFakeInterrupts Interrupts;
    CFakeClock Clock;
    CFakeWaiter Waiter{Clock, Interrupts};
    CFakeRunner Runner{Clock, Waiter};
    CJobSet Jobs{Runner, Waiter, Clock};
    const int64_t Start = Clock.MonoNs;
};

TEST_F(JobWaitTest, AJobThatEndsFirstIsWaitedForToItsEndAndNothingIsPassedOn) {
    Runner.DurationNs = 30 * Second;
    Runner.ExitStatus = 4;
    Happen(40, CWake::Interrupt, 1u << SIGTERM); // after the end: not yet come
    const CRunResult R = Run();
    EXPECT_EQ(Clock.MonoNs, At(30));
    EXPECT_EQ(R.ExitStatus, 4);
    EXPECT_TRUE(Runner.PassedOn.empty());
    EXPECT_FALSE(Interrupts.Seen());
    EXPECT_TRUE(Waiter.SleepsNs.empty()); // waiting for a job is no sleep
}

// The first interrupt is passed on and the job is still waited for; the
// second kills it.
TEST_F(JobWaitTest, AnInterruptDuringAJobIsPassedOnAndASecondOneKillsIt) {
    Runner.DurationNs = 100 * Second; // ignores the first signal
    Happen(5, CWake::Interrupt, 1u << SIGTERM);
    Happen(30, CWake::Interrupt, 1u << SIGINT);
    const CRunResult R = Run();
    // Passed on at T+5 s and again every second until the second one.
    EXPECT_EQ(Runner.PassedOn, std::vector<unsigned>(25, 1u << SIGTERM));
    EXPECT_EQ(Runner.Kills, 1);
    // StoppedWith keeps the signal that asked for the stop, while Signal below tells what ended
    // the job.
    EXPECT_EQ(R.StoppedWith, "SIGTERM");
    EXPECT_EQ(Clock.MonoNs, At(30)); // still running at T+30 s
    EXPECT_EQ(R.Signal, "SIGKILL");
    EXPECT_TRUE(Interrupts.Seen());
}

TEST_F(JobWaitTest, AJobThatDiesOfTheSignalPassedOnEndsTheWait) {
    Runner.DurationNs = 100 * Second;
    // The job dies at the first delivery, so time stops at 5 s and neither a repeat nor a kill
    // follows.
    Runner.DiesOnSignal = true;
    Happen(5, CWake::Interrupt, 1u << SIGHUP);
    EXPECT_EQ(Run().Signal, "SIGHUP");
    EXPECT_EQ(Clock.MonoNs, At(5));
    EXPECT_EQ(Runner.Kills, 0);
}

// The end and an interrupt at the same moment: the end is told first, so
// that the job's result is taken and its run recorded; the interrupt is not
// lost, klumet has seen it and ends after the pass.
TEST_F(JobWaitTest, AnEndAndAnInterruptAtOnceGiveTheEndFirst) {
    Runner.DurationNs = 10 * Second;
    Happen(10, CWake::Interrupt, 1u << SIGTERM);
    EXPECT_EQ(Run().Signal, "");
    EXPECT_TRUE(Runner.PassedOn.empty());
    EXPECT_TRUE(Interrupts.Seen());
    EXPECT_EQ(Waiter.Wait(NoDeadline).Why, CWake::Interrupt); // told next
}

TEST_F(JobWaitTest, AStoppedJobIsFollowedAndStillWaitedFor) {
    Runner.DurationNs = 20 * Second;
    Happen(3, CWake::JobStopped);
    Run();
    EXPECT_EQ(Runner.Stops, 1);
    EXPECT_EQ(Clock.MonoNs, At(20));
}

// Past its limit the job gets SIGTERM; one that ignores it gets SIGKILL after
// the grace.
TEST_F(JobWaitTest, AJobPastItsLimitIsTerminatedAndKilledAfterTheGrace) {
    struct CCase {
        bool DiesOnTerminate;
        int64_t EndsAt; // seconds after the start
        int Kills;
        const char* Signal;
    };
    for (const CCase& C : {CCase{true, 30, 0, "SIGTERM"}, CCase{false, 40, 1, "SIGKILL"}}) {
        // Fresh fakes for each case, as the counters and the clock of the first would carry over
        // into the second.
        CFakeInterrupts Signals;
        CFakeClock Time;
        CFakeWaiter Wait{Time, Signals};
        CFakeRunner Job{Time, Wait};
        // Far longer than limit and grace, so that the job cannot end by itself. Only the timeout
        // is set; the end at 40 s comes from 30 s of limit and 10 s of grace in the default
        // limits.
        Job.DurationNs = 1000 * Second;
        Job.DiesOnTerminate = C.DiesOnTerminate;
        CJobLimits Limits;
        Limits.Timeout = 30;
        const int64_t Began = Time.MonoNs;
        CJobSet Set{Job, Wait, Time};
        const CRunResult R = RunToEnd(Set, {"/bin/sh", {"-c", "x"}, Limits});
        EXPECT_TRUE(R.TimedOut);
        EXPECT_EQ(R.Signal, C.Signal);
        // SIGTERM for the limit is sent once, not repeated each second like a signal passed on.
        EXPECT_EQ(Job.Terminates, 1);
        EXPECT_EQ(Job.Kills, C.Kills);
        EXPECT_EQ(Time.MonoNs - Began, C.EndsAt * Second) << C.Signal;
        EXPECT_TRUE(Job.PassedOn.empty()); // the limit is no stop of klumet's
    }
}

TEST_F(JobWaitTest, AJobWithinItsLimitIsLeftAlone) {
    Runner.DurationNs = 29 * Second;
    CJobLimits Limits;
    Limits.Timeout = 30;
    const CRunResult R = Run(Limits);
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(Runner.Terminates, 0);
}

// The notices come at their moments while the job runs, and not after it.
TEST_F(JobWaitTest, NoticesComeWhileTheJobRuns) {
    Runner.DurationNs = 100 * Second;
    struct CHeard : CJobObserver {
        std::vector<std::pair<size_t, int64_t>> Items;
        void Notice(CJobHandle, size_t Which, int64_t Running) override {
            Items.emplace_back(Which, Running / Second);
        }
    } Observer;
    const std::vector<std::pair<size_t, int64_t>>& Heard = Observer.Items;
    // Given latest first, the notices are still told in order of time. The one at 200 s falls
    // after the end at 100 s and is dropped.
    RunToEnd(Jobs, {"/bin/sh", {}, {}, {{At(200), 2}, {At(70), 1}, {At(10), 0}}}, &Observer);
    EXPECT_EQ(Heard, (std::vector<std::pair<size_t, int64_t>>{{0, 10}, {1, 70}}));
    EXPECT_EQ(Clock.MonoNs, At(100));
}

TEST_F(JobWaitTest, AProgramThatCannotStartIsNoRun) {
    Runner.StartError = "No such file or directory";
    const CRunResult R = Run();
    EXPECT_FALSE(R.Started);
    EXPECT_EQ(R.Error, "No such file or directory");
    // No wake was handed out: a failed start returns before any waiting.
    EXPECT_TRUE(Waiter.Told.empty());
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

TEST(JobReports, HowAJobEndedIsSaidInWords) {
    struct CCase {
        int Exit;
        const char* Signal;
        // The limit in seconds that was exceeded, or 0 for none.
        int32_t TimedOut;
        const char* StoppedWith;
        const char* Text;
    };
    // A timeout wins over a stop, as the last row shows. A stop is named only if the job did not
    // end well: status 0 after a SIGTERM is still "ended", while 130, the shell's 128 + 2 for
    // SIGINT, counts as stopped.
    for (const CCase& C : {
             CCase{0, "", 0, "", "[j] ended: exit status 0 after 2.5 s"},
             CCase{3, "", 0, "", "[j] failed: exit status 3 after 2.5 s"},
             CCase{0, "SIGKILL", 0, "", "[j] failed: killed by SIGKILL after 2.5 s"},
             CCase{0, "SIGTERM", 0, "SIGTERM",
                   "[j] stopped: SIGTERM from klumet's own stop after 2.5 s"},
             CCase{130, "", 0, "SIGINT", "[j] stopped: SIGINT from klumet's own stop after 2.5 s"},
             CCase{0, "", 0, "SIGTERM", "[j] ended: exit status 0 after 2.5 s"},
             CCase{0, "SIGTERM", 30, "",
                   "[j] failed: timed out after 30 s (killed by SIGTERM after 2.5 s)"},
             CCase{0, "SIGTERM", 30, "SIGINT",
                   "[j] failed: timed out after 30 s (killed by SIGTERM after 2.5 s)"},
         }) {
        report::CJobEnd End;
        End.Name = "j";
        End.ExitStatus = C.Exit;
        End.Signal = C.Signal;
        End.Seconds = 2.5;
        End.TimedOut = C.TimedOut;
        End.StoppedWith = C.StoppedWith;
        EXPECT_EQ(Sentence({0, End}), C.Text);
    }
    // The two largest units are given: 7805 s is 2 h 10 m with the 5 s dropped, and 125 s is 2 m 5
    // s.
    EXPECT_EQ(Sentence({0, report::CJobWaits{"backup", "probe", 2 * 3600 + 10 * 60 + 5}}),
              "[backup] still running after 2 h 10 m; [probe] waits");
    EXPECT_EQ(Sentence({0, report::CJobWaits{"backup", "probe", 125}}),
              "[backup] still running after 2 m 5 s; [probe] waits");
}

} // namespace
} // namespace klumet

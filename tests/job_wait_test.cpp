#include "fakes.h"
#include "host/posix_clock.h"
#include "host/posix_runner.h"
#include "host/posix_signals.h"
#include "host/posix_waiter.h"
#include "jobs/job_wait.h"
#include "scratch_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace klumet {
namespace {

constexpr int64_t Second = 1000000000;

// What one job's observer heard, and when its end came.
struct CHeard : CJobObserver {
    explicit CHeard(CFakeClock& Time) : Clock(Time) {}
    void Started(CJobHandle Job, long Group) override { Starts.emplace_back(Job, Group); }
    void Output(CJobHandle Job, const CJobOutput& Taken) override {
        Jobs.push_back(Job);
        Out += Taken.Out;
    }
    void Ended(CJobHandle Job, const CRunResult& R) override {
        Jobs.push_back(Job);
        Ends.push_back(R);
        EndedAt.push_back(Clock.MonoNs);
    }
    CFakeClock& Clock;
    std::vector<std::pair<CJobHandle, long>> Starts;
    std::vector<CJobHandle> Jobs; // named by each output and end
    std::vector<CRunResult> Ends;
    std::vector<int64_t> EndedAt;
    std::string Out;
};

// The set's own observer: the process groups that run after each start and
// end, as the lock file's note gets them.
struct CGroups : CJobObserver {
    explicit CGroups(const CJobSet& Of) : Set(Of) {}
    void Started(CJobHandle, long) override { Seen.push_back(Set.Groups()); }
    void Ended(CJobHandle, const CRunResult&) override { Seen.push_back(Set.Groups()); }
    const CJobSet& Set;
    std::vector<std::vector<long>> Seen;
};

// Jobs run at once on the fake host: the runner's settings at each start
// say how that job ends.
struct CFakeJobs {
    CFakeJobs() { Set.Follow(&Groups); }
    int64_t At(int64_t Seconds) const { return Begin + Seconds * Second; }
    CJobHandle Start(CHeard& Observer, int64_t Seconds, int Exit, const CJobLimits& Limits = {}) {
        Runner.DurationNs = Seconds * Second;
        Runner.ExitStatus = Exit;
        const CJobStart S = Set.Start({"/bin/sh", {"-c", "job"}, Limits}, Observer);
        EXPECT_EQ(S.Error, "");
        return S.Job;
    }
    // Waits until no job runs; every wake, in order.
    std::vector<CWake> WaitForAll() {
        std::vector<CWake> Wakes;
        while (Set.Size() > 0) Wakes.push_back(Set.Wait());
        return Wakes;
    }

    CFakeInterrupts Interrupts;
    CFakeClock Clock;
    CFakeWaiter Waiter{Clock, Interrupts};
    CFakeRunner Runner{Clock, Waiter};
    CJobSet Set{Runner, Waiter, Clock};
    CGroups Groups{Set};
    CHeard A{Clock}, B{Clock};
    const int64_t Begin = Clock.MonoNs;
};

class JobSetTest : public ::testing::Test, protected CFakeJobs {};

// Both end, in either order (or at once), and each is told its own result,
// at its own end, by its own handle.
TEST(JobSet, TwoJobsAtOnceEndInEitherOrderEachWithItsOwnResult) {
    struct CCase {
        int64_t ASeconds, BSeconds;
        bool AFirst;
    };
    for (const CCase& C : {CCase{30, 10, false}, CCase{10, 30, true}, CCase{20, 20, true}}) {
        SCOPED_TRACE(std::to_string(C.ASeconds) + " s and " + std::to_string(C.BSeconds) + " s");
        CFakeJobs T;
        const CJobHandle HA = T.Start(T.A, C.ASeconds, 3);
        T.Runner.Signal = "SIGSEGV";
        const CJobHandle HB = T.Start(T.B, C.BSeconds, 0);
        ASSERT_TRUE(HA && HB);
        EXPECT_FALSE(HA == HB);
        EXPECT_EQ(T.Set.Groups(), (std::vector<long>{4242, 4243}));
        EXPECT_EQ(T.A.Starts, (std::vector<std::pair<CJobHandle, long>>{{HA, 4242}}));
        EXPECT_EQ(T.B.Starts, (std::vector<std::pair<CJobHandle, long>>{{HB, 4243}}));

        std::vector<CJobHandle> Ended;
        for (const CWake& W : T.WaitForAll())
            if (W.Why == CWake::JobEnded) Ended.push_back(W.Job);
        EXPECT_EQ(Ended, C.AFirst ? (std::vector{HA, HB}) : (std::vector{HB, HA}));
        ASSERT_EQ(T.A.Ends.size(), 1u);
        ASSERT_EQ(T.B.Ends.size(), 1u);
        EXPECT_EQ(T.A.Jobs, std::vector{HA});
        EXPECT_EQ(T.B.Jobs, std::vector{HB});
        EXPECT_TRUE(T.A.Ends[0].Started);
        EXPECT_EQ(T.A.Ends[0].ExitStatus, 3);
        EXPECT_EQ(T.A.Ends[0].Signal, "");
        EXPECT_EQ(T.B.Ends[0].ExitStatus, 0);
        EXPECT_EQ(T.B.Ends[0].Signal, "SIGSEGV");
        EXPECT_EQ(T.A.EndedAt[0], T.At(C.ASeconds));
        EXPECT_EQ(T.B.EndedAt[0], T.At(C.BSeconds));
        // The note names both while both run, then the one left, then none.
        const std::vector<long> Left = C.AFirst ? std::vector<long>{4243} : std::vector<long>{4242};
        EXPECT_EQ(T.Groups.Seen, (std::vector<std::vector<long>>{{4242}, {4242, 4243}, Left, {}}));
        EXPECT_TRUE(T.Waiter.SleepsNs.empty()); // waiting for jobs is no sleep
    }
}

// An interrupt reaches every running job, each is sent it again while it
// lives, and a second one kills them all.
TEST_F(JobSetTest, AnInterruptReachesEveryJobAndASecondKillsThemAll) {
    Start(A, 100, 0);
    Start(B, 100, 0);
    Waiter.Script.push_back({At(5), CWake{CWake::Interrupt, 1u << SIGTERM}});
    Waiter.Script.push_back({At(7), CWake{CWake::Interrupt, 1u << SIGINT}});
    WaitForAll();
    // At 5 s to each, again at 6 s to each, then the kill at 7 s.
    EXPECT_EQ(Runner.PassedOn, std::vector<unsigned>(4, 1u << SIGTERM));
    EXPECT_EQ(Runner.Kills, 2);
    for (const CHeard* H : {&A, &B}) {
        ASSERT_EQ(H->Ends.size(), 1u);
        EXPECT_EQ(H->Ends[0].StoppedWith, "SIGTERM");
        EXPECT_EQ(H->Ends[0].Signal, "SIGKILL");
        EXPECT_EQ(H->EndedAt[0], At(7));
    }
}

// A job started once the stop has come (a hook that tells of a run the stop
// ended) gets the stop at once: nothing holds klumet's end for its limit.
TEST_F(JobSetTest, AJobStartedAfterTheStopGetsItAtOnce) {
    Runner.DiesOnSignal = true;
    Start(A, 100, 0);
    Waiter.Script.push_back({At(5), CWake{CWake::Interrupt, 1u << SIGTERM}});
    EXPECT_EQ(Set.Wait().Why, CWake::Interrupt);
    Start(B, 100, 0);
    WaitForAll();
    EXPECT_EQ(Runner.PassedOn, std::vector<unsigned>(2, 1u << SIGTERM));
    ASSERT_EQ(B.Ends.size(), 1u);
    EXPECT_EQ(B.Ends[0].StoppedWith, "SIGTERM");
    EXPECT_EQ(B.EndedAt[0], At(5));
}

// A job's own limit wakes the wait for that job alone: it is ended, the
// other runs on to its own end.
TEST_F(JobSetTest, ALimitWakesForItsJobAndEndsOnlyThatOne) {
    CJobLimits Limits;
    Limits.Timeout = 10;
    const CJobHandle Limited = Start(A, 1000, 0, Limits);
    Start(B, 30, 2);
    const std::vector<CWake> Wakes = WaitForAll();
    ASSERT_FALSE(Wakes.empty());
    EXPECT_EQ(Wakes[0].Why, CWake::JobLimit);
    EXPECT_EQ(Wakes[0].Job, Limited);
    EXPECT_EQ(Runner.Terminates, 1);
    ASSERT_EQ(A.Ends.size(), 1u);
    EXPECT_TRUE(A.Ends[0].TimedOut);
    EXPECT_EQ(A.Ends[0].Signal, "SIGTERM");
    EXPECT_EQ(A.EndedAt[0], At(10));
    ASSERT_EQ(B.Ends.size(), 1u);
    EXPECT_FALSE(B.Ends[0].TimedOut);
    EXPECT_EQ(B.Ends[0].ExitStatus, 2);
    EXPECT_EQ(B.EndedAt[0], At(30));
}

// Each job's output and stop are its own; a deadline of the caller's that
// comes while jobs run is told with no job.
TEST_F(JobSetTest, OutputAndStopsGoToTheirOwnJob) {
    Runner.CaptureOutput(true);
    Runner.Output = {{"one\n", ""}, {"two\n", ""}};
    const CJobHandle First = Start(A, 20, 0);
    const CJobHandle Other = Start(B, 40, 0);
    Waiter.Script.push_back({At(3), CWake{CWake::JobStopped, 0, Other}});
    CWake W;
    do W = Set.Wait(At(25));
    while (W.Why != CWake::Deadline);
    EXPECT_FALSE(W.Job);
    EXPECT_EQ(Clock.MonoNs, At(25));
    EXPECT_EQ(A.Out, "one\ntwo\n");
    EXPECT_EQ(B.Out, "one\ntwo\n");
    EXPECT_EQ(A.Jobs, (std::vector{First, First, First}));
    EXPECT_EQ(Runner.Stops, 1);
    const auto& Told = Waiter.ToldJobs;
    const auto Stop = std::find(Waiter.Told.begin(), Waiter.Told.end(), CWake::JobStopped);
    ASSERT_NE(Stop, Waiter.Told.end());
    EXPECT_EQ(Told[static_cast<size_t>(Stop - Waiter.Told.begin())], Other);
    EXPECT_EQ(Set.Groups(), (std::vector<long>{4243}));
    WaitForAll();
    EXPECT_EQ(B.Ends.size(), 1u);
}

// The same on the real host: two shells at once, their output captured; each
// end and each line is told by its own job's handle.
TEST(PosixJobSet, TwoJobsAtOnceEachWithItsOwnOutputAndEnd) {
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    CPosixRunner Runner(Signals);
    Waiter.FollowOutputOf(Runner);
    CPosixClock Clock;
    CJobSet Set(Runner, Waiter, Clock);
    Runner.CaptureOutput(true);
    struct CTold : CJobObserver {
        void Output(CJobHandle, const CJobOutput& Taken) override { Out += Taken.Out + Taken.Err; }
        void Ended(CJobHandle, const CRunResult& R) override { End = R, Ends++; }
        std::string Out;
        CRunResult End;
        int Ends = 0;
    } A, B;
    const CJobStart SA = Set.Start({"/bin/sh", {"-c", "echo a; echo A >&2; exit 3"}}, A);
    const CJobStart SB = Set.Start({"/bin/sh", {"-c", "echo b; kill -KILL $$"}}, B);
    ASSERT_EQ(SA.Error, "");
    ASSERT_EQ(SB.Error, "");
    EXPECT_EQ(Set.Groups(),
              (std::vector<long>{static_cast<long>(SA.Job.Id), static_cast<long>(SB.Job.Id)}));
    const int64_t GiveUp = PosixMonotonicNs() + 20 * Second;
    while (Set.Size() > 0) {
        const CWake W = Set.Wait(GiveUp);
        ASSERT_NE(W.Why, CWake::Deadline) << "the jobs did not end";
    }
    EXPECT_EQ(A.Ends, 1);
    EXPECT_EQ(B.Ends, 1);
    EXPECT_EQ(A.Out, "a\nA\n");
    EXPECT_EQ(B.Out, "b\n");
    EXPECT_EQ(A.End.ExitStatus, 3);
    EXPECT_EQ(A.End.Signal, "");
    EXPECT_EQ(B.End.Signal, "SIGKILL");
}

// A job is held until whoever notes it has done so: its program does not run
// while the observers hear of it, and a job never released never runs (a
// klumet killed before it noted the job leaves nothing running unnoted).
TEST(PosixJobSet, AJobRunsOnlyOnceItsHoldIsReleased) {
    CScratchDir Dir;
    const std::string Ran = Dir.Path + "/ran";
    const std::vector<std::string> Writes = {"-c", "echo > '" + Ran + "'"};
    auto RanWithin = [&](int Ms) {
        for (int I = 0; I < Ms / 10; ++I) {
            if (access(Ran.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return access(Ran.c_str(), F_OK) == 0;
    };
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    CPosixClock Clock;
    {
        auto Runner = std::make_unique<CPosixRunner>(Signals);
        const CJobStart Unreleased = Runner->Start("/bin/sh", Writes);
        ASSERT_EQ(Unreleased.Error, "");
        const pid_t Pid = static_cast<pid_t>(Unreleased.Job.Id);
        Runner.reset();
        int Status = 0;
        ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
        EXPECT_FALSE(RanWithin(0)) << "a job nobody released ran";
    }
    CPosixRunner Runner(Signals);
    CJobSet Set(Runner, Waiter, Clock);
    struct CLooks : CJobObserver {
        std::function<bool()> Look;
        bool RanWhileHeld = true;
        void Held(CJobHandle, long) override { RanWhileHeld = Look(); }
    } Observer;
    Observer.Look = [&] { return RanWithin(300); };
    ASSERT_EQ(Set.Start({"/bin/sh", Writes}, Observer).Error, "");
    EXPECT_FALSE(Observer.RanWhileHeld);
    const int64_t GiveUp = PosixMonotonicNs() + 20 * Second;
    while (Set.Size() > 0) ASSERT_NE(Set.Wait(GiveUp).Why, CWake::Deadline);
    EXPECT_TRUE(RanWithin(0));
}

// A start that does not wait for its program to run still tells why it could
// not: an argument too long for the system is found at the job's end.
TEST(PosixJobSet, AProgramThatCouldNotRunAfterAllIsToldAtItsEnd) {
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    CPosixRunner Runner(Signals);
    CPosixClock Clock;
    CJobSet Set(Runner, Waiter, Clock);
    struct CTold : CJobObserver {
        void Ended(CJobHandle, const CRunResult& R) override { End = R; }
        CRunResult End;
    } Told;
    const std::string TooLong(300000, 'x'); // beyond any system's limit for one argument
    ASSERT_EQ(Set.Start({"/bin/sh", {"-c", TooLong}}, Told).Error, "");
    const int64_t GiveUp = PosixMonotonicNs() + 20 * Second;
    while (Set.Size() > 0) ASSERT_NE(Set.Wait(GiveUp).Why, CWake::Deadline);
    EXPECT_FALSE(Told.End.Started);
    EXPECT_EQ(Told.End.Error, std::strerror(E2BIG));
    // A folder that cannot be entered is still found at the start.
    const CJobStart NoFolder =
        Set.Start({"/bin/sh", {"-c", "true"}, {}, {}, {"/no/such/folder", {}}}, Told);
    EXPECT_EQ(NoFolder.Error,
              std::string(std::strerror(ENOENT)) + " (the job's folder /no/such/folder)");
}

} // namespace
} // namespace klumet

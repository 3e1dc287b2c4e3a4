#include "events/event.h"
#include "fakes.h"
#include "jobs/job_starter.h"
#include "reports/log_sink.h"
#include "rules/clock.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace klumet {
namespace {

constexpr int64_t Second = 1000000000;

// The starter on the fake host, with a log of its reports, at 2024-01-01
// 10:00:00.
struct CStarterHost {
    CStarterHost() {
        Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Env.Vars["COMSPEC"] = "/bin/sh";
    }
    CFakeInterrupts Interrupts;
    CFakeClock Clock;
    CFakeWaiter Waiter{Clock, Interrupts};
    CFakeRunner Runner{Clock, Waiter};
    CFakeEnvironment Env;
    CFakeConsole Console;
    CLogSink Sink{Console, CSeparators{}};
    CJobSet Set{Runner, Waiter, Clock};
    CJobStarter Starter{Set, Sink, Env, Interrupts};
};

// Two due events' jobs started at once on the fake host, with a log of what
// they wrote and how they ended; each ends its own way, in either order.
TEST(JobStarter, TwoJobsAtOnceAreEachReportedWithTheirOwnOutputAndResult) {
    struct CCase {
        int64_t ASeconds, BSeconds;
        const char* Log; // after the two starts
    };
    for (const CCase& C : {
             CCase{30, 10,
                   "2024/01/01 10:00:00 # [a]: line\n"
                   "2024/01/01 10:00:00 # [b]: line\n"
                   "2024/01/01 10:00:10 # [b] failed: killed by SIGSEGV after 10.0 s\n"
                   "2024/01/01 10:00:30 # [a] failed: exit status 3 after 30.0 s\n"},
             CCase{10, 30,
                   "2024/01/01 10:00:00 # [a]: line\n"
                   "2024/01/01 10:00:00 # [b]: line\n"
                   "2024/01/01 10:00:10 # [a] failed: exit status 3 after 10.0 s\n"
                   "2024/01/01 10:00:30 # [b] failed: killed by SIGSEGV after 30.0 s\n"},
         }) {
        SCOPED_TRACE(C.Log);
        CStarterHost H;
        H.Starter.Use({"-c"});
        H.Runner.CaptureOutput(true);
        H.Runner.Output = {{"line\n", ""}};
        std::vector<std::unique_ptr<CEvent>> Events;
        for (const char* Name : {"a", "b"}) {
            Events.push_back(CEvent::Create(Name));
            Events.back()->Command = std::string("run ") + Name;
        }
        std::string Why;
        H.Runner.DurationNs = C.ASeconds * Second, H.Runner.ExitStatus = 3;
        const CJobHandle A = H.Starter.Start(*Events[0], H.Clock.Now(), Why);
        H.Runner.DurationNs = C.BSeconds * Second, H.Runner.ExitStatus = 0,
        H.Runner.Signal = "SIGSEGV";
        const CJobHandle B = H.Starter.Start(*Events[1], H.Clock.Now(), Why);
        ASSERT_TRUE(A && B) << Why;
        EXPECT_EQ(H.Starter.TakeOutcome(A), ""); // not before its end
        while (H.Set.Size() > 0) H.Set.Wait();
        EXPECT_EQ(Readable(H.Console.Out), "2024/01/01 10:00:00 # [a] started: run a\n"
                                           "2024/01/01 10:00:00 # [b] started: run b\n" +
                                               std::string(C.Log));
        EXPECT_EQ(H.Starter.TakeOutcome(A), "exit 3 after " + std::to_string(C.ASeconds) + ".0 s");
        EXPECT_EQ(H.Starter.TakeOutcome(B),
                  "killed by SIGSEGV after " + std::to_string(C.BSeconds) + ".0 s");
        EXPECT_EQ(H.Runner.Runs.size(), 2u);
        EXPECT_EQ(H.Runner.Runs[1].Args, (std::vector<std::string>{"-c", "run b"}));
    }
}

// A job started without a wait still calls its hook at its end.
TEST(JobStarter, AJobStartedWithoutAWaitCallsItsHookAtItsEnd) {
    CStarterHost H;
    H.Starter.Use({"-c", 0, nullptr, {}, "tell"});
    auto Event = CEvent::Create("a");
    Event->Command = "run";
    H.Runner.DurationNs = 5 * Second, H.Runner.ExitStatus = 1;
    std::string Why;
    const CJobHandle Job = H.Starter.Start(*Event, H.Clock.Now(), Why);
    ASSERT_TRUE(Job) << Why;
    EXPECT_EQ(H.Runner.Runs.size(), 1u);
    H.Runner.ExitStatus = 0;
    while (H.Set.Size() > 0) H.Set.Wait();
    ASSERT_EQ(H.Runner.Runs.size(), 2u);
    EXPECT_EQ(H.Runner.Runs[1].Args, (std::vector<std::string>{"-c", "tell"}));
    EXPECT_EQ(H.Starter.TakeOutcome(Job), "exit 1 after 5.0 s");
}

} // namespace
} // namespace klumet

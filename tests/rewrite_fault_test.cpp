// The main loop's rewrite on a real file, with each step of the replacement
// failing once in turn.
#include "fakes.h"
#include "fault_calls.h"
#include "scheduler/scheduler.h"
#include "scratch_dir.h"

#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>

namespace klumet {
namespace {

class RewriteFaultTest : public ::testing::TestWithParam<EStep> {};

TEST_P(RewriteFaultTest, TheOldFileStaysWholeAndTheRetrySucceeds) {
    CScratchDir Dir;
    const std::string Target = Dir / "klumet.cfg";
    CFaultCalls Calls;
    CDiskFakeHost Host(Calls);
    Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    const std::string OldText =
        "[a]\r\ncommand=x\r\ntimer=" + std::to_string(Host.Clock.Now()) + ",600,once\r\n";
    Dir.Put("klumet.cfg", OldText);
    // Every step first looks at the target: it must still be the old file.
    int Broken = 0;
    Calls.Before = [&] {
        if (Dir.Get("klumet.cfg") != OldText) ++Broken;
    };
    // Armed when the job runs: the start's probe of the folder makes a file too.
    Host.OnRun = [&](CFakeHost&) {
        Calls.Attempts = 0;
        Calls.Failing = GetParam();
        Calls.Once = true;
    };
    Host.Waiter.SleepLimit = 2; // the retry delay, then the pass's sleep
    CScheduler S(Host, Target);
    S.Run();

    EXPECT_EQ(Broken, 0) << "the old file changed before the new one was complete";
    EXPECT_EQ(Calls.Attempts, 2);
    ASSERT_GE(Host.Waiter.SleepsNs.size(), 1u);
    EXPECT_GE(Host.Waiter.SleepsNs[0], 1000000);
    EXPECT_LE(Host.Waiter.SleepsNs[0], 1000000000);
    const std::string New = Dir.Get("klumet.cfg");
    EXPECT_NE(New.find("last-performed=" + std::to_string(Host.Clock.Now() - 1) + " "),
              std::string::npos)
        << New;
    EXPECT_EQ(S.LastStamp, Host.Disk.Stamp(Target));
    int Files = 0;
    DIR* D = opendir(Dir.Path.c_str());
    while (dirent* E = readdir(D)) {
        const std::string Name = E->d_name;
        Files += Name != "." && Name != ".." && Name != ".klumet.cfg.lock"; // the lock stays
    }
    closedir(D);
    EXPECT_EQ(Files, 1) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Steps, RewriteFaultTest,
                         ::testing::Values(EStep::Create, EStep::Write, EStep::Chmod, EStep::Sync,
                                           EStep::Close, EStep::Rename),
                         [](const auto& Info) { return std::string(StepName(Info.param)); });

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The start's probe of the folder goes through the same calls as a rewrite:
// a folder where no file can be made stops klumet before any job runs.
TEST(StartProbe, AFolderWhereNoFileCanBeMadeStopsTheStart) {
    CScratchDir Dir;
    CFaultCalls Calls;
    Calls.Failing = EStep::Create;
    Calls.Errno = EROFS;
    CDiskFakeHost Host(Calls);
    Dir.Put("klumet.cfg", "[a]\r\ncommand=x\r\ntimer=0,2147483647,once\r\n");
    CScheduler S(Host, Dir / "klumet.cfg");
    EXPECT_EQ(S.Run(), 1);
    EXPECT_TRUE(Host.Runner.Runs.empty());
    EXPECT_NE(Readable(Host.Console.Out).find("cannot be written (" + std::string(strerror(EROFS))),
              std::string::npos)
        << Host.Console.Out;
}

} // namespace
} // namespace klumet

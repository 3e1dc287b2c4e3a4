// Jobs side by side with the real binary, a real shell and real signals.
#include "e2e_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace klumet {
namespace {

// A section that is due at once, and not again for a day.
std::string Due(const std::string& Name, const std::string& Command) {
    return "[" + Name + "]\r\ncommand=" + Command + "\r\npause=86400\r\n" +
           "timer=0,2147483647,periodical,86400\r\n\r\n";
}

// The number a file holds, read once it is written whole (-1 until then).
long long NumberIn(const CKlumetProcess& K, const std::string& Name) {
    const std::string T = K.Get(Name);
    if (T.empty() || T.back() != '\n') return -1;
    return std::stoll(T);
}

// Whether the lock file's note names the group of the job that wrote Pid.
bool Noted(const CKlumetProcess& K, const std::string& Pid) {
    const long long Group = NumberIn(K, Pid);
    return Group > 0 &&
           K.Get(".klumet.cfg.lock").find("job\t" + std::to_string(Group)) != std::string::npos;
}

bool GroupGone(long long Group) {
    return kill(static_cast<pid_t>(-Group), 0) != 0 && errno == ESRCH;
}

const std::string TwoJobs = "cmdparams=-c\r\njobs=2\r\n\r\n";

TEST(JobsBesideE2E, TwoJobsRunTogetherAndBothRunsAreRecorded) {
    CKlumetProcess K;
    const std::string Job = "date +%s%N > $N.start; sleep 2; date +%s%N > $N.end";
    K.Put("klumet.cfg", TwoJobs + Due("a", "N=a; " + Job) + Due("b", "N=b; " + Job));
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitFor("[a] ended: exit status 0", 8000)) << K.Output();
    ASSERT_TRUE(K.WaitFor("[b] ended: exit status 0", 8000)) << K.Output();
    // Each end is recorded: a rewrite follows the last one.
    ASSERT_TRUE(K.WaitUntil([&] {
        const std::string Out = K.Output();
        const size_t A = Out.find("[a] ended"), B = Out.find("[b] ended");
        return Out.find("config rewritten", std::max(A, B)) != std::string::npos;
    })) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    const long long First = std::min(NumberIn(K, "a.start"), NumberIn(K, "b.start"));
    const long long Last = std::max(NumberIn(K, "a.end"), NumberIn(K, "b.end"));
    ASSERT_GT(First, 0);
    EXPECT_LT(Last - First, 3000000000LL) << K.Output();
    const std::string Cfg = K.Get("klumet.cfg");
    for (const char* Name : {"a", "b"}) {
        const std::regex Ran(std::string("\\[") + Name +
                             "\\]\r\ncommand=[^\r]*\r\npause=86400\r\nlast-performed=1[0-9]{9} "
                             "[^\r]*\r\nlast-result=exit 0 after 2\\.[0-9] s\r\n");
        EXPECT_TRUE(std::regex_search(Cfg, Ran)) << Name << "\n" << Cfg;
    }
}

TEST(JobsBesideE2E, ASigtermDuringTwoJobsEndsBothGroupsAndThenKlumet) {
    CKlumetProcess K;
    const std::string Job = "echo $$ > $N.pid; sleep 100 & wait";
    K.Put("klumet.cfg", TwoJobs + Due("a", "N=a; " + Job) + Due("b", "N=b; " + Job));
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitUntil([&] { return Noted(K, "a.pid") && Noted(K, "b.pid"); }, 8000))
        << K.Output();
    K.Signal(SIGTERM);
    ASSERT_EQ(K.Wait(8000), 0) << K.Output();
    // What the groups leave is reaped by whoever inherits it.
    EXPECT_TRUE(K.WaitUntil(
        [&] { return GroupGone(NumberIn(K, "a.pid")) && GroupGone(NumberIn(K, "b.pid")); }));
    const std::string Out = K.Output();
    const size_t Quit = Out.find("quitting: program raised EControlC");
    ASSERT_NE(Quit, std::string::npos) << Out;
    for (const char* Name : {"a", "b"})
        EXPECT_LT(Out.find(std::string("[") + Name + "] stopped: SIGTERM from klumet's own stop"),
                  Quit)
            << Out;
    EXPECT_EQ(K.Get("klumet.cfg").find("last-result=killed by SIGTERM (klumet's own stop)"),
              K.Get("klumet.cfg").find("last-result="))
        << K.Get("klumet.cfg");
}

TEST(JobsBesideE2E, AfterAKillDuringTwoJobsTheRestartWaitsForBothAndRunsNeither) {
    CKlumetProcess K;
    const std::string Job = "echo $$ > $N.pid; sleep 2; echo ran >> $N.runs";
    K.Put("klumet.cfg", TwoJobs + Due("a", "N=a; " + Job) + Due("b", "N=b; " + Job));
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitUntil([&] { return Noted(K, "a.pid") && Noted(K, "b.pid"); }, 8000))
        << K.Output();
    K.Signal(SIGKILL);
    K.Wait();
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitFor("the 2 jobs of an earlier klumet have ended", 8000)) << K.Output();
    const std::string Out = K.Output();
    EXPECT_NE(Out.find("process group " + std::to_string(NumberIn(K, "a.pid"))), std::string::npos)
        << Out;
    EXPECT_NE(Out.find("process group " + std::to_string(NumberIn(K, "b.pid"))), std::string::npos)
        << Out;
    EXPECT_NE(Out.find("2 runs that a killed klumet had not recorded"), std::string::npos) << Out;
    // Both orphans have ended by then; neither job runs again.
    EXPECT_EQ(K.Get("a.runs"), "ran\n");
    EXPECT_EQ(K.Get("b.runs"), "ran\n");
    ASSERT_TRUE(K.WaitFor("config rewritten", 8000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Output().find("] started"), std::string::npos) << K.Output();
}

// Every 2 s, a job of 100 s that replace stops for its next run: the old
// group ends before the new one starts, and the end says why.
TEST(JobsBesideE2E, ReplaceStopsTheRunningJobBeforeItsNextRun) {
    CKlumetProcess K;
    K.Put("klumet.cfg", TwoJobs + "[x]\r\ncommand=echo $$ >> pids; exec sleep 100\r\npause=0\r\n" +
                            "still-running=replace\r\ntimer=0,2,periodical,2\r\n\r\n");
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitFor("[x] stopped: killed by SIGTERM after ", 8000)) << K.Output();
    ASSERT_TRUE(K.WaitUntil([&] {
        const std::string P = K.Get("pids");
        return std::count(P.begin(), P.end(), '\n') >= 2;
    })) << K.Output();
    const long long First = std::stoll(K.Get("pids"));
    EXPECT_TRUE(GroupGone(First)) << "the replaced job's group ended before the next started";
    EXPECT_NE(K.Output().find("; it is stopped for its next run"), std::string::npos) << K.Output();
    EXPECT_NE(K.Output().find(", replaced by its next run"), std::string::npos) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(8000), 0) << K.Output();
}

} // namespace
} // namespace klumet

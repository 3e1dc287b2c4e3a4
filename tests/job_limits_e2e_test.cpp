// A job never holds the schedule hostage, and an edit never makes it run
// twice: the real binary, a real shell, real signals and real files.
#include "e2e_support.h"

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace klumet {
namespace {

// A section that is due at once and stays due for days.
std::string Due(const std::string& Name, const std::string& Command, const std::string& More = "") {
    return "[" + Name + "]\r\ncommand=" + Command + "\r\npause=86400\r\n" + More +
           "timer=0,2147483647,periodical,86400\r\n\r\n";
}

long LastRunOf(const std::string& Cfg, const std::string& Name) {
    std::smatch M;
    const std::regex Re("\\[" + Name + "\\]\r\n(?:[^\r]*\r\n)*?last-performed=([0-9]+)");
    return std::regex_search(Cfg, M, Re) ? std::stol(M[1]) : -1;
}

TEST(TimeLimit, AJobPastItsLimitIsEndedRecordedAndTheNextJobRuns) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Due("slow", "sleep 100", "timeout=1\r\n") +
                            Due("next", "echo ran > next.txt"));
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("next.txt").empty(); }, 8000)) << K.Output();
    EXPECT_TRUE(K.WaitFor("config rewritten"));
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_NE(K.Output().find("[slow] failed: timed out after 1 s (killed by SIGTERM after 1."),
              std::string::npos)
        << K.Output();
    EXPECT_GT(LastRunOf(K.Get("klumet.cfg"), "slow"), 1700000000);
    EXPECT_NE(K.Get("klumet.cfg").find("timeout=1\r\n"), std::string::npos);
}

TEST(TimeLimit, AJobThatIgnoresTheTermIsKilledAfterTheGrace) {
    CKlumetProcess K;
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n" + Due("stubborn", "trap '' TERM; sleep 100", "timeout=1\r\n"));
    K.Start();
    ASSERT_TRUE(
        K.WaitFor("[stubborn] failed: timed out after 1 s (killed by SIGKILL after 1", 20000))
        << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

// Another job's window opens while the first still runs: a line says so.
TEST(Waiting, AJobThatWaitsForAnotherIsToldOf) {
    CKlumetProcess K;
    const long Soon = static_cast<long>(time(nullptr)) + 2;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Due("long", "sleep 4") +
                            "[probe]\r\ncommand=:\r\ntimer=" + std::to_string(Soon) +
                            ",3600,once\r\n\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitFor("; [probe] waits", 8000)) << K.Output();
    EXPECT_NE(K.Output().find("[long] still running after "), std::string::npos) << K.Output();
    ASSERT_TRUE(K.WaitFor("[probe]\r\n:", 8000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

// ---- an edit while a job runs ------------------------------------------------

struct CEditCase {
    const char* Name;
    // The edit, made while the job runs, of the file as klumet wrote it.
    std::string (*Edit)(const std::string& Text);
    bool Recorded; // the run goes into the edited file
};

std::string WithComment(const std::string& T) {
    return "; added while the job ran\r\n" + T;
}
std::string Renamed(const std::string& T) {
    return std::regex_replace(T, std::regex("\\[backup\\]"), "[nightly]");
}
std::string SetByUser(const std::string& T) {
    return std::regex_replace(T, std::regex("last-performed=[0-9]+"), "last-performed=1");
}

class EditDuringJob : public ::testing::TestWithParam<CEditCase> {};

TEST_P(EditDuringJob, TheEditStaysOnlyTheRunIsAddedAndARestartDoesNotRepeatIt) {
    CKlumetProcess K;
    // Written by klumet once already, so that the file is in its own form.
    K.Put("klumet.cfg",
          "cmdparams=-c\r\nlastwrite=0\r\ncfgcheck=1\r\n\r\n[backup]\r\ncommand=echo $$ > "
          "group.txt; while [ ! -e go ]; do sleep 0.05; done; echo >> runs.txt\r\npause=10\r\n"
          "last-performed=5 (1970/01/01 00:00:05)\r\ntimer=0,2147483647,periodical,60\r\n\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("group.txt").empty(); })) << K.Output();
    const std::string Before = K.Get("klumet.cfg");
    const std::string Theirs = GetParam().Edit(Before);
    K.Put("klumet.cfg", Theirs);
    K.Put("go", "");
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_NE(K.Output().find("quitting: config file altered"), std::string::npos) << K.Output();
    const std::string After = K.Get("klumet.cfg");
    if (GetParam().Recorded) {
        // The only difference: the run's last-performed line.
        EXPECT_EQ(std::regex_replace(After, std::regex("last-performed=[^\r]*"), "L"),
                  std::regex_replace(Theirs, std::regex("last-performed=[^\r]*"), "L"));
        EXPECT_GT(LastRunOf(After, "backup"), 1700000000) << After;
        EXPECT_NE(K.Output().find("1 run is recorded in it"), std::string::npos) << K.Output();
    } else {
        EXPECT_EQ(After, Theirs);
        EXPECT_NE(K.Output().find("[backup] ran, but "), std::string::npos) << K.Output();
    }

    // Started again on the edited file: a recorded run is not repeated (the
    // first pass ends without the job). Where the user's text won, the job
    // is theirs to run again.
    if (!GetParam().Recorded) return;
    K.Start();
    ASSERT_TRUE(K.WaitFor("till next possible event")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("runs.txt"), "\n") << K.Output();
    EXPECT_EQ(K.Output().find("[backup]"), std::string::npos) << K.Output();
}

INSTANTIATE_TEST_SUITE_P(Edits, EditDuringJob,
                         ::testing::Values(CEditCase{"CommentAdded", WithComment, true},
                                           CEditCase{"SectionRenamed", Renamed, false},
                                           CEditCase{"LastPerformedSetByTheUser", SetByUser,
                                                     false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A stop sent right after the job's shell starts reaches the job: the shell
// may hold it back while it starts its command, so klumet sends it again.
TEST(Stop, AnInterruptRightAfterTheShellStartsEndsTheJobAndKlumet) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Due("slow", "echo $$ > f; sleep 20"));
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("f").empty(); }, 5000, 200));
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(5000), 0) << K.Output();
    EXPECT_NE(K.Output().find("[slow] stopped: SIGINT from klumet's own stop after "),
              std::string::npos)
        << K.Output();
    EXPECT_EQ(K.Output().find("failed"), std::string::npos) << K.Output();
}

} // namespace
} // namespace klumet

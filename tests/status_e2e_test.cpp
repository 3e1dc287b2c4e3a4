// The real klumet's record of how each job went, and a job tried now.
#include "e2e_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace klumet {
namespace {

TEST(LastResult, IsRecordedAfterASuccessAFailureAndAKill) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("good", "true") +
                              Section("bad", "exit 3") + Section("killed", "kill -KILL $$") +
                              EndKlumet);
    ThroughAPipe(Dir, "--log", "C");
    const std::string Text = Dir.Get("klumet.cfg");
    for (const char* Result : {"\\[good\\]\r\ncommand=true\r\npause=10\r\nlast-performed=[0-9]+ "
                               "\\([0-9/: ]+\\)\r\nlast-result=exit 0 after [0-9.]+ s\r\n",
                               "last-result=exit 3 after [0-9.]+ s\r\n",
                               "last-result=killed by SIGKILL after [0-9.]+ s\r\n"})
        EXPECT_TRUE(std::regex_search(Text, std::regex(Result))) << Result << "\n" << Text;
}

// A key given twice: the later one counts, the earlier stays byte for byte.
TEST(LastResult, AKeyGivenTwiceKeepsItsEarlierCopyThroughARewrite) {
    CScratchDir Dir;
    const std::string Earlier = "command=echo the first, \t kept as written  ";
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[twice]\r\n" + Earlier +
                              "\r\ncommand=true\r\n"
                              "timer=0,2147483647,periodical,86400\r\n\r\n" +
                              EndKlumet);
    ThroughAPipe(Dir, "--log", "C");
    const std::string Text = Dir.Get("klumet.cfg");
    EXPECT_NE(Text.find("[twice]\r\n" + Earlier + "\r\ncommand=true\r\n"), std::string::npos)
        << Text;
    EXPECT_NE(Text.find("last-result=exit 0"), std::string::npos) << Text;
}

struct CRunCase {
    const char* Name;
    const char* Event;
    int Exit;
    const char* Says;
};

void PrintTo(const CRunCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class RunNow : public ::testing::TestWithParam<CRunCase> {};

// klumet --run NAME runs the job as the loop would, records nothing, and
// gives the job's exit status.
TEST_P(RunNow, GivesTheJobsExitStatusAndRecordsNothing) {
    const CRunCase& C = GetParam();
    CScratchDir Dir;
    const std::string File = "cmdparams=-c\r\n\r\n" + Section("good", "echo ran in $PWD") +
                             Section("bad", "echo failing; exit 7") +
                             Section("killed", "kill -TERM $$");
    Dir.Put("klumet.cfg", File);
    EXPECT_EQ(ExitOf("cd '" + Dir.Path + "' && LC_ALL=C COMSPEC=/bin/sh " KLUMET_BINARY " --run '" +
                     C.Event + "' > out.txt 2>&1"),
              C.Exit);
    EXPECT_NE(Dir.Get("out.txt").find(C.Says), std::string::npos) << Dir.Get("out.txt");
    EXPECT_EQ(Dir.Get("klumet.cfg"), File);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunNow,
    ::testing::Values(CRunCase{"Success", "good", 0, "ran in /"},
                      CRunCase{"Failure", "bad", 7, "[bad] failed: exit status 7 after"},
                      CRunCase{"Signal", "killed", 128 + SIGTERM,
                               "[killed] failed: killed by SIGTERM"},
                      CRunCase{"MissingName", "nope", 1,
                               "cannot run [nope]: klumet.cfg has no event of that name"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --run=NAME, as --log=json is written, names the event as well.
TEST(RunNow, TheNameMayFollowAnEqualsSign) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("good", "echo ran as told"));
    EXPECT_EQ(ExitOf("cd '" + Dir.Path +
                     "' && COMSPEC=/bin/sh " KLUMET_BINARY " --run=good > out.txt 2>&1"),
              0);
    EXPECT_NE(Dir.Get("out.txt").find("ran as told"), std::string::npos) << Dir.Get("out.txt");
}

// Beside a klumet that holds the file.
TEST(RunNow, RunsWhileAnotherKlumetHoldsTheFile) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=3600\r\n\r\n[later]\r\ncommand=echo tried\r\n"
                        "timer=2000000000,60,once\r\n");
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitFor("next: [later]")) << K.Output();
    EXPECT_EQ(ExitOf("cd '" + K.Dir +
                     "' && COMSPEC=/bin/sh " KLUMET_BINARY " --run later > run.txt 2>&1"),
              0);
    EXPECT_NE(K.Get("run.txt").find("tried"), std::string::npos) << K.Get("run.txt");
    // The running klumet saw no edit: nothing was written.
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Output().find("altered"), std::string::npos) << K.Output();
}

// The table through a pipe: tab-separated, the running klumet named, and
// its lock only looked at.
// The real job runs in its folder with its variables; a folder that is not
// there is named when the job cannot start; --run does the same.
TEST(JobPlace, TheJobsFolderAndVariables) {
    CScratchDir Dir;
    ASSERT_EQ(ExitOf("mkdir '" + Dir.Path + "/sub'"), 0);
    const std::string Where =
        "[where]\r\ncommand=printf '%s|%s|%s' \"$MSG\" \"$ALL\" \"$(pwd)\" > ../out.txt\r\n"
        "folder=sub\r\nenvironment=\"MSG=hi there\"\r\n"
        "timer=0,2147483647,periodical,86400\r\n\r\n";
    Dir.Put("klumet.cfg", "cmdparams=-c\r\nenvironment=ALL=every\r\n\r\n" + Where +
                              Section("lost", "true").insert(8, "folder=nosuch\r\n") + EndKlumet);
    const std::string Log = ThroughAPipe(Dir, "--log", "C");
    EXPECT_EQ(Dir.Get("out.txt"), "hi there|every|" + Dir.Path + "/sub") << Log;
    EXPECT_NE(Log.find("cannot start /bin/sh: No such file or directory (the job's folder nosuch)"),
              std::string::npos)
        << Log;
    Dir.Put("out.txt", "");
    EXPECT_EQ(ExitOf("cd '" + Dir.Path +
                     "' && COMSPEC=/bin/sh " KLUMET_BINARY " --run where > /dev/null"),
              0);
    EXPECT_EQ(Dir.Get("out.txt"), "hi there|every|" + Dir.Path + "/sub");
}

// A failing job's hook, through the real shell, writes what it is told.
TEST(Hooks, AFailingJobsHookWritesItsVariables) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n[bad]\r\ncommand=echo oops; exit 3\r\n"
            "on-failure=printf '%s|%s|%s|%s' \"$KLUMET_EVENT\" \"$KLUMET_RESULT\" "
            "\"$KLUMET_EXIT_STATUS\" \"$KLUMET_OUTPUT\" > hook.txt\r\n"
            "timer=0,2147483647,periodical,86400\r\n\r\n" +
                // Ends klumet once the hook, which runs beside it, has written.
                Section("end", "trap '' TERM; i=0; while [ ! -s hook.txt ] && [ $i -lt 200 ]; do "
                               "sleep 0.05; i=$((i+1)); done; kill -TERM $PPID"));
    ThroughAPipe(Dir, "--log", "C");
    EXPECT_TRUE(std::regex_match(Dir.Get("hook.txt"),
                                 std::regex("bad\\|exit 3 after [0-9.]+ s\\|3\\|oops\n")))
        << Dir.Get("hook.txt") << Dir.Get("pipe.txt");
}

// The hook of a run that klumet's stop ended gets the stop too, at once:
// klumet ends without waiting out the hook's limit.
TEST(Hooks, TheStopReachesTheHookOfTheRunItEnded) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[long]\r\ncommand=kill -TERM $PPID; sleep 30\r\n"
                          "on-failure=sleep 100\r\ntimer=0,2147483647,periodical,86400\r\n\r\n");
    const std::string Log = ThroughAPipe(Dir, "--log", "C");
    const size_t Hook =
        Log.find("# [long on-failure] hook failed: killed by SIGTERM (klumet's own stop) after");
    ASSERT_NE(Hook, std::string::npos) << Log;
    EXPECT_GT(Log.find("# quitting: program raised EControlC"), Hook) << Log;
}

// The health check for monitors, after the real klumet ran a good and a bad
// job: exit 0 on a healthy file, 1 with a line for the failed and for an
// overdue event.
TEST(StatusTable, TheHealthCheckExitsByTheFilesHealth) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("good", "true") + EndKlumet);
    ThroughAPipe(Dir, "--log", "C");
    const auto Check = [&Dir] {
        return ExitOf("cd '" + Dir.Path +
                      "' && " KLUMET_CHECK_BINARY " --status --check > out.txt");
    };
    EXPECT_EQ(Check(), 0) << Dir.Get("out.txt");
    EXPECT_EQ(Dir.Get("out.txt").rfind("all is well: ", 0), 0u) << Dir.Get("out.txt");
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("bad", "exit 3") + EndKlumet);
    ThroughAPipe(Dir, "--log", "C");
    std::string Text = Dir.Get("klumet.cfg");
    Text += "\r\n[late]\r\ncommand=true\r\ntimer=1000000000,60,periodical,86400\r\n";
    Dir.Put("klumet.cfg", Text);
    EXPECT_EQ(Check(), 1);
    const std::string Out = Dir.Get("out.txt");
    EXPECT_TRUE(std::regex_search(Out, std::regex("^\\[bad\\]: the last run failed: exit 3 after")))
        << Out;
    EXPECT_NE(Out.find("[late]: overdue: the window from 2001/09/09 "), std::string::npos) << Out;
    EXPECT_EQ(ExitOf("cd '" + Dir.Path + "' && " KLUMET_CHECK_BINARY " --check 2> err.txt"), 2);
}

TEST(StatusTable, NamesTheRunningKlumetAndTakesNoLock) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=3600\r\n\r\n[later]\r\ncommand=true\r\n"
                        "timer=2000000000,60,once\r\n");
    const auto Status = [&] {
        EXPECT_EQ(ExitOf("cd '" + K.Dir + "' && " KLUMET_CHECK_BINARY " --status > status.txt"), 0);
        return K.Get("status.txt");
    };
    const std::string Idle = Status();
    EXPECT_EQ(
        Idle.rfind("EVENT\tLAST RUN\tAGO\tLAST RESULT\tNEXT RUN\tIN\tNOTE\nlater\tnever\t", 0), 0u)
        << Idle;
    EXPECT_NE(access((K.Dir + "/.klumet.cfg.lock").c_str(), F_OK), 0); // made by nobody
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(K.WaitFor("next: [later]")) << K.Output();
    const std::string Held = Status();
    EXPECT_NE(Held.find("# klumet (process " + std::to_string(K.Pid) + ") runs on this file\n"),
              std::string::npos)
        << Held;
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(), 0);
}

// The status true to the moment, with the real klumet: the job that runs is
// named on the first line and in its own row; the klumet stopped by SIGSTOP
// is shown stopped, the job that waits is not called due now, and the health
// check fails on it; the job that ends meanwhile is shown as a run not yet
// in the file; SIGCONT, and klumet records it.
TEST(StatusTable, NamesTheRunningJobAndAStoppedKlumet) {
    if (access("/proc/self/stat", R_OK) != 0)
        GTEST_SKIP() << "needs /proc to see a stopped process";
    CKlumetProcess K;
    K.Put("klumet.cfg",
          "cmdparams=-c\r\ncfgcheck=3600\r\n\r\n" +
              Section("slow", "echo $$ > group.txt; i=0; while [ ! -e go ] && [ $i -lt "
                              "600 ]; do sleep 0.05; i=$((i+1)); done") +
              Section("other", "true"));
    K.Start(KLUMET_BINARY, {"--log"});
    std::string Out;
    int Code = -1;
    const auto Status = [&](const char* Options) {
        Code = ExitOf("cd '" + K.Dir + "' && " KLUMET_CHECK_BINARY " " + Options + " > status.txt");
        Out = K.Get("status.txt");
        return Out;
    };
    const auto Shows = [&](const char* Options, const std::string& Text) {
        return CKlumetProcess::WaitUntil(
            [&] { return Status(Options).find(Text) != std::string::npos; }, 10000, 20000);
    };
    ASSERT_TRUE(CKlumetProcess::WaitUntil([&] { return !K.Get("group.txt").empty(); }))
        << K.Output();
    const long Group = std::stol(K.Get("group.txt"));
    const std::string Holds = "# klumet (process " + std::to_string(K.Pid) + ") ";
    const std::string Job = " since [0-9/: ]{19} \\(process group " + std::to_string(Group) + "\\)";
    ASSERT_TRUE(Shows("--status", Holds + "runs on this file; a job runs now: [slow] since "))
        << Out << K.Output();
    EXPECT_TRUE(std::regex_search(
        Out, std::regex("\\) runs on this file; a job runs now: \\[slow\\]" + Job + "\n")))
        << Out;
    EXPECT_TRUE(std::regex_search(Out, std::regex("\nslow\tnever\t-\t-\t[0-9/: ]{19}\t[^\t]+\t"
                                                  "runs since [0-9/: ]{19}\n")))
        << Out;
    EXPECT_NE(Out.find("\tdue, waits for [slow], which runs now\n"), std::string::npos) << Out;
    EXPECT_EQ(Status("--status --check"), "all is well: 2 events\n");
    EXPECT_EQ(Code, 0);

    K.Signal(SIGSTOP);
    EXPECT_TRUE(Shows("--status", Holds + "holds this file but is stopped (SIGSTOP or Ctrl-Z)"))
        << Out;
    EXPECT_NE(Out.find("\tdue, but klumet is stopped\n"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("due now"), std::string::npos) << Out;
    EXPECT_NE(Out.find("\truns since "), std::string::npos) << Out; // the job was not stopped
    EXPECT_EQ(Status("--status --check"),
              "klumet (process " + std::to_string(K.Pid) +
                  ") is stopped (SIGSTOP or Ctrl-Z): it starts no job until it goes on (fg, or "
                  "kill -CONT " +
                  std::to_string(K.Pid) + ")\n");
    EXPECT_EQ(Code, 1);

    K.Put("go", ""); // the job ends; its stopped klumet cannot take its end yet
    EXPECT_TRUE(Shows("--status", "\tran at ")) << Out;
    EXPECT_TRUE(std::regex_search(Out, std::regex("\nslow\tnever\t-\t-\t[0-9/: ]{19}\t[^\t]+\t"
                                                  "ran at [0-9/: ]{19}, not yet in the file\n")))
        << Out;
    EXPECT_EQ(Out.find("a job runs now"), std::string::npos) << Out;

    K.Signal(SIGCONT);
    EXPECT_TRUE(Shows("--status", Holds + "runs on this file\n")) << Out;
    EXPECT_TRUE(Shows("--status", "\texit 0 after ")) << Out << K.Output();
    EXPECT_TRUE(std::regex_search(Out, std::regex("\nslow\t[0-9/: ]{19}\t[^\t]+\texit 0 after ")))
        << Out;
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(10000), 0) << K.Output();
    if (K.Pid > 0) kill(-static_cast<pid_t>(Group), SIGKILL); // klumet did not end its job
}

} // namespace
} // namespace klumet

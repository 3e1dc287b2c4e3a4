// The hooks on the fake host: which one a run calls for, what it is told,
// that it runs beside the loop, and that its failure is said once and never
// calls a hook of its own.
#include "fakes.h"
#include "scheduler/scheduler.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";

class HookTest : public ::testing::Test {
  protected:
    // Runs the file on a new host at 10:00: a command with "fail" in it
    // exits with 3, one with "hang" takes 1000 s, one with "slow" 5 s.
    void Run(const std::string& Text, int Sleeps = 3) {
        Fresh = std::make_unique<CFakeHost>();
        Fresh->Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Fresh->Env.Vars["COMSPEC"] = "/bin/sh";
        CFakeHost& Host = *Fresh;
        Host.Files.Write(File, Text);
        Host.Waiter.SleepLimit = Sleeps;
        NotesAtRuns.clear();
        Host.Runner.OnRun = [this, &Host] {
            NotesAtRuns.push_back(Host.Files.Note);
            const std::string& Command = Host.Runner.Runs.back().Args.back();
            Host.Runner.ExitStatus = Command.find("fail") != std::string::npos ? 3 : 0;
            // Its program is found not run only at its end.
            Host.Runner.RunError =
                Command.find("unrun") != std::string::npos ? "Argument list too long" : "";
            Host.Runner.DurationNs =
                Command.find("hang") != std::string::npos   ? int64_t{1000} * 1000000000
                : Command.find("slow") != std::string::npos ? int64_t{5} * 1000000000
                                                            : 0;
        };
        CScheduler S(Host, File, CRunMode{EReportForm::Log, false});
        S.Run();
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> Out;
        for (const auto& R : Fresh->Runner.Runs) Out.push_back(R.Args.back());
        return Out;
    }
    static bool Has(const std::vector<std::string>& Env, const std::string& Item) {
        return std::find(Env.begin(), Env.end(), Item) != Env.end();
    }
    std::unique_ptr<CFakeHost> Fresh;
    std::vector<std::string> NotesAtRuns; // the lock file's note as each command began
};

const std::string Timer = "timer=1704103200,1,periodical,86400\r\n";

TEST_F(HookTest, EachRunCallsTheHookOfItsOutcome) {
    struct CCase {
        std::string Text;
        std::vector<std::string> Commands;
    };
    const std::string Globals = "cmdparams=-c\r\non-failure=global-fail\r\n\r\n";
    for (const CCase& C : std::initializer_list<CCase>{
             {"cmdparams=-c\r\n\r\n[a]\r\ncommand=fail\r\non-failure=tell\r\non-success=happy\r\n" +
                  Timer,
              {"fail", "tell"}},
             {"cmdparams=-c\r\n\r\n[a]\r\ncommand=ok\r\non-failure=tell\r\non-success=happy\r\n" +
                  Timer,
              {"ok", "happy"}},
             {"cmdparams=-c\r\n\r\n[a]\r\ncommand=ok\r\non-failure=tell\r\n" + Timer, {"ok"}},
             // The file's default, and a section's own over it.
             {Globals + "[a]\r\ncommand=fail\r\n" + Timer, {"fail", "global-fail"}},
             {Globals + "[a]\r\ncommand=fail\r\non-failure=mine\r\n" + Timer, {"fail", "mine"}},
             // A program found not run at the job's end failed, one at a
             // time or beside others.
             {"cmdparams=-c\r\n\r\n[a]\r\ncommand=unrun\r\non-failure=tell\r\non-success="
              "happy\r\n" +
                  Timer,
              {"unrun", "tell"}},
             {"cmdparams=-c\r\njobs=2\r\n\r\n[a]\r\ncommand=unrun\r\non-failure=tell\r\n" + Timer,
              {"unrun", "tell"}}}) {
        Run(C.Text);
        EXPECT_EQ(Commands(), C.Commands) << C.Text;
    }
}

// The hook is told of the run, through the interpreter and in the job's
// place; the run alone is recorded.
TEST_F(HookTest, TheHookIsToldOfTheRunAndIsNoRun) {
    Run("cmdparams=-c\r\n\r\n[backup job]\r\ncommand=fail\r\nfolder=work\r\n"
        "environment=MINE=1\r\non-failure=notify\r\n" +
        Timer);
    CFakeHost& Host = *Fresh;
    ASSERT_EQ(Host.Runner.Runs.size(), 2u);
    const auto& Hook = Host.Runner.Runs[1];
    EXPECT_EQ(Hook.Program, "/bin/sh");
    EXPECT_EQ(Hook.Args, (std::vector<std::string>{"-c", "notify"}));
    EXPECT_EQ(Hook.Place.Folder, "work");
    for (const char* Item :
         {"MINE=1", "KLUMET_EVENT=backup job", "KLUMET_RESULT=exit 3 after 0.0 s",
          "KLUMET_FAILED=1", "KLUMET_EXIT_STATUS=3",
          "KLUMET_SIGNAL=", "KLUMET_STARTED=2024-01-01 10:00:00", "KLUMET_DURATION=0.0"})
        EXPECT_TRUE(Has(Hook.Place.Environment, Item)) << Item;
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(Text.find("last-result=exit 3 after 0.0 s\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("on-failure=notify\r\n"), std::string::npos) << Text;
}

// A hook is no job of its event's: the lock file's note, which the status
// reads and a klumet started after a kill waits for, names no hook.
TEST_F(HookTest, TheLockFileNotesNoHook) {
    for (const char* Jobs : {"", "jobs=2\r\n"}) {
        Run(std::string("cmdparams=-c\r\n") + Jobs +
            "\r\n[a]\r\ncommand=fail\r\non-failure=hang\r\n" + Timer);
        ASSERT_EQ(Commands(), (std::vector<std::string>{"fail", "hang"})) << Jobs;
        EXPECT_NE(NotesAtRuns[0].find("job\t4242\t"), std::string::npos) << NotesAtRuns[0];
        EXPECT_EQ(NotesAtRuns[1].find("job\t"), std::string::npos) << Jobs << NotesAtRuns[1];
    }
}

// A hook that fails is said once, and calls no hook; one that hangs is
// ended at its limit while the loop runs the next job beside it.
TEST_F(HookTest, AHookThatFailsOrHangsIsSaidOnceAndHoldsNothing) {
    Run("cmdparams=-c\r\non-failure=fail-too\r\n\r\n[a]\r\ncommand=fail\r\n" + Timer);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"fail", "fail-too"}));
    const std::string Out = Fresh->Console.Out;
    const std::string Line = "[a on-failure] hook failed: exit 3 after";
    ASSERT_NE(Out.find(Line), std::string::npos) << Out;
    EXPECT_EQ(Out.find(Line, Out.find(Line) + 1), std::string::npos) << Out;

    // The line says how long the hook ran, not its job.
    Run("cmdparams=-c\r\non-failure=slow-fail\r\n\r\n[a]\r\ncommand=fail\r\n" + Timer, 20);
    EXPECT_NE(Fresh->Console.Out.find("[a on-failure] hook failed: exit 3 after 5.0 s"),
              std::string::npos)
        << Fresh->Console.Out;

    Run("cmdparams=-c\r\ncfgcheck=1\r\n\r\n[a]\r\ncommand=fail\r\non-failure=hang\r\n" + Timer +
            "\r\n[b]\r\ncommand=ok\r\ntimer=1704103230,5,periodical,86400\r\n",
        120);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"fail", "hang", "ok"}));
    ASSERT_EQ(Fresh->Runner.Runs.size(), 3u);
    EXPECT_EQ(Fresh->Runner.Runs[2].At,
              EncodeSeconds(2024, 1, 1, 10, 0, 30)); // while the hook hung
    EXPECT_NE(Fresh->Console.Out.find("[a on-failure] hook failed: timed out after 60 s"),
              std::string::npos)
        << Fresh->Console.Out;
}

} // namespace
} // namespace klumet

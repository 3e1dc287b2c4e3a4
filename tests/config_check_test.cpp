#include "check/config_check.h"
#include "check/status_table.h"
#include "config/config_format.h"
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "fakes.h"
#include "scheduler/scheduler.h"

#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <random>
#include <sstream>

namespace klumet {
namespace {

const EpochSeconds Now = EncodeSeconds(2024, 1, 1, 10, 0, 0); // a Monday

// The fixtures leave out commands where they do not matter: the note of a
// missing command is left out here, and has tests of its own.
std::string Messages(const std::string& Text, int* Status = nullptr) {
    std::string Out;
    CCheckSettings S;
    S.Now = Now;
    const int R = CheckConfig("f", Text, S, Out);
    std::string Kept;
    std::istringstream In(Out.substr(0, Out.find("cmdparams: ")));
    for (std::string Line; std::getline(In, Line);)
        if (Line.find("] has no command:") == std::string::npos) Kept += Line + "\n";
    if (Status) *Status = Kept.empty() ? 0 : R;
    return Kept;
}

struct CCase {
    const char* Name;
    std::string Text;
    std::string Messages;
};
void PrintTo(const CCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class CheckMessages : public ::testing::TestWithParam<CCase> {};

TEST_P(CheckMessages, Reported) {
    int Status = -1;
    EXPECT_EQ(Messages(GetParam().Text, &Status), GetParam().Messages);
    EXPECT_EQ(Status, GetParam().Messages.empty() ? 0 : 1);
}

const std::string T = "timer=0,60,periodical,3600\r\n";

// An interpreter that cannot run here is named for a file with events, and
// leaves the exit status to the file: klumet may get another environment.
TEST(Check, AnInterpreterThatCannotRunHereIsNamed) {
    CCheckSettings S;
    S.Now = Now;
    S.NoInterpreter = "COMSPEC is not set: no job can start";
    for (const std::string& Text :
         {"cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\n" + T, std::string("cmdparams=-c\r\n")}) {
        std::string Out;
        EXPECT_EQ(CheckConfig("f", Text, S, Out), 0) << Out;
        EXPECT_EQ(
            Out.find("warning: in this environment, COMSPEC is not set: no job can start\n") !=
                std::string::npos,
            Text.find("[a]") != std::string::npos)
            << Out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckMessages,
    ::testing::Values(
        CCase{"AKeyGivenTwiceKeepsTheEarlierCopy", "[a]\r\ncommand=x\r\ncommand=y\r\n" + T,
              "f:2: \"command\" is given again on line 3, which counts: this line is ignored and "
              "kept\n"},
        CCase{"TwoSectionsOfOneName", "[a]\r\ncommand=x\r\n" + T + "\r\n[a]\r\ncommand=y\r\n" + T,
              "f:5: a second section [a] (the first is on line 1): both run, but klumet --run, "
              "klumet-check --status and a run recorded into an edit find only the first\n"},
        CCase{"AFieldTheKindDoesNotTake", "[a]\r\ncommand=x\r\ntimer=0,60,monthly,5\r\n",
              "f:3: monthly takes nothing after its word: \"5\" is ignored, and a rewrite drops "
              "it\n"},
        CCase{"AOnceRuleOpenLongerThanThePause",
              "[a]\r\ncommand=x\r\ntimer=" + std::to_string(Now + 3600) + ",3600,once\r\n",
              "f:3: once rule whose window (3600 s) is longer than its event's pause (10 s): it "
              "runs about 360 times in its window; pause=3600 makes it run once\n"},
        CCase{"Clean",
              "cmdparams=-c\r\ncfgcheck=60\r\n; note\r\n\r\n[a]\r\ncommand=x\r\npause=0\r\n" + T,
              ""},
        CCase{"LinesWithoutEquals", "hello\r\n[a] \r\n[a]\r\n" + T + "   \r\nstray\r\n[b]\r\n",
              "f:1: line without \"=\" is ignored\n"
              "f:2: text after \"]\": the line is no section header and is ignored\n"
              "f:5: a line of blanks does not end section \"a\"\n"
              "f:6: line without \"=\" is ignored\n"
              "f:7: section header inside section \"a\" is ignored (an empty line must come before "
              "it)\n"},
        CCase{"Numbers",
              "cfgcheck=0\r\n[a]\r\npause=5 \r\nlast-performed= 7\r\n"
              "timer=x,60,periodical,99999999999\r\n",
              "f:1: cfgcheck below 1 counts as 1\n"
              "f:3: pause \"5 \" is not a number and reads as 0\n"
              "f:4: last-performed \"\" is not a number and reads as 0\n"
              "f:5: timer start \"x\" is not a number and reads as 0\n"
              "f:5: period \"99999999999\" is not a number and reads as 0\n"
              "f:5: period of 0 s: the start never moves on, so the rule opens only once, like a "
              "once rule\n"},
        CCase{
            "WrittenZerosAreFine",
            "cfgcheck=1\r\n[a]\r\npause=0\r\nlast-performed=-0\r\ntimer=$0,+00,periodical,3600\r\n",
            // no number is reported; the window of 0 is a trap of its own
            "f:5: window of 0 s: the rule never opens, so its job never runs\n"},
        CCase{"TimerKindsAndDays",
              "[a]\r\ntimer=0,60,Once\r\ntimer=0,0,once\r\ntimer=0,60,weekly,1,,9,x\r\ntimer=0,60,"
              "weekly,1,\r\n" +
                  T,
              "f:2: unknown timer kind \"Once\": the timer is ignored\n"
              "f:3: once rule with window 0 can never run\n"
              "f:4: empty day item reads as day 0 (Sunday)\n"
              "f:4: day 9 is outside 0 to 6 and is ignored\n"
              "f:4: day \"x\" is not a number and reads as day 0 (Sunday)\n"
              "f:5: empty day item reads as day 0 (Sunday)\n"},
        CCase{"SectionsDropped", "[norule]\r\ncommand=x\r\ntimer=0,60,daily\r\n",
              "f:1: section \"norule\" has no timer rule and is ignored\n"
              "f:3: unknown timer kind \"daily\": the timer is ignored\n"},
        CCase{"TextAfterCtrlZ",
              "[a]\r\n" + T +
                  "\x1A"
                  "cfgcheck=5\r\n",
              "f:3: text after Ctrl-Z is ignored\n"},
        CCase{
            "TimeLimitsLongerThanTheGapBetweenRuns",
            "timeout=7200\r\n\r\n[a]\r\n" + T + "\r\n[b]\r\ntimeout=0\r\n" + T +
                "\r\n[c]\r\ntimeout=100000\r\ntimer=0,60,weekly,1,2\r\n\r\n[d]\r\ntimeout=86400\r\n"
                "timer=0,60,weekly,1,2\r\n",
            "f:3: time limit of 7200 s is longer than the shortest time between its runs (3600 "
            "s): a run that takes it all misses the next one\n"
            "f:11: time limit of 100000 s is longer than the shortest time between its runs (24 "
            "hours): a run that takes it all misses the next one\n"},
        CCase{"NulInACommand", std::string("[a]\r\ncommand=a\0b\r\n", 18) + T,
              "f:2: command holds a NUL byte: klumet will not start the job\n"},
        CCase{"CtrlZMidLine",
              "[a]\r\n" + T +
                  "command=ab\x1A"
                  "cd",
              "f:3: text after Ctrl-Z is ignored\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Check, TheTimeLimitIsListedWithEachEventWhereOneApplies) {
    std::string Out;
    CCheckSettings S;
    S.Now = Now;
    CheckConfig("f", "[a]\r\ntimeout=30\r\n" + T + "\r\n[b]\r\n" + T, S, Out);
    EXPECT_NE(Out.find("[a]\n  command: \n  pause: 10 s\n  last run: never\n  timeout: 30 s\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("[b]\n  command: \n  pause: 10 s\n  last run: never\n  rule:"),
              std::string::npos)
        << Out;
    Out.clear();
    CheckConfig("f", "timeout=60\r\n\r\n[b]\r\n" + T, S, Out);
    EXPECT_NE(Out.find("timeout: 60 s (for every job)\n"), std::string::npos) << Out;
    EXPECT_NE(Out.find("  last run: never\n  timeout: 60 s\n"), std::string::npos) << Out;
}

TEST(Check, MisplacedKeysInDetail) {
    EXPECT_EQ(Messages("Timer=1\r\ncommand=x\r\nfoo=1\r\nlastwrite=5\r\n[a]\r\ncfgcheck="
                       "5\r\nCommand=y\r\ncolor=red\r\n" +
                       T),
              "f:1: unknown key \"Timer\" is ignored (keys are lower case: \"timer\")\n"
              "f:2: section key \"command\" is ignored outside a section\n"
              "f:3: unknown key \"foo\" is ignored\n"
              "f:6: global key \"cfgcheck\" is ignored inside a section\n"
              "f:7: unknown key \"Command\" is ignored (keys are lower case: \"command\")\n"
              "f:8: unknown key \"color\" is ignored\n");
}

// Under a POSIX shell, a file without -c fails every job; a missing command
// runs the interpreter with nothing to do.
TEST(Check, TheInterpretersParamsAndAMissingCommand) {
    struct CShellCase {
        const char* Comspec;
        std::string Text;
        std::string Messages;
    };
    const std::string Job = "[a]\r\ncommand=x\r\n" + T;
    const std::string NoMinusC = ": the shell takes each command for the name of a script file, "
                                 "and every job fails; write cmdparams=-c\n";
    for (const CShellCase& C : {
             CShellCase{"/bin/sh", Job,
                        "f:1: COMSPEC is /bin/sh and cmdparams has no -c" + NoMinusC},
             CShellCase{"/usr/bin/bash", "cmdparams=\r\n\r\n" + Job,
                        "f:1: COMSPEC is /usr/bin/bash and cmdparams has no -c" + NoMinusC},
             CShellCase{"/bin/sh", "cmdparams=-c\r\n\r\n" + Job, ""},
             CShellCase{"/usr/bin/python3", Job, ""},
             CShellCase{
                 "", "cmdparams=-c\r\n\r\n[a]\r\n" + T,
                 "f:3: [a] has no command: its runs start the interpreter with nothing to do\n"},
         }) {
        std::string Out;
        CCheckSettings S;
        S.Now = Now;
        S.Comspec = C.Comspec;
        const int Status = CheckConfig("f", C.Text, S, Out);
        EXPECT_EQ(Out.substr(0, Out.find("cmdparams: ")), C.Messages) << C.Text;
        EXPECT_EQ(Status, C.Messages.empty() ? 0 : 1);
    }
}

// The phrase of a once rule comes with the pause that makes it run once, and
// the listing is of the lines as printed: one run, and no warning to add the
// pause it printed.
TEST(Check, AOnceTimerSaysWhichPauseRunsItOnce) {
    std::string Out;
    CCheckSettings S;
    S.Now = Now;
    ASSERT_EQ(CheckTimer(std::to_string(Now + 60) + ",3600,once", S, Out), 0);
    EXPECT_NE(Out.find("\npause=3600\n"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("warning:"), std::string::npos) << Out;
    size_t Runs = 0;
    for (size_t At = Out.find("runs at: "); At != std::string::npos;
         At = Out.find("runs at: ", At + 1))
        ++Runs;
    EXPECT_EQ(Runs, 1u) << Out;
}

TEST(Check, BeyondTheHundredthEvent) {
    std::string Text;
    for (int I = 0; I < 101; ++I) Text += "[e" + std::to_string(I) + "]\r\n" + T + "\r\n";
    EXPECT_EQ(Messages(Text), "f:301: section \"e100\" is beyond the 100th event and is ignored\n");
}

TEST(Check, AFileTheWriterWroteGivesNoMessages) {
    const CConfig S = LoadConfig(
        "cmdparams=-c\r\ncfgcheck=30\r\n[a]\r\ncommand=run\r\npause=60\r\nlast-performed=" +
        std::to_string(Now - 100) + "\r\ntimer=" + std::to_string(Now + 3600) +
        ",60,once\r\ntimer=5,600,periodical,86400\r\n"
        "timer=7,60,monthly\r\ntimer=9,60,yearly\r\ntimer=11,60,weekly,0,6\r\ntimer=11,60,"
        "weekly\r\n");
    EXPECT_EQ(Messages(ConfigText(S, Now)), "");
}

// The runs listed for one event of each kind, against times worked out by hand.
TEST(Check, NextRunsOfEachKind) {
    auto At = [](int Y, int Mo, int D, int H, int Mi = 0) {
        return FormatTimestamp(EncodeSeconds(Y, Mo, D, H, Mi, 0));
    };
    auto S = [](EpochSeconds V) { return std::to_string(V); };
    const std::string Text = "[once]\r\npause=600\r\ntimer=" + S(Now - 100) +
                             ",1800,once\r\n\r\n"
                             "[periodical]\r\ntimer=" +
                             S(Now - 7200 + 60) +
                             ",60,periodical,7200\r\n\r\n"
                             "[monthly]\r\ntimer=" +
                             S(EncodeSeconds(2023, 12, 31, 8, 0, 0)) +
                             ",60,monthly\r\n\r\n"
                             "[yearly]\r\ntimer=" +
                             S(EncodeSeconds(2020, 2, 29, 6, 30, 0)) +
                             ",60,yearly\r\n\r\n"
                             "[weekly]\r\ntimer=" +
                             S(EncodeSeconds(2023, 12, 1, 7, 0, 0)) +
                             ",60,weekly,2,5\r\n\r\n"
                             "[late]\r\nlast-performed=" +
                             S(Now + 3600) + "\r\npause=60\r\ntimer=0,2147483647,once\r\n";
    std::string Out;
    CCheckSettings Settings;
    Settings.Now = Now;
    CheckConfig("f", Text, Settings, Out);
    auto Runs = [&Out](const std::string& Event) {
        const size_t From = Out.find("\n[" + Event + "]\n");
        const size_t To = Out.find("\n[", From + 1);
        std::string Section = Out.substr(From, To - From), List;
        for (size_t P = Section.find("runs at: "); P != std::string::npos;
             P = Section.find("runs at: ", P + 1))
            List += Section.substr(P + 9, 19) + ";";
        return List;
    };
    // Once: the open window runs now, and again after every pause while it lasts.
    EXPECT_EQ(Runs("once"), At(2024, 1, 1, 10) + ";" + At(2024, 1, 1, 10, 10) + ";" +
                                At(2024, 1, 1, 10, 20) + ";");
    EXPECT_EQ(Runs("periodical"), At(2024, 1, 1, 10, 1) + ";" + At(2024, 1, 1, 12, 1) + ";" +
                                      At(2024, 1, 1, 14, 1) + ";" + At(2024, 1, 1, 16, 1) + ";" +
                                      At(2024, 1, 1, 18, 1) + ";");
    // From 31 December: 31 January, then 2 March (no 31 February), and so on from the 2nd.
    EXPECT_EQ(Runs("monthly"), At(2024, 1, 31, 8) + ";" + At(2024, 3, 2, 8) + ";" +
                                   At(2024, 4, 2, 8) + ";" + At(2024, 5, 2, 8) + ";" +
                                   At(2024, 6, 2, 8) + ";");
    EXPECT_EQ(Runs("yearly"), At(2024, 3, 1, 6, 30) + ";"); // one within the year
    EXPECT_EQ(Runs("weekly"), At(2024, 1, 2, 7) + ";" + At(2024, 1, 5, 7) + ";" +
                                  At(2024, 1, 9, 7) + ";" + At(2024, 1, 12, 7) + ";" +
                                  At(2024, 1, 16, 7) + ";");
    // A last run in the future (the clock was set back) counts as now: the
    // pause runs from the present.
    EXPECT_EQ(Runs("late"), At(2024, 1, 1, 10, 1) + ";" + At(2024, 1, 1, 10, 2) + ";" +
                                At(2024, 1, 1, 10, 3) + ";" + At(2024, 1, 1, 10, 4) + ";" +
                                At(2024, 1, 1, 10, 5) + ";");
}

// The runs that klumet's own main loop makes on a fake clock, where commands
// take no time, within Horizon: the first five of each job, by command.
std::map<std::string, std::string> LoopRuns(const std::string& Text, int32_t Horizon) {
    CFakeHost Host;
    Host.Clock.SetTime(Now);
    Host.Env.Vars["COMSPEC"] = "sh";
    Host.Files.Write("k", Text);
    Host.OnSleep = [Horizon](CFakeHost& H) {
        H.Interrupts.Interrupt = H.Clock.Now() > Now + Horizon;
    };
    Host.Waiter.SleepLimit = 1 << 30;
    CScheduler Loop(Host, "k");
    Loop.Run();
    std::map<std::string, std::string> Truth;
    for (const auto& R : Host.Runner.Runs)
        if (std::count(Truth[R.Args.back()].begin(), Truth[R.Args.back()].end(), ';') < 5)
            Truth[R.Args.back()] += FormatTimestamp(R.At) + ";";
    return Truth;
}

// The listing equals the loop's runs for the events e0, e1, ... of Text.
void ExpectTheLoopsRuns(const std::string& Text, int Events, const std::string& Which) {
    constexpr int32_t Horizon = 86400;
    std::map<std::string, std::string> Truth = LoopRuns(Text, Horizon);
    std::string Out;
    CCheckSettings Settings;
    Settings.Now = Now;
    Settings.Horizon = Horizon;
    CheckConfig("k", Text, Settings, Out);
    for (int E = 0; E < Events; ++E) {
        const std::string Name = "e" + std::to_string(E);
        const size_t From = Out.find("[" + Name + "]");
        if (From == std::string::npos) continue; // no rule: not scheduled
        const size_t To = Out.find("\n[", From + 1);
        const std::string Section = Out.substr(From, To - From);
        std::string Listed;
        for (size_t P = Section.find("runs at: "); P != std::string::npos;
             P = Section.find("runs at: ", P + 1))
            Listed += Section.substr(P + 9, 19) + ";";
        EXPECT_EQ(Listed, Truth[Name]) << Which << ", event " << Name << ":\n" << Text;
    }
}

// The listed runs are those of klumet's own main loop on a fake clock, where
// commands take no time, for random files.
TEST(Check, SkippingAheadGivesTheRunsOfTheMainLoop) {
    std::mt19937 Rng(99);
    auto Pick = [&Rng](int Lo, int Hi) {
        return Lo + static_cast<int>(Rng() % static_cast<unsigned>(Hi - Lo + 1));
    };
    // The hostile corners as often as the plain cases: windows of 0 and
    // below, pauses longer than the periods, starts years ahead and behind.
    auto Hostile = [&Pick](int Lo, int Hi, std::initializer_list<int> Corners) {
        return Pick(0, 1) == 0 ? Pick(Lo, Hi)
                               : *(Corners.begin() + Pick(0, int(Corners.size()) - 1));
    };
    const char* const Kinds[] = {"once",
                                 "periodical",
                                 "monthly",
                                 "yearly",
                                 "weekly",
                                 "lastday",
                                 "lastday,3",
                                 "nthweekday,2,1",
                                 "nthweekday,-1,5",
                                 "monthdays,1,15,31",
                                 "dayrange,900,28800,64800,1,2,3,4,5",
                                 "dayrange,1,0,59"};
    for (int File = 0; File < 80; ++File) {
        std::string Text = "cfgcheck=" + std::to_string(Pick(1, 900)) + "\r\n\r\n";
        const int Events = Pick(1, 4);
        for (int E = 0; E < Events; ++E) {
            Text += "[e" + std::to_string(E) + "]\r\ncommand=e" + std::to_string(E) +
                    "\r\npause=" + std::to_string(Hostile(0, 3000, {0, 5000, 86400, 200000})) +
                    "\r\nlast-performed=" + std::to_string(Now + Pick(-4000, 2000)) + "\r\n";
            for (int R = Pick(1, 3); R > 0; --R) {
                const char* Kind = Kinds[Pick(0, 11)];
                const int Start = Hostile(-90000, 40000, {-400000000, -3000000, 3000000, 70000});
                Text += "timer=" + std::to_string(Now + Start) + "," +
                        std::to_string(Hostile(-300, 4000, {-7200, -60, -5, -1, 0, 0, 1})) + "," +
                        Kind;
                if (std::string(Kind) == "periodical")
                    Text += "," + std::to_string(Hostile(-10, 9000, {-60, 0, 1, 2, 15, 60}));
                if (std::string(Kind) == "weekly")
                    Text += "," + std::to_string(Pick(0, 6)) + "," + std::to_string(Pick(0, 6));
                Text += "\r\n";
            }
            Text += "\r\n";
        }
        ExpectTheLoopsRuns(Text, Events, "file " + std::to_string(File));
    }
}

// Heads with negative windows in front of rules that run, on random check
// intervals: the catch-ups come at the loop's own passes. Its eighth file
// has a pass a second before another event's start (the case below).
TEST(Check, NegativeHeadsInFrontOfRulesThatRunGiveTheLoopsRuns) {
    std::mt19937 Rng(17);
    auto Pick = [&Rng](int Lo, int Hi) {
        return Lo + static_cast<int>(Rng() % static_cast<unsigned>(Hi - Lo + 1));
    };
    for (int File = 0; File < 60; ++File) {
        std::string Text = "cfgcheck=" + std::to_string(Pick(1, 900)) + "\r\n\r\n";
        const int Events = Pick(1, 3);
        // Each draw in its own statement: the operands of + are evaluated in
        // an order each compiler chooses, and both must draw the same files.
        const auto Timer = [&Pick](int WindowLo, int WindowHi, int PeriodLo, int PeriodHi) {
            const int Start = Pick(-3000, 3000), Window = Pick(WindowLo, WindowHi),
                      Period = Pick(PeriodLo, PeriodHi);
            return "timer=" + std::to_string(Now + Start) + "," + std::to_string(Window) +
                   ",periodical," + std::to_string(Period) + "\r\n";
        };
        for (int E = 0; E < Events; ++E) {
            const int Pause = Pick(0, 600);
            Text += "[e" + std::to_string(E) + "]\r\ncommand=e" + std::to_string(E) +
                    "\r\npause=" + std::to_string(Pause) + "\r\n";
            for (int R = Pick(1, 2); R > 0; --R) Text += Timer(1, 900, 60, 7200);
            Text += Timer(-600, -1, 2, 20000) + "\r\n";
        }
        ExpectTheLoopsRuns(Text, Events, "file " + std::to_string(File));
    }
}

// Heads whose windows are a few seconds or minutes below 0, with steps a
// little longer, mostly within the check interval, in front of rules of every
// kind that start now and then between the head's catch-ups: the listing
// counts the catch-ups that run nothing, the loop makes each of them.
TEST(Check, HeadsThatStepPastTheirWindowsGiveTheLoopsRuns) {
    std::mt19937 Rng(23);
    auto Pick = [&Rng](int Lo, int Hi) {
        return Lo + static_cast<int>(Rng() % static_cast<unsigned>(Hi - Lo + 1));
    };
    const char* const Kinds[] = {"once",         "monthly",         "weekly,0,6",
                                 "periodical,0", "dayrange,1,0,59", "periodical,-5"};
    for (int File = 0; File < 40; ++File) {
        const int Interval = Pick(0, 2) == 0 ? 900 : Pick(1, 120);
        std::string Text = "cfgcheck=" + std::to_string(Interval) + "\r\n\r\n";
        const int Events = Pick(1, 3);
        for (int E = 0; E < Events; ++E) {
            const int Pause = Pick(0, 3) == 0 ? 5000 : Pick(0, 30);
            Text += "[e" + std::to_string(E) + "]\r\ncommand=e" + std::to_string(E) +
                    "\r\npause=" + std::to_string(Pause) + "\r\n";
            for (int R = Pick(1, 3); R > 0; --R) {
                const int Start = Pick(-5000, 90000), Window = Pick(-3, 30), Which = Pick(0, 5);
                Text += "timer=" + std::to_string(Now + Start) + "," + std::to_string(Window);
                if (Which < 4) {
                    const int Period = Pick(0, 1) == 0 ? Pick(1, 200) : Pick(2000, 90000);
                    Text += ",periodical," + std::to_string(Period) + "\r\n";
                } else {
                    Text += std::string(",") + Kinds[Pick(0, 5)] + "\r\n";
                }
            }
            // A few seconds, or minutes in front of a rule a step behind.
            const bool Wide = Pick(0, 2) == 0;
            const int Start = Pick(-200, 200), Window = Wide ? -Pick(50, 400) : Pick(-6, -1),
                      Step = Wide ? 1 - Window + Pick(0, 300) : Pick(1, 40);
            Text += "timer=" + std::to_string(Now + Start) + "," + std::to_string(Window) +
                    ",periodical," + std::to_string(Step) + "\r\n\r\n";
        }
        ExpectTheLoopsRuns(Text, Events, "file " + std::to_string(File));
    }
}

// Rules that can never run: windows of 0 and below of every kind, with
// tiny periods, and a once rule that has ended behind a negative window (a
// file that took the listing many seconds). The loop runs none of them, and
// neither does the listing; the benchmarks time it.
TEST(Check, RulesThatCanNeverRunAreListedAsTheLoopRunsThem) {
    std::mt19937 Rng(5);
    const char* const Kinds[] = {"once",    "periodical,1", "periodical,15",
                                 "monthly", "yearly",       "weekly,1,3"};
    const int32_t Windows[] = {0, -1, -5, -60, -3600};
    std::string Text = "cfgcheck=60\r\n\r\n";
    for (int E = 0; E < 100; ++E) {
        Text += "[e" + std::to_string(E) + "]\r\ncommand=e" + std::to_string(E) + "\r\n";
        for (int R = 0; R < 2; ++R)
            Text += "timer=" + std::to_string(Now - 5000000 + static_cast<int>(Rng() % 10000000)) +
                    "," + std::to_string(Windows[Rng() % 5]) + "," + Kinds[Rng() % 6] + "\r\n";
        Text += "\r\n";
    }
    ExpectTheLoopsRuns(Text, 100, "windows of 0 and below");
    ExpectTheLoopsRuns("[e0]\r\ncommand=e0\r\ntimer=" + std::to_string(Now - 90000) +
                           ",60,once\r\ntimer=" + std::to_string(Now - 74304011) +
                           ",-5,periodical,15\r\n",
                       1, "an ended once rule behind a negative window");
    // An ordinary rule behind a head whose window is empty: a head that moves
    // at most a second more than its window's length a step moves it on at
    // every pass that could run it; one that moves more leaves it a pass.
    auto Behind = [](const std::string& Head) {
        return "[e0]\r\ncommand=e0\r\ntimer=" + std::to_string(Now + 2) +
               ",60,periodical,86400\r\ntimer=" + std::to_string(Now + 1) + Head + "\r\n";
    };
    for (const char* Head : {",0,periodical,1", ",-1,once", ",-3,periodical,4", ",0,once",
                             ",0,periodical,2", ",-1,periodical,3"})
        ExpectTheLoopsRuns(Behind(Head), 1, std::string("behind ") + Head);
    for (const char* Head : {",0,periodical,2", ",-1,periodical,3"})
        EXPECT_EQ(LoopRuns(Behind(Head), 86400)["e0"].substr(0, 19), FormatTimestamp(Now + 2))
            << Head;
}

// A head rule with a negative window catches its chain up at whichever pass
// comes first after its catch-up moment: here the check interval's pass at
// +96 s, which leaves the rule at +103 s alone, so that it runs; a pass at
// the head's start (+100 s) would have moved it on.
TEST(Check, ANegativeWindowsCatchUpComesAtTheLoopsOwnPasses) {
    const std::string S = std::to_string(Now + 103), H = std::to_string(Now + 100);
    ExpectTheLoopsRuns("cfgcheck=96\r\n\r\n[e0]\r\ncommand=e0\r\npause=0\r\ntimer=" + S +
                           ",60,periodical,86400\r\ntimer=" + H + ",-5,periodical,1000\r\n",
                       1, "the file");
    EXPECT_EQ(LoopRuns("cfgcheck=96\r\n\r\n[e0]\r\ncommand=e0\r\npause=0\r\ntimer=" + S +
                           ",60,periodical,86400\r\ntimer=" + H + ",-5,periodical,1000\r\n",
                       86400)["e0"]
                  .substr(0, 19),
              FormatTimestamp(Now + 103));
}

// A pass a second before another event's start comes a second later, and
// that pass sets the pace afresh: the check interval's step from there ends
// at the head's start (+150 s), whose catch-up moves the rule at +153 s on.
// A catch-up at its own moment (+145 s) would have left it to run.
TEST(Check, APassASecondAheadOfAStartSetsThePaceAfresh) {
    const std::string Text =
        "cfgcheck=300\r\n\r\n[e0]\r\ncommand=e0\r\ntimer=" + std::to_string(Now + 1) +
        ",0,periodical,86400\r\n\r\n[e1]\r\n"
        "command=e1\r\ntimer=" +
        std::to_string(Now + 153) + ",60,periodical,86400\r\ntimer=" + std::to_string(Now + 150) +
        ",-5,periodical,1000\r\n";
    ExpectTheLoopsRuns(Text, 2, "the file");
    EXPECT_EQ(LoopRuns(Text, 86400)["e1"], "");
}

// The check interval's steps between a head's starts may come to a pass at
// or after its catch-up moment: here the passes at +70 s, +100 s, +120 s, ...
// catch the chain up, and the one at +70 s does not reach the rule at +78 s,
// which runs. Catch-ups at the head's starts would have moved it on.
TEST(Check, TheCheckIntervalsStepsMayCatchAHeadUpBeforeItsStart) {
    const std::string Text =
        "cfgcheck=10\r\n\r\n[e0]\r\ncommand=e0\r\npause=0\r\ntimer=" + std::to_string(Now + 78) +
        ",5,periodical,86400\r\ntimer=" + std::to_string(Now + 25) + ",-5,periodical,25\r\n";
    ExpectTheLoopsRuns(Text, 1, "the file");
    EXPECT_EQ(LoopRuns(Text, 86400)["e0"].substr(0, 19), FormatTimestamp(Now + 78));
}

TEST(Check, AgreesWithTheSchedulerOnEventsAndRules) {
    const std::string Text =
        "[a]\r\ncommand=1\r\ntimer=1,2,weekly,3\r\ntimer=bad\r\n[b]\r\ntimer=3,4,once\r\n\r\n"
        "[c]\r\ntimer=5,6,Yearly\r\n\r\n[d d]\r\ntimer=7,8,yearly\r\ntimer=9,10,monthly\r\n";
    const CConfig S = LoadConfig(Text);
    std::string Expected;
    for (const auto& E : S.Events) {
        Expected += "[" + E->Name + "]";
        std::string Timers;
        AppendTimerLines(Timers, E->Rules.get());
        Expected += std::to_string(std::count(Timers.begin(), Timers.end(), '\n'));
    }
    std::string Out, Listed;
    CheckConfig("k", Text, CCheckSettings{}, Out);
    for (size_t P = Out.find("\n["); P != std::string::npos; P = Out.find("\n[", P + 1)) {
        const size_t End = Out.find("\n", P + 1);
        Listed += Out.substr(P + 1, End - P - 1);
        size_t Rules = 0;
        for (size_t R = Out.find("  rule: ", End);
             R != std::string::npos && R < Out.find("\n[", End); R = Out.find("  rule: ", R + 1))
            ++Rules;
        Listed += std::to_string(Rules);
    }
    EXPECT_EQ(Listed, Expected);
    EXPECT_EQ(Expected, "[a]2[d d]2"); // [b] has no empty line before it: its timer fills [a]
}

// Traps that read without a fault: each is told as what will happen, at its
// line. Now is Monday 2024-01-01 10:00:00.
const std::string Section = "[a]\r\ncommand=x\r\n";

INSTANTIATE_TEST_SUITE_P(
    Traps, CheckMessages,
    ::testing::Values(
        CCase{"LfLineEndsAreRead", "cfgcheck=60\n\n[a]\ncommand=x\ntimer=0,60,periodical,3600\n",
              ""},
        CCase{"SomeLfLineEnds", "cfgcheck=60\r\n\r\n[a]\r\ncommand=x\n" + T + "\r\n[b]\n" + T,
              "f:3: section \"a\" has no timer rule and is ignored\n"
              "f:4: a line end of LF alone, not CR LF: klumet reads the lines after it as part of "
              "this one; convert it with: sed -i 's/$/\\r/' f (or unix2dos)\n"
              "f:6: unknown key \"[b]\ntimer\" is ignored\n"
              "f:6: a line end of LF alone, not CR LF: klumet reads the lines after it as part of "
              "this one; convert it with: sed -i 's/$/\\r/' f (or unix2dos)\n"},
        CCase{"WindowNeverOpens", Section + "timer=0,0,periodical,60\r\ntimer=0,-5,monthly\r\n" + T,
              "f:3: window of 0 s: the rule never opens, so its job never runs\n"
              "f:4: window of -5 s: the rule never opens, so its job never runs\n"},
        CCase{"PeriodOfZeroOrLess", Section + "timer=0,60,periodical,-60\r\n" + T,
              "f:3: period of -60 s: the start never moves on, so the rule opens only once, like a "
              "once rule\n"},
        CCase{"PauseLongerThanEveryPeriod", Section + "timer=1704103200,3,periodical,3\r\n",
              "f:1: runs at most every 12 s because of pause=10, longer than every period of its "
              "rules (up to 3 s)\n"},
        CCase{"PauseLongerThanEveryPeriodAtItsLine",
              Section + "pause=100\r\ntimer=1704103200,60,periodical,60\r\n"
                        "timer=1704103200,30,periodical,30\r\n",
              "f:3: runs at most every 120 s because of pause=100, longer than every period of "
              "its rules (up to 60 s)\n"},
        // 2024-01-04 is a Thursday; the rule's first start is still to come.
        CCase{"WeeklyStartNotOnAChosenDay", Section + "timer=1704362400,60,weekly,1,3\r\n",
              "f:3: first run on Thursday 2024/01/04, which is not a chosen day: the start should "
              "lie on one of them\n"},
        CCase{"OnceWindowEnded", Section + "timer=1704099600,60,once\r\n",
              "f:3: the once rule's window ended at 2024/01/01 09:01:00: it never runs again, and "
              "it keeps klumet waking every second\n"},
        CCase{"LastRunInTheFuture", Section + "last-performed=1735732800\r\n" + T,
              "f:3: last run 2025/01/01 12:00:00 is later than now (written while the clock was "
              "ahead?): the event waits until then, 366 days from now\n"},
        // What is plainly meant gives nothing.
        CCase{"IntendedRulesAreQuiet",
              Section + "pause=3600\r\nlast-performed=1704099600\r\n"
                        "timer=1704103200,7200,periodical,86400\r\n"
                        "timer=1704067200,900,weekly,1,3,5\r\ntimer=1893488400,3600,once\r\n"
                        "timer=1704099600,60,weekly,2\r\ntimer=1,0,once\r\n",
              "f:9: once rule with window 0 can never run\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Check, TheExampleAndTheReadmeExampleGiveNoWarnings) {
    std::ifstream In(KLUMET_EXAMPLE, std::ios::binary);
    const std::string Example((std::istreambuf_iterator<char>(In)),
                              std::istreambuf_iterator<char>());
    ASSERT_FALSE(Example.empty());
    EXPECT_EQ(Messages(Example), "");
    EXPECT_EQ(Messages("cmdparams=-c\r\ncfgcheck=60\r\n\r\n[backup]\r\ncommand=tar czf "
                       "/srv/backup/home.tgz /home\r\npause=3600\r\nlast-performed=0\r\n"
                       "timer=1735711200,7200,periodical,86400\r\ntimer=1736148600,900,weekly,1,"
                       "3,5\r\n"),
              "");
}

TEST(Check, ATimerValueIsListedAsTheFileListingShowsIt) {
    CCheckSettings S;
    S.Now = Now;
    std::string Out;
    EXPECT_EQ(CheckTimer("1704103200,3600,periodical,86400", S, Out), 0);
    EXPECT_EQ(Out, "timer=1704103200,3600,periodical,86400\n"
                   "  rule: periodical: every 86400 s from 2024/01/01 10:00:00, window 3600 s\n"
                   "  runs at: 2024/01/01 10:00:00\n  runs at: 2024/01/02 10:00:00\n"
                   "  runs at: 2024/01/03 10:00:00\n  runs at: 2024/01/04 10:00:00\n"
                   "  runs at: 2024/01/05 10:00:00\n");
    Out.clear();
    EXPECT_EQ(CheckTimer("0,60,sometimes", S, Out), 2);
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// Four events in four states, as a table: ran well and waits for its next
// start, failed and waits for its pause, missed its window, due while a
// job runs.
// A switched-off event is shown as such by the listing and the status, and
// a value that is neither yes nor no is named.
TEST(Check, ASwitchedOffEventIsShownAndNeverRuns) {
    CCheckSettings S;
    S.Now = Now;
    const std::string Text = "cmdparams=-c\r\n\r\n[off]\r\ncommand=x\r\nenabled=no\r\n" + T +
                             "\r\n[odd]\r\ncommand=x\r\nenabled=nope\r\n" + T;
    std::string Out;
    EXPECT_EQ(CheckConfig("f", Text, S, Out), 1) << Out;
    EXPECT_NE(
        Out.find("f:10: enabled=nope is neither yes nor no: the event counts as switched off\n"),
        std::string::npos)
        << Out;
    EXPECT_NE(Out.find("[off]\n  command: x\n  pause: 10 s\n  last run: never\n  rule: periodical: "
                       "every 3600 s from 1970/01/01 00:00:00, window 60 s\n"
                       "  runs: never, switched off (enabled=no)\n"),
              std::string::npos)
        << Out;
    std::string Status;
    StatusTable(Text, S, {}, false, Status);
    EXPECT_NE(Status.find("\tswitched off (enabled=no)\n"), std::string::npos) << Status;
}

// For monitors: a line per failed or overdue event and exit 1; a line that
// all is well and exit 0 otherwise; a switched-off event is no problem.
TEST(Status, TheHealthCheckNamesEachProblem) {
    CCheckSettings S;
    S.Now = Now;
    const std::string Fine =
        "[fine]\r\ncommand=x\r\nlast-performed=" + std::to_string(Now - 60) +
        "\r\nlast-result=exit 0 after 1.0 s\r\ntimer=" + std::to_string(Now + 600) +
        ",600,periodical,3600\r\n\r\n";
    const std::string Failed = "[failed]\r\ncommand=x\r\nlast-result=killed by SIGKILL after 2.0 "
                               "s\r\ntimer=" +
                               std::to_string(Now + 600) + ",600,periodical,3600\r\n\r\n";
    const std::string Overdue = "[overdue]\r\ncommand=x\r\ntimer=" + std::to_string(Now - 7200) +
                                ",60,periodical,86400\r\n\r\n";
    const std::string Off = "[off]\r\ncommand=x\r\nenabled=no\r\nlast-result=exit 1 after 1.0 s\r\n"
                            "timer=" +
                            std::to_string(Now - 7200) + ",60,periodical,86400\r\n\r\n";
    struct CHealthCase {
        std::string Text, Out;
        int Status;
    };
    for (const CHealthCase& C : std::initializer_list<CHealthCase>{
             {Fine + Off, "all is well: 2 events\n", 0},
             {Fine + Failed + Overdue,
              "[failed]: the last run failed: killed by SIGKILL after 2.0 s\n"
              "[overdue]: overdue: the window from 2024/01/01 08:00:00 closed without a run\n",
              1}}) {
        std::string Out;
        EXPECT_EQ(HealthCheck(C.Text, S, Out), C.Status) << Out;
        EXPECT_EQ(Out, C.Out);
    }
}

TEST(Status, ATableOfFourEventsInFourStates) {
    const std::string S0 = std::to_string(Now);
    const std::string Text =
        "cmdparams=-c\r\n\r\n"
        "[fine]\r\ncommand=x\r\npause=10\r\nlast-performed=" +
        std::to_string(Now - 3600) +
        "\r\nlast-result=exit 0 after 12.4 s\r\ntimer=" + std::to_string(Now + 1800) +
        ",600,periodical,3600\r\n\r\n"
        "[resting]\r\ncommand=x\r\npause=7200\r\nlast-performed=" +
        std::to_string(Now - 600) +
        "\r\nlast-result=exit 3 after 1.0 s\r\ntimer=" + std::to_string(Now - 600) +
        ",86400,once\r\n\r\n"
        "[missed]\r\ncommand=x\r\ntimer=" +
        std::to_string(Now - 7200) +
        ",60,once\r\n\r\n"
        "[due]\r\ncommand=x\r\ntimer=" +
        S0 + ",600,periodical,86400\r\n";
    CCheckSettings Settings;
    Settings.Now = Now;
    CHolder Holder;
    Holder.Pid = 4321, Holder.Jobs = {{4400, "", 0, false}}; // an earlier note: the group only
    std::string Out;
    StatusTable(Text, Settings, Holder, false, Out);
    EXPECT_EQ(
        Out,
        "# klumet (process 4321) runs on this file; a job runs now (process group 4400)\n"
        "EVENT\tLAST RUN\tAGO\tLAST RESULT\tNEXT RUN\tIN\tNOTE\n"
        "fine\t2024/01/01 09:00:00\t1 h 0 m\texit 0 after 12.4 s\t2024/01/01 10:30:00\t30 m 0 s\t\n"
        "resting\t2024/01/01 09:50:00\t10 m 0 s\texit 3 after 1.0 s\t2024/01/01 11:50:00\t1 h 50 "
        "m\t"
        "pause of 7200 s after the last run\n"
        "missed\tnever\t-\t-\tnone within a year\t-\tmissed the window from 2024/01/01 08:00:00 "
        "(no klumet ran then)\n"
        "due\tnever\t-\t-\t2024/01/01 10:00:00\t0 s\tdue, waits for the job that runs now\n");
    // On a terminal: the same, in columns.
    Out.clear();
    StatusTable(Text, Settings, CHolder{}, true, Out);
    EXPECT_NE(Out.find("EVENT    LAST RUN             AGO       LAST RESULT"), std::string::npos)
        << Out;
    EXPECT_NE(Out.find("due now, but no klumet runs on this file"), std::string::npos) << Out;
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// A zone that cannot be read is named with its line, so the file is
// refused (exit status 1), and its event listed as never running; one that
// can shows its zone and lists its runs in that zone's local time.
TEST(Check, AZoneThatCannotBeReadIsRefusedWithItsLine) {
    const CFakeZones Zones;
    CCheckSettings Settings;
    Settings.Now = EncodeSeconds(2027, 1, 4, 12, 0, 0); // klumet's UTC
    Settings.Zones = &Zones;
    Settings.ZoneName = "Etc/UTC";
    const std::string Timer =
        "timer=" + std::to_string(EncodeSeconds(2027, 1, 4, 9, 0, 0)) + ",60,periodical,86400\r\n";
    struct CZoneCase {
        const char* Zone;
        const char* Note; // empty: the zone is read
    };
    const CZoneCase Cases[] = {
        {"Asia/Tokyo", ""},
        {"Mars/Olympus_Mons", "no such zone in /usr/share/zoneinfo"},
        {"../../../etc/passwd", "a zone's name holds no \"..\""},
        {"/etc/localtime", "a zone's name does not begin with \"/\""},
        {"Europe/Ber lin", "a zone's name holds only letters, digits and \"/_-+\""},
        {"Europe//Berlin", "a zone's name has no empty part between two \"/\""},
    };
    for (const CZoneCase& C : Cases) {
        SCOPED_TRACE(C.Zone);
        std::string Out;
        const int Status = CheckConfig(
            "klumet.cfg",
            "cmdparams=-c\r\n\r\n[job]\r\ncommand=x\r\ntz=" + std::string(C.Zone) + "\r\n" + Timer,
            Settings, Out);
        if (*C.Note == '\0') {
            EXPECT_EQ(Status, 0) << Out;
            EXPECT_NE(Out.find("  zone: Asia/Tokyo"), std::string::npos) << Out;
            // 12:00 UTC is 21:00 in Tokyo: the next 09:00 there is tomorrow's.
            EXPECT_NE(Out.find("  runs at: 2027/01/05 09:00:00\n"), std::string::npos) << Out;
            continue;
        }
        EXPECT_EQ(Status, 1) << Out;
        EXPECT_NE(Out.find("klumet.cfg:5: tz=" + std::string(C.Zone) + ": " + C.Note +
                           ": the event does not run\n"),
                  std::string::npos)
            << Out;
        EXPECT_NE(Out.find("  runs: never, its zone cannot be read"), std::string::npos) << Out;
    }
    // A last run a minute ago in Tokyo lies nine hours ahead of klumet's
    // clock, and is no run from the future.
    std::string Recent;
    EXPECT_EQ(CheckConfig("klumet.cfg",
                          "cmdparams=-c\r\n\r\n[job]\r\ncommand=x\r\ntz=Asia/Tokyo\r\n"
                          "last-performed=" +
                              std::to_string(Settings.Now + 9 * 3600 - 60) + "\r\n" + Timer,
                          Settings, Recent),
              0)
        << Recent;
    // The file's default, for every section that names no zone of its own.
    std::string Out;
    EXPECT_EQ(CheckConfig("klumet.cfg", "tz=Nowhere/Land\r\n\r\n[job]\r\ncommand=x\r\n" + Timer,
                          Settings, Out),
              1);
    EXPECT_NE(Out.find("klumet.cfg:1: tz=Nowhere/Land: no such zone in /usr/share/zoneinfo: an "
                       "event that names no zone of its own does not run\n"),
              std::string::npos)
        << Out;
}

} // namespace
} // namespace klumet

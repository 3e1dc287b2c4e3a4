// What a log shows: a job's output in whole lines, the journal's
// priorities, JSON lines for any byte, and a quiet log when nothing can run.
#include "fakes.h"
#include "reports/json_sink.h"
#include "reports/log_sink.h"
#include "reports/output_lines.h"
#include "scheduler/scheduler.h"

#include <cstring>
#include <gtest/gtest.h>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";

TEST(OutputLines, CutsWholeLinesFromTheTakesAJobsOutputComesIn) {
    // Exactly as long as a line may be: it passes whole, and one more byte makes it a cut line.
    const std::string Long(COutputLines::MaxLine, 'x');
    struct CCase {
        const char* Name;
        std::vector<std::string> Takes;
        std::vector<std::string> Lines; // the last, unfinished one included
    };
    // In the case of the longer line, the three takes make one line of MaxLine x's plus 100 more
    // bytes, "tail" and "more". The first MaxLine bytes come out with " [cut]", all up to the
    // newline is dropped, and "next" is whole again.
    const CCase Cases[] = {
        {"whole lines", {"a\nb\n"}, {"a", "b"}},
        {"a CR before the LF goes", {"a\r\nb\r\n"}, {"a", "b"}},
        {"a line across takes", {"he", "llo\nwor", "ld\n"}, {"hello", "world"}},
        {"an unfinished last line", {"done\nno newline at end"}, {"done", "no newline at end"}},
        {"empty lines stay", {"\n\na\n"}, {"", "", "a"}},
        {"a line of the longest length", {Long + "\n"}, {Long}},
        {"a longer line is cut and its rest dropped",
         {Long.substr(0, 100), Long + "tail", "more\nnext\n"},
         {Long + " [cut]", "next"}},
        {"a cut unfinished line says no more", {Long + "yz"}, {Long + " [cut]"}},
    };
    for (const CCase& C : Cases) {
        // A new splitter for each case, because it carries an unfinished line from one take to the
        // next.
        COutputLines Splitter;
        std::vector<std::string> Lines;
        for (const std::string& Take : C.Takes) Splitter.Add(Take, Lines);
        // Close hands over what no newline has ended; without it "no newline at end" would be
        // missing from Lines.
        Splitter.Close(Lines);
        EXPECT_EQ(Lines, C.Lines) << C.Name;
    }
}

TEST(JsonString, EveryByteGivesValidJson) {
    struct CCase {
        std::string Text, Json;
    };
    // The third text is given with its length, 16, since it holds a NUL that would end a plain C
    // string. Its literal is split after \x1b because the "de" of "del" would otherwise be read as
    // more hex digits. Well-formed sequences of two, three and four bytes pass through unchanged.
    const CCase Cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {std::string("nul\0tab\tesc\x1b"
                     "del\x7f",
                     16),
         "\"nul\\u0000tab\\u0009esc\\u001bdel\\u007f\""},
        {"caf\xC3\xA9 \xE2\x96\xA0 \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x96\xA0 \xF0\x9F\x98\x80\""},
        // Latin-1, a lone continuation byte, a cut sequence, an overlong
        // form and a surrogate: each byte that does not fit becomes U+FFFD.
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"\x80x", "\"\xEF\xBF\xBDx\""},
        {"\xE2\x96", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const CCase& C : Cases) {
        std::string Out;
        // The string is appended with its quotes, so Out has to start empty to be compared.
        AppendJsonString(Out, C.Text);
        EXPECT_EQ(Out, C.Json);
    }
}

// Runs a whole scheduler on a fake host and returns what its console showed. The host outlives
// each run: a test that calls Run more than once has to clear the console itself, and reset the
// clock if it compares times.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This is 1704103200 in seconds, the very time of OneJob's timer, so that job is due as
        // soon as a run begins.
        Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
    }
    std::string Run(const std::string& Text, EReportForm Form = EReportForm::Log, int Sleeps = 3) {
        // An empty Text writes nothing, which is how a test gets a missing file, provided none was
        // left by an earlier run.
        if (!Text.empty()) Host.Files.Write(File, Text);
        // The limit is what ends the run: after that many sleeps the fake host interrupts it, and
        // Run returns.
        Host.Waiter.SleepLimit = Sleeps;
        CScheduler S(Host, File, CRunMode{Form, false});
        S.Run();
        return Host.Console.Out;
    }
    CFakeHost Host;
};

// One job that runs once, due at 2024/01/01 10:00:00, where SetUp puts the clock.
const std::string OneJob = "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[job]\r\ncommand=x\r\npause=0\r\n"
                           "timer=1704103200,1,once\r\n";

TEST_F(LogTest, AJobsOutputComesLineByLineWithItsNameAndStream) {
    // Two takes, each a pair of standard output and standard error. "wor" waits for "ld" in the
    // second take, so the stderr line, whole in the first take, comes before "world".
    Host.Runner.Output = {{"hello\nwor", "oops\n"}, {"ld\nno newline", ""}};
    // The lines are searched for as one block, so their order counts and no other line may stand
    // between them. The unfinished "no newline" must come before the job's end.
    const std::string Out = Run(OneJob);
    EXPECT_NE(Out.find("2024/01/01 10:00:00 # [job] started: x\n"
                       "2024/01/01 10:00:00 # [job]: hello\n"
                       "2024/01/01 10:00:00 # [job] stderr: oops\n"
                       "2024/01/01 10:00:00 # [job]: world\n"
                       "2024/01/01 10:00:00 # [job]: no newline\n"
                       "2024/01/01 10:00:00 # [job] ended: exit status 0 after 0.0 s\n"),
              std::string::npos)
        << Out;
}

// An interpreter that cannot run is named at the start, not first when every
// job fails; a file with nothing scheduled does not need one.
TEST_F(LogTest, AnInterpreterThatCannotRunIsNamedAtTheStart) {
    struct CCase {
        const char* Comspec;
        std::string Text;
        const char* Line; // null: no such line
    };
    Host.Env.Unrunnable["/bin/nosh"] = "No such file or directory";
    // The last two cases expect no line: an interpreter that runs, and an unset COMSPEC with
    // nothing scheduled.
    for (const CCase& C :
         {CCase{"", OneJob,
                "# COMSPEC is not set: no job can start until it names the command interpreter "
                "(COMSPEC=/bin/sh)\n"},
          CCase{"/bin/nosh", OneJob,
                "# COMSPEC is /bin/nosh, which cannot be run (No such file or directory): no job "
                "can start\n"},
          CCase{"/bin/sh", OneJob, nullptr}, CCase{"", "cfgcheck=1\r\n", nullptr}}) {
        // Run returns all the console has shown so far, so the lines of the case before must go.
        Host.Console.Out.clear();
        Host.Env.Vars["COMSPEC"] = C.Comspec;
        const std::string Out = Run(C.Text);
        const size_t Started = Out.find("# klumet started\n");
        ASSERT_NE(Started, std::string::npos) << Out;
        const size_t At = Out.find("# COMSPEC");
        if (C.Line == nullptr) {
            EXPECT_EQ(At, std::string::npos) << C.Comspec << "\n" << Out;
            continue;
        }
        // The line right after the start, before any job; past its timestamp.
        const size_t Next = Out.find('\n', Started) + 1 + FormatTimestamp(0).size() + 1;
        // Next lies 20 characters into the line after "klumet started": 19 for the timestamp and
        // one for the space. The clock is not set back between cases, so the time itself is not
        // compared.
        EXPECT_EQ(Out.compare(Next, std::strlen(C.Line), C.Line), 0) << C.Comspec << "\n" << Out;
    }
}

// The console's jobs write to the terminal: nothing is captured, and the
// console shows what it showed before.
TEST_F(LogTest, TheConsoleCapturesNothing) {
    Host.Runner.Output = {{"hello\n", ""}};
    const std::string Out = Run(OneJob, EReportForm::Console);
    // The fake runner has output to give, but it may reach the console only if klumet captures it.
    EXPECT_FALSE(Host.Runner.Capturing);
    EXPECT_EQ(Out.find("hello"), std::string::npos) << Out;
}

TEST_F(LogTest, TheJournalGetsEachLinesPriority) {
    Host.Console.IsJournal = true;
    Host.Runner.ExitStatus = 3;
    Host.Runner.Output = {{"", "oops\n"}};
    const std::string Out = Run(OneJob);
    // The numbers are syslog's priorities: 6 for information, 5 for a notice (the job's stderr), 3
    // for an error (the failed job), and 4, a warning, for the problem with the file below.
    for (const char* Line : {"<6>2024/01/01 10:00:00 # klumet started\n",
                             "<6>2024/01/01 10:00:00 # [job] started: x\n",
                             "<5>2024/01/01 10:00:00 # [job] stderr: oops\n",
                             "<3>2024/01/01 10:00:00 # [job] failed: exit status 3 after 0.0 s\n",
                             "<6>2024/01/01 10:00:00 # config rewritten\n"})
        EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
    // The second run shares the host, so the console and the clock go back to where the first
    // began; the expected line names 10:00:00 again.
    Host.Console.Out.clear();
    Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
    Run("[a]\r\ncommand=x\r\n"); // no rule: a problem with the file
    EXPECT_NE(Host.Console.Out.find("<4>2024/01/01 10:00:00 # nothing is scheduled: klumet.cfg"),
              std::string::npos)
        << Host.Console.Out;
}

// A missing file, passes every second: the reason once, then nothing until
// the end.
TEST_F(LogTest, NothingToDoGivesOneLineWhyAndThenSilence) {
    struct CCase {
        const char* Text;
        const char* Why;
    };
    for (const CCase& C : {CCase{"", "klumet.cfg is missing"},
                           CCase{"cfgcheck=1\r\n", "klumet.cfg has no valid section"},
                           CCase{"[a]\r\ncommand=x\r\n", "klumet.cfg has no valid section"}}) {
        Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Host.Console.Out.clear();
        // Whatever interrupt ended the case before must not reach this one.
        Host.Interrupts = CFakeInterrupts();
        Host.Waiter.SleepsNs.clear();
        // The case with an empty text needs the file gone, since Run would leave an old one in
        // place.
        Host.Files.Remove(File);
        const std::string Out = Run(C.Text, EReportForm::Log, 20);
        // Twenty sleeps take the clock from 10:00:00 to 10:00:20, one second a pass, as the
        // quitting line shows.
        EXPECT_EQ(Host.Waiter.SleepsNs.size(), 20u);
        // The whole output is compared, so a reason told again on any of the twenty passes would
        // fail the test.
        EXPECT_EQ(Out, std::string("2024/01/01 10:00:00 # klumet started\n"
                                   "2024/01/01 10:00:00 # nothing is scheduled: ") +
                           C.Why + "\n2024/01/01 10:00:20 # quitting: program raised EControlC\n")
            << Out;
    }
}

TEST_F(LogTest, JsonLinesCarryTheFieldsThatApply) {
    // One hour east: the times are still 10:00:00 but end in +01:00.
    Host.Clock.Offset = 3600;
    Host.Runner.ExitStatus = 3;
    Host.Runner.Output = {{"out \"quoted\"\n", ""}};
    // The second job is due 3600 s after the start, at 11:00:00, so once the first has ended the
    // status line has a next job to name, in 1 h 0 m.
    const std::string Out = Run(OneJob + "\r\n[later]\r\ncommand=y\r\ntimer=1704106800,60,once\r\n",
                                EReportForm::Json, 1);
    // A field that does not apply is left out, as "job" is from the started line, yet a job's end
    // keeps "signal" as null when no signal ended it. Exit status 3 is what makes that line's
    // level "error".
    for (const char* Line : {
             "{\"time\":\"2024-01-01T10:00:00+01:00\",\"event\":\"started\",\"level\":\"info\","
             "\"text\":\"klumet started\"}\n",
             "{\"time\":\"2024-01-01T10:00:00+01:00\",\"event\":\"job-start\",\"level\":\"info\","
             "\"job\":\"job\",\"command\":\"x\",\"text\":\"[job] started: x\"}\n",
             "{\"time\":\"2024-01-01T10:00:00+01:00\",\"event\":\"output\",\"level\":\"info\","
             "\"job\":\"job\",\"stream\":\"stdout\",\"text\":\"out \\\"quoted\\\"\"}\n",
             "{\"time\":\"2024-01-01T10:00:00+01:00\",\"event\":\"job-end\",\"level\":\"error\","
             "\"job\":\"job\",\"exit_status\":3,\"signal\":null,\"duration_s\":0.0,"
             "\"text\":\"[job] failed: exit status 3 after 0.0 s\"}\n",
             "{\"time\":\"2024-01-01T10:00:00+01:00\",\"event\":\"status\",\"level\":\"info\","
             "\"next_job\":\"later\",\"next_at\":\"2024-01-01T11:00:00+01:00\","
             "\"text\":\"next: [later] at 2024/01/01 11:00:00 (in 1 h 0 m)\"}\n",
         })
        EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
}

} // namespace
} // namespace klumet

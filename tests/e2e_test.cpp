/*
 * Drives the built klumet and its checker as real processes and judges them by console output,
 * exit status and the files they leave. Most tests write a klumet.cfg into a scratch folder, start
 * klumet, poll its output for a line that proves it got far enough, then signal it and collect the
 * exit code. That order matters: a signal or an edit sent before the awaited line would test
 * another moment of the run. Jobs meant to run at once have a timer that starts at 0 with a window
 * long enough to hold the present.
 */
#include "e2e_support.h"
#include "rules/time_base.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klumet {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the steady clock, so a change of the system time cannot bend the limits checked with it.
int64_t MsSince(Clock::time_point T) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

// The pass time and the rewrite time of a file klumet wrote.
int64_t Field(const std::string& Text, const std::string& Key) {
    // Finds the first match in the whole text, so with several sections it reads the first one
    // that has the key. A missing key gives -1, which also fails the lower bounds the tests put on
    // times.
    std::smatch M;
    if (!std::regex_search(Text, M, std::regex(Key + "=(-?[0-9]+)"))) return -1;
    return std::stoll(M[1]);
}

class SignalTest : public ::testing::TestWithParam<int> {};

// With no events and cfgcheck=3600 the program sleeps for an hour, so an end within a second shows
// that the signal cut the sleep short.
TEST_P(SignalTest, EndsAtOnceWhileSleeping) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cfgcheck=3600\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitFor("(sleeping 3600s)"));
    EXPECT_TRUE(std::regex_search(
        K.Output(),
        std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \xFE klumet started\r\n")));
    const auto Sent = Clock::now();
    K.Signal(GetParam());
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_LT(MsSince(Sent), 1000);
    // The single backslashes make real backspace characters here; a word boundary of the regex
    // would be written with two.
    EXPECT_TRUE(std::regex_search(
        K.Output(),
        std::regex("\\)   \b\b\b\r\n[0-9/: ]{19} \xFE quitting: program raised EControlC\r\n$")))
        << K.Output();
}

// The generator names the cases INT, TERM and HUP instead of by index.
INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& Info) { return ShortSignalName(Info.param); });

// Starts without a klumet.cfg, so there is no event to wait for and the sleep is one second. Even
// an empty file that appears counts as a change; the 1500 ms limit allows one such sleep and half
// a second more.
TEST(EndToEnd, AFileThatAppearsEndsTheProgram) {
    CKlumetProcess K;
    K.Start();
    ASSERT_TRUE(K.WaitFor("2147483647s till next possible event (sleeping 1s)"));
    K.Put("klumet.cfg", "");
    const auto Made = Clock::now();
    EXPECT_EQ(K.Wait(3000), 0);
    EXPECT_LT(MsSince(Made), 1500);
    EXPECT_NE(K.Output().find("quitting: config file altered\r\n"), std::string::npos);
}

TEST(EndToEnd, RunsAnEventAndRewritesTheFile) {
    CKlumetProcess K;
    // Under sh -c with no further words $0 is the name the shell was started by, so the output
    // shows that COMSPEC was used.
    K.Put(
        "klumet.cfg",
        "cmdparams=-c\r\ncfgcheck=1\r\n; a comment that the rewrite keeps\r\n\r\n"
        "[hello]\r\ncommand=echo \"ran $0\" >> out.txt\r\ntimer=0,2147483647,periodical,86400\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten\r\n"));
    EXPECT_EQ(K.Get("out.txt"), "ran /bin/sh\n");
    const std::string Text = K.Get("klumet.cfg");
    const int64_t Ran = Field(Text, "last-performed"), Wrote = Field(Text, "lastwrite");
    ASSERT_GT(Ran, 1700000000);
    // The first multiple of 86400 after the run, since the rule starts at 0 with that period: a
    // run at 1700000000 gives 19676 * 86400 = 1700006400.
    const EpochSeconds Next = static_cast<EpochSeconds>((Ran / 86400 + 1) * 86400);
    // How long the job took is the machine's: the result's words are not.
    EXPECT_EQ(std::regex_replace(Text, std::regex("after [0-9]+\\.[0-9] s"), "after 0.0 s"),
              "cmdparams=-c\r\nlastwrite=" + std::to_string(Wrote) +
                  "\r\ncfgcheck=1\r\n; a comment that the rewrite keeps\r\n\r\n"
                  "[hello]\r\ncommand=echo \"ran $0\" >> out.txt\r\npause=10\r\nlast-performed=" +
                  std::to_string(Ran) + " (" + FormatTimestamp(static_cast<EpochSeconds>(Ran)) +
                  ")\r\nlast-result=exit 0 after 0.0 s\r\n"
                  "timer=" +
                  std::to_string(Next) + ",2147483647,periodical,86400\r\n\r\n");
    // Our own rewrite does not end the program (two passes after it, the
    // second after a stamp check); an outside edit does, and is kept.
    ASSERT_TRUE(K.WaitUntil([&] {
        // The inner find takes the first sleep after the rewrite; the outer one begins a character
        // later and so asks for a second.
        const std::string Out = K.Output();
        const size_t After = Out.find("config rewritten");
        return Out.find("(sleeping ", Out.find("(sleeping ", After) + 1) != std::string::npos;
    }));
    EXPECT_EQ(K.Output().find("quitting"), std::string::npos);
    K.Put("klumet.cfg", "edited by hand\r\n");
    EXPECT_EQ(K.Wait(3000), 0);
    EXPECT_NE(K.Output().find("quitting: config file altered"), std::string::npos);
    // The outside edit must survive the exit: klumet may not write its own state over it.
    EXPECT_EQ(K.Get("klumet.cfg"), "edited by hand\r\n");
}

TEST(EndToEnd, TheInterpreterGetsTheWordsOfCmdparamsAndTheWholeCommand) {
    CKlumetProcess K;
    // Stands in for the shell and writes each argument in angle brackets, one line for each run,
    // so that word limits and empty arguments can be seen.
    K.Put("recorder", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> args.txt\necho "
                      ">> args.txt\n");
    chmod((K.Dir + "/recorder").c_str(), 0755);
    // Replaces the COMSPEC entry, which must stay first in Env for this to work.
    K.Env[0] = "COMSPEC=" + K.Dir + "/recorder";
    const std::string Long(300, 'z');
    K.Put("klumet.cfg", "cmdparams= -x  -y \r\n\r\n[a]\r\ncommand=one  'two' \"three\" " + Long +
                            "\r\ntimer=0,2147483647,periodical,86400\r\n\r\n[b]\r\ntimer=0,"
                            "2147483647,periodical,86400\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten"));
    // The spaces around and between the cmdparams words are gone, while the command arrives as one
    // argument with its quotes and double space intact. Section b has no command and still passes
    // an empty last argument.
    EXPECT_EQ(K.Get("args.txt"), "<-x><-y><one  'two' \"three\" " + Long + ">\n<-x><-y><>\n");
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

TEST(EndToEnd, AnInterpreterThatCannotStartIsReported) {
    CKlumetProcess K;
    K.Env[0] = "COMSPEC=/no/such/interpreter";
    K.Put("klumet.cfg", "[a]\r\ntimer=0,2147483647,periodical,86400\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten"));
    // The space after the escape is needed: a hex escape takes in all hex digits that follow, and
    // the c of "cannot" is one.
    EXPECT_NE(
        K.Output().find(" \xFE cannot start /no/such/interpreter: No such file or directory\r\n"),
        std::string::npos);
    // The failed start did not end the program; it still runs and ends with status 0 on a signal.
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(), 0);
}

TEST(EndToEnd, TheRewriteKeepsPermissionsAndALink) {
    CKlumetProcess K;
    mkdir((K.Dir + "/conf").c_str(), 0755);
    K.Put("conf/jobs.cfg",
          "cmdparams=-c\r\n[a]\r\ncommand=true\r\ntimer=0,2147483647,periodical,86400\r\n");
    // 0604 is a mode that a newly created file would hardly get by default, so finding it
    // afterwards shows that it was carried over.
    chmod((K.Dir + "/conf/jobs.cfg").c_str(), 0604);
    ASSERT_EQ(symlink("conf/jobs.cfg", (K.Dir + "/klumet.cfg").c_str()), 0);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten"));
    struct stat St;
    // lstat looks at the link itself, stat below at the file it points to. A rewrite that renamed
    // a new file over klumet.cfg would leave a plain file here.
    ASSERT_EQ(lstat((K.Dir + "/klumet.cfg").c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));
    ASSERT_EQ(stat((K.Dir + "/conf/jobs.cfg").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0604u);
    EXPECT_NE(K.Get("conf/jobs.cfg").find("lastwrite="), std::string::npos);
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

TEST(EndToEnd, AnInterruptDuringACommandWaitsForItAndRecordsTheRun) {
    CKlumetProcess K;
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n[slow]\r\ncommand=sleep 0.5; echo done > done.txt\r\n"
          "timer=0,2147483647,periodical,86400\r\n\r\n[next]\r\ncommand=echo no > next.txt\r\n"
          "timer=0,2147483647,periodical,86400\r\n");
    K.Start();
    // The event's name on the console shows that its job is starting, so the signal falls into the
    // run and not into a sleep between passes.
    ASSERT_TRUE(K.WaitFor("[slow]"));
    K.Signal(SIGINT); // passed on to the command, which ends; no other starts
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("done.txt"), "");
    EXPECT_EQ(K.Get("next.txt"), "");
    const std::string Text = K.Get("klumet.cfg");
    // Field reads the first section, the interrupted job, which must count as performed; the check
    // after it wants the second job still at 0.
    EXPECT_GT(Field(Text, "last-performed"), 1700000000);
    EXPECT_NE(Text.find("[next]\r\ncommand=echo no > next.txt\r\npause=10\r\nlast-performed=0 "),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(
        K.Output(),
        std::regex(
            "config rewritten\r\n\r\n[0-9/: ]{19} \xFE quitting: program raised EControlC\r\n$")))
        << K.Output();
}

TEST(EndToEnd, ATermSignalIsPassedOnToTheCommand) {
    CKlumetProcess K;
    // The file "started" proves that the command runs. exec then puts sleep in the shell's place,
    // so the signal passed on reaches sleep itself and leaves no orphan behind.
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[slow]\r\ncommand=echo > started; exec sleep "
                        "30\r\ntimer=0,2147483647,periodical,86400\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return access((K.Dir + "/started").c_str(), F_OK) == 0; }));
    const auto Sent = Clock::now();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    // Far below the 30 s of the command, so klumet cannot simply have waited for it to finish.
    EXPECT_LT(MsSince(Sent), 2000);
    EXPECT_NE(K.Output().find("config rewritten"), std::string::npos);
}

// Forks by hand because Start sends the output to a file, while this test needs a pipe without a
// reader. K.Pid stays -1, so the test must end and reap the child itself.
TEST(EndToEnd, AClosedConsoleDoesNotStopTheScheduler) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[a]\r\ncommand=echo x >> "
                        "out.txt\r\npause=0\r\ntimer=0,2147483647,once\r\n");
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    // Closed before the fork, so that the child does not inherit a read end that would keep the
    // pipe alive.
    close(Pipe[0]); // nobody reads the console
    const pid_t Pid = fork();
    if (Pid == 0) {
        if (chdir(K.Dir.c_str()) != 0 || dup2(Pipe[1], 1) < 0) _exit(9);
        setenv("COMSPEC", "/bin/sh", 1);
        execl(KLUMET_BINARY, "klumet", nullptr);
        _exit(9);
    }
    close(Pipe[1]);
    // It goes on, one run a second.
    EXPECT_TRUE(K.WaitUntil([&] { return K.Get("out.txt").size() >= 4; }, 10000));
    kill(Pid, SIGTERM);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_GE(K.Get("out.txt").size(), 4u);
}

// Splits at LF and drops one CR before it, so CRLF and LF texts compare alike. Empty lines are
// kept, and a last line without a line end still counts: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Out;
    std::string Line;
    for (char C : Text)
        if (C == '\n') {
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
            Out.push_back(Line);
            Line.clear();
        } else
            Line += C;
    if (!Line.empty()) Out.push_back(Line);
    return Out;
}

TEST(EndToEnd, TheExampleKeepsItsCommentsThroughARun) {
    CKlumetProcess K;
    // Binary mode keeps the line ends exactly as they are in the example.
    std::ifstream In(KLUMET_EXAMPLE, std::ios::binary);
    const std::string Example((std::istreambuf_iterator<char>(In)),
                              std::istreambuf_iterator<char>());
    K.Put("klumet.cfg", Example);
    K.Put("original.cfg", Example);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten", 15000)) << K.Output(); // the heartbeat ran
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    const std::string Rewritten = K.Get("klumet.cfg");
    // Without a rewrite the comparisons below would hold trivially.
    ASSERT_NE(Rewritten, Example);
    auto Comments = [](const std::string& Text) {
        std::vector<std::string> Out;
        for (const auto& L : SplitLines(Text))
            if (!L.empty() && L[0] == ';') Out.push_back(L);
        return Out;
    };
    EXPECT_EQ(Comments(Rewritten), Comments(Example));
    // Pins the number of comment lines, so adding or removing one in the example means changing it
    // here. It also rules out two empty lists that match.
    EXPECT_EQ(Comments(Example).size(), 20u);
    // The checker sees the same events and rules; only the starts moved on.
    auto Listing = [&K](const std::string& File) {
        // Reduces the checker's output to names, commands, pauses and rules, and blanks each
        // rule's start, which a run may move.
        const int S = std::system(
            ("cd '" + K.Dir + "' && " KLUMET_CHECK_BINARY " " + File + " > listing").c_str());
        EXPECT_TRUE(WIFEXITED(S) && WEXITSTATUS(S) == 0) << File;
        std::string Out;
        for (const auto& L : SplitLines(K.Get("listing")))
            if (L.rfind("[", 0) == 0 || L.rfind("  command:", 0) == 0 ||
                L.rfind("  pause:", 0) == 0 || L.rfind("  rule:", 0) == 0)
                Out += std::regex_replace(L, std::regex("from [0-9/: ]{19}"), "from -") + "\n";
        return Out;
    };
    const std::string Before = Listing("original.cfg");
    // Shows that the filter let something through, as two empty listings would be equal too.
    EXPECT_NE(Before.find("[workdays]"), std::string::npos);
    EXPECT_EQ(Listing("klumet.cfg"), Before);
}

// A file written by a Unix editor: read with its LF line ends, run, and
// rewritten with LF alone, its comment kept.
TEST(EndToEnd, AFileWithLfLineEndsIsScheduledRunAndRewrittenWithLf) {
    CKlumetProcess K;
    // The shell writes the file, and the quoted EOF keeps it from expanding anything in the text.
    // Window and period are both 86400, so the windows follow each other without a gap and the job
    // is due at any time of day.
    ASSERT_EQ(std::system(("cd '" + K.Dir +
                           "' && cat > klumet.cfg <<'EOF'\ncmdparams=-c\n; mine\n\n"
                           "[job]\ncommand=echo ran >> ran.txt\npause=3600\n"
                           "timer=0,86400,periodical,86400\nEOF")
                              .c_str()),
              0);
    ASSERT_EQ(K.Get("klumet.cfg").find('\r'), std::string::npos);
    const int Status =
        std::system(("cd '" + K.Dir + "' && " KLUMET_CHECK_BINARY " > check.txt").c_str());
    EXPECT_EQ(WEXITSTATUS(Status), 0) << K.Get("check.txt");
    EXPECT_NE(K.Get("check.txt").find("line ends: LF"), std::string::npos) << K.Get("check.txt");
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("ran.txt"), "ran\n");
    const std::string Rewritten = K.Get("klumet.cfg");
    EXPECT_EQ(Rewritten.find('\r'), std::string::npos) << Rewritten;
    EXPECT_NE(Rewritten.find("; mine\n"), std::string::npos) << Rewritten;
    EXPECT_NE(Rewritten.find("\nlast-performed="), std::string::npos) << Rewritten;
    // Leaves out the start, which the run moves on, and checks the rest of the rule with its bare
    // LF.
    EXPECT_NE(Rewritten.find(",86400,periodical,86400\n"), std::string::npos) << Rewritten;
}

// The checker ends with 0 for a file without complaints, 1 for one with a bad line, and 2 when it
// cannot read the file or take its arguments.
TEST(EndToEnd, CheckerExitStatus) {
    CKlumetProcess K;
    K.Put("good.cfg", "cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\ntimer=0,60,periodical,3600\r\n");
    K.Put("bad.cfg", "[a]\r\nTimer=0,60,periodical,3600\r\n");
    auto Status = [&K](const std::string& Args) {
        // Each call overwrites "out" with both output streams, so a message must be read before
        // the next call.
        const int S = std::system(
            ("cd '" + K.Dir + "' && " KLUMET_CHECK_BINARY " " + Args + " > out 2>&1").c_str());
        return WIFEXITED(S) ? WEXITSTATUS(S) : -1;
    };
    EXPECT_EQ(Status("good.cfg"), 0);
    // Keys are case-sensitive: "Timer" is not "timer".
    EXPECT_EQ(Status("bad.cfg"), 1);
    EXPECT_NE(K.Get("out").find("bad.cfg:2: unknown key \"Timer\""), std::string::npos);
    EXPECT_EQ(Status("missing.cfg"), 2);
    EXPECT_EQ(Status("."), 2);
    EXPECT_EQ(Status(""), 2); // no klumet.cfg here
    K.Put("klumet.cfg", "");
    EXPECT_EQ(Status(""), 0);
    EXPECT_EQ(K.Get("klumet.cfg"), ""); // never written
    // A moment past klumet's last second is refused, not cut to it.
    for (const char* Args : {"--timer 'once 2040-01-01 00:00'", "--at '2040-01-01 00:00'"}) {
        // The limit is 2147483647 seconds after 1970, the largest signed 32-bit value.
        EXPECT_EQ(Status(Args), 2) << Args;
        EXPECT_NE(
            K.Get("out").find("lies beyond 2038-01-19 03:14:07, the last moment klumet knows"),
            std::string::npos)
            << Args << ": " << K.Get("out");
    }
}

} // namespace
} // namespace klumet

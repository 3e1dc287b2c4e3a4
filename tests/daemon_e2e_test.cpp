// klumet as a daemon, with the real binary, a real shell and real signals: its
// options, job results, log mode, the marker, whole jobs signalled, PID 1, and
// a job on a terminal.
#include "e2e_support.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace klumet {
namespace {

// True while any process of the group lives.
bool GroupAlive(pid_t Group) {
    // Signal 0 is checked but not delivered. EPERM counts as alive, because it means that
    // processes exist which the caller may not signal. A dead process still counts until it is
    // reaped. Group must be above 1: with 1 the call becomes kill(-1, 0), which asks about nearly
    // every process, so the tests assert that first.
    return kill(-Group, 0) == 0 || errno == EPERM;
}

// The recorded last run of the first event.
long LastRun(const std::string& Cfg) {
    std::smatch M;
    // The search stops at the first match, so in a file with several sections the result belongs
    // to the first one that has a number. Without a match the result is -1, which fails the tests'
    // lower bound on the time.
    return std::regex_search(Cfg, M, std::regex("last-performed=([0-9]+)")) ? std::stol(M[1]) : -1;
}

// The process group of the job that wrote "echo $$ > group.txt" in Dir (its
// shell's pid); -1 when it has not within the timeout.
pid_t GroupOfJob(const CScratchDir& Dir) {
    // The shell creates the file before echo fills it, so the wait is for content and not for
    // existence.
    if (!CKlumetProcess::WaitUntil([&] { return !Dir.Get("group.txt").empty(); })) return -1;
    return static_cast<pid_t>(std::atol(Dir.Get("group.txt").c_str()));
}

// Starts K on one job whose command writes "echo $$ > group.txt"; its group.
pid_t StartJob(CKlumetProcess& K, const std::string& Name, const std::string& Command) {
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section(Name, Command));
    K.Start();
    // After a timeout K is already running and the result is -1, so callers check for a group
    // above 1 before they use it.
    return GroupOfJob(K.Scratch);
}

// ---- options: nothing is read, run or written -----------------------------

struct COptionCase {
    const char* Name;
    const char* Binary;
    // Pasted unquoted into a shell command line, so it may hold several arguments, and one with a
    // space needs quotes of its own, as in --timer 'daily 03:00'.
    std::string Args;
    int Status;
    const char* Stdout; // what standard output holds (a part of it)
    // The part that standard error must hold; an empty string here or in Stdout means that the
    // stream must stay empty.
    const char* Stderr;
};

class OptionTest : public ::testing::TestWithParam<COptionCase> {};

TEST_P(OptionTest, AnswersWithoutTouchingTheFolder) {
    const COptionCase& C = GetParam();
    CScratchDir Dir;
    const std::string Cfg = "cmdparams=-c\r\n\r\n" + Section("job", "echo ran > ran.txt");
    Dir.Put("klumet.cfg", Cfg);
    // The cd comes first, so relative names such as "." and the two output files lie in the
    // scratch folder. The binary is also looked up from there, so its path must not depend on the
    // folder the tests start in.
    EXPECT_EQ(ExitOf("cd '" + Dir.Path + "' && COMSPEC=/bin/sh " + C.Binary + " " + C.Args +
                     " > out.txt 2> err.txt"),
              C.Status);
    EXPECT_NE(Dir.Get("out.txt").find(C.Stdout), std::string::npos) << Dir.Get("out.txt");
    EXPECT_NE(Dir.Get("err.txt").find(C.Stderr), std::string::npos) << Dir.Get("err.txt");
    // Finding an empty string succeeds in any text, so the searches above prove nothing for an
    // empty expectation; these two checks make it mean no output at all.
    if (*C.Stdout == '\0') {
        EXPECT_EQ(Dir.Get("out.txt"), "");
    }
    if (*C.Stderr == '\0') {
        EXPECT_EQ(Dir.Get("err.txt"), "");
    }
    // The three signs of an untouched folder: the configuration is the same byte for byte, the job
    // left no ran.txt, and no lock file was made.
    EXPECT_EQ(Dir.Get("klumet.cfg"), Cfg);
    EXPECT_EQ(access((Dir / "ran.txt").c_str(), F_OK), -1);
    EXPECT_EQ(access((Dir / ".klumet.cfg.lock").c_str(), F_OK), -1);
}

// The --at cases expect local time to be UTC: 1735711200 is 2025-01-01 06:00:00 there, and -5 is
// five seconds before 1970. 2147483648 is one more than a signed 32-bit number holds. Each name
// becomes part of a test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(
        COptionCase{"Help", KLUMET_BINARY, "--help", 0,
                    "usage: klumet [--log[=text|=json]] [--no-watch]", ""},
        COptionCase{"ShortHelp", KLUMET_BINARY, "-h", 0,
                    "usage: klumet [--log[=text|=json]] [--no-watch]", ""},
        COptionCase{"Version", KLUMET_BINARY, "--version", 0, "klumet 1.", ""},
        COptionCase{"Misspelt", KLUMET_BINARY, "--lgo", 2, "",
                    "klumet: unknown option --lgo\nusage:"},
        COptionCase{"AFile", KLUMET_BINARY, "klumet.cfg", 2, "", "klumet takes no file"},
        COptionCase{"LogAndAMistake", KLUMET_BINARY, "--log -x", 2, "", "unknown option -x"},
        COptionCase{"RunTwice", KLUMET_BINARY, "--run job --run=job", 2, "",
                    "klumet: --run is given twice: it runs one event\nusage:"},
        COptionCase{"RunEqualsNothing", KLUMET_BINARY, "--run=", 2, "",
                    "--run needs an event's name"},
        COptionCase{"RunWithMetrics", KLUMET_BINARY, "--run job --metrics job.prom", 2, "",
                    "klumet: --metrics goes with the loop, not with --run\nusage:"},
        COptionCase{"CheckHelp", KLUMET_CHECK_BINARY, "--help", 0, "usage: klumet-check [FILE]",
                    ""},
        COptionCase{"CheckVersion", KLUMET_CHECK_BINARY, "--version", 0, "klumet-check 1.", ""},
        COptionCase{"CheckAFolder", KLUMET_CHECK_BINARY, ".", 0, "\n[job]\n  command: echo ran",
                    ""},
        COptionCase{"CheckAFolderWithoutTheFile", KLUMET_CHECK_BINARY, "/proc/", 2, "",
                    "klumet-check: cannot read /proc/klumet.cfg: No such file or directory"},
        COptionCase{"CheckMisspelt", KLUMET_CHECK_BINARY, "--tmier x", 2, "",
                    "klumet-check: unknown option --tmier"},
        COptionCase{"CheckTimer", KLUMET_CHECK_BINARY, "--timer 'daily 03:00'", 0,
                    ",3600,periodical,86400\n  rule: periodical: every 86400 s from ", ""},
        COptionCase{"CheckBadTimer", KLUMET_CHECK_BINARY, "--timer quarterly", 2, "",
                    "klumet-check: --timer \"quarterly\": expected once, every, hourly, daily"},
        COptionCase{"CheckAtATime", KLUMET_CHECK_BINARY, "--at '2025-01-01 06:00'", 0,
                    "1735711200\n", ""},
        COptionCase{"CheckAtSeconds", KLUMET_CHECK_BINARY, "--at 1735711200", 0,
                    "2025-01-01 06:00:00\n", ""},
        COptionCase{"CheckAtNothing", KLUMET_CHECK_BINARY, "--at tomorrow", 2, "",
                    "expected a local time YYYY-MM-DD HH:MM[:SS]"},
        COptionCase{"CheckAtTwice", KLUMET_CHECK_BINARY, "--at 1 --at 2", 2, "",
                    "klumet-check: --at is given twice: give it once\nusage:"},
        COptionCase{"CheckAtNegative", KLUMET_CHECK_BINARY, "--at -5", 0, "1969-12-31 23:59:55\n",
                    ""},
        COptionCase{"CheckAtTwoNumbers", KLUMET_CHECK_BINARY, "--at 1-2", 2, "",
                    "expected a local time"},
        COptionCase{"CheckAtTooLarge", KLUMET_CHECK_BINARY, "--at 2147483648", 2, "",
                    "expected a local time"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- job results and the log mode ------------------------------------------

struct CFailCase {
    const char* Name;
    const char* Command;
    // Spliced into a regular expression, so characters special to one would need escaping here.
    const char* Line;
};

class FailedJobTest : public ::testing::TestWithParam<CFailCase> {};

TEST_P(FailedJobTest, IsReportedWithItsStatusAndDuration) {
    CKlumetProcess K;
    // EndKlumet adds the job [end], which sends SIGTERM to its parent, klumet; without it the loop
    // would go on and the Wait below would not see an exit. That job ignores SIGTERM itself, so it
    // still ends with status 0.
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("job", GetParam().Command) + EndKlumet);
    K.Start();
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_TRUE(
        std::regex_search(K.Output(), std::regex(std::string(" \xFE \\[job\\] failed: ") +
                                                 GetParam().Line + " after [0-9]+\\.[0-9] s\r\n")))
        << K.Output();
    // The job that ends klumet must not be reported as a failure when the stop it asked for comes.
    EXPECT_EQ(K.Output().find("[end] failed"), std::string::npos) << K.Output();
}

// In the second case the shell kills itself through $$, so klumet sees a death by signal and not
// an exit status.
INSTANTIATE_TEST_SUITE_P(Jobs, FailedJobTest,
                         ::testing::Values(CFailCase{"Exit3", "exit 3", "exit status 3"},
                                           CFailCase{"Killed", "kill -KILL $$",
                                                     "killed by SIGKILL"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(LogMode, GivesWholeLinesWithTheirRealTimesAndOneLinePerJobStartAndEnd) {
    CScratchDir Dir;
    // Three jobs cover the kinds of end: a prints and fails, b succeeds after a measurable time,
    // and [end] stops klumet so that the pipe closes.
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("a", "echo from a; exit 3") +
                              Section("b", "sleep 1.2") + EndKlumet);
    // Whole seconds taken on both sides of the run; each logged time must fall between them, ends
    // included.
    const time_t Before = time(nullptr);
    const std::string Log = ThroughAPipe(Dir, "--log", "C");
    const time_t After = time(nullptr);
    // Neither carriage returns nor backspaces may appear, so a line in the log is not one that was
    // redrawn in place.
    EXPECT_EQ(Log.find('\r'), std::string::npos);
    EXPECT_EQ(Log.find('\b'), std::string::npos);
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), '\n');

    std::istringstream In(Log);
    std::vector<std::string> Ours;
    std::vector<time_t> Times;
    for (std::string L; std::getline(In, L);) {
        std::smatch M;
        // An ASCII marker: the locale's character set is not UTF-8.
        ASSERT_TRUE(std::regex_match(
            L, M,
            std::regex("([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) "
                       "# (.*)")))
            << L;
        // mktime wants years since 1900 and months from 0, so 2025/01 becomes 125 and 0. The -1 in
        // tm_isdst lets it work out daylight saving time itself. It reads the fields as local
        // time, so the test and klumet must share a time zone.
        std::tm Tm{};
        Tm.tm_year = std::stoi(M[1]) - 1900, Tm.tm_mon = std::stoi(M[2]) - 1;
        Tm.tm_mday = std::stoi(M[3]), Tm.tm_hour = std::stoi(M[4]);
        Tm.tm_min = std::stoi(M[5]), Tm.tm_sec = std::stoi(M[6]), Tm.tm_isdst = -1;
        Times.push_back(mktime(&Tm));
        // Group 7 is the text after the marker; Ours and Times grow together, so one index names
        // the same line in both.
        Ours.push_back(M[7]);
    }
    const std::vector<std::string> Expected{"klumet started",
                                            "[a] started: echo from a; exit 3",
                                            "[a]: from a",
                                            "[a] failed: exit status 3 after 0.0 s",
                                            "[b] started: sleep 1.2",
                                            "[b] ended: exit status 0 after 1.2 s",
                                            "[end] started: trap '' TERM; kill -TERM $PPID",
                                            "[end] ended: exit status 0 after 0.0 s",
                                            "config rewritten",
                                            "quitting: program raised EControlC"};
    // Comparing the whole list also fixes the order of the lines and rules out extra ones.
    EXPECT_EQ(Ours, Expected) << Log;
    for (time_t T : Times) {
        EXPECT_GE(T, Before);
        EXPECT_LE(T, After);
    }
    // The lines after the slow job carry the time they were written, not the
    // pass's time.
    ASSERT_EQ(Times.size(), Expected.size());
    // Entries 4 and 5 are the start and the end of [b]. Its 1.2 s cross at least one full second:
    // a start at 10.0 ends at 11.2, which gives 1, and a start at 10.9 ends at 12.1, which gives
    // 2. A time shared by the whole pass would give 0.
    EXPECT_GE(Times[5] - Times[4], 1);
}

struct CMarkerCase {
    const char* Name;
    const char* Locale;
    const char* Args;
    // Raw bytes, compared without decoding: E2 96 A0 is one character (U+25A0) in UTF-8, while the
    // C locale gets the single byte FE, or a plain # with --log.
    const char* Marker;
    const char* LineEnd;
};

class MarkerTest : public ::testing::TestWithParam<CMarkerCase> {};

TEST_P(MarkerTest, FollowsTheLocalesCharacterSetOnAPipe) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + EndKlumet);
    const std::string Out = ThroughAPipe(Dir, GetParam().Args, GetParam().Locale);
    // The marker and the line end are searched for as one string with the text between them, so a
    // right marker with the wrong line end fails too.
    EXPECT_NE(
        Out.find(std::string(" ") + GetParam().Marker + " klumet started" + GetParam().LineEnd),
        std::string::npos)
        << Out;
}

// A log holds no byte above 0x7F of klumet's own where the character set
// is not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Locales, MarkerTest,
    ::testing::Values(CMarkerCase{"C", "C", "", "\xFE", "\r\n"},
                      CMarkerCase{"CUtf8", "C.UTF-8", "", "\xE2\x96\xA0", "\r\n"},
                      CMarkerCase{"LogC", "C", "--log", "#", "\n"},
                      CMarkerCase{"LogCUtf8", "C.UTF-8", "--log", "\xE2\x96\xA0", "\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- whole jobs signalled --------------------------------------------------

class JobSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(JobSignalTest, ReachesEveryProcessOfTheJobAndTheRunIsRecorded) {
    CKlumetProcess K;
    // after.txt would appear if the shell outlived its sleep and went on to the next command, so
    // its absence shows that the shell was ended as well.
    const pid_t Group = StartJob(K, "slow", "echo $$ > group.txt; sleep 100; echo > after.txt");
    ASSERT_GT(Group, 1);
    K.Signal(GetParam()); // from another process, not from a terminal
    EXPECT_EQ(K.Wait(), 0);
    // Polled, because klumet's exit does not mean that each process of the group has already been
    // reaped, and an unreaped one still counts as alive.
    EXPECT_TRUE(K.WaitUntil([&] { return !GroupAlive(Group); })) << "the job's sleep survived";
    EXPECT_EQ(access((K.Dir + "/after.txt").c_str(), F_OK), -1);
    EXPECT_NE(K.Output().find("config rewritten"), std::string::npos) << K.Output();
    EXPECT_NE(K.Output().find("quitting: program raised EControlC"), std::string::npos);
    // The bound lies in November 2023: a missing entry (-1) or a zero fails, and a real present
    // time passes.
    EXPECT_GT(LastRun(K.Get("klumet.cfg")), 1700000000);
}

INSTANTIATE_TEST_SUITE_P(Signals, JobSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& Info) { return ShortSignalName(Info.param); });

// True when klumet has no signal waiting to be taken: it has seen the last.
bool NothingPending(pid_t Pid) {
    // SigPnd holds the signals pending for the thread and ShdPnd those for the whole process, both
    // as hexadecimal masks. Each label is 7 characters long, so the search starts at 7, and a
    // digit other than 0 means a waiting signal: "ShdPnd:\t0000000000000002" gives false. A
    // process that is gone has no file and gives true.
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string L; std::getline(Status, L);)
        if (L.rfind("ShdPnd:", 0) == 0 || L.rfind("SigPnd:", 0) == 0)
            if (L.find_first_not_of("0\t ", 7) != std::string::npos) return false;
    return true;
}

TEST(JobSignals, ASecondInterruptKillsAJobThatIgnoresTheFirst) {
    if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "needs /proc to see signals taken";
    CKlumetProcess K;
    // Ignored signals stay ignored across fork and exec, so the trap protects the sleep as well as
    // the shell.
    const pid_t Group = StartJob(K, "stubborn", "trap '' TERM INT; echo $$ > group.txt; sleep 100");
    ASSERT_GT(Group, 1);
    K.Signal(SIGINT);
    // Ordinary signals do not queue: a second SIGINT sent while the first is pending would merge
    // with it, and klumet would see one interrupt instead of two.
    ASSERT_TRUE(K.WaitUntil([&] { return NothingPending(K.Pid); }));
    ASSERT_TRUE(GroupAlive(Group)); // the job ignored it, and klumet waits
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(), 0);
    // SIGKILL cannot be ignored, so the group must vanish now although it survived the first
    // interrupt.
    EXPECT_TRUE(K.WaitUntil([&] { return !GroupAlive(Group); }));
    EXPECT_NE(K.Output().find("[stubborn] stopped: SIGKILL from klumet's own stop after "),
              std::string::npos)
        << K.Output();
    EXPECT_NE(K.Output().find("config rewritten"), std::string::npos);
}

// ---- reaping orphans -------------------------------------------------------

std::vector<pid_t> ChildrenOf(pid_t Pid) {
    // The kernel lists children per thread, so the lists of all the process's threads are joined.
    // Ended children stay listed until they are reaped, which is how zombies show up. The result
    // is empty when the process has no children and also when it is gone.
    std::vector<pid_t> Out;
    const std::string Task = "/proc/" + std::to_string(Pid) + "/task";
    DIR* D = opendir(Task.c_str());
    if (D == nullptr) return Out;
    while (dirent* E = readdir(D)) {
        // Skips "." and ".."; the other entries are thread ids.
        if (E->d_name[0] == '.') continue;
        std::ifstream In(Task + "/" + E->d_name + "/children");
        for (pid_t C; In >> C;) Out.push_back(C);
    }
    closedir(D);
    return Out;
}

struct CReapCase {
    const char* Name;
    // True puts klumet in a PID namespace of its own, where it is process 1 and inherits orphans
    // by that role; false leaves it an ordinary process.
    bool AsPid1;
};

class ReapTest : public ::testing::TestWithParam<CReapCase> {};

TEST_P(ReapTest, OrphansOfADaemonizingJobLeaveNoZombies) {
    if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "needs /proc to see children";
    // A trial run shows whether the machine permits the namespace, so a refusal skips the test
    // instead of failing it.
    if (GetParam().AsPid1 && ExitOf("unshare --pid --fork true 2>/dev/null") != 0)
        GTEST_SKIP() << "this machine does not allow a new PID namespace (unshare --pid)";
    CKlumetProcess K;
    // Each orphan outlives the job, so it is handed to klumet before it ends.
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n" +
              Section("daemons", "for i in 1 2 3; do (sleep 1 &); done; echo > started"));
    pid_t Klumet = -1;
    if (GetParam().AsPid1) {
        // With --fork, unshare stays as the parent and klumet is its child, so K.Pid is unshare's
        // pid and klumet's must be looked up. The wait covers the moment before the fork.
        K.Start("/usr/bin/unshare", {"--pid", "--fork", KLUMET_BINARY});
        ASSERT_TRUE(K.WaitUntil([&] { return ChildrenOf(K.Pid).size() == 1; }));
        Klumet = ChildrenOf(K.Pid)[0];
    } else {
        K.Start();
        Klumet = K.Pid;
    }
    // The file is written after the loop, so by now all three sleeps have been launched. Each was
    // started in the background of a subshell that exits at once, which is what orphans it.
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("started").empty(); }));
    // The sleeps are ours now, then they end and nothing is left.
    EXPECT_TRUE(K.WaitUntil([&] { return ChildrenOf(Klumet).size() >= 3; }, 3000, 1000));
    // Sleeps that ended without being reaped would still be listed, so an empty list rules out
    // zombies.
    EXPECT_TRUE(K.WaitUntil([&] { return ChildrenOf(Klumet).empty(); }, 5000))
        << ChildrenOf(Klumet).size() << " children left, zombies";
    // Sent to klumet's own pid, because K.Pid is unshare in the namespace case; unshare then
    // passes klumet's exit status on to the Wait below.
    kill(Klumet, SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_NE(K.Output().find("quitting: program raised EControlC"), std::string::npos)
        << K.Output();
}

INSTANTIATE_TEST_SUITE_P(Reaping, ReapTest,
                         ::testing::Values(CReapCase{"AsPid1", true},
                                           CReapCase{"AsSubreaper", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a job on a terminal ---------------------------------------------------

// klumet on a pseudo terminal of its own, as from an interactive shell.
class CTerminal {
  public:
    // AsShellJob: klumet runs as a job of a shell-like session leader (its
    // group is not orphaned, so Ctrl-Z can stop it); else it leads the session.
    explicit CTerminal(const std::string& Dir, bool AsShellJob = false) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        // A failure leaves Pid at -1, which Ok() reports; a failed fork below ends the same way.
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
        const std::string Slave = ptsname(Master);
        Pid = fork();
        if (Pid != 0) return;
        sigset_t Empty;
        // A signal mask survives fork and exec, so a signal blocked in the test process would
        // otherwise stay blocked in klumet.
        sigemptyset(&Empty);
        sigprocmask(SIG_SETMASK, &Empty, nullptr);
        // Only a session leader without a terminal can take one with TIOCSCTTY, so the new session
        // must come before it.
        setsid();
        const int S = open(Slave.c_str(), O_RDWR);
        // _exit leaves the buffers and exit handlers copied from the test process alone; 126 tells
        // a failed setup from 127, a failed exec.
        if (S < 0 || ioctl(S, TIOCSCTTY, 0) != 0 || chdir(Dir.c_str()) != 0) _exit(126);
        dup2(S, 0), dup2(S, 1), dup2(S, 2);
        if (AsShellJob) {
            // The second fork keeps the session leader as a parent in another group of the same
            // session, which is what makes klumet's group not orphaned.
            const pid_t Job = fork();
            if (Job > 0) {
                // The "shell": waits for its job and ends with its status.
                int Status = 0;
                // Without WUNTRACED a stopped job does not end this wait, so the "shell" lives on
                // through a Ctrl-Z.
                while (waitpid(Job, &Status, 0) < 0 && errno == EINTR) {
                }
                _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status));
            }
            setpgid(0, 0);
            // After setpgid the child is in a background group, and tcsetpgrp from there raises
            // SIGTTOU, which would stop it. The default is restored afterwards because an ignored
            // signal would stay ignored in klumet.
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
        }
        char* Argv[] = {const_cast<char*>(KLUMET_BINARY), nullptr};
        char* Envp[] = {const_cast<char*>("COMSPEC=/bin/sh"), const_cast<char*>("LC_ALL=C"),
                        const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        execve(KLUMET_BINARY, Argv, Envp);
        _exit(127);
    }
    ~CTerminal() {
        // Wait() sets Pid to -1 once it has reaped the process, so a pid that may since belong to
        // another process is not killed here.
        if (Pid > 0) kill(Pid, SIGKILL), waitpid(Pid, nullptr, 0);
        if (Master >= 0) close(Master);
    }
    bool Ok() const { return Master >= 0 && Pid > 0; }
    // Takes what the terminal shows now.
    void Drain() {
        pollfd P{Master, POLLIN, 0};
        char Buf[4096];
        // The zero timeout makes this return at once when nothing is there. Once the other side is
        // closed, poll keeps reporting the hang-up while read fails, so the break is what ends the
        // loop.
        while (poll(&P, 1, 0) > 0) {
            const ssize_t N = read(Master, Buf, sizeof Buf);
            if (N <= 0) break;
            Shown.append(Buf, static_cast<size_t>(N));
        }
    }
    // Reads what the terminal shows until it holds Text.
    bool WaitFor(const std::string& Text) {
        // Shown keeps everything since the start, so a text that appeared earlier matches
        // immediately.
        return CKlumetProcess::WaitUntil(
            [&] { return Drain(), Shown.find(Text) != std::string::npos; });
    }
    // The keys pass through the terminal's own input handling, which turns \x03 and \x1a into
    // signals for the foreground group and \r into a newline.
    void Type(const std::string& Keys) const { (void)!write(Master, Keys.data(), Keys.size()); }
    // Gives the exit status, 128 plus the number for a death by signal (137 for SIGKILL), or -1 on
    // a timeout. After a success Pid is -1 and Ok() is false.
    int Wait() {
        int Code = -1;
        CKlumetProcess::WaitUntil([&] {
            Drain(); // a full terminal would hold klumet
            int Status = 0;
            if (waitpid(Pid, &Status, WNOHANG) != Pid) return false;
            Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
            Pid = -1;
            return true;
        });
        return Code;
    }
    std::string Shown;
    pid_t Pid = -1; // the process started on the terminal

  private:
    int Master = -1;
};

// The name of process Pid ("sleep"); empty once it is gone.
std::string NameOf(pid_t Pid) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/comm");
    std::string Name;
    std::getline(In, Name);
    return Name;
}

TEST(Terminal, AJobReadsTheTerminalAndCtrlCEndsKlumetAfterTheJob) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" +
                              Section("reader", "read X; echo \"got $X\" > got.txt") +
                              Section("slow", "echo $$ > group.txt; sleep 100"));
    CTerminal T(Dir.Path);
    ASSERT_TRUE(T.Ok());
    // The reader job has to be on show before its input is typed.
    ASSERT_TRUE(T.WaitFor("[reader]"));
    T.Type("hello\r");
    ASSERT_TRUE(CKlumetProcess::WaitUntil([&] { return !Dir.Get("got.txt").empty(); }));
    EXPECT_EQ(Dir.Get("got.txt"), "got hello\n");
    const pid_t Group = GroupOfJob(Dir);
    ASSERT_GT(Group, 1);
    // A Ctrl-C between the shell's fork and the exec of its sleep reaches the
    // child while it still has the shell's handler, and is lost with the exec:
    // the keys are typed once the sleep runs.
    ASSERT_TRUE(CKlumetProcess::WaitUntil([&] {
        // Group is the pid of the job's shell, so the sleep is found among that process's
        // children.
        const std::vector<pid_t> Children = ChildrenOf(Group);
        return !Children.empty() && NameOf(Children[0]) == "sleep";
    }));
    T.Type("\x03"); // Ctrl-C: the job has the terminal, and ends
    EXPECT_EQ(T.Wait(), 0);
    // Checked once, without polling: the job must be gone by the time klumet has exited.
    EXPECT_FALSE(GroupAlive(Group));
    EXPECT_NE(T.Shown.find("[slow] stopped: SIGINT from klumet's own stop"), std::string::npos)
        << T.Shown;
    EXPECT_NE(T.Shown.find("config rewritten"), std::string::npos) << T.Shown;
    EXPECT_NE(T.Shown.find("quitting: program raised EControlC"), std::string::npos) << T.Shown;
    EXPECT_GT(LastRun(Dir.Get("klumet.cfg")), 1700000000);
}

char StateOf(pid_t Pid) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Stat((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold a ")", so the last one is taken, and the state
    // letter stands two characters on: in "42 (sleep) S 1" the parenthesis is at 9 and the S at
    // 11. A process that is gone gives '?'.
    const size_t Paren = Stat.rfind(')');
    return Paren == std::string::npos || Paren + 2 >= Stat.size() ? '?' : Stat[Paren + 2];
}

TEST(Terminal, CtrlZStopsTheJobAndKlumetTogetherAndTheyGoOnTogether) {
    if (access("/proc/self/stat", R_OK) != 0)
        GTEST_SKIP() << "needs /proc to see stopped processes";
    CScratchDir Dir;
    // exec puts the sleep in the shell's place, so the number in group.txt is both the job's group
    // and the pid of the sleep whose state is read below.
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n" + Section("slow", "echo $$ > group.txt; exec sleep 100"));
    CTerminal T(Dir.Path, true);
    ASSERT_TRUE(T.Ok());
    const pid_t Job = GroupOfJob(Dir);
    ASSERT_GT(Job, 1);
    ASSERT_EQ(ChildrenOf(T.Pid).size(), 1u);
    const pid_t Klumet = ChildrenOf(T.Pid)[0];
    T.Type("\x1a"); // Ctrl-Z: the job stops, and klumet stops with it
    EXPECT_TRUE(CKlumetProcess::WaitUntil([&] {
        return StateOf(Job) == 'T' && StateOf(Klumet) == 'T';
    })) << StateOf(Job)
        << StateOf(Klumet);
    // The status tells both as stopped.
    EXPECT_EQ(ExitOf("cd '" + Dir.Path + "' && " KLUMET_CHECK_BINARY " --status > status.txt"), 0);
    const std::string Status = Dir.Get("status.txt");
    // rfind with position 0 can match at the start alone, so this asks whether the status begins
    // with the text.
    EXPECT_EQ(Status.rfind("# klumet (process " + std::to_string(Klumet) +
                               ") holds this file but is stopped (SIGSTOP or Ctrl-Z)",
                           0),
              0u)
        << Status;
    EXPECT_NE(Status.find("[slow] since "), std::string::npos) << Status;
    EXPECT_NE(Status.find(" (process group " + std::to_string(Job) + ", stopped)\n"),
              std::string::npos)
        << Status;
    EXPECT_NE(Status.find(", stopped\n"), std::string::npos) << Status; // the job's row
    // The signal goes to klumet's pid and not to a group, so the job can wake only if klumet
    // continues it.
    kill(Klumet, SIGCONT); // "fg" continues klumet, and klumet its job
    EXPECT_TRUE(CKlumetProcess::WaitUntil([&] {
        return StateOf(Job) == 'S' && StateOf(Klumet) == 'S';
    })) << StateOf(Job)
        << StateOf(Klumet);
    T.Type("\x03"); // and the terminal is the job's again
    EXPECT_EQ(T.Wait(), 0);
    EXPECT_NE(T.Shown.find("[slow] stopped: SIGINT from klumet's own stop"), std::string::npos)
        << T.Shown;
    EXPECT_NE(T.Shown.find("quitting: program raised EControlC"), std::string::npos) << T.Shown;
}

} // namespace
} // namespace klumet

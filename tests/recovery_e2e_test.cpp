// A kill, a wrong clock, a blocked console or an odd writer never hides an
// edit, silences the schedule or runs a job twice: the real binary, real
// files, real signals.
#include "e2e_support.h"
#include "host/posix_files.h"
#include "klumet_features.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace klumet {
namespace {

// A job due at every pass, and a rewrite after each.
const std::string EveryPass =
    "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[tick]\r\ncommand=true\r\npause=0\r\n"
    "timer=0,2147483647,once\r\n";

int Leftovers(const std::string& Dir) {
    int N = 0;
    DIR* D = opendir(Dir.c_str());
    while (dirent* E = readdir(D)) {
        const std::string Name = E->d_name;
        N += Name.rfind(".klumet.cfg.", 0) == 0 && Name != ".klumet.cfg.lock";
    }
    closedir(D);
    return N;
}

// The rewrite's exchange goes through, then the process dies at once: an
// edit that landed just before it is held in the displaced file.
class CDieAfterExchange : public CSysCalls {
  public:
    std::function<void()> BeforeExchange;
    int Rename(int DirFd, const char* From, const char* To, bool Exchange) override {
        if (!Exchange) return CSysCalls::Rename(DirFd, From, To, Exchange);
        if (BeforeExchange) BeforeExchange();
        const int R = CSysCalls::Rename(DirFd, From, To, Exchange);
        _exit(R == 0 ? 9 : 8);
    }
};

TEST(Recovery, AnEditHeldByAKilledRewriteIsBackAtTheNameAfterTheNextStart) {
    if (!KLUMET_HAVE_RENAMEAT2) GTEST_SKIP() << "built without RENAME_EXCHANGE: no rewrite swaps";
    CKlumetProcess K;
    const std::string Path = K.Dir + "/klumet.cfg";
    K.Put("klumet.cfg", EveryPass);
    const std::string Edit = "; the user's edit\r\n" + EveryPass;
    const pid_t Child = fork();
    if (Child == 0) {
        CDieAfterExchange Calls;
        Calls.BeforeExchange = [&] { K.Put("klumet.cfg", Edit); }; // in place, same inode
        CPosixFiles Files(Calls);
        const CStamp Stamp = Files.Stamp(Path);
        const CContent Was = HashText(EveryPass);
        if (!Files.Lock(Path).Ok) _exit(7);
        Files.Replace(Path, "klumet's own text\r\n", Stamp, &Was);
        _exit(6);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 9) << Status;
    ASSERT_EQ(K.Get("klumet.cfg"), "klumet's own text\r\n"); // the edit is hidden
    ASSERT_EQ(Leftovers(K.Dir), 1);

    K.Start();
    ASSERT_TRUE(K.WaitFor("is put back: it wins")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_NE(K.Get("klumet.cfg").find("; the user's edit\r\n"), std::string::npos);
    EXPECT_EQ(Leftovers(K.Dir), 0);
}

// Edits aimed at the rewrite, each followed by a kill at a random moment:
// after the restart the edit is at the name and nothing is left beside it.
// KLUMET_STRESS_ROUNDS=40 makes it 400 kills; the suite makes 200.
int Rounds(int Default) {
    const char* V = std::getenv("KLUMET_STRESS_ROUNDS");
    return V != nullptr && std::atoi(V) > 0 ? std::atoi(V) : Default;
}

TEST(Recovery, KillsRightAfterEditsLoseNoEditAndLeaveNothing) {
    if (!KLUMET_HAVE_RENAMEAT2)
        GTEST_SKIP() << "built without RENAME_EXCHANGE: an edit that lands between the last look "
                        "and the rename is lost (about 1 in 200 of these)";
    constexpr int Workers = 10;
    const int Each = Rounds(20);
    const CTally All = InParallel(Workers, [&](int W, CTally& Mine) {
        CKlumetProcess K;
        std::mt19937 Rng(500 + W);
        for (int E = 0; E < Each; ++E) {
            K.Put("klumet.cfg", EveryPass);
            K.Start();
            if (!K.WaitFor("config rewritten", 10000, 1000)) break;
            SleepToNextSecond(Rng() % 4000);
            const std::string Edit = "; edit " + std::to_string(E) + "\r\n";
            K.Edit(Edit, E % 2 == 0);
            std::this_thread::sleep_for(std::chrono::microseconds(Rng() % 3000));
            K.Signal(SIGKILL);
            K.Wait();
            // The restart finds the edit, or puts it back.
            K.Start();
            K.WaitFor("till next possible event", 5000, 1000);
            K.Signal(SIGTERM);
            K.Wait();
            Mine.Lost += K.Get("klumet.cfg") != Edit;
            Mine.Left += Leftovers(K.Dir);
            ++Mine.Done;
        }
    });
    std::printf("kills after edits: %d, edits lost: %d, leftovers: %d\n", All.Done, All.Lost,
                All.Left);
    EXPECT_EQ(All.Done, Workers * Each);
    EXPECT_EQ(All.Lost, 0);
    EXPECT_EQ(All.Left, 0);
}

// A writer that opened the file before the rewrite's exchange, waited and
// then wrote, wrote into the file the exchange displaced: the edit is put
// back at the next pass.
TEST(Recovery, AnOpenWaitWriteEditorLosesNoEdit) {
    constexpr int Workers = 10, Each = 15;
    const CTally All = InParallel(Workers, [&](int W, CTally& Mine) {
        CKlumetProcess K;
        std::mt19937 Rng(900 + W);
        for (int E = 0; E < Each; ++E) {
            K.Put("klumet.cfg", EveryPass);
            K.Start();
            if (!K.WaitFor("config rewritten", 10000, 1000)) break;
            SleepToNextSecond(Rng() % 3000);
            const int Fd = open((K.Dir + "/klumet.cfg").c_str(), O_WRONLY);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string Edit = "; edit " + std::to_string(E) + "\r\n";
            (void)!ftruncate(Fd, 0);
            (void)!write(Fd, Edit.data(), Edit.size());
            close(Fd);
            const int Code = K.Wait(10000);
            Mine.Lost += Code != 0 || K.Get("klumet.cfg") != Edit;
            ++Mine.Done;
        }
    });
    std::printf("open, wait 5 ms, write: %d, lost: %d\n", All.Done, All.Lost);
    EXPECT_EQ(All.Done, Workers * Each);
    EXPECT_EQ(All.Lost, 0);
}

// A same-size edit whose time is put back (touch -r) has the old stamp; the
// rewrite sees it by its bytes and leaves it.
TEST(Recovery, ASameSizeEditWithItsTimePutBackIsNotUndone) {
    CKlumetProcess K;
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n[job]\r\ncommand=cp klumet.cfg ref; sed 's/AAAA/BBBB/' ref > new; "
          "cat new > klumet.cfg; touch -r ref klumet.cfg; rm ref new\r\npause=3600\r\n"
          "timer=0,2147483647,once\r\n; AAAA\r\n");
    K.Start();
    EXPECT_EQ(K.Wait(10000), 0) << K.Output();
    EXPECT_NE(K.Output().find("quitting: config file altered"), std::string::npos) << K.Output();
    const std::string After = K.Get("klumet.cfg");
    EXPECT_NE(After.find("; BBBB\r\n"), std::string::npos) << After;
    EXPECT_NE(After.find("last-performed=1"), std::string::npos) << After; // the run, recorded
}

// Killed while its job ran: the restarted klumet waits for that job before
// it runs anything, so two copies never run at once.
TEST(Recovery, AJobAnEarlierKlumetLeftRunningIsWaitedFor) {
    CKlumetProcess K;
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n[job]\r\ncommand=mkdir busy || echo overlap >> bad.txt; echo $$ > "
          "group.txt; sleep 2; rmdir busy; echo >> runs.txt\r\npause=0\r\n"
          "timer=0,2147483647,once\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("group.txt").empty(); }));
    K.Signal(SIGKILL);
    K.Wait();
    K.Start();
    ASSERT_TRUE(K.WaitFor("a job of an earlier klumet still runs (process group ")) << K.Output();
    ASSERT_TRUE(K.WaitFor("the job of an earlier klumet has ended", 8000)) << K.Output();
    ASSERT_TRUE(K.WaitFor("config rewritten", 8000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(8000), 0);
    EXPECT_EQ(K.Get("bad.txt"), "") << "two copies of the job ran at once";
}

// Nobody reads klumet's output: SIGTERM still ends it within a second.
TEST(Console, AnUnreadPipeDoesNotDeafenKlumet) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n[fill]\r\ncommand=head -c 60000 /dev/zero\r\npause=0\r\n"
            "timer=0,2147483647,once\r\n");
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Pid = fork();
    if (Pid == 0) {
        dup2(Pipe[1], 1);
        close(Pipe[0]);
        if (chdir(Dir.Path.c_str()) != 0) _exit(126);
        char* const Env[] = {const_cast<char*>("COMSPEC=/bin/sh"),
                             const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        char* const Argv[] = {const_cast<char*>(KLUMET_BINARY), nullptr};
        execve(KLUMET_BINARY, Argv, Env);
        _exit(127);
    }
    close(Pipe[1]);
    // Until the pipe is full and klumet has had time to block on it.
    ASSERT_TRUE(CKlumetProcess::WaitUntil(
        [&] {
            return !Dir.Get("klumet.cfg").empty() &&
                   Dir.Get("klumet.cfg").find("last-performed=1") != std::string::npos;
        },
        5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto Sent = std::chrono::steady_clock::now();
    kill(Pid, SIGTERM);
    int Status = 0;
    const bool Ended = CKlumetProcess::WaitUntil(
        [&] { return waitpid(Pid, &Status, WNOHANG) == Pid; }, 3000, 1000);
    const auto Took = std::chrono::steady_clock::now() - Sent;
    if (!Ended) kill(Pid, SIGKILL), waitpid(Pid, &Status, 0);
    close(Pipe[0]);
    EXPECT_TRUE(Ended);
    EXPECT_LT(Took, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

// Signals klumet has no use for do not end it, not even while a job runs.
TEST(Signals, UsrOneUsrTwoAndAlarmDoNotEndKlumet) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[job]\r\ncommand=echo $$ > group.txt; sleep 1\r\n"
                        "pause=3600\r\ntimer=0,2147483647,once\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("group.txt").empty(); }));
    for (int S : {SIGUSR1, SIGUSR2, SIGALRM}) K.Signal(S);
    ASSERT_TRUE(K.WaitFor("config rewritten", 5000)) << K.Output();
    for (int S : {SIGUSR1, SIGUSR2, SIGALRM}) K.Signal(S);
    ASSERT_TRUE(K.WaitFor("till next possible event")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0) << K.Output();
}

// A file that is there but cannot be read is said to be so, with its reason.
TEST(Unreadable, EachKindIsReportedWithItsReason) {
    struct CCase {
        const char* Name;
        void (*Make)(const std::string& Dir);
        const char* Reason;
    };
    const CCase Cases[] = {
        {"dangling link",
         [](const std::string& D) { (void)!symlink("gone", (D + "/klumet.cfg").c_str()); },
         "it is a symbolic link to a file that does not exist"},
        {"link loop",
         [](const std::string& D) { (void)!symlink("klumet.cfg", (D + "/klumet.cfg").c_str()); },
         "Too many levels of symbolic links"},
        {"socket",
         [](const std::string& D) {
             const int S = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un A{};
             A.sun_family = AF_UNIX;
             std::snprintf(A.sun_path, sizeof A.sun_path, "%s/klumet.cfg", D.c_str());
             (void)!bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
             close(S);
         },
         "it is a socket"},
    };
    for (const CCase& C : Cases) {
        CKlumetProcess K;
        C.Make(K.Dir);
        K.Start();
        EXPECT_TRUE(K.WaitFor(std::string("cannot read klumet.cfg: ") + C.Reason))
            << C.Name << ": " << K.Output();
        K.Signal(SIGTERM);
        K.Wait();
    }
}

TEST(Immutable, AnImmutableFileIsRefusedAtStart) {
    if (!KLUMET_HAVE_RENAMEAT2 && !KLUMET_HAVE_ST_FLAGS)
        GTEST_SKIP() << "built without RENAME_EXCHANGE and without st_flags: an immutable file is "
                        "told only at the first rewrite";
    CKlumetProcess K;
    K.Put("klumet.cfg", EveryPass);
    if (ExitOf("chattr +i '" + K.Dir + "/klumet.cfg' 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i does not work here";
    K.Start();
    const int Code = K.Wait();
    ExitOf("chattr -i '" + K.Dir + "/klumet.cfg'");
    EXPECT_EQ(Code, 1);
    EXPECT_NE(K.Output().find("it cannot be replaced: Operation not permitted"), std::string::npos)
        << K.Output();
    EXPECT_EQ(K.Output().find("[tick]"), std::string::npos);
}

// Three seconds of a clock a year ahead: the restart with the right clock
// puts the rules back, says so, and the job runs at its right time.
TEST(Clock, AYearAheadForThreeSecondsDoesNotSilenceTheSchedule) {
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    CKlumetProcess K;
    const long Now = static_cast<long>(time(nullptr));
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n[job]\r\ncommand=echo >> runs.txt\r\npause=0\r\ntimer=" +
              std::to_string(Now - 3600) + ",600,periodical,5\r\n");
    K.Env.push_back("NO_FAKE_STAT=1"); // the file times stay true
    K.Env.push_back("FAKETIME=+365d");
    K.Env.push_back("LD_PRELOAD=" + Preload);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten", 5000)) << K.Output();
    K.Signal(SIGTERM);
    K.Wait();
    K.Env.resize(3);
    K.Put("runs.txt", "");
    K.Start();
    ASSERT_TRUE(K.WaitFor("the clock was ahead: ", 5000)) << K.Output();
    EXPECT_TRUE(K.WaitUntil([&] { return !K.Get("runs.txt").empty(); }, 8000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

} // namespace
} // namespace klumet

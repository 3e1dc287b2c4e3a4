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

} // namespace
} // namespace klumet

// Faults with the real binary, a real shell and real files: each fault, the
// report line, the exit status, and the file afterwards.
#include "e2e_support.h"
#include "klumet_features.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

constexpr uid_t Nobody = 65534;

// A job that runs at every pass and is recorded by a rewrite each time.
const std::string EverySecond =
    "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[tick]\r\ncommand=true\r\npause=0\r\n"
    "timer=0,2147483647,once\r\n";

bool CanBecomeNobody() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}
const std::vector<std::string> AsNobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                           KLUMET_BINARY};

TEST(Faults, AFolderThatCannotBeWrittenIsRefusedAtStart) {
    if (!CanBecomeNobody()) GTEST_SKIP() << "needs root and setpriv to run klumet as another user";
    CKlumetProcess K;
    chmod(K.Dir.c_str(), 0755); // root's folder: nobody may read it, not write it
    K.Put("klumet.cfg", EverySecond);
    chmod((K.Dir + "/klumet.cfg").c_str(), 0666);
    K.Start("/usr/bin/setpriv", AsNobody);
    EXPECT_EQ(K.Wait(), 1);
    EXPECT_NE(K.Output().find(" \xFE cannot start: the folder of klumet.cfg cannot be written "
                              "(Permission denied), so no run could be recorded\r\n"),
              std::string::npos)
        << K.Output();
    EXPECT_EQ(K.Output().find("[tick]"), std::string::npos); // no job ran
    EXPECT_EQ(K.Get("klumet.cfg"), EverySecond);
}

TEST(Faults, ARewriteThatFailsIsReportedAndAnEditDuringTheStallWins) {
    if (!CanBecomeNobody()) GTEST_SKIP() << "needs root and setpriv to run klumet as another user";
    CKlumetProcess K;
    K.Put("klumet.cfg", EverySecond);
    chown(K.Dir.c_str(), Nobody, Nobody);
    chown((K.Dir + "/klumet.cfg").c_str(), Nobody, Nobody);
    K.Start("/usr/bin/setpriv", AsNobody);
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    chmod(K.Dir.c_str(), 0555); // from now on no rewrite can succeed
    ASSERT_TRUE(K.WaitFor(" \xFE cannot rewrite klumet.cfg: Permission denied (retrying)\r\n"))
        << K.Output();
    K.Put("klumet.cfg", "edited during the stall\r\n"); // root writes in place
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("klumet.cfg"), "edited during the stall\r\n");
    const std::string Out = K.Output();
    EXPECT_EQ(Out.find("(retrying)"), Out.rfind("(retrying)")); // told once, not at every retry
    EXPECT_NE(Out.find("quitting: config file altered\r\n"), std::string::npos) << Out;
}

TEST(Faults, AFullDiskIsReportedAndTheRewriteGoesOnOnceThereIsRoom) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    CKlumetProcess K;
    const std::string Disk = K.Dir + "/disk";
    mkdir(Disk.c_str(), 0755);
    // Not the tmpfs default of 1777: a root klumet refuses a folder everyone can write.
    if (mount("tmpfs", Disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "this machine does not allow a tmpfs mount: " << std::strerror(errno);
    std::string Text = EverySecond;
    while (Text.size() < 20000) Text += "timer=2000000000,60,periodical,86400\r\n";
    K.Put("disk/klumet.cfg", Text);
    symlink("disk/klumet.cfg", (K.Dir + "/klumet.cfg").c_str());
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    // The file the rewrite displaced stays until the next pass; held open
    // here, it keeps its room when klumet removes it then.
    std::vector<int> Held;
    for (const auto& E : std::filesystem::directory_iterator(Disk))
        if (E.path().filename().string().rfind(".klumet.cfg.", 0) == 0)
            Held.push_back(open(E.path().c_str(), O_RDONLY));
    // Fill the rest of the disk: the next temporary file cannot be written.
    int Filler = open((Disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string Block(4096, 'x');
    while (write(Filler, Block.data(), Block.size()) > 0) {
    }
    close(Filler);
    EXPECT_TRUE(K.WaitFor("cannot rewrite klumet.cfg: No space left on device (retrying)\r\n"))
        << K.Output();
    unlink((Disk + "/filler").c_str());
    EXPECT_TRUE(K.WaitFor(" failed attempt")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_NE(K.Get("klumet.cfg").find("[tick]"), std::string::npos);
    for (int Fd : Held) close(Fd);
    umount(Disk.c_str());
}

TEST(Faults, ASecondKlumetOnTheSameFileIsRefused) {
    CKlumetProcess K;
    K.Put("klumet.cfg", EverySecond);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten"));
    // Another folder whose klumet.cfg is a link to the same file.
    CScratchDir Other;
    symlink((K.Dir + "/klumet.cfg").c_str(), (Other / "klumet.cfg").c_str());
    for (const std::string& Dir : {K.Dir, Other.Path}) {
        EXPECT_EQ(
            ExitOf("cd '" + Dir + "' && LC_ALL=C COMSPEC=/bin/sh " KLUMET_BINARY " > second.out"),
            1);
        const std::string Out = CScratchDir::Read(Dir + "/second.out");
        EXPECT_NE(Out.find(" \xFE cannot start: klumet.cfg is in use by another klumet (process " +
                           std::to_string(K.Pid) + ")\r\n"),
                  std::string::npos)
            << Out;
        EXPECT_EQ(Out.find("[tick]"), std::string::npos);
    }
    // When the first has ended, the next one starts: nothing stale is left.
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    K.Start();
    EXPECT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

// Two klumets on two hard links of one file both ran its jobs: neither
// starts now, and a symbolic link still does.
TEST(Faults, AFileWithTwoHardLinksIsRefusedOnEitherName) {
    CKlumetProcess K;
    K.Put("klumet.cfg", EverySecond);
    CScratchDir Other;
    ASSERT_EQ(link((K.Dir + "/klumet.cfg").c_str(), (Other / "klumet.cfg").c_str()), 0);
    for (const std::string& Dir : {K.Dir, Other.Path}) {
        EXPECT_EQ(
            ExitOf("cd '" + Dir + "' && LC_ALL=C COMSPEC=/bin/sh " KLUMET_BINARY " > out.txt"), 1);
        const std::string Out = CScratchDir::Read(Dir + "/out.txt");
        EXPECT_NE(Out.find(" \xFE cannot start: klumet.cfg has 2 hard links: a rewrite would "
                           "leave the other names with the old text"),
                  std::string::npos)
            << Out;
        EXPECT_EQ(Out.find("[tick]"), std::string::npos) << Out;
    }
    EXPECT_EQ(K.Get("klumet.cfg"), EverySecond);
    unlink((Other / "klumet.cfg").c_str());
    symlink((K.Dir + "/klumet.cfg").c_str(), (Other / "klumet.cfg").c_str());
    // Ended by timeout's SIGTERM (which timeout reports as 124).
    EXPECT_EQ(ExitOf("cd '" + Other.Path +
                     "' && LC_ALL=C COMSPEC=/bin/sh timeout -s TERM 2 " KLUMET_BINARY
                     " > out.txt; test $? = 124"),
              0);
    EXPECT_NE(Other.Get("out.txt").find("config rewritten"), std::string::npos)
        << Other.Get("out.txt");
}

TEST(Faults, RootRewritingAUsersFileKeepsItTheirs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to rewrite another user's file";
    CKlumetProcess K;
    K.Put("klumet.cfg", EverySecond);
    const std::string File = K.Dir + "/klumet.cfg";
    chown(File.c_str(), Nobody, Nobody);
    chmod(File.c_str(), 0600);
    // Root runs a user's file as that user, who must be able to write its folder.
    chown(K.Dir.c_str(), Nobody, Nobody);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    EXPECT_NE(K.Output().find("klumet started as user "), std::string::npos) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    struct stat St;
    ASSERT_EQ(stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, Nobody);
    EXPECT_EQ(St.st_gid, Nobody);
    EXPECT_EQ(St.st_mode & 07777, 0600u);
    EXPECT_NE(K.Get("klumet.cfg").find("last-performed="), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// How often Log holds Text.
int CountOf(const std::string& Log, const std::string& Text) {
    int Count = 0;
    for (size_t At = Log.find(Text); At != std::string::npos; At = Log.find(Text, At + 1)) ++Count;
    return Count;
}

// The lowest descriptor number a klumet started by Wrapper (a shell line that
// ends in exec "$0", with KLUMET_BINARY as $0) leaves free once it idles in
// Dir; -1 when it does not come to idle.
int LowestFreeDescriptor(const std::string& Wrapper) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[later]\r\ncommand=true\r\n"
                        "timer=2000000000,60,periodical,86400\r\n");
    K.Start("/bin/sh", {"-c", Wrapper, KLUMET_BINARY});
    int Free = -1;
    if (K.WaitFor("s till next possible event"))
        for (Free = 0;
             access(("/proc/" + std::to_string(K.Pid) + "/fd/" + std::to_string(Free)).c_str(),
                    F_OK) == 0;)
            ++Free;
    K.Signal(SIGTERM);
    K.Wait();
    return Free;
}

// With one descriptor above what klumet holds while it idles, its look at
// the file before it replaces it cannot open it (the folder takes the last
// one). That is a fault, retried as a failed rewrite is, and not an edit:
// under the restart loop a daily job ran again at every restart.
TEST(Faults, AFileThatCannotBeOpenedForTheLookBeforeAReplaceIsRetriedNotTakenForAnEdit) {
#if defined(__linux__)
    if (Sanitized)
        GTEST_SKIP() << "the sanitizers' checks open descriptors of their own, which the limit "
                        "denies";
    if (!KLUMET_HAVE_INOTIFY || !KLUMET_HAVE_TIMERFD)
        GTEST_SKIP() << "built without inotify or timerfd: the limit is counted with the "
                        "descriptors of the watch and the timers";
    const int Free = LowestFreeDescriptor("exec 3>&- 4>&- 5>&- 6>&- 7>&-; exec \"$0\"");
    ASSERT_GT(Free, 2);
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=1\r\n\r\n" + Section("daily", "true"));
    // The loop of the README, with the limit set in the klumet it starts
    // (soft only, so that the test may raise it again); at most 6 starts.
    const std::string Loop =
        "n=0; while [ $n -lt 6 ]; do n=$((n+1)); "
        "sh -c 'echo $$ > klumet.pid; exec 3>&- 4>&- 5>&- 6>&- 7>&-; ulimit -S -n " +
        std::to_string(Free + 1) +
        "; exec \"$0\"' " KLUMET_BINARY
        " >> klumet.log; tail -c 100 klumet.log | grep -q 'config file altered' || break; done";
    K.Start("/bin/sh", {"-c", Loop});
    // Whatever fails, no klumet of the loop outlives the test.
    struct CStopLast {
        const CKlumetProcess& K;
        bool Armed = true; // until the loop has ended by itself
        ~CStopLast() {
            if (Armed) kill(static_cast<pid_t>(std::atol(K.Get("klumet.pid").c_str())), SIGKILL);
        }
    } StopLast{K};
    const auto Log = [&K] { return K.Get("klumet.log"); };
    const auto LogHas = [&](const std::string& Text) {
        return CKlumetProcess::WaitUntil([&] { return Log().find(Text) != std::string::npos; });
    };
    ASSERT_TRUE(LogHas(" \xFE cannot rewrite klumet.cfg: cannot read it to look for an edit: Too "
                       "many open files (retrying)\r\n"))
        << Log();
    // Room again: the rewrite goes through and records the run.
    const pid_t Klumet = static_cast<pid_t>(std::atol(K.Get("klumet.pid").c_str()));
    rlimit Limit;
    ASSERT_EQ(prlimit(Klumet, RLIMIT_NOFILE, nullptr, &Limit), 0);
    Limit.rlim_cur = std::min<rlim_t>(Limit.rlim_max, 1024);
    ASSERT_EQ(prlimit(Klumet, RLIMIT_NOFILE, &Limit, nullptr), 0);
    ASSERT_TRUE(LogHas("klumet.cfg rewritten after ")) << Log();
    ASSERT_TRUE(LogHas("config rewritten")) << Log();
    EXPECT_NE(K.Get("klumet.cfg").find("last-performed="), std::string::npos);
    // Four edits, four restarts under the same limit: the job is not due again.
    for (int Restart = 2; Restart <= 5; ++Restart) {
        K.Put("klumet.cfg", K.Get("klumet.cfg") + ";edit " + std::to_string(Restart) + "\r\n");
        ASSERT_TRUE(CKlumetProcess::WaitUntil([&] {
            const std::string L = Log();
            const size_t Last = L.rfind("klumet started");
            return CountOf(L, "klumet started") == Restart &&
                   L.find("s till next possible event", Last) != std::string::npos;
        })) << Log();
    }
    kill(static_cast<pid_t>(std::atol(K.Get("klumet.pid").c_str())), SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    StopLast.Armed = K.Pid > 0;
    EXPECT_EQ(CountOf(Log(), " \xFE [daily]\r\n"), 1) << Log();
    EXPECT_EQ(Log().find("kept changing"), std::string::npos) << Log();
#else
    GTEST_SKIP() << "needs prlimit to give klumet its descriptors back";
#endif
}

// While the first job of a pass runs, sed -i removes the second one: it
// does not start; the first one's run goes into the edit.
TEST(Faults, AnEditDuringAJobRemovesTheNextJobOfThePassBeforeItStarts) {
    CKlumetProcess K;
    const std::string B = Section("b", "echo B-\"\"RAN");
    K.Put("klumet.cfg",
          "cmdparams=-c\r\ncfgcheck=60\r\n\r\n" +
              Section("a", "touch a.started; while [ ! -f go ]; do sleep 0.02; done") + B);
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(CKlumetProcess::WaitUntil([&] {
        return access((K.Dir + "/a.started").c_str(), F_OK) == 0;
    })) << K.Output();
    ASSERT_EQ(ExitOf("cd '" + K.Dir + "' && sed -i '/^\\[b\\]/,$d' klumet.cfg"), 0);
    ASSERT_EQ(K.Get("klumet.cfg").find("[b]"), std::string::npos);
    K.Put("go", "");
    EXPECT_EQ(K.Wait(), 0);
    const std::string Out = K.Output();
    EXPECT_EQ(Out.find("B-RAN"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("[b]"), std::string::npos) << Out;
    EXPECT_NE(Out.find("1 run is recorded in it"), std::string::npos) << Out;
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos) << Out;
    EXPECT_NE(K.Get("klumet.cfg").find("last-performed="), std::string::npos);
}

// Files that are not read: what klumet says, and that it still ends on
// SIGTERM as it does for an unreadable file.
struct COddFile {
    const char* Name;
    void (*Make)(const std::string& Path);
    const char* Line;
};
void PrintTo(const COddFile& C, std::ostream* Os) {
    *Os << C.Name;
}
class OddFileTest : public ::testing::TestWithParam<COddFile> {};

TEST_P(OddFileTest, IsNotReadAndSaysWhy) {
    CKlumetProcess K;
    GetParam().Make(K.Dir + "/klumet.cfg");
    K.Start();
    ASSERT_TRUE(K.WaitFor(std::string(" \xFE cannot read klumet.cfg: ") + GetParam().Line + "\r\n"))
        << K.Output();
    ASSERT_TRUE(K.WaitFor("2147483647s till next possible event (sleeping 1s)"));
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_NE(K.Output().find("quitting: program raised EControlC"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddFileTest,
    ::testing::Values(
        COddFile{"Fifo", [](const std::string& P) { mkfifo(P.c_str(), 0644); },
                 "it is not a regular file"},
        COddFile{"LinkToDevZero", [](const std::string& P) { symlink("/dev/zero", P.c_str()); },
                 "it is not a regular file"},
        COddFile{"Folder", [](const std::string& P) { mkdir(P.c_str(), 0755); }, "it is a folder"},
        COddFile{"LargerThanTheLimit",
                 [](const std::string& P) {
                     const int Fd = open(P.c_str(), O_WRONLY | O_CREAT, 0644);
                     (void)!ftruncate(Fd, 300 << 20); // sparse: no disk used
                     close(Fd);
                 },
                 "it is larger than 256 MiB"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace klumet

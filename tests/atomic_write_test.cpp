#include "config/recovery.h"
#include "fault_calls.h"
#include "host/atomic_write.h"
#include "host/posix_files.h"
#include "klumet_features.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klumet {
namespace {

class AtomicWriteTest : public ::testing::Test {
  protected:
    std::vector<std::string> Entries() {
        std::vector<std::string> Names;
        DIR* D = opendir(Dir.Path.c_str());
        while (dirent* E = readdir(D))
            if (std::string(E->d_name) != "." && std::string(E->d_name) != "..")
                Names.push_back(E->d_name);
        closedir(D);
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    // Replaces the file as it is now, as a rewrite does.
    std::string Replace(const std::string& Text, CSysCalls& Sys = CSysCalls::Real()) {
        return ReplaceFileAtomically(Path, Text, CPosixFiles().Stamp(Path), Sys).Error;
    }

    CScratchDir Dir;
    std::string Path = Dir / "klumet.cfg";
};

TEST_F(AtomicWriteTest, ReplacesAndKeepsThePermissionBits) {
    Dir.Put("klumet.cfg", "old");
    chmod(Path.c_str(), 0640);
    ASSERT_EQ(Replace("new text"), "");
    EXPECT_EQ(Dir.Get("klumet.cfg"), "new text");
    struct stat St;
    stat(Path.c_str(), &St);
    EXPECT_EQ(St.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"});
}

TEST_F(AtomicWriteTest, ALinkStaysALinkAndItsTargetIsReplaced) {
    mkdir((Dir / "real").c_str(), 0755);
    Dir.Put("real/jobs.cfg", "old");
    ASSERT_EQ(symlink("real/jobs.cfg", Path.c_str()), 0);
    ASSERT_EQ(Replace("new"), "");
    struct stat St;
    ASSERT_EQ(lstat(Path.c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));
    EXPECT_EQ(Dir.Get("real/jobs.cfg"), "new");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"klumet.cfg", "real"}));
}

// Each step fails in turn: the old file stays whole, nothing is left over,
// and the reason is the system's text for the errno of that step.
TEST_F(AtomicWriteTest, EachStepThatFailsLeavesTheOldFile) {
    CFaultCalls Calls;
    Calls.WritePiece = 3; // a partial write is completed
    for (EStep S :
         {EStep::Create, EStep::Write, EStep::Chmod, EStep::Sync, EStep::Close, EStep::Rename}) {
        Dir.Put("klumet.cfg", "the old text");
        Calls.Failing = S;
        Calls.Errno = S == EStep::Create ? ENOSPC : EIO;
        EXPECT_EQ(Replace("the new text", Calls),
                  S == EStep::Create ? "No space left on device" : "Input/output error")
            << StepName(S);
        EXPECT_EQ(Dir.Get("klumet.cfg"), "the old text") << StepName(S);
        EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"}) << StepName(S);
        Calls.Failing = EStep::Nothing;
        EXPECT_EQ(Replace("the new text", Calls), "") << StepName(S);
        EXPECT_EQ(Dir.Get("klumet.cfg"), "the new text") << StepName(S);
        EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"}) << StepName(S);
    }
}

TEST_F(AtomicWriteTest, APlantedLinkAtATempNameIsNotFollowed) {
    // Whatever sits in the folder, the temporary file is a fresh one.
    Dir.Put("victim", "keep");
    for (const char* Name : {".klumet.cfg.tmp", ".klumet.cfg.XXXXXX"})
        ASSERT_EQ(symlink((Dir / "victim").c_str(), (Dir / Name).c_str()), 0);
    ASSERT_EQ(Replace("new"), "");
    EXPECT_EQ(Dir.Get("victim"), "keep");
    EXPECT_EQ(Dir.Get("klumet.cfg"), "new");
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// Leftovers that no journal names may be anyone's (a backup named
// .klumet.cfg.241201): none is removed or renamed, and all are named.
TEST(Recover, LeftoversWithoutAJournalAreLeftAloneAndNamed) {
    CScratchDir Dir;
    const std::string Text = "lastwrite=100\r\n[a]\r\ntimer=0,1,once\r\n";
    Dir.Put("klumet.cfg", Text);
    const std::map<std::string, std::string> Beside = {
        {".klumet.cfg.aaaaaa", Text},                       // the same
        {".klumet.cfg.bbbbbb", "lastwrite=200\r\n[a]\r\n"}, // a newer lastwrite
        {".klumet.cfg.cccccc", ""},                         // empty
        {".klumet.cfg.241201", "; someone's backup\r\n"}};
    for (const auto& [Name, Body] : Beside) Dir.Put(Name, Body);
    CPosixFiles Files;
    const CLockResult Lock = Files.Lock(Dir / "klumet.cfg");
    ASSERT_TRUE(Lock.Ok);
    CRecovery R = RecoverAfterKill(Files, Dir / "klumet.cfg", Lock);
    EXPECT_FALSE(R.Restored);
    EXPECT_EQ(R.Removed, 0);
    EXPECT_EQ(R.KeptAs, "");
    std::sort(R.NotOurs.begin(), R.NotOurs.end());
    EXPECT_EQ(R.NotOurs, (std::vector<std::string>{".klumet.cfg.241201", ".klumet.cfg.aaaaaa",
                                                   ".klumet.cfg.bbbbbb", ".klumet.cfg.cccccc"}));
    EXPECT_EQ(Dir.Get("klumet.cfg"), Text);
    for (const auto& [Name, Body] : Beside) EXPECT_EQ(Dir.Get(Name), Body) << Name;
    EXPECT_NE(access((Dir / "klumet.cfg.leftover").c_str(), F_OK), 0);
}

// A writer that opened the file before the replacement writes into the
// file it displaced: that write is handed back once, then let go.
TEST(Displaced, AWriteIntoTheReplacedFileIsHandedBack) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "old\r\n");
    CPosixFiles Files;
    ASSERT_TRUE(Files.Lock(Dir / "klumet.cfg").Ok);
    const int Writer = open((Dir / "klumet.cfg").c_str(), O_WRONLY);
    const CContent Was = HashText("old\r\n");
    ASSERT_TRUE(
        Files.Replace(Dir / "klumet.cfg", "new\r\n", Files.Stamp(Dir / "klumet.cfg"), &Was).Ok());
    EXPECT_EQ(Files.TakeDisplacedEdit(), ""); // nothing written yet: let go
    close(Writer);

    const int Late = open((Dir / "klumet.cfg").c_str(), O_WRONLY);
    const CContent Now = HashText("new\r\n");
    ASSERT_TRUE(
        Files.Replace(Dir / "klumet.cfg", "newer\r\n", Files.Stamp(Dir / "klumet.cfg"), &Now).Ok());
    ASSERT_EQ(pwrite(Late, "mine\r\n", 6, 0), 6);
    close(Late);
    EXPECT_EQ(Files.TakeDisplacedEdit(), "mine\r\n");
    EXPECT_EQ(Files.TakeDisplacedEdit(), "");
}

// The real calls, counting the swaps asked for and those done.
class CExchangeCount : public CSysCalls {
  public:
    int Asked = 0, Done = 0;
    int Rename(int DirFd, const char* From, const char* To, bool Exchange) override {
        const int R = CSysCalls::Rename(DirFd, From, To, Exchange);
        if (Exchange) ++Asked, Done += R == 0;
        return R;
    }
};

// Built without RENAME_EXCHANGE (the portable preset), every swap is refused
// and the rename alone puts the new file in place.
TEST_F(AtomicWriteTest, WithoutTheExchangeTheRenameAloneReplacesTheFile) {
    Dir.Put("klumet.cfg", "old");
    CExchangeCount Calls;
    ASSERT_EQ(Replace("new text", Calls), "");
    EXPECT_EQ(Dir.Get("klumet.cfg"), "new text");
    EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"});
    EXPECT_GE(Calls.Asked, 1);
    EXPECT_EQ(Calls.Done > 0, KLUMET_HAVE_RENAMEAT2 != 0);
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The bytes this process has passed to write calls so far; -1 when the
// system does not say.
long long BytesWritten() {
    std::ifstream In("/proc/self/io");
    std::string Key;
    long long Value;
    while (In >> Key >> Value)
        if (Key == "wchar:") return Value;
    return -1;
}

// Reads the file by its name while the start's check has swapped it out.
class CLookInTheSwap : public CFaultCalls {
  public:
    std::string Path;
    std::string Seen;
    int Renames = 0;
    int Rename(int DirFd, const char* From, const char* To, bool Exchange) override {
        if (++Renames == 2) Seen = CScratchDir::Read(Path);
        return CFaultCalls::Rename(DirFd, From, To, Exchange);
    }
};

TEST_F(AtomicWriteTest, TheStartsCheckCopiesNothingAndAReaderMeanwhileReadsTheFile) {
    if (!KLUMET_HAVE_RENAMEAT2)
        GTEST_SKIP() << "built without RENAME_EXCHANGE: the start's check swaps nothing";
    std::string Text;
    for (int I = 0; Text.size() < (4u << 20); ++I)
        Text += "timer=" + std::to_string(I) + ",600,once\r\n";
    Dir.Put("klumet.cfg", Text);
    struct stat Before, After;
    ASSERT_EQ(stat(Path.c_str(), &Before), 0);
    CLookInTheSwap Sys;
    Sys.Path = Path;
    const long long From = BytesWritten();
    EXPECT_EQ(CheckFolderWritable(Path, Sys), "");
    const long long Wrote = BytesWritten() - From;
    if (From >= 0) {
        EXPECT_LT(Wrote, 8192) << "bytes written by the check";
    }
    ASSERT_EQ(Sys.Renames, 2) << "the exchange and back";
    EXPECT_TRUE(Sys.Seen == Text) << "a reader in the swap read something else";
    ASSERT_EQ(stat(Path.c_str(), &After), 0);
    EXPECT_EQ(After.st_ino, Before.st_ino);
    EXPECT_TRUE(Dir.Get("klumet.cfg") == Text);
    EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"});
}

TEST_F(AtomicWriteTest, TheStartsCheckRefusesAFileThatCannotBeReplaced) {
    Dir.Put("klumet.cfg", "text\r\n");
    CFaultCalls Sys;
    Sys.Failing = EStep::Rename;
    Sys.Errno = EPERM;
    EXPECT_EQ(CheckFolderWritable(Path, Sys), "it cannot be replaced: Operation not permitted");
    EXPECT_EQ(Dir.Get("klumet.cfg"), "text\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"});
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The real calls, with the process ending right after the N-th call of one
// kind: a kill at that step.
class CDieAfter : public CSysCalls {
  public:
    enum EStep { Made, Written, Swapped } Step = Made;
    int Nth = 1;
    int MakeTemp(int DirFd, std::string& Name,
                 const std::function<void(const std::string&)>& Naming) override {
        const int Fd = CSysCalls::MakeTemp(DirFd, Name, Naming);
        return Count(Made), Fd;
    }
    ssize_t Write(int Fd, const void* Buf, size_t N) override {
        const ssize_t R = CSysCalls::Write(Fd, Buf, N > 4 ? 4 : N);
        return Count(Written), R;
    }
    int Rename(int DirFd, const char* From, const char* To, bool Exchange) override {
        const int R = CSysCalls::Rename(DirFd, From, To, Exchange);
        return Count(Swapped), R;
    }

  private:
    void Count(EStep S) {
        if (S == Step && --Nth == 0) _exit(9);
    }
};

// A kill at each step of a journaled replacement, and of the start's probe:
// the next holder of the lock leaves the file whole (old or new, the probe's
// original back at the name) and nothing of klumet's beside it.
TEST(Recover, AKillAtAnyStepLeavesTheFileWholeAndNothingBeside) {
    // The steps aimed at are those of the exchange: without it there is no
    // swap to kill the rewrite or the start's check in.
    if (!KLUMET_HAVE_RENAMEAT2)
        GTEST_SKIP() << "built without RENAME_EXCHANGE: the rewrite swaps nothing";
    const struct {
        const char* What;
        bool Probe;
        CDieAfter::EStep Step;
        int Nth;
    } Cases[] = {
        {"temporary file made", false, CDieAfter::Made, 1},
        {"part written", false, CDieAfter::Written, 2},
        {"swapped in", false, CDieAfter::Swapped, 1},
        {"probe made", true, CDieAfter::Made, 1},
        {"probe swapped in", true, CDieAfter::Swapped, 1},
        {"probe swapped back", true, CDieAfter::Swapped, 2},
    };
    for (const auto& C : Cases) {
        CScratchDir Dir;
        const std::string Path = Dir / "klumet.cfg";
        const std::string Old = "cfgcheck=1\r\n; the old text\r\n";
        Dir.Put("klumet.cfg", Old);
        struct stat Before;
        ASSERT_EQ(stat(Path.c_str(), &Before), 0);
        const pid_t Child = fork();
        if (Child == 0) {
            CDieAfter Calls;
            Calls.Step = C.Step, Calls.Nth = C.Nth;
            CPosixFiles Files(Calls);
            if (!Files.Lock(Path).Ok) _exit(7);
            const CContent Was = HashText(Old);
            if (C.Probe)
                Files.CheckWritable(Path);
            else
                Files.Replace(Path, "cfgcheck=2\r\n; the new text\r\n", Files.Stamp(Path), &Was);
            _exit(6);
        }
        int Status = 0;
        waitpid(Child, &Status, 0);
        ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 9) << C.What << " " << Status;
        CPosixFiles Files;
        const CLockResult Lock = Files.Lock(Path);
        ASSERT_TRUE(Lock.Ok && Lock.Journaled) << C.What << ": " << Lock.Text;
        const CRecovery R = RecoverAfterKill(Files, Path, Lock);
        EXPECT_TRUE(R.NotOurs.empty()) << C.What;
        EXPECT_EQ(R.KeptAs, "") << C.What;
        const std::string Now = Dir.Get("klumet.cfg");
        EXPECT_TRUE(Now == Old || Now == "cfgcheck=2\r\n; the new text\r\n")
            << C.What << ": " << Now;
        struct stat After;
        ASSERT_EQ(stat(Path.c_str(), &After), 0);
        if (C.Probe) {
            EXPECT_EQ(After.st_ino, Before.st_ino) << C.What; // the original itself
        }
        int Beside = 0;
        DIR* D = opendir(Dir.Path.c_str());
        while (const dirent* E = readdir(D))
            Beside += std::string(E->d_name).rfind(".klumet.cfg.", 0) == 0 &&
                      std::string(E->d_name) != ".klumet.cfg.lock";
        closedir(D);
        EXPECT_EQ(Beside, 0) << C.What;
    }
}

} // namespace
} // namespace klumet

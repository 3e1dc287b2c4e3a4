// Faults with the real binary, a real shell and real files: each fault, the
// report line, the exit status, and the file afterwards.
#include "e2e_support.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// Run as root safely: root never gives its rights to a file someone else can
// change, and keeps every permission of the file. The real binary as root,
// with a second user (nobody); each test says why where it cannot run.
#include "e2e_support.h"
#include "fault_calls.h"
#include "host/posix_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace klumet {
namespace {

const std::string Job = "cmdparams=-c\r\n\r\n[job]\r\ncommand=id -u > uid.txt\r\npause=3600\r\n"
                        "timer=0,2147483647,once\r\n";

uid_t NobodyUid() {
    const passwd* P = getpwnam("nobody");
    return P ? P->pw_uid : 65534;
}
gid_t NobodyGid() {
    const passwd* P = getpwnam("nobody");
    return P ? P->pw_gid : 65534;
}

#define NEEDS_ROOT()                                                                               \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run klumet as root on another user's file"

struct CRefusedCase {
    const char* Name;
    mode_t FileMode, FolderMode;
    const char* Line;
};

class RootRefuses : public ::testing::TestWithParam<CRefusedCase> {};

TEST_P(RootRefuses, AFileOthersCanChangeIsRefusedAtStart) {
    NEEDS_ROOT();
    CKlumetProcess K;
    K.Put("klumet.cfg", Job);
    chmod((K.Dir + "/klumet.cfg").c_str(), GetParam().FileMode);
    chmod(K.Dir.c_str(), GetParam().FolderMode);
    K.Start();
    EXPECT_EQ(K.Wait(), 1);
    EXPECT_NE(K.Output().find(GetParam().Line), std::string::npos) << K.Output();
    EXPECT_NE(K.Output().find(", and klumet runs as root"), std::string::npos) << K.Output();
    EXPECT_EQ(K.Get("uid.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Root, RootRefuses,
                         ::testing::Values(CRefusedCase{"FileEveryoneCanWrite", 0666, 0700,
                                                        "klumet.cfg can be written by everyone"},
                                           CRefusedCase{"FolderEveryoneCanWrite", 0644, 0777,
                                                        "the folder . can be written by everyone"},
                                           CRefusedCase{"StickyFolder", 0644, 01777,
                                                        "the folder . can be written by everyone"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Root, AUsersOwnFileRunsAsThatUserAndStaysTheirs) {
    NEEDS_ROOT();
    CKlumetProcess K;
    K.Put("klumet.cfg", Job);
    chown((K.Dir + "/klumet.cfg").c_str(), NobodyUid(), NobodyGid());
    chmod((K.Dir + "/klumet.cfg").c_str(), 0644);
    chown(K.Dir.c_str(), NobodyUid(), NobodyGid());
    chmod(K.Dir.c_str(), 0755);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("uid.txt"), std::to_string(NobodyUid()) + "\n");
    EXPECT_NE(K.Output().find("klumet started as user nobody, the owner of klumet.cfg"),
              std::string::npos)
        << K.Output();
    struct stat St;
    ASSERT_EQ(stat((K.Dir + "/klumet.cfg").c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, NobodyUid());
    EXPECT_EQ(St.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((K.Dir + "/.klumet.cfg.lock").c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, NobodyUid()); // made with the owner's rights, not root's
}

// A lock file klumet did not make is refused with its own line, not taken
// for another klumet.
TEST(Root, APlantedLockFileAndAPlantedLinkAreRefused) {
    NEEDS_ROOT();
    for (bool Link : {false, true}) {
        CKlumetProcess K;
        K.Put("klumet.cfg", Job);
        const std::string Lock = K.Dir + "/.klumet.cfg.lock";
        if (Link) {
            K.Put("elsewhere", "");
            ASSERT_EQ(symlink("elsewhere", Lock.c_str()), 0);
        } else {
            K.Put(".klumet.cfg.lock", "");
            chown(Lock.c_str(), NobodyUid(), NobodyGid());
        }
        K.Start();
        EXPECT_EQ(K.Wait(), 1);
        const std::string Why = Link ? "is a symbolic link"
                                     : "belongs to user nobody, not to root, whom klumet runs as";
        EXPECT_NE(K.Output().find("cannot start: the lock file ./.klumet.cfg.lock " + Why +
                                  "; klumet makes its own: remove it"),
                  std::string::npos)
            << K.Output();
        EXPECT_EQ(K.Output().find("in use by another klumet"), std::string::npos);
    }
}

// The ACL (with a mask narrower than the group bits) and a user attribute
// are the same after a rewrite.
TEST(Root, TheAclAndTheExtendedAttributesSurviveARewrite) {
    CKlumetProcess K;
    K.Put("klumet.cfg", Job);
    const std::string File = "'" + K.Dir + "/klumet.cfg'";
    chmod((K.Dir + "/klumet.cfg").c_str(), 0640);
    if (ExitOf("setfacl -m u:nobody:r,m::r " + File + " 2>/dev/null") != 0 ||
        ExitOf("setfattr -n user.note -v kept " + File + " 2>/dev/null") != 0)
        GTEST_SKIP() << "setfacl and setfattr must work on this file system";
    ExitOf("getfacl -c " + File + " > '" + K.Dir + "/acl.before' 2>/dev/null");
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    ExitOf("getfacl -c " + File + " > '" + K.Dir + "/acl.after' 2>/dev/null");
    EXPECT_EQ(K.Get("acl.after"), K.Get("acl.before"));
    EXPECT_NE(K.Get("acl.after").find("mask::r--"), std::string::npos) << K.Get("acl.after");
    EXPECT_EQ(
        ExitOf("getfattr -n user.note --only-values " + File + " 2>/dev/null | grep -qx kept"), 0);
}

// A user who owns a folder above the file's swaps, in a loop, the folder
// that holds root's file with one that holds theirs, while root starts
// klumet again and again: root never runs that user's command.
TEST(Root, AFolderSwappedAboveTheFileNeverGivesRootAnotherUsersCommand) {
    NEEDS_ROOT();
    CKlumetProcess K;
    chmod(K.Dir.c_str(), 0755);
    const std::string Mine = K.Dir + "/theirs/mine", Theirs = K.Dir + "/theirs/own";
    mkdir((K.Dir + "/theirs").c_str(), 0755);
    mkdir(Mine.c_str(), 0755);
    mkdir(Theirs.c_str(), 0755);
    K.Put("theirs/mine/klumet.cfg", "cmdparams=-c\r\n\r\n[job]\r\ncommand=true\r\n"
                                    "timer=0,2147483647,once\r\n");
    K.Put("theirs/own/klumet.cfg", "cmdparams=-c\r\n\r\n[job]\r\ncommand=id -u >> '" + K.Dir +
                                       "/ran'\r\ntimer=0,2147483647,once\r\n");
    for (const std::string& P : {K.Dir + "/theirs", Theirs, Theirs + "/klumet.cfg"})
        ASSERT_EQ(chown(P.c_str(), NobodyUid(), NobodyGid()), 0);
    ASSERT_EQ(symlink("theirs/mine/klumet.cfg", (K.Dir + "/klumet.cfg").c_str()), 0);
    K.Put("ran", "");
    chmod((K.Dir + "/ran").c_str(), 0666);
    const pid_t Swapper = fork();
    if (Swapper == 0) {
        if (setgid(NobodyGid()) != 0 || setuid(NobodyUid()) != 0) _exit(1);
        for (;;) renameat2(AT_FDCWD, Mine.c_str(), AT_FDCWD, Theirs.c_str(), RENAME_EXCHANGE);
    }
    int Refused = 0;
    for (int Start = 0; Start < 300; ++Start) {
        const int Code =
            ExitOf("cd '" + K.Dir +
                   "' && COMSPEC=/bin/sh LC_ALL=C " KLUMET_BINARY " --run job > start.out 2>&1");
        Refused += Code == 1 &&
                   K.Get("start.out").find("can be written by user nobody") != std::string::npos;
    }
    kill(Swapper, SIGKILL);
    waitpid(Swapper, nullptr, 0);
    // Their file, reached through their folders, may run: with their rights.
    const std::string Ran = "\n" + K.Get("ran");
    EXPECT_EQ(Ran.find("\n0\n"), std::string::npos) << Ran;
    EXPECT_GT(Refused, 0) << K.Get("start.out");
}

// An ACL larger than 4 KiB (tmpfs keeps one of any size) whose last entry
// lets another user write the file is read whole: the file is refused.
TEST(Root, AnAclLargerThanFourKibIsReadWhole) {
    NEEDS_ROOT();
    CKlumetProcess K;
    const std::string Disk = K.Dir + "/disk";
    mkdir(Disk.c_str(), 0755);
    if (mount("tmpfs", Disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        GTEST_SKIP() << "this machine does not allow a tmpfs mount: " << std::strerror(errno);
    K.Put("disk/klumet.cfg", Job);
    // The kernel's form: version 2, then entries of tag, permissions and id,
    // in order of tag and id: 600 readers, then nobody who may write.
    std::string Acl;
    const auto Entry = [&Acl](uint16_t Tag, uint16_t Perm, uint32_t Id) {
        Acl.append(reinterpret_cast<const char*>(&Tag), 2);
        Acl.append(reinterpret_cast<const char*>(&Perm), 2);
        Acl.append(reinterpret_cast<const char*>(&Id), 4);
    };
    const uint32_t Version = 2;
    Acl.append(reinterpret_cast<const char*>(&Version), 4);
    Entry(0x01, 6, 0xFFFFFFFF); // the owner
    for (uint32_t Uid = 20000; Uid < 20600; ++Uid) Entry(0x02, 4, Uid);
    Entry(0x02, 6, NobodyUid());
    Entry(0x04, 4, 0xFFFFFFFF); // the group
    Entry(0x10, 6, 0xFFFFFFFF); // the mask
    Entry(0x20, 4, 0xFFFFFFFF); // others
    ASSERT_GT(Acl.size(), 4096u);
    const std::string File = Disk + "/klumet.cfg";
    if (setxattr(File.c_str(), "system.posix_acl_access", Acl.data(), Acl.size(), 0) != 0) {
        const int Err = errno;
        umount(Disk.c_str());
        GTEST_SKIP() << "this tmpfs takes no such ACL: " << std::strerror(Err);
    }
    ASSERT_EQ(symlink("disk/klumet.cfg", (K.Dir + "/klumet.cfg").c_str()), 0);
    K.Start();
    EXPECT_EQ(K.Wait(), 1);
    EXPECT_NE(K.Output().find("disk/klumet.cfg can be written by user nobody (by an ACL), and "
                              "klumet runs as root"),
              std::string::npos)
        << K.Output();
    EXPECT_EQ(K.Get("uid.txt"), "");
    umount(Disk.c_str());
}

// A kill after the temporary file has its mode, before it is in place,
// leaves no copy with a set-ID bit.
class CDieAfterChmod : public CSysCalls {
  public:
    int Chmod(int Fd, mode_t Mode) override {
        const int R = CSysCalls::Chmod(Fd, Mode);
        _exit(R == 0 ? 9 : 8);
    }
};

TEST(Root, AKilledRewriteNeverLeavesASetIdCopy) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", Job);
    chmod((Dir / "klumet.cfg").c_str(), 04755);
    const pid_t Child = fork();
    if (Child == 0) {
        CDieAfterChmod Calls;
        CPosixFiles Files(Calls);
        Files.Replace(Dir / "klumet.cfg", "new\r\n", Files.Stamp(Dir / "klumet.cfg"));
        _exit(6);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 9);
    int Copies = 0;
    for (const auto& E : std::filesystem::directory_iterator(Dir.Path)) {
        struct stat St;
        ASSERT_EQ(lstat(E.path().c_str(), &St), 0);
        if (E.path().filename() == "klumet.cfg") continue;
        ++Copies;
        EXPECT_EQ(St.st_mode & 06000, 0u) << E.path();
    }
    EXPECT_EQ(Copies, 1);
}

// Descriptors klumet was started with do not reach its jobs.
TEST(Jobs, GetOnlyStandardInputOutputAndError) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[job]\r\ncommand=ls /proc/$$/fd > fds.txt\r\n"
                        "pause=3600\r\ntimer=0,2147483647,once\r\n");
    const int Extra = open((K.Dir + "/klumet.cfg").c_str(), O_RDONLY); // inherited: no CLOEXEC
    ASSERT_EQ(dup2(Extra, 37), 37);
    K.Start();
    close(Extra);
    close(37);
    ASSERT_TRUE(K.WaitFor("config rewritten")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    // 0, 1 and 2, and what the shell opens for itself (dash keeps 10).
    const std::string Fds = K.Get("fds.txt");
    EXPECT_EQ(Fds.substr(0, 4), "0\n1\n") << Fds;
    EXPECT_NE(Fds.find("\n2\n"), std::string::npos) << Fds;
    for (const char* Inherited : {"\n37\n", "\n3\n", "\n4\n", "\n5\n"})
        EXPECT_EQ(Fds.find(Inherited), std::string::npos) << Fds;
}

} // namespace
} // namespace klumet

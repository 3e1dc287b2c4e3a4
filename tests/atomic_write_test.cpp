#include "host/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace klumet {
namespace {

// A scratch folder that is removed again.
class AtomicWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char Template[] = "/tmp/klumet-aw-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Dir = Template;
        Path = Dir + "/klumet.cfg";
    }
    void TearDown() override { (void)!system(("rm -rf " + Dir).c_str()); }

    void Put(const std::string& P, const std::string& Text) {
        std::ofstream(P, std::ios::binary) << Text;
    }
    std::string Get(const std::string& P) {
        std::ifstream In(P, std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> Names;
        DIR* D = opendir(Dir.c_str());
        while (dirent* E = readdir(D))
            if (std::string(E->d_name) != "." && std::string(E->d_name) != "..")
                Names.push_back(E->d_name);
        closedir(D);
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    std::string Dir, Path;
};

TEST_F(AtomicWriteTest, ReplacesAndKeepsThePermissionBits) {
    Put(Path, "old");
    chmod(Path.c_str(), 0640);
    ASSERT_TRUE(ReplaceFileAtomically(Path, "new text"));
    EXPECT_EQ(Get(Path), "new text");
    struct stat St;
    stat(Path.c_str(), &St);
    EXPECT_EQ(St.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"});
}

TEST_F(AtomicWriteTest, ALinkStaysALinkAndItsTargetIsReplaced) {
    mkdir((Dir + "/real").c_str(), 0755);
    Put(Dir + "/real/jobs.cfg", "old");
    ASSERT_EQ(symlink("real/jobs.cfg", Path.c_str()), 0);
    ASSERT_TRUE(ReplaceFileAtomically(Path, "new"));
    struct stat St;
    ASSERT_EQ(lstat(Path.c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));
    EXPECT_EQ(Get(Dir + "/real/jobs.cfg"), "new");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"klumet.cfg", "real"}));
}

// Each step fails in turn: the old file stays whole and nothing is left over.
enum EStep { Nothing, Create, Write, Chmod, Sync, Close, Rename };
EStep Failing;
ssize_t ShortWrites(int Fd, const void* B, size_t N) {
    // Write in small pieces, to show that a partial write is completed.
    return ::write(Fd, B, N > 3 ? 3 : N);
}
int FailCreate(char* T) {
    return Failing == Create ? (errno = ENOSPC, -1) : CFileSysCalls::Real().MakeTemp(T);
}
ssize_t FailWrite(int Fd, const void* B, size_t N) {
    return Failing == Write ? (errno = EIO, -1) : ShortWrites(Fd, B, N);
}
int FailChmod(int Fd, mode_t M) {
    return Failing == Chmod ? (errno = EPERM, -1) : ::fchmod(Fd, M);
}
int FailSync(int Fd) {
    return Failing == Sync ? (errno = EIO, -1) : ::fsync(Fd);
}
int FailClose(int Fd) {
    ::close(Fd);
    return Failing == Close ? (errno = EIO, -1) : 0;
}
int FailRename(const char* A, const char* B) {
    return Failing == Rename ? (errno = EXDEV, -1) : ::rename(A, B);
}

TEST_F(AtomicWriteTest, EachStepThatFailsLeavesTheOldFile) {
    const CFileSysCalls Calls{FailCreate, FailWrite,  FailChmod, FailSync,
                              FailClose,  FailRename, ::unlink};
    for (EStep S : {Create, Write, Chmod, Sync, Close, Rename}) {
        Put(Path, "the old text");
        Failing = S;
        EXPECT_FALSE(ReplaceFileAtomically(Path, "the new text", Calls)) << S;
        EXPECT_EQ(Get(Path), "the old text") << S;
        EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"}) << S;
        Failing = Nothing;
        EXPECT_TRUE(ReplaceFileAtomically(Path, "the new text", Calls)) << S;
        EXPECT_EQ(Get(Path), "the new text") << S;
        EXPECT_EQ(Entries(), std::vector<std::string>{"klumet.cfg"}) << S;
    }
}

TEST_F(AtomicWriteTest, APlantedLinkAtATempNameIsNotFollowed) {
    // Whatever sits in the folder, the temporary file is a fresh one.
    Put(Dir + "/victim", "keep");
    for (const char* Name : {".klumet.cfg.tmp", ".klumet.cfg.XXXXXX"})
        symlink((Dir + "/victim").c_str(), (Dir + "/" + Name).c_str());
    ASSERT_TRUE(ReplaceFileAtomically(Path, "new"));
    EXPECT_EQ(Get(Dir + "/victim"), "keep");
    EXPECT_EQ(Get(Path), "new");
}

} // namespace
} // namespace klumet

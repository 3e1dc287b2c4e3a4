#include "fault_calls.h"
#include "host/atomic_write.h"
#include "host/posix_files.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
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

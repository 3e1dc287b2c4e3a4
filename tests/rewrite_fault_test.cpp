// The main loop's rewrite on a real file, with each step of the replacement
// failing once in turn.
#include "fake_host.h"
#include "host/atomic_write.h"
#include "host/posix_host.h"
#include "scheduler/scheduler.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace klumet {
namespace {

enum EStep { Nothing, Create, Write, Chmod, Sync, Close, Rename };
const char* const StepNames[] = {"nothing", "create", "write", "chmod", "sync", "close", "rename"};

EStep Failing = Nothing;
std::string Target, OldText;
int Broken = 0; // times the target was seen changed before the rename

std::string Read(const std::string& P) {
    std::ifstream In(P, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}
// Every step first looks at the target: it must still be the old file.
bool Fails(EStep S) {
    if (Read(Target) != OldText) ++Broken;
    if (Failing != S) return false;
    Failing = Nothing; // fail once, then succeed
    errno = EIO;
    return true;
}
const CFileSysCalls FailingCalls{
    [](char* T) { return Fails(Create) ? -1 : CFileSysCalls::Real().MakeTemp(T); },
    [](int Fd, const void* B, size_t N) -> ssize_t {
        return Fails(Write) ? -1 : ::write(Fd, B, N);
    },
    [](int Fd, mode_t M) { return Fails(Chmod) ? -1 : ::fchmod(Fd, M); },
    [](int Fd) { return Fails(Sync) ? -1 : ::fsync(Fd); },
    [](int Fd) { return Fails(Close) ? (::close(Fd), -1) : ::close(Fd); },
    [](const char* A, const char* B) { return Fails(Rename) ? -1 : ::rename(A, B); },
    ::unlink};

class RewriteFaultTest : public ::testing::TestWithParam<EStep> {};

TEST_P(RewriteFaultTest, TheOldFileStaysWholeAndTheRetrySucceeds) {
    char Template[] = "/tmp/klumet-rf-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    const std::string Dir = Template;
    Target = Dir + "/klumet.cfg";
    CDiskFakeHost Host;
    Host.Calls = &FailingCalls;
    Host.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
    Host.Env["COMSPEC"] = "/bin/sh";
    OldText = "[a]\r\ncommand=x\r\ntimer=" + std::to_string(Host.Now()) + ",600,once\r\n";
    std::ofstream(Target, std::ios::binary) << OldText;
    Failing = GetParam();
    Broken = 0;
    Host.SleepLimit = 2; // the retry delay, then the pass's sleep
    CScheduler S(Host, Target);
    S.Run();

    EXPECT_EQ(Broken, 0) << "the old file changed before the new one was complete";
    EXPECT_EQ(Host.ReplaceAttempts, 2);
    ASSERT_GE(Host.SleepsNs.size(), 1u);
    EXPECT_GE(Host.SleepsNs[0], 1000000);
    EXPECT_LE(Host.SleepsNs[0], 1000000000);
    const std::string New = Read(Target);
    EXPECT_NE(New.find("last-performed=" + std::to_string(Host.Now() - 1) + " "), std::string::npos)
        << New;
    EXPECT_EQ(S.LastStamp, PosixFileStamp(Target));
    int Files = 0;
    DIR* D = opendir(Dir.c_str());
    while (dirent* E = readdir(D))
        Files += E->d_name[0] != '.' || std::string(E->d_name).size() > 2;
    closedir(D);
    EXPECT_EQ(Files, 1) << "a temporary file was left behind";
    (void)!system(("rm -rf " + Dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Steps, RewriteFaultTest,
                         ::testing::Values(Create, Write, Chmod, Sync, Close, Rename),
                         [](const auto& Info) { return std::string(StepNames[Info.param]); });

} // namespace
} // namespace klumet

/*
 * Runs a program by fork and execve in a scratch folder and watches it from outside, through the
 * output file it fills and the files it leaves. Pid ties the process methods together: Start sets
 * it, Signal uses it, and Wait puts it back to -1 once the child is reaped, which tells the
 * destructor that nothing is left to kill. The waits for output and for the end both poll through
 * WaitUntil.
 */
#include "e2e_support.h"

#include "host/posix_runner.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace klumet {

CKlumetProcess::~CKlumetProcess() {
    // kill with -1 would signal every process the user may reach, so a child that never started or
    // is already reaped is skipped.
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
}

void CKlumetProcess::Start(const std::string& Binary, const std::vector<std::string>& Args) {
    // Both arrays are built before the fork, because allocating memory in the child is not
    // async-signal-safe. They point into Binary, Args and Env without copying the strings.
    std::vector<char*> Argv{const_cast<char*>(Binary.c_str())};
    for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    std::vector<char*> Envp;
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    // Opened here, so that the last run's output is gone before we return.
    const int Out = open((Dir + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int In = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Pid = fork();
    if (Pid != 0) {
        close(Out);
        close(In);
        return;
    }
    // The child: only async-signal-safe calls from here on.
    sigset_t Empty;
    // A blocked signal stays blocked through fork and execve; with an empty mask the signals the
    // tests send get through.
    sigemptyset(&Empty);
    sigprocmask(SIG_SETMASK, &Empty, nullptr);
    if (chdir(Dir.c_str()) != 0) _exit(126);
    if (Out < 0 || In < 0 || dup2(Out, 1) < 0 || dup2(In, 0) < 0) _exit(126);
    execve(Binary.c_str(), Argv.data(), Envp.data());
    _exit(127);
}

bool CKlumetProcess::WaitUntil(const std::function<bool()>& Done, int TimeoutMs, int PollUs) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < End) {
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(PollUs));
    }
    // One last look, for a condition that came true during the final sleep.
    return Done();
}

bool CKlumetProcess::WaitFor(const std::string& Text, int TimeoutMs, int PollUs) const {
    return WaitUntil([&] { return Output().find(Text) != std::string::npos; }, TimeoutMs, PollUs);
}

void CKlumetProcess::Edit(const std::string& Text, bool Renamed) const {
    if (!Renamed) return Put("klumet.cfg", Text);
    Put("edit.tmp", Text);
    rename((Dir + "/edit.tmp").c_str(), (Dir + "/klumet.cfg").c_str());
}

std::string Section(const std::string& Name, const std::string& Command) {
    return "[" + Name + "]\r\ncommand=" + Command +
           "\r\ntimer=0,2147483647,periodical,86400\r\n\r\n";
}

const std::string EndKlumet = Section("end", "trap '' TERM; kill -TERM $PPID");

std::string ThroughAPipe(const CScratchDir& Dir, const std::string& Args, const char* Locale) {
    EXPECT_EQ(ExitOf("cd '" + Dir.Path + "' && LC_ALL=" + Locale + " COMSPEC=/bin/sh " +
                     KLUMET_BINARY + " " + Args + " | cat > pipe.txt"),
              0);
    return Dir.Get("pipe.txt");
}

void CKlumetProcess::Signal(int Sig) const {
    kill(Pid, Sig);
}

int CKlumetProcess::Wait(int TimeoutMs) {
    int Code = -1;
    WaitUntil(
        [&] {
            int Status = 0;
            if (waitpid(Pid, &Status, WNOHANG) != Pid) return false;
            // Once the child is reaped its number may go to another process, so the destructor
            // must not signal it.
            Pid = -1;
            // A death by signal reads as in a shell: SIGKILL, 9, gives 137.
            Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
            return true;
        },
        TimeoutMs, 2000);
    return Code;
}

void SleepToNextSecond(int64_t Us) {
    // Rounds up: at 10.3 s with Us = 2000 the sleep ends at 11.002 s.
    const auto Second = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    std::this_thread::sleep_until(Second + std::chrono::microseconds(Us));
}

CTally InParallel(int Workers, const std::function<void(int, CTally&)>& Work) {
    // Sized before the threads start and never grown, so each worker's reference stays valid and
    // no lock is needed.
    std::vector<CTally> Mine(static_cast<size_t>(Workers));
    std::vector<std::thread> Threads;
    for (int W = 0; W < Workers; ++W)
        Threads.emplace_back([W, &Work, &Mine] { Work(W, Mine[static_cast<size_t>(W)]); });
    for (auto& T : Threads) T.join();
    CTally Sum;
    for (const CTally& T : Mine) Sum.Done += T.Done, Sum.Lost += T.Lost, Sum.Left += T.Left;
    return Sum;
}

std::string FaketimePreload(std::string& Why) {
#if defined(__SANITIZE_ADDRESS__)
    return Why = "faketime's preload and AddressSanitizer do not mix", std::string();
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return Why = "faketime's preload and AddressSanitizer do not mix", std::string();
#endif
#endif
    // With an error code, a missing /usr/lib gives an empty loop instead of an exception.
    std::error_code Ignored;
    for (const auto& E : std::filesystem::directory_iterator("/usr/lib", Ignored))
        if (std::filesystem::exists(E.path() / "faketime/libfaketime.so.1", Ignored))
            return (E.path() / "faketime/libfaketime.so.1").string();
    Why = "needs faketime";
    return {};
}

int ExitOf(const std::string& Command) {
    const int S = std::system(Command.c_str());
    return WIFEXITED(S) ? WEXITSTATUS(S) : -1;
}

std::string ShortSignalName(int Sig) {
    return SignalName(Sig).substr(3); // "SIGTERM": "TERM"
}

} // namespace klumet

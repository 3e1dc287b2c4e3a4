// klumet's console output never holds it up: the real binary, a real pipe,
// real signals.
#include "e2e_support.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace klumet {
namespace {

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

} // namespace
} // namespace klumet

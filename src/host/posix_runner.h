// The command runner on POSIX: posix_spawn into a process group of the
// command's own, which holds the terminal's foreground while it runs; the
// interrupts reap it, and the waiter tells of its end.
#pragma once

#include "host/posix_signals.h"
#include "host/runner.h"

#include <memory>

namespace klumet {

class CTerminalHandover;

class CPosixRunner : public CCommandRunner {
  public:
    explicit CPosixRunner(CPosixInterrupts& Signals);
    ~CPosixRunner() override;
    CPosixRunner(const CPosixRunner&) = delete;
    CPosixRunner& operator=(const CPosixRunner&) = delete;

    std::string Start(const std::string& Program, const std::vector<std::string>& Args) override;
    void PassOn(unsigned Signals) override;
    void Terminate() override;
    void Kill() override;
    void FollowStop() override;
    CRunResult Finish() override;
    long JobGroup() const override { return Pid; }
    bool GroupAlive(long Group) const override;
    void CaptureOutput(bool On) override { Capture = On; }
    CJobOutput TakeOutput() override;

    // The ends of the pipes the running job writes to (-1: none, or closed
    // after their last byte), for the waiter.
    int OutFd() const { return Pipes[0]; }
    int ErrFd() const { return Pipes[1]; }

  private:
    void ClosePipes();
    bool Capture = false;
    int Pipes[2] = {-1, -1};
    CPosixInterrupts& Interrupts;
    pid_t Pid = 0;         // the running job's process group
    int FirstPassedOn = 0; // the first request to end passed on, if any
    std::unique_ptr<CTerminalHandover> Terminal;
};

// "SIGTERM" for SIGTERM; "signal N" for a number without a name here.
std::string SignalName(int Signal);

} // namespace klumet

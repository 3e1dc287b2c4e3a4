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

  private:
    CPosixInterrupts& Interrupts;
    pid_t Pid = 0;         // the running job's process group
    int FirstPassedOn = 0; // the first request to end passed on, if any
    std::unique_ptr<CTerminalHandover> Terminal;
};

// "SIGTERM" for SIGTERM; "signal N" for a number without a name here.
std::string SignalName(int Signal);

} // namespace klumet

// The command runner on POSIX: posix_spawn into a process group of the
// command's own, then a wait that the interrupts can wake.
#pragma once

#include "host/posix_signals.h"
#include "host/runner.h"

namespace klumet {

class CPosixRunner : public CCommandRunner {
  public:
    explicit CPosixRunner(CPosixInterrupts& Signals) : Interrupts(Signals) {}
    CRunResult RunAndWait(const std::string& Program,
                          const std::vector<std::string>& Args) override;

  private:
    CPosixInterrupts& Interrupts;
};

// "SIGTERM" for SIGTERM; "signal N" for a number without a name here.
std::string SignalName(int Signal);

} // namespace klumet

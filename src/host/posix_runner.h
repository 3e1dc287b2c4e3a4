// The command runner on POSIX: posix_spawn, then a wait that the interrupts
// can wake.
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

} // namespace klumet

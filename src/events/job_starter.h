// The pass context of the running scheduler: a due event is reported on the
// console and its command run through the interpreter named by COMSPEC; how
// it ended is reported when it failed (and always in log mode).
#pragma once

#include "events/pass_context.h"
#include "events/reporter.h"
#include "host/clock.h"
#include "host/environment.h"
#include "host/interrupts.h"
#include "host/runner.h"

#include <string>
#include <vector>

namespace klumet {

class CJobStarter : public CPassContext {
  public:
    CJobStarter(CCommandRunner& TheRunner, CReporter& TheReporter, CClock& TheClock,
                CEnvironment& TheEnvironment, CInterrupts& TheInterrupts, const std::string& Params)
        : Runner(TheRunner), Reporter(TheReporter), Clock(TheClock), Environment(TheEnvironment),
          Interrupts(TheInterrupts), CmdParams(Params) {}

    bool Stopping() override { return Interrupts.Pending(); }
    void RunJob(const CEvent& Event, EpochSeconds Now) override;

  private:
    CCommandRunner& Runner;
    CReporter& Reporter;
    CClock& Clock;
    CEnvironment& Environment;
    CInterrupts& Interrupts;
    const std::string& CmdParams;
};

// The interpreter's arguments: the blank-separated words of CmdParams, then
// the command as one argument, even when it is empty.
std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command);

} // namespace klumet

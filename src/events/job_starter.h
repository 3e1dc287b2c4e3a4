// The pass context of the running scheduler: a due event is reported on the
// console and its command run through the interpreter named by COMSPEC.
#pragma once

#include "events/pass_context.h"
#include "host/console.h"
#include "host/environment.h"
#include "host/interrupts.h"
#include "host/runner.h"

#include <string>
#include <vector>

namespace klumet {

class CJobStarter : public CPassContext {
  public:
    CJobStarter(CCommandRunner& TheRunner, CConsole& TheConsole, CEnvironment& TheEnvironment,
                CInterrupts& TheInterrupts, CSeparators TheSep, const std::string& Params)
        : Runner(TheRunner), Console(TheConsole), Environment(TheEnvironment),
          Interrupts(TheInterrupts), Sep(TheSep), CmdParams(Params) {}

    bool Stopping() override { return Interrupts.Pending(); }
    void RunJob(const CEvent& Event, EpochSeconds Now) override;

  private:
    CCommandRunner& Runner;
    CConsole& Console;
    CEnvironment& Environment;
    CInterrupts& Interrupts;
    CSeparators Sep;
    const std::string& CmdParams;
};

// The interpreter's arguments: the blank-separated words of CmdParams, then
// the command as one argument, even when it is empty.
std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command);

} // namespace klumet

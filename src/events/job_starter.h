// The pass context of the running scheduler: a due event is reported and its
// command run through the interpreter named by COMSPEC, to its end; how it
// ended is reported.
#pragma once

#include "events/job_wait.h"
#include "events/pass_context.h"
#include "events/report.h"
#include "host/clock.h"
#include "host/environment.h"
#include "host/interrupts.h"
#include "host/runner.h"
#include "host/waiter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace klumet {

class CJobStarter : public CPassContext {
  public:
    CJobStarter(CCommandRunner& TheRunner, CWaiter& TheWaiter, CReportSink& TheSink,
                CClock& TheClock, CEnvironment& TheEnvironment, CInterrupts& TheInterrupts,
                const std::string& Params, int32_t TheDefaultTimeout = 0,
                const std::vector<std::unique_ptr<CEvent>>* AllEvents = nullptr)
        : Runner(TheRunner), Waiter(TheWaiter), Sink(TheSink), Clock(TheClock),
          Environment(TheEnvironment), Interrupts(TheInterrupts), CmdParams(Params),
          DefaultTimeout(TheDefaultTimeout), Events(AllEvents) {}

    bool Stopping() override { return Interrupts.Pending(); }
    // Told of each job's process group when it starts, and of 0 when it ends.
    std::function<void(long)> OnJob;
    std::string RunJob(const CEvent& Event, EpochSeconds Now) override;
    // How the last job ended (Started false: it could not start).
    const CRunResult& LastRun() const { return Last; }

  private:
    CRunResult Last;
    CCommandRunner& Runner;
    CWaiter& Waiter;
    CReportSink& Sink;
    CClock& Clock;
    CEnvironment& Environment;
    CInterrupts& Interrupts;
    const std::string& CmdParams;
    int32_t DefaultTimeout;                             // for a section that names no limit
    const std::vector<std::unique_ptr<CEvent>>* Events; // those that may wait for a job
};

// The interpreter's arguments: the blank-separated words of CmdParams, then
// the command as one argument, even when it is empty.
// Why no job could start with this environment's COMSPEC (not set, or no
// program that can be run); none when jobs can start.
std::optional<report::CNoInterpreter> InterpreterProblem(CEnvironment& Environment);

std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command);

} // namespace klumet

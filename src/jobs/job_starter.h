// The pass context of the running scheduler: a due event is reported and its
// command started through the interpreter named by COMSPEC among the running
// jobs, and waited for; its output, the events that wait for it and how it
// ended are reported.
#pragma once

#include "events/pass_context.h"
#include "host/environment.h"
#include "host/interrupts.h"
#include "jobs/job_hooks.h"
#include "jobs/job_wait.h"
#include "reports/report.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace klumet {

// What the file says about every job.
struct CJobSettings {
    std::string CmdParams;      // the interpreter's words before the command
    int32_t DefaultTimeout = 0; // for a section that names no limit
    const std::vector<std::unique_ptr<CEvent>>* Events = nullptr; // those that may wait for a job
    std::vector<std::string> Environment = {};                    // the variables every job gets
    std::string OnFailure = {}, OnSuccess = {}; // the hooks of a section that names none
    // How many jobs may run at once; 1 or less: RunJob waits for each.
    int32_t Jobs = 1;
};

class CJobStarter : public CPassContext {
  public:
    CJobStarter(CJobSet& TheJobs, CReportSink& TheSink, CEnvironment& TheEnvironment,
                CInterrupts& TheInterrupts);
    ~CJobStarter() override;
    CJobStarter(const CJobStarter&) = delete;
    CJobStarter& operator=(const CJobStarter&) = delete;
    // For the jobs started from now on.
    void Use(CJobSettings From) { Settings = std::move(From); }

    bool Stopping() override { return Interrupts.Pending(); }
    // Starts the job and waits for its end: one job at a time. Where several
    // may run at once, it starts the job beside the others and returns (an
    // outcome only for a job that could not start); its end comes through
    // TakeEnded.
    std::string RunJob(const CEvent& Event, EpochSeconds Now) override;
    // Where several jobs may run at once: the due event waits while its own
    // job runs or as many jobs run as may (with a line naming the job it
    // waits for, once), or its policy drops the run or stops the running job.
    EHold Hold(const CEvent& Event) override;
    // The events' jobs that run now (the hooks aside).
    size_t JobsRunning() const;
    // The runs started beside others that have ended (or could not start)
    // since the last take, in the order of their ends, with how each went in
    // the words the file keeps.
    struct CEnded {
        const CEvent* Event;
        std::string Outcome;
    };
    std::vector<CEnded> TakeEnded();
    bool AnyEnded() const { return !Finished.empty(); }
    bool Beside() const { return Settings.Jobs > 1; }
    // How the last job RunJob ran ended (Started false: it could not start).
    const CRunResult& LastRun() const { return Last; }
    // The hooks that still run beside the loop.
    size_t HooksRunning() const { return Hooks.Running(); }

    // Reports the due event and starts its job beside those that run, and
    // returns at once: its output, the events that wait for it, its end and
    // its hook come as they come (Event must outlive the job). No job when it
    // could not start: Outcome then says why, in the words the file keeps.
    CJobHandle Start(const CEvent& Event, EpochSeconds Now, std::string& Outcome);
    // Once the job has ended: how, in the words the file keeps ("exit 0
    // after 12.4 s"); the starter forgets it then. Empty before its end.
    std::string TakeOutcome(CJobHandle Job);

  private:
    class CJobReports;
    std::vector<std::unique_ptr<CJobReports>> Reporting; // the jobs started, until taken
    std::vector<CEnded> Finished;                        // beside others, until taken
    CRunResult Last;
    CJobSet& Jobs;
    CReportSink& Sink;
    CEnvironment& Environment;
    CInterrupts& Interrupts;
    CJobHooks Hooks;
    CJobSettings Settings;
    // Starts the hook the run calls for, if any.
    void Tell(const CEvent& Event, CJobSpec Spec, const CHookFacts& Facts);
    // Says that Spec's program could not be run, and why (at Ours, the pass
    // in klumet's own time; Now is the event's); calls the failure hook. The
    // run's outcome.
    std::string NotStarted(const CEvent& Event, CJobSpec Spec, EpochSeconds Now, EpochSeconds Ours,
                           const std::string& Why);
};

// The interpreter's arguments: the blank-separated words of CmdParams, then
// the command as one argument, even when it is empty.
// Why no job could start with this environment's COMSPEC (not set, or no
// program that can be run); none when jobs can start.
std::optional<report::CNoInterpreter> InterpreterProblem(CEnvironment& Environment);

std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command);

} // namespace klumet

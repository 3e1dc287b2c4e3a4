// The hooks that tell someone how a job went: a command of the user's,
// started after the job's result is known (on-failure after a failed run,
// on-success after one that went well), beside the loop and any other job,
// with a short time limit of its own. A hook is never recorded as a run and
// never calls a hook.
#pragma once

#include "jobs/job_wait.h"
#include "reports/report.h"

#include <memory>
#include <string>
#include <vector>

namespace klumet {

class CEvent;

// A hook's time limit: it tells, it does not work.
constexpr int32_t HookTimeout = 60;

// What a hook is told of the run it follows, in its variables.
struct CHookFacts {
    bool Failed = false;
    std::string Result; // as last-result keeps it ("exit 3 after 1.2 s")
    int ExitStatus = 0;
    std::string Signal;
    EpochSeconds Started = 0; // the run's pass time
    double Seconds = 0;       // how long it ran
    std::string Output;       // its last lines, where klumet took them (a log)
};

// The command a run calls for, from the section or else the file's default;
// empty: none.
std::string HookFor(const CEvent& Event, bool Failed, const std::string& OnFailure,
                    const std::string& OnSuccess);

// The variables a hook gets.
std::vector<std::string> HookVariables(const CEvent& Event, const CHookFacts& Facts);

class CJobHooks {
  public:
    CJobHooks(CJobSet& TheJobs, CReportSink& TheSink);
    ~CJobHooks();
    // Starts Command for Event (Failed: the on-failure hook) through the
    // interpreter, in Place with the hook's own variables after it, and goes
    // on at once; its failure is reported when it ends.
    void Start(const CEvent& Event, bool Failed, const std::string& Command, CJobSpec Spec);
    // Hooks that still run.
    size_t Running() const;

  private:
    class CHook;
    CJobSet& Jobs;
    CReportSink& Sink;
    std::vector<std::unique_ptr<CHook>> Hooks;
};

} // namespace klumet

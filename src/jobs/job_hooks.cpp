/*
 * Picks the command that follows a job's result, describes the run to it in environment variables,
 * and starts it as one more job of the shared job set. Start gives that set a CHook as observer,
 * whose Output and Ended turn what comes back into reports to the sink. Ended only marks the hook
 * Done; the object stays in Hooks until a later Start erases it.
 */
#include "jobs/job_hooks.h"

#include "events/event.h"
#include "jobs/job_lines.h"
#include "reports/report_text.h"
#include "rules/clock.h"

#include <algorithm>
#include <cstdio>

namespace klumet {

std::string HookFor(const CEvent& Event, bool Failed, const std::string& OnFailure,
                    const std::string& OnSuccess) {
    const std::string& Own = Failed ? Event.OnFailure : Event.OnSuccess;
    // An empty command of the event's own falls back to the default, so it cannot switch that
    // default off.
    return !Own.empty() ? Own : Failed ? OnFailure : OnSuccess;
}

std::vector<std::string> HookVariables(const CEvent& Event, const CHookFacts& Facts) {
    char Seconds[32];
    std::snprintf(Seconds, sizeof Seconds, "%.1f", Facts.Seconds);
    // After a signal KLUMET_EXIT_STATUS is empty, so that its 0 is not read as a success.
    return {"KLUMET_EVENT=" + Event.Name,
            "KLUMET_RESULT=" + Facts.Result,
            "KLUMET_FAILED=" + std::string(Facts.Failed ? "1" : "0"),
            "KLUMET_EXIT_STATUS=" + (Facts.Signal.empty() ? std::to_string(Facts.ExitStatus) : ""),
            "KLUMET_SIGNAL=" + Facts.Signal,
            "KLUMET_STARTED=" + FormatTimestamp(Facts.Started, '-', ':'),
            "KLUMET_DURATION=" + std::string(Seconds),
            "KLUMET_OUTPUT=" + Facts.Output};
}

// One hook that runs: its output goes to the log with its own name, and a
// failure is said once, when it ends.
class CJobHooks::CHook : public CJobObserver {
  public:
    CHook(CReportSink& To, CClock& Time, std::string Of, bool Failed)
        : Sink(To), Clock(Time), Event(std::move(Of)),
          Label(Event + (Failed ? " on-failure" : " on-success")), Began(Time.MonotonicNs()) {}
    void Output(CJobHandle, const CJobOutput& Taken) override {
        Lines.Take(Taken, [this](bool Stderr, std::vector<std::string>&& Whole) {
            Tell(Stderr, std::move(Whole));
        });
    }
    void Ended(CJobHandle, const CRunResult& R) override {
        // An unfinished last line is closed by the end.
        Lines.Close([this](bool Stderr, std::vector<std::string>&& Unfinished) {
            Tell(Stderr, std::move(Unfinished));
        });
        // Set ahead of the early returns, so that on each path Running stops counting the hook and
        // the next Start may erase it.
        Done = true;
        if (!R.Started) {
            Sink.Report({NowSeconds(Clock), report::CHookFailed{Label, "not started: " + R.Error}});
            return;
        }
        // A hook that passed its time limit is reported even when it then exited with 0.
        if (!R.Failed() && !R.TimedOut) return;
        report::CJobEnd End;
        End.Name = Label;
        End.ExitStatus = R.ExitStatus;
        End.Signal = R.Signal;
        End.Seconds = static_cast<double>(Clock.MonotonicNs() - Began) / 1e9;
        End.TimedOut = R.TimedOut ? HookTimeout : 0;
        End.StoppedWith = R.StoppedWith;
        Sink.Report({NowSeconds(Clock), report::CHookFailed{Label, ResultText(End)}});
    }
    bool Done = false;
    const std::string& Name() const { return Label; }

  private:
    void Tell(bool Stderr, std::vector<std::string>&& Whole) {
        // Lines calls this for both streams, also when no line was completed, so empty batches are
        // dropped here.
        if (!Whole.empty())
            Sink.Report({NowSeconds(Clock), report::CJobOutput{Label, Stderr, std::move(Whole)}});
    }
    CReportSink& Sink;
    CClock& Clock;
    // Event must stay declared before Label, which the constructor builds from it.
    std::string Event, Label;
    int64_t Began; // on the monotonic clock: the failure says how long the hook ran
    CJobLines Lines;
};

CJobHooks::CJobHooks(CJobSet& TheJobs, CReportSink& TheSink) : Jobs(TheJobs), Sink(TheSink) {}
CJobHooks::~CJobHooks() = default;

void CJobHooks::Start(const CEvent& Event, bool Failed, const std::string& Command, CJobSpec Spec) {
    // Those that ended are let go now: an observer may not go inside its own call.
    Hooks.erase(std::remove_if(Hooks.begin(), Hooks.end(), [](const auto& H) { return H->Done; }),
                Hooks.end());
    // Args must not be empty: its last entry is the job's command, and the interpreter's switches
    // before it stay.
    Spec.Args.back() = Command;
    Spec.Limits = CJobLimits{};
    Spec.Limits.Timeout = HookTimeout;
    Spec.Notices.clear();
    Spec.Noted = false;
    auto Hook = std::make_unique<CHook>(Sink, Jobs.Clock(), Event.Name, Failed);
    const CJobStart Started = Jobs.Start(Spec, *Hook);
    if (!Started.Error.empty()) {
        Sink.Report({NowSeconds(Jobs.Clock()),
                     report::CHookFailed{Hook->Name(), "not started: " + Started.Error}});
        return;
    }
    // The job set was given a reference to the hook; held by pointer, it keeps its address when
    // the vector grows.
    Hooks.push_back(std::move(Hook));
}

size_t CJobHooks::Running() const {
    return static_cast<size_t>(
        std::count_if(Hooks.begin(), Hooks.end(), [](const auto& H) { return !H->Done; }));
}

} // namespace klumet

#include "jobs/job_starter.h"

#include "events/event.h"
#include "jobs/job_lines.h"
#include "jobs/job_wait.h"
#include "reports/report_text.h"
#include "rules/clock.h"

#include <algorithm>
#include <utility>

namespace klumet {

std::optional<report::CNoInterpreter> InterpreterProblem(CEnvironment& Environment) {
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) return report::CNoInterpreter{};
    if (std::string Why = Environment.ProgramProblem(Interpreter); !Why.empty())
        return report::CNoInterpreter{Interpreter, std::move(Why)};
    return std::nullopt;
}

std::vector<std::string> InterpreterArgs(const std::string& CmdParams, const std::string& Command) {
    std::vector<std::string> Args;
    size_t I = 0;
    while (I < CmdParams.size()) {
        while (I < CmdParams.size() && (CmdParams[I] == ' ' || CmdParams[I] == '\t')) ++I;
        const size_t Begin = I;
        while (I < CmdParams.size() && CmdParams[I] != ' ' && CmdParams[I] != '\t') ++I;
        if (I > Begin) Args.emplace_back(CmdParams, Begin, I - Begin);
    }
    Args.push_back(Command);
    return Args;
}

// The reports of one job while it runs and at its end: its captured output in
// whole lines (what one take brings is one report), the events said to wait
// for it, and how it ended; then the hook its result calls for.
class CJobStarter::CJobReports : public CJobObserver {
  public:
    CJobReports(CJobStarter& Owner, const CEvent& Of, CJobSpec What, EpochSeconds PassTime,
                int64_t BeganNs)
        : Starter(Owner), Sink(Owner.Sink), Clock(Owner.Jobs.Clock()), Event(Of),
          Events(Owner.Settings.Events), Spec(std::move(What)), Now(PassTime), Began(BeganNs) {}

    void Output(CJobHandle, const CJobOutput& Taken) override {
        Lines.Take(Taken, [this](bool Stderr, std::vector<std::string>&& Whole) {
            Tell(Stderr, std::move(Whole));
        });
    }
    void Notice(CJobHandle, size_t Which, int64_t RunningNs) override {
        Sink.Report({NowSeconds(Clock), report::CJobWaits{Event.Name, (*Events)[Which]->Name,
                                                          RunningNs / NsPerSecond}});
    }
    void Ended(CJobHandle, const CRunResult& R) override {
        // An unfinished last line is closed by the end.
        Lines.Close([this](bool Stderr, std::vector<std::string>&& Unfinished) {
            Tell(Stderr, std::move(Unfinished));
        });
        if (!R.Started) {
            // Its program could not be run after all: said as a start that failed.
            Over = true;
            Outcome = Starter.NotStarted(Event, std::move(Spec), Now, Ours, R.Error);
            if (Starter.Beside()) Starter.Finished.push_back({&Event, Outcome});
            return;
        }
        // One reading: the hook is told the duration the end reports.
        const double Took = static_cast<double>(Clock.MonotonicNs() - Began) / 1e9;
        report::CJobEnd End;
        End.Name = Event.Name;
        End.ExitStatus = R.ExitStatus;
        End.Signal = R.Signal;
        End.SignalNumber = R.SignalNumber;
        End.Seconds = Took;
        End.TimedOut = R.TimedOut ? Spec.Limits.Timeout : 0;
        End.StoppedWith = R.StoppedWith;
        End.Replaced = R.Replaced;
        Outcome = ResultText(End);
        Sink.Report({NowSeconds(Clock), std::move(End)});
        CHookFacts Facts;
        Facts.Started = Now;
        Facts.Failed = R.Failed() || R.TimedOut;
        Facts.Result = Outcome;
        Facts.ExitStatus = R.ExitStatus, Facts.Signal = R.Signal;
        Facts.Seconds = Took;
        Facts.Output = std::move(Tail);
        Over = true;
        if (Starter.Beside()) Starter.Finished.push_back({&Event, Outcome});
        Starter.Tell(Event, std::move(Spec), Facts);
    }
    // Says once that Waiting waits for this job.
    void TellWaits(const CEvent& Waiting) {
        if (std::find(Told.begin(), Told.end(), &Waiting) != Told.end()) return;
        Told.push_back(&Waiting);
        Sink.Report({NowSeconds(Clock), report::CJobWaits{Event.Name, Waiting.Name, Seconds()}});
    }
    int64_t Seconds() const { return (Clock.MonotonicNs() - Began) / NsPerSecond; }
    const CEvent& Of() const { return Event; }
    CJobHandle Job;
    EpochSeconds Ours = 0; // the pass in klumet's own time, for its lines
    std::string Outcome;   // in the words the file keeps, once it has ended
    bool Over = false;     // it has ended

  private:
    void Tell(bool Stderr, std::vector<std::string>&& Whole) {
        // The last lines, for a hook to read.
        for (const std::string& L : Whole) Tail.append(L).push_back('\n');
        if (Tail.size() > TailBytes) Tail.erase(0, Tail.find('\n', Tail.size() - TailBytes) + 1);
        if (!Whole.empty())
            Sink.Report(
                {NowSeconds(Clock), report::CJobOutput{Event.Name, Stderr, std::move(Whole)}});
    }

    static constexpr size_t TailBytes = 4096;
    std::string Tail; // the job's last lines of output, whole
    CJobStarter& Starter;
    CReportSink& Sink;
    CClock& Clock;
    const CEvent& Event;
    const std::vector<std::unique_ptr<CEvent>>* Events;
    CJobSpec Spec; // what it runs, where: its hook runs there too
    EpochSeconds Now;
    int64_t Began;
    CJobLines Lines;
    std::vector<const CEvent*> Told; // the events said to wait for it
};

CJobStarter::CJobStarter(CJobSet& TheJobs, CReportSink& TheSink, CEnvironment& TheEnvironment,
                         CInterrupts& TheInterrupts)
    : Jobs(TheJobs), Sink(TheSink), Environment(TheEnvironment), Interrupts(TheInterrupts),
      Hooks(TheJobs, TheSink) {}
CJobStarter::~CJobStarter() = default;

CJobHandle CJobStarter::Start(const CEvent& Event, EpochSeconds Now, std::string& Outcome) {
    CClock& Clock = Jobs.Clock();
    const std::string& CmdParams = Settings.CmdParams;
    // Refused before its start line, which would carry the byte raw.
    if (Event.Command.find('\0') != std::string::npos ||
        CmdParams.find('\0') != std::string::npos) {
        Sink.Report({NowSeconds(Clock), report::CNulInCommand{Event.Name}});
        Outcome = "not started: the command holds a NUL byte";
        return {};
    }
    // Now is the event's own local time: an event of another zone is
    // reported, and set against the others, in klumet's (Ours) and theirs.
    const CLocalTime Reading = Clock.LocalDateTime();
    const int64_t OursNow = ToSeconds(Reading);
    const int64_t Utc = OursNow - Reading.UtcOffset;
    const auto Shift = [&](const CEvent& E) { return E.NowIn(OursNow, Utc) - OursNow; };
    const EpochSeconds Ours = Clamp(int64_t{Now} - Shift(Event));
    Sink.Report({NowSeconds(Clock), report::CJobStart{Event.Name, Event.Command, Ours}});
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) {
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{{}, {}, Ours}});
        Outcome = "not started: COMSPEC is not set";
        return {};
    }
    const int64_t Began = Clock.MonotonicNs();
    CJobSpec Spec{Interpreter, InterpreterArgs(CmdParams, Event.Command)};
    Spec.Limits.Timeout = Event.TimeoutGiven ? Event.Timeout : Settings.DefaultTimeout;
    Spec.Place.Folder = Event.Folder;
    Spec.Place.Environment = Settings.Environment;
    Spec.Place.Environment.insert(Spec.Place.Environment.end(), Event.Environment.begin(),
                                  Event.Environment.end());
    // Each other event is said to wait when it becomes due while the job
    // runs; one due already waits from the start, and is told of after a
    // minute, so that a short job says nothing.
    // Beside other jobs, a due event waits only where Hold says so, and
    // says it there.
    if (Settings.Events != nullptr && !Beside())
        for (size_t I = 0; I < Settings.Events->size(); ++I) {
            const CEvent& Other = *(*Settings.Events)[I];
            if (&Other == &Event) continue;
            const EpochSeconds Theirs = Clamp(int64_t{Ours} + Shift(Other));
            const EpochSeconds Due = Other.NextDue(Theirs);
            if (Due == MaxSeconds) continue;
            const int64_t After = Due > Theirs ? int64_t{Due} - Theirs : 60;
            Spec.Notices.push_back({Began + After * NsPerSecond, I});
        }
    auto Reports = std::make_unique<CJobReports>(*this, Event, Spec, Now, Began);
    Reports->Ours = Ours;
    const CJobStart Started = Jobs.Start(Spec, *Reports);
    if (!Started.Error.empty()) {
        Last.Error = Started.Error;
        Outcome = NotStarted(Event, std::move(Spec), Now, Ours, Started.Error);
        return {};
    }
    Reports->Job = Started.Job;
    Reporting.push_back(std::move(Reports));
    return Started.Job;
}

std::string CJobStarter::NotStarted(const CEvent& Event, CJobSpec Spec, EpochSeconds Now,
                                    EpochSeconds Ours, const std::string& Why) {
    Sink.Report({NowSeconds(Jobs.Clock()), report::CJobNotStarted{Spec.Program, Why, Ours}});
    std::string Outcome = "not started: " + Why;
    CHookFacts Facts;
    Facts.Started = Now;
    Facts.Failed = true, Facts.Result = Outcome;
    Tell(Event, std::move(Spec), Facts);
    return Outcome;
}

std::string CJobStarter::TakeOutcome(CJobHandle Job) {
    const auto It = std::find_if(Reporting.begin(), Reporting.end(),
                                 [Job](const auto& R) { return R->Job == Job; });
    if (It == Reporting.end() || Jobs.Running(Job)) return {};
    std::string Outcome = std::move((*It)->Outcome);
    Reporting.erase(It);
    return Outcome;
}

std::string CJobStarter::RunJob(const CEvent& Event, EpochSeconds Now) {
    Last = CRunResult{};
    std::string Outcome;
    const CJobHandle Job = Start(Event, Now, Outcome);
    if (Beside()) {
        if (!Job) Finished.push_back({&Event, Outcome});
        return Outcome;
    }
    if (!Job) return Outcome;
    // One job at a time: the pass goes on once this one has ended.
    Last = Jobs.WaitFor(Job);
    return TakeOutcome(Job);
}

EHold CJobStarter::Hold(const CEvent& Event) {
    if (!Beside()) return EHold::Run;
    CJobReports* First = nullptr; // the job that runs longest
    size_t Running = 0;
    for (const auto& R : Reporting) {
        if (R->Over) continue;
        ++Running;
        if (First == nullptr) First = R.get();
        if (&R->Of() != &Event) continue;
        // Its own job still runs: never two runs of one event at once.
        switch (Event.StillRunning) {
        case EStillRunning::Skip:
            Sink.Report({NowSeconds(Jobs.Clock()), report::CRunHeld{Event.Name, R->Seconds()}});
            return EHold::Skip;
        case EStillRunning::Replace:
            if (Jobs.Replace(R->Job))
                Sink.Report(
                    {NowSeconds(Jobs.Clock()), report::CRunHeld{Event.Name, R->Seconds(), false}});
            return EHold::Wait;
        case EStillRunning::Wait:
            R->TellWaits(Event);
            return EHold::Wait;
        }
    }
    if (Running < static_cast<size_t>(Settings.Jobs)) return EHold::Run;
    First->TellWaits(Event);
    return EHold::Wait;
}

size_t CJobStarter::JobsRunning() const {
    return static_cast<size_t>(
        std::count_if(Reporting.begin(), Reporting.end(), [](const auto& R) { return !R->Over; }));
}

std::vector<CJobStarter::CEnded> CJobStarter::TakeEnded() {
    std::erase_if(Reporting, [](const auto& R) { return R->Over; });
    return std::exchange(Finished, {});
}

void CJobStarter::Tell(const CEvent& Event, CJobSpec Spec, const CHookFacts& Facts) {
    const std::string Hook = HookFor(Event, Facts.Failed, Settings.OnFailure, Settings.OnSuccess);
    if (Hook.empty()) return;
    const std::vector<std::string> Own = HookVariables(Event, Facts);
    Spec.Place.Environment.insert(Spec.Place.Environment.end(), Own.begin(), Own.end());
    Hooks.Start(Event, Facts.Failed, Hook, std::move(Spec));
}

} // namespace klumet

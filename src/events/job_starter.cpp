/*
 * Runs one due event's command and waits for its end before the pass goes on. RunJob checks the
 * interpreter and the command, builds the job's spec and hands it to Jobs with a CJobReports,
 * which turns output, notices and the end into reports. After the wait, the outcome and the
 * output's tail left in that observer become the facts for Tell, which starts a hook if one
 * applies. CEvent::Process keeps the text RunJob returns as the event's last result.
 */
#include "events/job_starter.h"

#include "events/event.h"
#include "events/job_wait.h"
#include "events/output_lines.h"
#include "events/report_text.h"
#include "rules/clock.h"

namespace klumet {

std::optional<report::CNoInterpreter> InterpreterProblem(CEnvironment& Environment) {
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) return report::CNoInterpreter{};
    if (std::string Why = Environment.ProgramProblem(Interpreter); !Why.empty())
        return report::CNoInterpreter{Interpreter, std::move(Why)};
    return std::nullopt;
}

// Splits on spaces and tabs alone, so quotes in CmdParams group nothing, and the command is not
// split: "/d  /c" with the command "dir x" gives /d, /c and dir x.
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

namespace {

// The reports of one job while it runs and at its end: its captured output in
// whole lines (what one take brings is one report), the events said to wait
// for it, and how it ended.
class CJobReports : public CJobObserver {
  public:
    CJobReports(CReportSink& To, CClock& Time, const CEvent& Job, const CJobSettings& Settings,
                int32_t Limit, int64_t BeganNs)
        : Sink(To), Clock(Time), Event(Job), Events(Settings.Events), Timeout(Limit),
          Began(BeganNs) {}

    void Output(CJobHandle, const CJobOutput& Taken) override {
        const std::string* Streams[2] = {&Taken.Out, &Taken.Err};
        for (int I = 0; I < 2; ++I) {
            std::vector<std::string> Whole;
            // Each stream has its own line buffer, so half a line of one is not joined to text of
            // the other.
            Lines[I].Add(*Streams[I], Whole);
            Tell(I == 1, std::move(Whole));
        }
    }
    void Notice(CJobHandle, size_t Which, int64_t RunningNs) override {
        // Which is the index RunJob put into the notice. Events is not null here, since RunJob
        // makes notices only from that list.
        Sink.Report({NowSeconds(Clock), report::CJobWaits{Event.Name, (*Events)[Which]->Name,
                                                          RunningNs / NsPerSecond}});
    }
    // Unfinished lines are told before the end is reported, so the tail is complete when RunJob
    // takes it.
    void Ended(CJobHandle, const CRunResult& R) override {
        for (int I = 0; I < 2; ++I) {
            std::vector<std::string> Unfinished;
            Lines[I].Close(Unfinished); // an unfinished last line is closed by the end
            Tell(I == 1, std::move(Unfinished));
        }
        report::CJobEnd End;
        End.Name = Event.Name;
        End.ExitStatus = R.ExitStatus;
        End.Signal = R.Signal;
        End.SignalNumber = R.SignalNumber;
        End.Seconds = static_cast<double>(Clock.MonotonicNs() - Began) / 1e9;
        End.TimedOut = R.TimedOut ? Timeout : 0;
        End.StoppedWith = R.StoppedWith;
        Outcome = ResultText(End);
        Sink.Report({NowSeconds(Clock), std::move(End)});
    }
    std::string Outcome; // in the words the file keeps

  private:
    void Tell(bool Stderr, std::vector<std::string>&& Whole) {
        // The last lines, for a hook to read.
        for (const std::string& L : Whole) Tail.append(L).push_back('\n');
        // The cut falls just after a line end, so the tail starts with a whole line: at 5000 bytes
        // the search begins at offset 904, and at most 4095 bytes stay. The search cannot fail, as
        // the loop above ends each line with a line end.
        if (Tail.size() > TailBytes) Tail.erase(0, Tail.find('\n', Tail.size() - TailBytes) + 1);
        if (!Whole.empty())
            Sink.Report(
                {NowSeconds(Clock), report::CJobOutput{Event.Name, Stderr, std::move(Whole)}});
    }

  public:
    static constexpr size_t TailBytes = 4096;
    std::string Tail; // the job's last lines of output, whole

  private:
    CReportSink& Sink;
    CClock& Clock;
    const CEvent& Event;
    const std::vector<std::unique_ptr<CEvent>>* Events;
    int32_t Timeout;
    int64_t Began;
    COutputLines Lines[2];
};

} // namespace

std::string CJobStarter::RunJob(const CEvent& Event, EpochSeconds Now) {
    // Cleared first, so that an early return does not leave the previous job's result in place.
    Last = CRunResult{};
    CClock& Clock = Jobs.Clock();
    Sink.Report({NowSeconds(Clock), report::CJobStart{Event.Name, Event.Command, Now}});
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) {
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{{}, {}, Now}});
        return "not started: COMSPEC is not set";
    }
    const std::string& CmdParams = Settings.CmdParams;
    // A program's argument ends at its first NUL, so the command would run cut short.
    if (Event.Command.find('\0') != std::string::npos ||
        CmdParams.find('\0') != std::string::npos) {
        Sink.Report({NowSeconds(Clock), report::CNulInCommand{Event.Name}});
        return "not started: the command holds a NUL byte";
    }
    const int64_t Began = Clock.MonotonicNs();
    CJobSpec Spec{Interpreter, InterpreterArgs(CmdParams, Event.Command)};
    // A given limit of 0 means no limit and still overrides the default, so TimeoutGiven decides
    // here, not the value.
    Spec.Limits.Timeout = Event.TimeoutGiven ? Event.Timeout : Settings.DefaultTimeout;
    Spec.Place.Folder = Event.Folder;
    Spec.Place.Environment = Settings.Environment;
    Spec.Place.Environment.insert(Spec.Place.Environment.end(), Event.Environment.begin(),
                                  Event.Environment.end());
    // Each other event is said to wait when it becomes due while the job
    // runs; one due already waits from the start, and is told of after a
    // minute, so that a short job says nothing.
    if (Settings.Events != nullptr)
        for (size_t I = 0; I < Settings.Events->size(); ++I) {
            const CEvent& Other = *(*Settings.Events)[I];
            if (&Other == &Event) continue;
            const EpochSeconds Due = Other.NextDue(Now);
            if (Due == MaxSeconds) continue;
            // With Now at 1000, an event due at 1090 gets its notice 90 seconds after Began, and
            // one due at 1000 gets it after 60.
            const int64_t After = Due > Now ? int64_t{Due} - Now : 60;
            Spec.Notices.push_back({Began + After * NsPerSecond, I});
        }
    // Jobs reports to this object on the stack, so the job must have ended before RunJob returns;
    // WaitFor sees to that.
    CJobReports Reports(Sink, Clock, Event, Settings, Spec.Limits.Timeout, Began);
    const CJobStart Started = Jobs.Start(Spec, Reports);
    CHookFacts Facts;
    Facts.Started = Now;
    if (!Started.Error.empty()) {
        Last.Error = Started.Error;
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{Interpreter, Started.Error, Now}});
        Facts.Failed = true, Facts.Result = "not started: " + Started.Error;
        Tell(Event, std::move(Spec), Facts);
        return Facts.Result;
    }
    // One job at a time: the pass goes on once this one has ended.
    Last = Jobs.WaitFor(Started.Job);
    // A job that reached its limit counts as failed even if it then exits with status 0.
    Facts.Failed = Last.Failed() || Last.TimedOut;
    Facts.Result = Reports.Outcome;
    Facts.ExitStatus = Last.ExitStatus, Facts.Signal = Last.Signal;
    Facts.Seconds = static_cast<double>(Clock.MonotonicNs() - Began) / 1e9;
    Facts.Output = std::move(Reports.Tail);
    Tell(Event, std::move(Spec), Facts);
    return Reports.Outcome;
}

// Spec is a copy of its own to change: the hook gets the job's folder and variables, with the
// hook's variables added after them.
void CJobStarter::Tell(const CEvent& Event, CJobSpec Spec, const CHookFacts& Facts) {
    const std::string Hook = HookFor(Event, Facts.Failed, Settings.OnFailure, Settings.OnSuccess);
    if (Hook.empty()) return;
    const std::vector<std::string> Own = HookVariables(Event, Facts);
    Spec.Place.Environment.insert(Spec.Place.Environment.end(), Own.begin(), Own.end());
    Hooks.Start(Event, Facts.Failed, Hook, std::move(Spec));
}

} // namespace klumet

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

std::string CJobStarter::RunJob(const CEvent& Event, EpochSeconds Now) {
    Last = CRunResult{};
    Sink.Report({NowSeconds(Clock), report::CJobStart{Event.Name, Event.Command, Now}});
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) {
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{{}, {}, Now}});
        return "not started: COMSPEC is not set";
    }
    if (Event.Command.find('\0') != std::string::npos ||
        CmdParams.find('\0') != std::string::npos) {
        Sink.Report({NowSeconds(Clock), report::CNulInCommand{Event.Name}});
        return "not started: the command holds a NUL byte";
    }
    const int64_t Began = Clock.MonotonicNs();
    CJobLimits Limits;
    Limits.Timeout = Event.TimeoutGiven ? Event.Timeout : DefaultTimeout;
    // Each other event is said to wait when it becomes due while the job
    // runs; one due already waits from the start, and is told of after a
    // minute, so that a short job says nothing.
    std::vector<CJobNotice> Notices;
    if (Events != nullptr)
        for (size_t I = 0; I < Events->size(); ++I) {
            const CEvent& Other = *(*Events)[I];
            if (&Other == &Event) continue;
            const EpochSeconds Due = Other.NextDue(Now);
            if (Due == MaxSeconds) continue;
            const int64_t After = Due > Now ? int64_t{Due} - Now : 60;
            Notices.push_back({Began + After * NsPerSecond, I});
        }
    // Captured output, in whole lines; what one take brings is one report.
    COutputLines Lines[2];
    auto Tell = [&](bool Stderr, std::vector<std::string>&& Whole) {
        if (!Whole.empty())
            Sink.Report({NowSeconds(Clock), report::CJobOutput{Event.Name, Stderr, std::move(Whole)}});
    };
    const CRunResult R = RunToEnd(
        Runner, Waiter, Clock, Interpreter, InterpreterArgs(CmdParams, Event.Command), Limits,
        std::move(Notices),
        [&](size_t Which, int64_t RunningNs) {
            Sink.Report({NowSeconds(Clock), report::CJobWaits{Event.Name, (*Events)[Which]->Name,
                                                              RunningNs / NsPerSecond}});
        },
        OnJob,
        [&](const CJobOutput& Taken) {
            const std::string* Streams[2] = {&Taken.Out, &Taken.Err};
            for (int I = 0; I < 2; ++I) {
                std::vector<std::string> Whole;
                Lines[I].Add(*Streams[I], Whole);
                Tell(I == 1, std::move(Whole));
            }
        });
    for (int I = 0; I < 2; ++I) {
        std::vector<std::string> Unfinished;
        Lines[I].Close(Unfinished); // an unfinished last line is closed by the end
        Tell(I == 1, std::move(Unfinished));
    }
    if (OnJob && R.Started) OnJob(0);
    Last = R;
    if (!R.Started) {
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{Interpreter, R.Error, Now}});
        return "not started: " + R.Error;
    }
    report::CJobEnd End;
    End.Name = Event.Name;
    End.ExitStatus = R.ExitStatus;
    End.Signal = R.Signal;
    End.Seconds = static_cast<double>(Clock.MonotonicNs() - Began) / 1e9;
    End.TimedOut = R.TimedOut ? Limits.Timeout : 0;
    End.StoppedWith = R.StoppedWith;
    std::string Result = ResultText(End);
    Sink.Report({NowSeconds(Clock), std::move(End)});
    return Result;
}

} // namespace klumet

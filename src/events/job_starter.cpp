#include "events/job_starter.h"

#include "events/event.h"

namespace klumet {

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

void CJobStarter::RunJob(const CEvent& Event, EpochSeconds Now) {
    Reporter.JobStart(Now, Event.Name, Event.Command);
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) {
        Reporter.Line(Now, "cannot start the command interpreter: COMSPEC is not set");
        return;
    }
    const int64_t Began = Clock.MonotonicNs();
    const CRunResult R = Runner.RunAndWait(Interpreter, InterpreterArgs(CmdParams, Event.Command));
    if (!R.Started) {
        Reporter.Line(Now, "cannot start " + Interpreter + ": " + R.Error);
        return;
    }
    Reporter.JobEnd(Event.Name, R.ExitStatus, R.Signal,
                    static_cast<double>(Clock.MonotonicNs() - Began) / 1e9);
}

} // namespace klumet

#include "events/job_starter.h"

#include "events/event.h"
#include "events/report.h"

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
    const auto Report = [&](std::string_view Text) {
        return ReportLine(Sep, Console.Marker(), Now, Text);
    };
    Console.Write("\r\n" + Report("[" + Event.Name + "]\r\n" + Event.Command + "\r\n"));
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) {
        Console.Write(Report("cannot start the command interpreter: COMSPEC is not set\r\n"));
        return;
    }
    const CRunResult R = Runner.RunAndWait(Interpreter, InterpreterArgs(CmdParams, Event.Command));
    if (!R.Started) Console.Write(Report("cannot start " + Interpreter + ": " + R.Error + "\r\n"));
}

} // namespace klumet

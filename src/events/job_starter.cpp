#include "events/job_starter.h"

#include "events/event.h"
#include "rules/clock.h"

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

CRunResult RunToEnd(CCommandRunner& Runner, CWaiter& Waiter, const std::string& Program,
                    const std::vector<std::string>& Args) {
    CRunResult Result;
    Result.Error = Runner.Start(Program, Args);
    if (!Result.Error.empty()) return Result;
    bool PassedOn = false;
    for (;;) {
        const CWake Wake = Waiter.Wait(NoDeadline);
        if (Wake.Why == CWake::JobEnded) break;
        if (Wake.Why == CWake::JobStopped) Runner.FollowStop();
        if (Wake.Why != CWake::Interrupt) continue;
        if (PassedOn)
            Runner.Kill();
        else
            Runner.PassOn(Wake.Signals);
        PassedOn = true;
    }
    return Runner.Finish();
}

void CJobStarter::RunJob(const CEvent& Event, EpochSeconds Now) {
    Sink.Report({NowSeconds(Clock), report::CJobStart{Event.Name, Event.Command, Now}});
    const std::string Interpreter = Environment.Value("COMSPEC");
    if (Interpreter.empty()) {
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{{}, {}, Now}});
        return;
    }
    const int64_t Began = Clock.MonotonicNs();
    const CRunResult R =
        RunToEnd(Runner, Waiter, Interpreter, InterpreterArgs(CmdParams, Event.Command));
    if (!R.Started) {
        Sink.Report({NowSeconds(Clock), report::CJobNotStarted{Interpreter, R.Error, Now}});
        return;
    }
    Sink.Report({NowSeconds(Clock),
                 report::CJobEnd{Event.Name, R.ExitStatus, R.Signal,
                                 static_cast<double>(Clock.MonotonicNs() - Began) / 1e9}});
}

} // namespace klumet

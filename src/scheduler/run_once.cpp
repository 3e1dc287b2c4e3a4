/*
 * Runs one named job outside the loop and turns its end into a process exit status. The file is
 * opened through StartOn, then the first event with the name goes straight to a job starter,
 * whether or not its rules make it due. Problems met before that are reported through a sink made
 * for this call.
 */
#include "scheduler/run_once.h"

#include "jobs/job_starter.h"
#include "rules/clock.h"
#include "scheduler/start.h"

namespace klumet {

int RunOnce(const CHost& Host, const std::string& File, const std::string& Name, CRunMode Mode) {
    auto Sink = MakeReportSink(Mode.Form, Host.Console, Host.Separators, Host.Clock);
    auto Say = [&](CReport::CWhat What) {
        Sink->Report({NowSeconds(Host.Clock), std::move(What)});
    };
    const CStart Start = StartOn(Host, File, EStartFor::Once);
    if (Start.Refused) {
        Say(*Start.Refused);
        return 1;
    }
    const COpenedFile& Opened = Start.File;
    // An interrupted read ends here too, with ReadError as the reason.
    if (Opened.ReadStatus != CReadResult::Read) {
        Say(report::CUnreadable{
            File, Opened.ReadStatus == CReadResult::Missing ? "it is missing" : Opened.ReadError});
        return 1;
    }
    const CConfig& Config = Opened.Config;
    for (const auto& Event : Config.Events) {
        // With duplicate names only the first in file order runs, as the code below returns.
        if (Event->Name != Name) continue;
        Host.Runner.CaptureOutput(Mode.Form != EReportForm::Console);
        CJobSet Jobs(Host.Runner, Host.Waiter, Host.Clock);
        CJobStarter Starter(Jobs, *Sink, Host.Environment, Host.Interrupts);
        Starter.Use({Config.CmdParams, Config.Timeout, nullptr, Config.Environment,
                     Config.OnFailure, Config.OnSuccess});
        // The run's time in the event's own zone, as the loop gives it.
        const CLocalTime Reading = Host.Clock.LocalDateTime();
        const EpochSeconds Now = ToSeconds(Reading);
        // UTC is local time minus offset: a local 7200 at offset 3600 gives 3600.
        Starter.RunJob(*Event, Event->NowIn(Now, int64_t{Now} - Reading.UtcOffset));
        // A hook is part of the try: it ends before klumet does.
        while (Starter.HooksRunning() > 0) Jobs.Wait();
        const CRunResult& R = Starter.LastRun();
        if (!R.Started) return 127;
        // Signal 15 gives 143; an exit status of 3 stays 3.
        return R.Signal.empty() ? R.ExitStatus : 128 + R.SignalNumber;
    }
    Say(report::CNoSuchEvent{File, Name});
    return 1;
}

} // namespace klumet

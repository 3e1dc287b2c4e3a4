#include "scheduler/scheduler.h"

#include "config/config_loader.h"
#include "config/config_writer.h"
#include "events/job_starter.h"
#include "events/report.h"
#include "rules/clock.h"
#include "rules/number_text.h"
#include "scheduler/sleep_rule.h"

#include <algorithm>

namespace klumet {

namespace {

CConfig ReadConfig(CFiles& Files, const std::string& Path) {
    const CReadResult R = Files.Read(Path);
    return LoadConfig(R.Ok ? std::string_view(R.Text) : std::string_view());
}

} // namespace

CScheduler::CScheduler(const CHost& Roles, std::string FileName)
    : ConfigFile(std::move(FileName)), Host(Roles) {
    LastStamp = ConfigStamp();
    CConfig::operator=(ReadConfig(Host.Files, ConfigFile));
}

std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep) {
    std::string Line = "\r" + Stamp + " ";
    Line += Marker;
    Line += ' ';
    AppendInt(Line, SmallestWait);
    Line += "s till next possible event (sleeping ";
    AppendInt(Line, Sleep);
    Line += "s)   \b\b\b";
    return Line;
}

std::string CScheduler::Report(EpochSeconds T, std::string_view Text) const {
    return ReportLine(Host.Separators, Host.Console.Marker(), T, Text);
}

bool CScheduler::Pass() {
    const CLocalTime Reading = Host.Clock.LocalDateTime();
    const EpochSeconds Now = ToSeconds(Reading);
    Dirty = false;
    CJobStarter Jobs(Host.Runner, Host.Console, Host.Environment, Host.Interrupts, Host.Separators,
                     CmdParams);
    int32_t SmallestWait = MaxSeconds;
    for (auto& Event : Events) {
        if (Host.Interrupts.Seen()) break; // the rest stay as they are
        const CProcessResult R = Event->Process(Now, Jobs);
        SmallestWait = std::min(SmallestWait, R.Wait);
        Dirty = Dirty || R.Ran;
    }
    const int32_t Sleep = SleepSeconds(SmallestWait, CheckInterval);

    if (Dirty) {
        // Somebody may have edited the file while a command ran: their edit
        // wins over our record of the run.
        if (ConfigStamp() != LastStamp) {
            if (Host.Interrupts.Seen()) throw EControlC();
            return false;
        }
        SaveConfig();
    }
    if (Host.Interrupts.Seen()) throw EControlC();
    Host.Console.Write(StatusLine(Timestamp(Host.Separators, Now), Host.Console.Marker(),
                                  SmallestWait, Sleep));

    // Wake at the start of the second aimed at, measured on the monotonic
    // clock from this pass's reading.
    const int64_t SecondStart = Reading.MonoNs - Reading.Nanos;
    Host.Clock.SleepUntil(SecondStart + int64_t{PassSpacing(Sleep)} * 1000000000);
    return ConfigStamp() == LastStamp;
}

void CScheduler::Run() {
    bool QuitByCtrlC = false;
    try {
        Host.Console.Write(Report(NowSeconds(Host.Clock), "klumet started\r\n"));
        while (Pass()) {
        }
    } catch (const EControlC&) {
        QuitByCtrlC = true;
    }
    Host.Console.Write("\r\n" + Report(NowSeconds(Host.Clock),
                                       QuitByCtrlC ? "quitting: program raised EControlC\r\n"
                                                   : "quitting: config file altered\r\n"));
}

void CScheduler::SaveConfig() {
    const EpochSeconds T = NowSeconds(Host.Clock);
    const std::string Text = ConfigText(*this, T, Host.Separators);
    while (!Host.Files.Replace(ConfigFile, Text).empty())
        Host.Clock.SleepMs(Host.Random.Below(1000) + 1);
    LastStamp = ConfigStamp();
    Host.Console.Write(Report(T, "config rewritten\r\n"));
}

} // namespace klumet

#include "scheduler/scheduler.h"

#include "config/config_loader.h"
#include "config/config_writer.h"
#include "rules/clock.h"

#include <algorithm>

namespace klumet {

CScheduler::CScheduler(CHost& Host, std::string FileName, CLoadObserver* Observer)
    : ConfigFile(std::move(FileName)), HostRef(Host) {
    LastStamp = ConfigStamp();
    std::string Text;
    if (HostRef.ReadFile(ConfigFile, Text)) LoadConfig(*this, Text, Observer);
    if (CheckInterval < 1) CheckInterval = 1;
}

void CScheduler::AddEvent(std::unique_ptr<CEvent> Event) {
    if (Events.size() < MaxEvents) Events.push_back(std::move(Event));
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

void CScheduler::WriteStatus(EpochSeconds Now, int32_t SmallestWait, int32_t Sleep) {
    HostRef.Console(StatusLine(Timestamp(HostRef, Now), HostRef.Marker(), SmallestWait, Sleep));
}

bool CScheduler::Pass() {
    const CLocalTime Reading = HostRef.LocalDateTime();
    const EpochSeconds Now = ToSeconds(Reading);
    Dirty = false;
    int32_t SmallestWait = MaxSeconds;
    for (auto& Event : Events) {
        if (HostRef.InterruptSeen()) break; // the rest stay as they are
        SmallestWait = std::min(SmallestWait, Event->Process(Now, *this));
    }
    int32_t Sleep = std::min(SmallestWait, CheckInterval);
    if (Sleep < 0) Sleep = 0;

    if (Dirty) {
        // Somebody may have edited the file while a command ran: their edit
        // wins over our record of the run.
        if (ConfigStamp() != LastStamp) {
            if (HostRef.InterruptSeen()) throw EControlC();
            return false;
        }
        SaveConfig();
    }
    if (HostRef.InterruptSeen()) throw EControlC();
    WriteStatus(Now, SmallestWait, Sleep);

    // Never two passes in one second, and wake at the start of the second
    // aimed at, measured on the monotonic clock from this pass's reading.
    const int64_t SecondStart = Reading.MonoNs - Reading.Nanos;
    HostRef.SleepUntil(SecondStart + int64_t{std::max(Sleep, 1)} * 1000000000);
    return ConfigStamp() == LastStamp;
}

void CScheduler::Run() {
    bool QuitByCtrlC = false;
    try {
        HostRef.Console(Stamped(HostRef, NowSeconds(HostRef), "klumet started\r\n"));
        while (Pass()) {
        }
    } catch (const EControlC&) {
        QuitByCtrlC = true;
    }
    HostRef.Console("\r\n" + Stamped(HostRef, NowSeconds(HostRef),
                                     QuitByCtrlC ? "quitting: program raised EControlC\r\n"
                                                 : "quitting: config file altered\r\n"));
}

void CScheduler::SaveConfig() {
    const EpochSeconds T = NowSeconds(HostRef);
    const std::string Text = ConfigText(*this, T);
    while (!HostRef.ReplaceFile(ConfigFile, Text)) HostRef.SleepMs(HostRef.RandomBelow(1000) + 1);
    LastStamp = ConfigStamp();
    HostRef.Console(Stamped(HostRef, T, "config rewritten\r\n"));
}

} // namespace klumet

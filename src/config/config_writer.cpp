#include "config/config_writer.h"

#include "scheduler/scheduler.h"

namespace klumet {

std::string ConfigText(const CScheduler& Scheduler, EpochSeconds T) {
    std::string Out = "cmdparams=" + Scheduler.CmdParams + "\r\nlastwrite=";
    AppendConfigNumber(Out, T);
    Out += "\r\ncfgcheck=";
    AppendConfigNumber(Out, Scheduler.CheckInterval);
    Out += "\r\n\r\n";
    for (const auto& Event : Scheduler.Events) Event->WriteSection(Out, Scheduler.Host());
    return Out;
}

} // namespace klumet

#include "config/config_writer.h"

#include "rules/number_text.h"

namespace klumet {

std::string ConfigText(const CConfig& Config, EpochSeconds T, CSeparators Sep) {
    std::string Out = "cmdparams=" + Config.CmdParams + "\r\nlastwrite=";
    AppendConfigNumber(Out, T);
    Out += "\r\ncfgcheck=";
    AppendConfigNumber(Out, Config.CheckInterval);
    Out += "\r\n\r\n";
    for (const auto& Event : Config.Events) Event->WriteSection(Out, Sep);
    return Out;
}

} // namespace klumet

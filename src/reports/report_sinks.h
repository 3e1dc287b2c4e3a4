// The forms klumet's reports take, and the sink for each.
#pragma once

#include "reports/console_sink.h"
#include "reports/json_sink.h"
#include "reports/log_sink.h"

#include <memory>

namespace klumet {

// Pairs a form of report with the sink that writes it: the log and JSON forms are matched by name,
// and any other value falls through to the console sink, which the caller then owns.
enum class EReportForm : uint8_t { Console, Log, Json };

inline std::unique_ptr<CReportSink> MakeReportSink(EReportForm Form, CConsole& Console,
                                                   CSeparators Sep, CClock& Clock) {
    if (Form == EReportForm::Log) return std::make_unique<CLogSink>(Console, Sep);
    if (Form == EReportForm::Json) return std::make_unique<CJsonSink>(Console, Clock);
    return std::make_unique<CConsoleSink>(Console, Sep);
}

} // namespace klumet

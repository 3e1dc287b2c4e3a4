// The reports in a log: every line is whole, ends in LF and carries the time
// it was written; the status is only written when the moment of the next
// possible event moves, since a countdown says nothing new in a log.
#pragma once

#include "events/report.h"
#include "host/console.h"
#include "host/separators.h"

#include <cstdint>

namespace klumet {

class CLogSink : public CReportSink {
  public:
    CLogSink(CConsole& TheConsole, CSeparators TheSep) : Console(TheConsole), Sep(TheSep) {}
    void Report(const CReport& R) override;

  private:
    CConsole& Console;
    CSeparators Sep;
    int64_t LastNextEvent = INT64_MIN; // the moment the last status named
};

} // namespace klumet

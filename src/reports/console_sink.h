// The reports on a terminal: lines end in CR LF, the status line is rewritten
// in place, and a line that follows it first ends it. A job's start shows its
// command on a line of its own; a job that ended well gets no line.
#pragma once

#include "host/console.h"
#include "host/separators.h"
#include "reports/report.h"

namespace klumet {

class CConsoleSink : public CReportSink {
  public:
    CConsoleSink(CConsole& TheConsole, CSeparators TheSep) : Console(TheConsole), Sep(TheSep) {}
    void Report(const CReport& R) override;

  private:
    // AfterStatus: a line that always stands apart from what came before.
    void Line(EpochSeconds T, std::string_view Text, bool AfterStatus = false);

    CConsole& Console;
    CSeparators Sep;
    bool StatusOpen = false; // the status line was the last thing written
};

} // namespace klumet

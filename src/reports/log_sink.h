// The reports in a log: every line is whole, ends in LF and carries the time
// it was written; the status names the next job and when it comes, and is
// only written when that moves, since a countdown says nothing new in a log.
// A job's output comes line by line with its name; the marker is ASCII
// where the character set is not UTF-8, and each line begins with the
// journal's priority when standard output is the journal.
#pragma once

#include "host/console.h"
#include "host/separators.h"
#include "reports/report.h"

#include <string>

namespace klumet {

// The next job and moment the last status named.
struct CNextSeen {
    bool Seen = false;
    std::string Job;
    EpochSeconds At = MaxSeconds;
};
// True when R is a status that names what Last named; keeps Last up to date.
bool RepeatedStatus(const CReport& R, CNextSeen& Last);

class CLogSink : public CReportSink {
  public:
    CLogSink(CConsole& TheConsole, CSeparators TheSep) : Console(TheConsole), Sep(TheSep) {}
    void Report(const CReport& R) override;

  private:
    CConsole& Console;
    CSeparators Sep;
    CNextSeen Last;
    std::string OutputText; // a take of a job's output, as written
};

} // namespace klumet

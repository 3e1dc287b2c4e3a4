// What klumet tells its console: report lines and the status line, in one of
// two forms. On a terminal (the default) lines end in CR LF and the status
// line is rewritten in place; in log mode every line is whole, ends in LF and
// carries the time it was written, and the status is only written when the
// moment of the next possible event moves.
#pragma once

#include "host/clock.h"
#include "host/console.h"
#include "host/environment.h"
#include "rules/time_base.h"

#include <string>
#include <string_view>

namespace klumet {

class CReporter {
  public:
    CReporter(CConsole& TheConsole, CClock& TheClock, CSeparators TheSep, bool Log)
        : Console(TheConsole), Clock(TheClock), Sep(TheSep), LogMode(Log) {}

    // A line stamped T (in log mode: the time now). AfterStatus: on a
    // terminal, the line first ends the status line.
    void Line(EpochSeconds T, std::string_view Text, bool AfterStatus = false);
    void Now(std::string_view Text, bool AfterStatus = false); // stamped with the time now
    void Status(EpochSeconds T, int32_t SmallestWait, int32_t Sleep);
    // A job starts, and it has ended after Seconds (Signal empty: it exited).
    void JobStart(EpochSeconds T, std::string_view Name, std::string_view Command);
    void JobEnd(std::string_view Name, int ExitStatus, std::string_view Signal, double Seconds);

    bool Log() const { return LogMode; }

  private:
    CConsole& Console;
    CClock& Clock;
    CSeparators Sep;
    bool LogMode;
    int64_t LastNextEvent = INT64_MIN; // log mode: the moment the last status named
};

// "20s till next possible event (sleeping 20s)".
std::string StatusText(int32_t SmallestWait, int32_t Sleep);
// The status line's bytes: CR, timestamp, marker, wait, sleep, then three
// blanks and three backspaces; no line end.
std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep);

// "exit status 3 after 12.4 s", "killed by SIGKILL after 0.3 s".
std::string JobOutcome(int ExitStatus, std::string_view Signal, double Seconds);

} // namespace klumet

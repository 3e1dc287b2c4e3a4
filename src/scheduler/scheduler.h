// The one scheduler: the configuration it was started with, the state of the
// configuration file, and the main loop.
#pragma once

#include "config/config.h"
#include "events/reporter.h"
#include "host/host.h"

#include <string>

namespace klumet {

class CScheduler : public CConfig {
  public:
    // Takes the file's stamp, then loads it (a file that cannot be read gives
    // no events). Log: whole lines for a log file instead of a status line.
    CScheduler(const CHost& Host, std::string FileName, bool Log = false);

    std::string ConfigFile;
    bool Dirty = false;
    CStamp LastStamp;

    // Passes until the file is changed by another hand or the operator
    // interrupts; then prints the closing line and returns 0. Returns 1 at
    // once, before any job runs, when no run could ever be recorded: another
    // klumet holds the file, or its folder cannot be written.
    int Run();

    CStamp ConfigStamp() { return Host.Files.Stamp(ConfigFile); }
    // Rewrites the file from memory, retrying until an attempt succeeds;
    // false when somebody else changed the file first (their edit stays).
    bool SaveConfig();

  private:
    bool Pass(); // false when the loop is to end with "config file altered"
    bool MayStart();

    CHost Host;
    CReporter Reporter;
    CReadResult::EStatus ReadStatus = CReadResult::Missing;
    std::string ReadProblem; // a report line's text when the file was odd
};

} // namespace klumet

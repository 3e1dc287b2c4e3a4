// The one scheduler: the configuration it was started with, the state of the
// configuration file, and the main loop.
#pragma once

#include "config/config.h"
#include "host/host.h"

#include <string>

namespace klumet {

class CScheduler : public CConfig {
  public:
    // Takes the file's stamp, then loads it (a file that cannot be read gives
    // no events).
    CScheduler(const CHost& Host, std::string FileName);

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
    std::string Report(EpochSeconds T, std::string_view Text) const;
    void Say(std::string_view Text); // a report line at the time now
    bool MayStart();

    CHost Host;
    CReadResult::EStatus ReadStatus = CReadResult::Missing;
    std::string ReadProblem; // a report line's text when the file was odd
};

// The status line's bytes: CR, timestamp, marker, wait, sleep, then three
// blanks and three backspaces; no line end.
std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep);

} // namespace klumet

// The one scheduler: its table of events, the state of the configuration
// file, and the main loop.
#pragma once

#include "events/event.h"
#include "host/host.h"

#include <memory>
#include <string>
#include <vector>

namespace klumet {

class CLoadObserver;

class CScheduler : public CObject {
  public:
    static constexpr size_t MaxEvents = 100;

    // Takes the file's stamp, then loads it (a file that cannot be read gives
    // no events), and raises CheckInterval to at least 1.
    CScheduler(CHost& Host, std::string FileName, CLoadObserver* Observer = nullptr);

    std::vector<std::unique_ptr<CEvent>> Events; // in file order, at most MaxEvents
    std::string CmdParams;
    int32_t CheckInterval = 0;
    std::string ConfigFile;
    bool Dirty = false;
    CStamp LastStamp;

    size_t EventCount() const { return Events.size(); }
    // Takes the event into the table, or destroys it when the table is full.
    void AddEvent(std::unique_ptr<CEvent> Event);

    // Passes until the file is changed by another hand or the operator
    // interrupts; then prints the closing line and returns.
    void Run();

    CStamp ConfigStamp() { return HostRef.FileStamp(ConfigFile); }
    // Rewrites the file from memory, retrying until an attempt succeeds.
    void SaveConfig();

    CHost& Host() { return HostRef; }
    const CHost& Host() const { return HostRef; }

  private:
    bool Pass(); // false when the loop is to end with "config file altered"
    void WriteStatus(EpochSeconds Now, int32_t SmallestWait, int32_t Sleep);

    CHost& HostRef;
};

// The status line's bytes: CR, timestamp, marker, wait, sleep, then three
// blanks and three backspaces; no line end.
std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep);

} // namespace klumet

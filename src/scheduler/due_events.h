// The pass over the events, touching only those that may be due: an event
// whose every rule starts after the pass time, and whose head rule's window
// is not negative, would do nothing at all, so it waits in a heap ordered by
// its earliest start until a pass reaches it.
// The events that are looked at still go in file order.
#pragma once

#include "events/event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace klumet {

class CDueEvents {
  public:
    struct CPassResult {
        int32_t SmallestWait = MaxSeconds;  // to the earliest start of all rules
        bool Ran = false;                   // a command ran
        EpochSeconds NextLook = MaxSeconds; // the next moment a pass may do anything
        const CEvent* Next = nullptr;       // the event of that moment
        const CEvent* Held = nullptr;       // the first due one that waits for a running job
    };
    // Evaluates at Now every event that may be due, in file order, until Stop
    // says to end (the rest stay as they are). An event of another zone is
    // evaluated at its own local time of the real moment Utc; its moments
    // are told in klumet's local time.
    CPassResult Pass(std::vector<std::unique_ptr<CEvent>>& Events, EpochSeconds Now,
                     CPassContext& Context, const std::function<bool()>& Stop,
                     int64_t Utc = CEvent::NoUtc);
    // The next pass looks at every event again: their rules were moved by
    // another hand (a clock that went back), or the list is new.
    void Reset() { Fresh = true; }

  private:
    struct CEntry {
        EpochSeconds Start; // the event's earliest start after its last evaluation
        uint32_t Index;     // in the file's order
    };
    std::vector<CEntry> Later; // a min-heap on Start: all of them after the last pass
    // Looked at by every pass: a start at or before it, or a head rule whose
    // negative window moves the chain before its starts.
    std::vector<CEntry> Always;
    std::vector<CEntry> Due; // this pass's, kept to spare an allocation a pass
    bool Fresh = true;
};

} // namespace klumet

// What an event needs from the pass that evaluates it, and nothing more: so
// that an event can be evaluated without a scheduler, a host, or a command.
#pragma once

#include "rules/time_base.h"

#include <cstdint>
#include <string>

namespace klumet {

class CEvent;

// Whether a due event's job may start now.
enum class EHold : uint8_t {
    Run,  // it starts
    Wait, // not now: the event stays due, and a later pass looks again
    Skip, // this occurrence is dropped, as one the pause holds back
};

class CPassContext {
  public:
    virtual ~CPassContext() = default;
    // True once the operator has asked klumet to end: no command starts then.
    virtual bool Stopping() = 0;
    // Reports the due event and runs its command to its end; how it went,
    // in the words the file keeps ("exit 0 after 12.4 s"), empty for none.
    virtual std::string RunJob(const CEvent& Event, EpochSeconds Now) = 0;
    // Asked of a due event before its run: where several jobs run at once,
    // its own job may still run, or as many jobs as may run at once do.
    virtual EHold Hold(const CEvent& /*Event*/) { return EHold::Run; }
};

} // namespace klumet

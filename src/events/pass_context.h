// What an event needs from the pass that evaluates it, and nothing more: so
// that an event can be evaluated without a scheduler, a host, or a command.
#pragma once

#include "rules/time_base.h"

namespace klumet {

class CEvent;

class CPassContext {
  public:
    virtual ~CPassContext() = default;
    // True once the operator has asked klumet to end: no command starts then.
    virtual bool Stopping() = 0;
    // Reports the due event and runs its command to its end; how it went,
    // in the words the file keeps ("exit 0 after 12.4 s"), empty for none.
    virtual std::string RunJob(const CEvent& Event, EpochSeconds Now) = 0;
};

} // namespace klumet

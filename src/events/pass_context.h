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
    // Reports the due event and runs its command to its end.
    virtual void RunJob(const CEvent& Event, EpochSeconds Now) = 0;
};

} // namespace klumet

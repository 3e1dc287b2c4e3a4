// The interrupts role: has the operator asked klumet to end?
#pragma once

namespace klumet {

class CInterrupts {
  public:
    virtual ~CInterrupts() = default;
    // What has been noticed already (cheap).
    virtual bool Seen() const = 0;
    // Also asks the system about interrupts that are waiting to be taken.
    virtual bool Pending() = 0;
};

} // namespace klumet

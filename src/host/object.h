// The root of klumet's own classes, and the one error that the main loop
// expects: the operator's interrupt.
#pragma once

#include <exception>

namespace klumet {

// Root of klumet's own classes: it brings the virtual destructor.
class CObject {
  public:
    virtual ~CObject() = default;
};

// The operator's interrupt (Ctrl-C, or another process asking us to end).
class EControlC : public std::exception {
  public:
    const char* what() const noexcept override { return "Control-C hit"; }
};

} // namespace klumet

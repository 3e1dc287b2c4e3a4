// The console role: bytes to standard output.
#pragma once

#include <string_view>

namespace klumet {

class CConsole {
  public:
    virtual ~CConsole() = default;
    // Passed on before the call returns; a console that is gone is ignored.
    virtual void Write(std::string_view Bytes) = 0;
    // The status marker as this console shows it.
    virtual std::string_view Marker() const = 0;
};

} // namespace klumet

// The console on POSIX: standard output, written whole, with the marker as
// the locale's character set shows it.
#pragma once

#include "host/console.h"

namespace klumet {

class CPosixConsole : public CConsole {
  public:
    CPosixConsole(); // reads the locale's character set
    void Write(std::string_view Bytes) override;
    std::string_view Marker() const override { return MarkerText; }

  private:
    std::string_view MarkerText = "\xFE";
};

} // namespace klumet

// The console on POSIX: standard output, written whole, with the marker as
// the locale's character set shows it.
#pragma once

#include "host/console.h"

namespace klumet {

// A write waits at most StallMs for a reader that does not read; after that,
// writes are dropped at once (and counted) until the reader reads again.
class CPosixConsole : public CConsole {
  public:
    explicit CPosixConsole(int Fd = 1, int StallMs = 250); // reads the locale's character set
    void Write(std::string_view Bytes) override;
    size_t TakeDropped() override;
    std::string_view Marker() const override { return MarkerText; }
    bool Journal() const override { return ToJournal; }

  private:
    bool ToJournal = false;
    bool Ready(int TimeoutMs) const;
    std::string_view MarkerText = "\xFE";
    int Fd;
    int StallMs;
    bool Stalled = false;
    size_t Dropped = 0;
};

} // namespace klumet

// The console role: bytes to standard output.
#pragma once

#include <string_view>

namespace klumet {

class CConsole {
  public:
    virtual ~CConsole() = default;
    // Passed on before the call returns, or dropped: a console that is gone
    // is ignored, and one that nobody reads holds the caller only briefly.
    virtual void Write(std::string_view Bytes) = 0;
    // How many writes were dropped since the last call, because nobody read.
    virtual size_t TakeDropped() { return 0; }
    // The status marker as this console shows it.
    virtual std::string_view Marker() const = 0;
    // Whether the marker is a UTF-8 character (the locale's character set
    // is UTF-8); a log shows an ASCII one otherwise.
    bool Utf8() const { return Marker() != "\xFE"; }
    // Standard output is systemd's journal, which reads a "<N>" priority at
    // the start of each line.
    virtual bool Journal() const { return false; }
};

} // namespace klumet

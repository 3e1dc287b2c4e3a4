// The console role: bytes to standard output.
#pragma once

#include <cstddef>
#include <string_view>

namespace klumet {

// What a console dropped because nobody read it: whole reports, and whole
// lines of jobs' output.
struct CDropCount {
    size_t Reports = 0, OutputLines = 0;
    bool Any() const { return Reports > 0 || OutputLines > 0; }
};

class CConsole {
  public:
    virtual ~CConsole() = default;
    // One report, whole lines (a console's status line may lack its end):
    // passed on before the call returns, or dropped. A console that is gone
    // is ignored, and one that nobody reads holds the caller only briefly.
    // Nothing else is written into the middle of a line.
    virtual void Write(std::string_view Bytes) = 0;
    // Lines of a job's output, each passed on whole or dropped whole, while
    // nothing else writes to this console.
    virtual void WriteOutput(std::string_view Lines) { Write(Lines); }
    // What was dropped since the last call, because nobody read; nothing
    // while nobody reads yet.
    virtual CDropCount TakeDropped() { return {}; }
    // Between reports: when a reader that stalled reads again, the rest of a
    // line cut by the stall goes out, and TakeDropped tells what was dropped.
    virtual void CatchUp() {}
    // Whether a stalled reader is owed the rest of a cut line or a count.
    virtual bool Behind() const { return false; }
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

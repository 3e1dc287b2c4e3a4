// The console on POSIX: standard output, written whole, with the marker as
// the locale's character set shows it.
#pragma once

#include "host/console.h"

#include <cstdint>
#include <string>

namespace klumet {

// A write waits at most StallMs for a reader that does not read; after that,
// writes are dropped at once (and counted) until the reader reads again.
// Writes go out in as few pieces as the output takes: a pipe or a terminal is
// written through a descriptor of our own that never blocks, so only a write
// that finds no room waits for it; a file is written straight.
class CPosixConsole : public CConsole {
  public:
    explicit CPosixConsole(int Fd = 1, int StallMs = 250); // reads the locale's character set
    ~CPosixConsole() override;
    CPosixConsole(const CPosixConsole&) = delete;
    CPosixConsole& operator=(const CPosixConsole&) = delete;

    void Write(std::string_view Bytes) override { Put(Bytes, false); }
    void WriteOutput(std::string_view Lines) override { Put(Lines, true); }
    CDropCount TakeDropped() override;
    void CatchUp() override;
    bool Behind() const override { return Stalled && (!Owed.empty() || Dropped.Any()); }
    std::string_view Marker() const override { return MarkerText; }
    bool Journal() const override { return ToJournal; }

  private:
    enum class EHow : uint8_t {
        Straight, // a file, or /dev/null: a write never waits
        Own,      // a descriptor of our own that does not block (OutFd)
        Send,     // a socket: each send told not to block
        Polled,   // the shared descriptor, with a look for room before each piece
    };
    void Put(std::string_view Bytes, bool Output);
    // Writes Bytes on, piece by piece; false when the reader stalled (or is
    // gone) first. Done counts the bytes that went.
    bool Pass(std::string_view Bytes, bool Whole, size_t& Done);
    // One write without blocking: the bytes taken, 0 when there is no room,
    // -1 when the console is gone.
    long Try(std::string_view Piece);
    // Waits for room until Until (0: StallMs from now), and never once the
    // reader stalled.
    bool Room(int64_t& Until);
    bool Ready(int TimeoutMs) const;

    bool ToJournal = false;
    std::string_view MarkerText = "\xFE";
    int Fd;
    int OutFd; // where the bytes go: Fd, or our own descriptor of its pipe or terminal
    int StallMs;
    size_t Atomic; // the largest piece that no other writer can cut into
    EHow How = EHow::Polled;
    bool Stalled = false;
    std::string Owed; // the rest of a line that went out in part: it goes first
    CDropCount Dropped;
};

} // namespace klumet

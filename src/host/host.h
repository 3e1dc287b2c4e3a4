// The one door to the operating system: every other part of klumet reaches
// the clock, the console, the environment, child processes, the file system,
// random numbers and the operator's interrupt only through CHost.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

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

// A wall-clock reading split into calendar fields, with the fraction of the
// second and the monotonic clock read at the same moment (for pacing).
struct CLocalTime {
    int32_t Year = 1970;
    int Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    int64_t Nanos = 0;  // fraction of the current second, 0..999999999
    int64_t MonoNs = 0; // monotonic clock at the reading
};

// Identity of a file's current content as far as we can tell from outside:
// compared for equality only. Valid is false when the file could not be
// opened or examined.
struct CStamp {
    bool Valid = false;
    uint64_t Device = 0, Inode = 0, Size = 0;
    int64_t MtimeSec = 0, MtimeNsec = 0;
    bool operator==(const CStamp&) const = default;
};

struct CRunResult {
    bool Started = false;
    std::string Error; // the system's text when the program could not be started
};

class CHost {
  public:
    virtual ~CHost() = default;

    // Clock. MonotonicNs never jumps with the wall clock.
    virtual CLocalTime LocalDateTime() = 0;
    virtual int64_t MonotonicNs() = 0;
    virtual char DateSeparator() const = 0;
    virtual char TimeSeparator() const = 0;

    // Sleep until the monotonic clock reaches MonoNs. Throws EControlC at once
    // when an interrupt is or becomes pending, also when the moment has passed.
    virtual void SleepUntil(int64_t MonoNs) = 0;
    void SleepMs(int64_t Ms) { SleepUntil(MonotonicNs() + Ms * 1000000); }

    // Console: bytes to standard output, passed on before the call returns.
    virtual void Console(std::string_view Bytes) = 0;
    // The status marker as this console shows it.
    virtual std::string_view Marker() const = 0;

    // First environment entry whose name equals Name (ASCII case ignored).
    virtual std::string EnvValue(std::string_view Name) = 0;

    // Starts Program (searched on PATH when it holds no "/") with Args as its
    // arguments after argv[0], and waits for its end. An interrupt that arrives
    // meanwhile is remembered (see InterruptSeen) and the wait goes on.
    virtual CRunResult RunAndWait(const std::string& Program,
                                  const std::vector<std::string>& Args) = 0;

    // Files.
    virtual CStamp FileStamp(const std::string& Path) = 0;
    // Reads the whole file; false when it cannot be opened. A read error part
    // way leaves what was read before it in Text.
    virtual bool ReadFile(const std::string& Path, std::string& Text) = 0;
    // Replaces the file's content as one step: afterwards the file holds either
    // all of the old text or all of Text. False when the attempt failed.
    virtual bool ReplaceFile(const std::string& Path, std::string_view Text) = 0;

    // Random numbers 0..N-1, from a generator seeded once at start.
    virtual uint32_t RandomBelow(uint32_t N) = 0;

    // Interrupts. InterruptSeen only tells what the host has already noticed
    // (cheap); InterruptPending also asks the system.
    virtual bool InterruptSeen() const = 0;
    virtual bool InterruptPending() = 0;
};

} // namespace klumet

// CHost on a POSIX system (Linux first).
#pragma once

#include "host/host.h"

#include <random>
#include <signal.h>

namespace klumet {

class CPosixHost : public CHost {
  public:
    // Blocks the interrupt signals (they are taken only where we wait for
    // them), ignores SIGPIPE, reads the locale's separators and seeds the
    // generator. Make one, early, before any other thread exists.
    CPosixHost();

    CLocalTime LocalDateTime() override;
    int64_t MonotonicNs() override;
    char DateSeparator() const override { return DateSep; }
    char TimeSeparator() const override { return TimeSep; }
    void SleepUntil(int64_t MonoNs) override;
    void Console(std::string_view Bytes) override;
    std::string_view Marker() const override { return MarkerText; }
    std::string EnvValue(std::string_view Name) override;
    CRunResult RunAndWait(const std::string& Program,
                          const std::vector<std::string>& Args) override;
    CStamp FileStamp(const std::string& Path) override;
    bool ReadFile(const std::string& Path, std::string& Text) override;
    bool ReplaceFile(const std::string& Path, std::string_view Text) override;
    uint32_t RandomBelow(uint32_t N) override;
    bool InterruptSeen() const override { return Interrupted; }
    bool InterruptPending() override;

  private:
    bool TakeInterrupt(int Signal);

    char DateSep = '/';
    char TimeSep = ':';
    std::string_view MarkerText = "\xFE";
    sigset_t InterruptSet;
    bool Interrupted = false;
    std::mt19937 Generator;
};

// The local wall-clock time now, with its fraction and the monotonic clock.
CLocalTime PosixLocalTime();

// The locale's date and time separators ("/" and ":" when it has none).
void LocaleSeparators(char& DateSep, char& TimeSep);

// The file operations of CPosixHost, for use without the rest of it.
CStamp PosixFileStamp(const std::string& Path);
bool PosixReadFile(const std::string& Path, std::string& Text);

// The first single-byte character of a strftime format that is not part of a
// conversion, or Fallback.
char FormatSeparator(const char* Format, char Fallback);

} // namespace klumet

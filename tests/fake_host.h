// An in-memory host for tests: a clock that sleeps advance, files in a map,
// recorded console bytes and commands, and failures on request.
#pragma once

#include "host/atomic_write.h"
#include "host/host.h"
#include "rules/time_base.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace klumet {

class CFakeHost : public CHost {
  public:
    // Wall clock: local seconds since 1970 and the fraction of the second.
    int64_t WallSec = 0;
    int64_t WallNanos = 0;
    int64_t MonoNs = 1000000000000; // independent of the wall clock
    char DateSep = '/', TimeSep = ':';

    std::string ConsoleOut;
    std::map<std::string, std::string> Env;

    struct CRun {
        std::string Program;
        std::vector<std::string> Args;
        EpochSeconds At;
    };
    std::vector<CRun> Runs;
    std::function<void(CFakeHost&)> OnRun; // a command's duration and side effects
    std::string StartError;                // when set, programs fail to start

    struct CFile {
        std::string Text;
        uint64_t Version;
    };
    std::map<std::string, CFile> Files;
    int FailReplaces = 0; // so many ReplaceFile attempts fail first
    int ReplaceAttempts = 0;

    std::vector<int64_t> SleepsNs;           // the length of every sleep
    std::function<void(CFakeHost&)> OnSleep; // called after each sleep
    int SleepLimit = 1000;                   // interrupt after so many sleeps
    bool Interrupt = false;                  // pending interrupt

    std::vector<uint32_t> RandomDraws;

    void SetTime(EpochSeconds T, int64_t Nanos = 0) {
        WallSec = T;
        WallNanos = Nanos;
    }
    EpochSeconds Now() const { return Clamp(WallSec); }
    void Advance(int64_t Ns);
    void WriteFile(const std::string& Path, const std::string& Text);
    void RemoveFile(const std::string& Path) { Files.erase(Path); }
    std::string FileText(const std::string& Path) const;

    CLocalTime LocalDateTime() override;
    int64_t MonotonicNs() override { return MonoNs; }
    char DateSeparator() const override { return DateSep; }
    char TimeSeparator() const override { return TimeSep; }
    void SleepUntil(int64_t MonoNs) override;
    void Console(std::string_view Bytes) override { ConsoleOut.append(Bytes); }
    std::string_view Marker() const override { return "\xFE"; }
    std::string EnvValue(std::string_view Name) override;
    CRunResult RunAndWait(const std::string& Program,
                          const std::vector<std::string>& Args) override;
    CStamp FileStamp(const std::string& Path) override;
    bool ReadFile(const std::string& Path, std::string& Text) override;
    bool ReplaceFile(const std::string& Path, std::string_view Text) override;
    uint32_t RandomBelow(uint32_t N) override;
    bool InterruptSeen() const override { return Interrupt; }
    bool InterruptPending() override { return Interrupt; }

  private:
    uint64_t NextVersion = 1;
    uint32_t RandomState = 12345;
};

// The fake host's clock, console and commands, with the files on disk,
// replaced through the given system calls.
class CDiskFakeHost : public CFakeHost {
  public:
    const CFileSysCalls* Calls = &CFileSysCalls::Real();
    CStamp FileStamp(const std::string& Path) override;
    bool ReadFile(const std::string& Path, std::string& Text) override;
    bool ReplaceFile(const std::string& Path, std::string_view Text) override;
};

// Console text with the marker byte shown as "#" and CR LF as "\n", for
// readable expectations.
std::string Readable(const std::string& Console);

} // namespace klumet

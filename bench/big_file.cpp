// Loads a configuration file, makes one pass at a fixed time with nothing
// due, and rewrites the file: the times of the three steps and the peak memory.
#include "config/config_writer.h"
#include "host/atomic_write.h"
#include "host/posix_host.h"
#include "scheduler/scheduler.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace klumet {
namespace {

// Real files; the clock, console and commands are not used.
struct CFileOnlyHost : CHost {
    CLocalTime LocalDateTime() override { return {}; }
    int64_t MonotonicNs() override { return 0; }
    char DateSeparator() const override { return '/'; }
    char TimeSeparator() const override { return ':'; }
    void SleepUntil(int64_t) override {}
    void Console(std::string_view) override {}
    std::string_view Marker() const override { return "\xFE"; }
    std::string EnvValue(std::string_view) override { return {}; }
    CRunResult RunAndWait(const std::string&, const std::vector<std::string>&) override {
        return {};
    }
    CStamp FileStamp(const std::string& Path) override { return PosixFileStamp(Path); }
    bool ReadFile(const std::string& Path, std::string& Text) override {
        return PosixReadFile(Path, Text);
    }
    bool ReplaceFile(const std::string& Path, std::string_view Text) override {
        return ReplaceFileAtomically(Path, Text);
    }
    uint32_t RandomBelow(uint32_t) override { return 0; }
    bool InterruptSeen() const override { return false; }
    bool InterruptPending() override { return false; }
};

double Since(std::chrono::steady_clock::time_point T) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - T).count();
}

} // namespace
} // namespace klumet

int main(int Argc, char** Argv) {
    using namespace klumet;
    if (Argc != 3) {
        std::fprintf(stderr, "usage: klumet_big_file FILE NOW\n");
        return 2;
    }
    CFileOnlyHost Host;
    auto T = std::chrono::steady_clock::now();
    CScheduler S(Host, Argv[1]);
    const double Load = Since(T);
    size_t Rules = 0;
    for (auto& E : S.Events) Rules += E->RuleCount();

    T = std::chrono::steady_clock::now();
    const EpochSeconds Now = static_cast<EpochSeconds>(std::atoll(Argv[2]));
    int32_t Wait = MaxSeconds;
    for (auto& E : S.Events) Wait = std::min(Wait, E->Process(Now, S));
    const double Pass = Since(T);

    T = std::chrono::steady_clock::now();
    const bool Written = Host.ReplaceFile(S.ConfigFile, ConfigText(S, Now));
    const double Rewrite = Since(T);

    rusage Usage;
    getrusage(RUSAGE_SELF, &Usage);
    std::printf("rules: %zu, load: %.3f s, pass: %.3f s, rewrite: %.3f s (%s), total: %.3f s, peak "
                "memory: %ld KiB "
                "(%.0f bytes per rule), smallest wait %d\n",
                Rules, Load, Pass, Rewrite, Written ? "written" : "FAILED", Load + Pass + Rewrite,
                Usage.ru_maxrss, Usage.ru_maxrss * 1024.0 / static_cast<double>(Rules ? Rules : 1),
                Wait);
    return Written ? 0 : 1;
}

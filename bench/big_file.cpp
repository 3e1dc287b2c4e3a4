// Loads a configuration file, makes one pass at a fixed time with nothing
// due, and rewrites the file: the times of the three steps and the peak memory.
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "events/job_starter.h"
#include "fakes.h"
#include "host/posix_files.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace klumet {
namespace {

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
    CFakeHost Host; // commands are not run: nothing is due
    CPosixFiles Files;
    auto T = std::chrono::steady_clock::now();
    CConfig S = LoadConfig(Files.Read(Argv[1]).Text);
    const double Load = Since(T);
    CJobStarter Jobs(Host.Runner, Host.Console, Host.Env, Host.Interrupts, {}, S.CmdParams);
    size_t Rules = 0;
    for (auto& E : S.Events) Rules += E->RuleCount();

    T = std::chrono::steady_clock::now();
    const EpochSeconds Now = static_cast<EpochSeconds>(std::atoll(Argv[2]));
    int32_t Wait = MaxSeconds;
    for (auto& E : S.Events) Wait = std::min(Wait, E->Process(Now, Jobs).Wait);
    const double Pass = Since(T);

    T = std::chrono::steady_clock::now();
    const bool Written = Files.Replace(Argv[1], ConfigText(S, Now)).empty();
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

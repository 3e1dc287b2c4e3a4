// Loads a configuration file, makes one pass at a fixed time with nothing
// due, and rewrites the file: the times of the three steps and the peak memory.
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "fakes.h"
#include "host/posix_files.h"
#include "jobs/job_starter.h"
#include "reports/console_sink.h"
#include "rules/rule.h"
#include "walk_rule.h"

#include <chrono>
#include <cstdio>
#include <string>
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
    const bool Verify = Argc == 4 && std::string(Argv[3]) == "--verify";
    if (Argc != 3 && !Verify) {
        std::fprintf(stderr, "usage: klumet_big_file FILE NOW [--verify]\n");
        return 2;
    }
    CFakeHost Host; // commands are not run: nothing is due
    CPosixFiles Files;
    auto T = std::chrono::steady_clock::now();
    CConfig S = LoadConfig(Files.Read(Argv[1]).Text);
    const double Load = Since(T);
    CConsoleSink Sink(Host.Console, {});
    CJobSet Running(Host.Runner, Host.Waiter, Host.Clock);
    CJobStarter Jobs(Running, Sink, Host.Env, Host.Interrupts);
    Jobs.Use({S.CmdParams});
    size_t Rules = 0;
    for (auto& E : S.Events) Rules += E->RuleCount();

    const EpochSeconds Now = static_cast<EpochSeconds>(std::atoll(Argv[2]));
    if (Verify) {
        // Every rule's counted steps against the walk, at the moments a
        // catch-up and an advance ask for; and the walk's time for them all.
        size_t Differ = 0;
        double Counted = 0, Walked = 0;
        for (auto& E : S.Events)
            for (const CRule* R = E->Rules.get(); R != nullptr; R = R->Next.get())
                for (const EpochSeconds At : {AddClamped(Now, -int64_t{R->Window}), Now}) {
                    auto T0 = std::chrono::steady_clock::now();
                    const CRule::CStep C = R->StartAfter(At);
                    Counted += Since(T0);
                    T0 = std::chrono::steady_clock::now();
                    const CRule::CStep W = WalkStartAfter(*R, At);
                    Walked += Since(T0);
                    Differ += C.Start != W.Start || C.Next != W.Next;
                }
        std::printf("rules: %zu, counted and walked starts that differ: %zu; counted %.3f s, "
                    "walked %.3f s (%.0f times faster)\n",
                    Rules, Differ, Counted, Walked, Walked / (Counted > 0 ? Counted : 1e-9));
        return Differ == 0 ? 0 : 1;
    }

    T = std::chrono::steady_clock::now();
    int32_t Wait = MaxSeconds;
    for (auto& E : S.Events) Wait = std::min(Wait, E->Process(Now, Jobs).Wait);
    const double Pass = Since(T);

    // The rewrite as klumet makes it: its bytes are checked against the
    // digest of the text it read, before the swap and after it.
    const CContent Read = HashText(Files.Read(Argv[1]).Text);
    T = std::chrono::steady_clock::now();
    const std::string Text = ConfigText(S, Now);
    const double Compose = Since(T);
    T = std::chrono::steady_clock::now();
    const bool Written = Files.Replace(Argv[1], Text, Files.Stamp(Argv[1]), &Read).Ok();
    const double Rewrite = Compose + Since(T);
    // The same replacement without the digest, for the cost of the check.
    const CContent Again = HashText(Text);
    T = std::chrono::steady_clock::now();
    Files.Replace(Argv[1], Text, Files.Stamp(Argv[1]));
    const double Plain = Since(T);
    T = std::chrono::steady_clock::now();
    Files.Replace(Argv[1], Text, Files.Stamp(Argv[1]), &Again);
    const double Checked = Since(T);
    std::printf("replace of %zu bytes: %.4f s with the content check, %.4f s without (%.2fx)\n",
                Text.size(), Checked, Plain, Checked / (Plain > 0 ? Plain : 1e-9));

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

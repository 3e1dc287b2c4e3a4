// klumet: runs the commands of ./klumet.cfg when their timer rules say so.
#include "cli/options.h"
#include "host/posix_host.h"
#include "host/unhandled.h"
#include "scheduler/run_once.h"
#include "scheduler/scheduler.h"

#include "klumet_features.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

// Options that need no host are answered first; then one named job or the scheduler runs, and its
// status becomes the exit status.
int main(int Argc, char** Argv) {
    const char* Argv0 = Argc > 0 && Argv[0] != nullptr ? Argv[0] : "klumet";
    // The program's name is skipped only if there is one: with Argc 0 the range is empty.
    const klumet::COptions Options =
        klumet::ParseKlumetOptions(std::vector<std::string>(Argv + (Argc > 0), Argv + Argc));
    if (const int Status = klumet::AnswerAtOnce(Options, "klumet", klumet::KlumetUsage);
        Status >= 0)
        return Status;
    try {
        klumet::CPosixHost Host;
        klumet::CRunMode Mode;
        // Json wins when Log is given too.
        Mode.Form = Options.Json  ? klumet::EReportForm::Json
                    : Options.Log ? klumet::EReportForm::Log
                                  : klumet::EReportForm::Console;
        Mode.Watch = !Options.NoWatch;
        Mode.Reload = Options.Reload;
        if (!Options.RunName.empty())
            return klumet::RunOnce(Host.Roles(), "klumet.cfg", Options.RunName, Mode);
        // Host is declared earlier and so destroyed later: the roles the scheduler was given
        // outlast it.
        auto Scheduler = std::make_unique<klumet::CScheduler>(Host.Roles(), "klumet.cfg", Mode);
        if (!Options.Metrics.empty()) Scheduler->KeepMetrics(Options.Metrics, KLUMET_VERSION);
        return Scheduler->Run();
    } catch (const std::exception& E) {
        // Host and the scheduler are already destroyed here, so the text goes straight to the
        // descriptor. A failed write is ignored, and the status is 1 either way.
        const std::string Text =
            klumet::UnhandledReport(Argv0, klumet::Demangled(typeid(E)), E.what());
        (void)!write(STDOUT_FILENO, Text.data(), Text.size());
        return 1;
    } catch (...) {
        const std::string Text = klumet::UnhandledReport(Argv0, "unknown", "");
        (void)!write(STDOUT_FILENO, Text.data(), Text.size());
        return 1;
    }
}

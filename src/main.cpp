// klumet: runs the commands of ./klumet.cfg when their timer rules say so.
#include "host/posix_host.h"
#include "host/unhandled.h"
#include "scheduler/scheduler.h"

#include <memory>
#include <typeinfo>
#include <unistd.h>

int main(int, char** Argv) {
    const char* Argv0 = Argv[0] != nullptr ? Argv[0] : "klumet";
    try {
        klumet::CPosixHost Host;
        auto Scheduler = std::make_unique<klumet::CScheduler>(Host.Roles(), "klumet.cfg");
        return Scheduler->Run();
    } catch (const std::exception& E) {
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

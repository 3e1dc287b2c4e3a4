// klumet: runs the commands of ./klumet.cfg when their timer rules say so.
#include "host/posix_host.h"
#include "scheduler/scheduler.h"

#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>
#include <unistd.h>

namespace {

std::string Demangled(const std::type_info& Type) {
    int Status = 0;
    char* Name = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status);
    std::string Result = Status == 0 && Name != nullptr ? Name : Type.name();
    std::free(Name);
    return Result;
}

// "Exception <kind> in module <program> at <address>." and the error's text,
// CR LF line ends, no final line end.
void ReportUnhandled(const char* Argv0, const std::string& Kind, const std::string& What) {
    const char* Slash = std::strrchr(Argv0, '/');
    const std::string Module = Slash != nullptr ? Slash + 1 : Argv0;
    std::string Text = "Exception " + Kind + " in module " + Module + " at 00000000.\r\n" + What;
    if (What.empty() || What.back() != '.') Text += '.';
    (void)!write(STDOUT_FILENO, Text.data(), Text.size());
}

} // namespace

int main(int, char** Argv) {
    const char* Argv0 = Argv[0] != nullptr ? Argv[0] : "klumet";
    try {
        klumet::CPosixHost Host;
        auto Scheduler = std::make_unique<klumet::CScheduler>(Host, "klumet.cfg");
        Scheduler->Run();
    } catch (const std::exception& E) {
        ReportUnhandled(Argv0, Demangled(typeid(E)), E.what());
        return 1;
    } catch (...) {
        ReportUnhandled(Argv0, "unknown", "");
        return 1;
    }
    return 0;
}

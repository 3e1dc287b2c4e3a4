/*
 * Builds the closing text for an unhandled error from a type's readable name, the program's base
 * name and the error's message.
 */
#include "host/unhandled.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace klumet {

std::string Demangled(const std::type_info& Type) {
    int Status = 0;
    char* Name = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &Status);
    std::string Result = Status == 0 && Name != nullptr ? Name : Type.name();
    // __cxa_demangle allocates the name with malloc, so it is freed after the copy; free accepts
    // the null of a failed call.
    std::free(Name);
    return Result;
}

std::string UnhandledReport(const char* Argv0, const std::string& Kind, const std::string& What) {
    const char* Slash = std::strrchr(Argv0, '/');
    const std::string Module = Slash != nullptr ? Slash + 1 : Argv0;
    // The code address is not known here; the field keeps its place.
    std::string Text = "Exception " + Kind + " in module " + Module + " at 00000000.\r\n" + What;
    if (What.empty() || What.back() != '.') Text += '.';
    return Text;
}

} // namespace klumet

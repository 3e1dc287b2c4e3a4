// The last words of klumet after an error that nothing handles.
#pragma once

#include <string>
#include <typeinfo>

namespace klumet {

std::string Demangled(const std::type_info& Type);

// "Exception <kind> in module <program file> at 00000000." CR LF, then the
// error's text with a final "." where it has none; no line end after it.
std::string UnhandledReport(const char* Argv0, const std::string& Kind, const std::string& What);

} // namespace klumet

// The environment on POSIX: environ, and the separators of LC_TIME.
#pragma once

#include "host/environment.h"
#include "host/separators.h"

namespace klumet {

class CPosixEnvironment : public CEnvironment {
  public:
    std::string Value(std::string_view Name) override;
    std::string ProgramProblem(const std::string& Program) override;
};

// The locale's date and time separators ("/" and ":" when it has none).
CSeparators LocaleSeparators();

// The first single-byte character of a strftime format that is not part of a
// conversion, or Fallback.
char FormatSeparator(const char* Format, char Fallback);

} // namespace klumet

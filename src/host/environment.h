// The environment role: environment variables.
#pragma once

#include <string>
#include <string_view>

namespace klumet {

class CEnvironment {
  public:
    virtual ~CEnvironment() = default;
    // The first entry whose name equals Name (ASCII case ignored); empty
    // when there is none.
    virtual std::string Value(std::string_view Name) = 0;
    // Why Program cannot be run as a job's interpreter (searched on PATH when
    // it holds no "/", as a job's start searches it); empty when it can.
    virtual std::string ProgramProblem(const std::string& Program) = 0;
};

} // namespace klumet

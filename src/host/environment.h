// The environment role: environment variables, and the locale's date and
// time separators that timestamps are written with.
#pragma once

#include <string>
#include <string_view>

namespace klumet {

// Read once at start; "/" and ":" where the locale has none.
struct CSeparators {
    char Date = '/';
    char Time = ':';
};

class CEnvironment {
  public:
    virtual ~CEnvironment() = default;
    // The first entry whose name equals Name (ASCII case ignored); empty
    // when there is none.
    virtual std::string Value(std::string_view Name) = 0;
};

} // namespace klumet

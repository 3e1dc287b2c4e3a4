// The locale's date and time separators that timestamps are written with: a
// plain value, read once at start by the environment.
#pragma once

namespace klumet {

// "/" and ":" where the locale has none.
struct CSeparators {
    char Date = '/';
    char Time = ':';
};

} // namespace klumet

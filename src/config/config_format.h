// The format's rules for keys: which there are, and how their names are read.
#pragma once

#include <string>
#include <string_view>

namespace klumet {

// Key names and timer values are read without their blanks and tabs.
std::string FilterText(std::string_view Text);

inline bool IsGlobalKey(std::string_view K) {
    return K == "cmdparams" || K == "cfgcheck" || K == "lastwrite";
}
inline bool IsSectionKey(std::string_view K) {
    return K == "command" || K == "pause" || K == "last-performed" || K == "timer";
}

} // namespace klumet

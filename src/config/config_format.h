// The format's rules for keys (which there are, and how their names are
// read) and for the text as a whole.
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

// A Ctrl-Z ends the text.
constexpr char CtrlZ = 0x1A;

// The text before any Ctrl-Z, as the loader reads it.
inline std::string_view TextPart(std::string_view Text) {
    return Text.substr(0, Text.find(CtrlZ));
}

// Line ends of LF alone and no CR at all (a file written on Unix): the whole
// text is one single line to the loader.
inline bool OnlyLfLineEnds(std::string_view Text) {
    const std::string_view Part = TextPart(Text);
    return Part.find('\n') != std::string_view::npos && Part.find('\r') == std::string_view::npos;
}

} // namespace klumet

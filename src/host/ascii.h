// ASCII case, whatever the locale says: file keys, environment names and
// the checker's words are ASCII.
#pragma once

#include <string>
#include <string_view>

namespace klumet {

constexpr char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

inline std::string AsciiLower(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out) C = AsciiLower(C);
    return Out;
}

} // namespace klumet

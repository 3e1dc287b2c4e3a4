// ASCII text, whatever the locale says: file keys, environment names and
// the checker's words are ASCII, and so are the numbers klumet writes.
#pragma once

#include <charconv>
#include <cstdint>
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

// Plain signed decimal.
inline void AppendInt(std::string& Out, int64_t Value) {
    char Buf[24];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value);
    Out.append(Buf, R.ptr);
}

} // namespace klumet

/*
 * Reads and writes the configuration's 32-bit numbers, so that each written value reads back as
 * itself. ParseInt takes decimal or "$" hex, and WriteConfigNumber uses the hex form only for the
 * value that decimal reading refuses.
 */
#include "config/number_text.h"

#include <charconv>

namespace klumet {

int32_t ParseInt(std::string_view Text) {
    if (Text.size() > 255) Text = Text.substr(0, 255);
    size_t I = 0;
    while (I < Text.size() && Text[I] == ' ') ++I;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) Negative = Text[I++] == '-';
    if (I == Text.size()) return 0;
    if (Text[I] == '$') {
        ++I;
        const size_t Digits = Text.size() - I;
        // Eight hex digits fill the 32 bits exactly, so the shift below loses none.
        if (Digits < 1 || Digits > 8) return 0;
        uint32_t Pattern = 0;
        for (; I < Text.size(); ++I) {
            const char C = Text[I];
            unsigned V;
            if (C >= '0' && C <= '9')
                V = static_cast<unsigned>(C - '0');
            else if (C >= 'a' && C <= 'f')
                V = static_cast<unsigned>(C - 'a' + 10);
            else if (C >= 'A' && C <= 'F')
                V = static_cast<unsigned>(C - 'A' + 10);
            else
                return 0;
            Pattern = Pattern << 4 | V;
        }
        // The pattern is a 32-bit value; negating it wraps like the machine does.
        const uint32_t Result = Negative ? 0u - Pattern : Pattern;
        // "$FFFFFFFF" and "-$1" both give -1.
        return static_cast<int32_t>(Result);
    }
    int64_t Magnitude = 0;
    for (; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C < '0' || C > '9') return 0;
        Magnitude = Magnitude * 10 + (C - '0');
        // Checked at each digit, so the 64-bit product cannot overflow. The sign is not yet
        // applied, so -2147483647 is the least decimal accepted.
        if (Magnitude > INT32_MAX) return 0;
    }
    return static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
}

char* WriteConfigNumber(char* At, int32_t Value) {
    if (Value == INT32_MIN) {
        static constexpr char Pattern[] = "$80000000";
        for (char C : std::string_view(Pattern)) *At++ = C;
        return At;
    }
    // The longest value left, -2147483647, fills the 11 characters exactly. No terminating zero is
    // written, so callers need the returned end.
    return std::to_chars(At, At + ConfigNumberChars, Value).ptr;
}

void AppendConfigNumber(std::string& Out, int32_t Value) {
    char Buf[ConfigNumberChars];
    Out.append(Buf, WriteConfigNumber(Buf, Value));
}

} // namespace klumet

#include "host/posix_environment.h"

#include "host/ascii.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

extern char** environ;

namespace klumet {

std::string CPosixEnvironment::Value(std::string_view Name) {
    for (char** E = environ; E != nullptr && *E != nullptr; ++E) {
        const char* Entry = *E;
        size_t I = 0;
        while (I < Name.size() && Entry[I] != '\0' && AsciiLower(Entry[I]) == AsciiLower(Name[I]))
            ++I;
        if (I == Name.size() && Entry[I] == '=') return std::string(Entry + I + 1);
    }
    return {};
}

char FormatSeparator(const char* Format, char Fallback) {
    if (Format == nullptr) return Fallback;
    for (const char* P = Format; *P != '\0'; ++P) {
        if (*P == '%') {
            // Skip the conversion with its flags, width and E/O modifiers.
            ++P;
            while (*P != '\0' && std::strchr("_-0^#EO123456789", *P) != nullptr) ++P;
            if (*P == '\0') break;
            continue;
        }
        const unsigned char C = static_cast<unsigned char>(*P);
        return C < 0x80 ? static_cast<char>(C) : Fallback;
    }
    return Fallback;
}

CSeparators LocaleSeparators() {
    CSeparators S;
    if (std::setlocale(LC_TIME, "") != nullptr) {
        S.Date = FormatSeparator(nl_langinfo(D_FMT), '/');
        S.Time = FormatSeparator(nl_langinfo(T_FMT), ':');
    }
    std::setlocale(LC_TIME, "C");
    return S;
}

} // namespace klumet

/*
 * Answers what a variable holds, whether a program could be started, and which separators the
 * locale puts between date and time fields. The program check reads PATH through the variable
 * lookup and tries its folders in order. The separators come from scanning the locale's own
 * formats, with LC_TIME switched only for that scan.
 */
#include "host/posix_environment.h"

#include "host/ascii.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace klumet {

// Compares names without regard to ASCII case and takes the first match; a variable that is unset
// and one set to nothing both give an empty text.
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

namespace {

// Empty when File is a program this process may run; else why not.
std::string NotRunnable(const std::string& File) {
    struct stat St {};
    if (stat(File.c_str(), &St) != 0) return std::strerror(errno);
    if (!S_ISREG(St.st_mode)) return "it is no file";
    if (access(File.c_str(), X_OK) != 0) return std::strerror(errno);
    return {};
}

} // namespace

std::string CPosixEnvironment::ProgramProblem(const std::string& Program) {
    if (Program.find('/') != std::string::npos) return NotRunnable(Program);
    // Where no PATH is set, a start searches the system's default one.
    std::string Path = Value("PATH");
    if (Path.empty()) Path = "/bin:/usr/bin";
    size_t From = 0;
    // For "/bin:" the last round has From at 5, the size of Path, so the empty part after the
    // colon is still tried, as the current folder.
    while (From <= Path.size()) {
        size_t To = Path.find(':', From);
        if (To == std::string::npos) To = Path.size();
        const std::string Folder = To > From ? Path.substr(From, To - From) : ".";
        if (NotRunnable(Folder + "/" + Program).empty()) return {};
        From = To + 1;
    }
    return "no program of that name is on PATH";
}

char FormatSeparator(const char* Format, char Fallback) {
    if (Format == nullptr) return Fallback;
    for (const char* P = Format; *P != '\0'; ++P) {
        if (*P == '%') {
            // Skip the conversion with its flags, width and E/O modifiers.
            ++P;
            while (*P != '\0' && std::strchr("_-0^#EO123456789", *P) != nullptr) ++P;
            // A format that ends inside a conversion stops here, before the loop's own step would
            // pass the terminating zero.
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

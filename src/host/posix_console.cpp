#include "host/posix_console.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

namespace klumet {

CPosixConsole::CPosixConsole() {
    // By the character set alone, terminal or not: a log read under the same
    // locale must show the same marker, and grep must see text.
    if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        MarkerText = "\xE2\x96\xA0"; // U+25A0 BLACK SQUARE
    std::setlocale(LC_CTYPE, "C");
}

void CPosixConsole::Write(std::string_view Bytes) {
    while (!Bytes.empty()) {
        const ssize_t N = write(STDOUT_FILENO, Bytes.data(), Bytes.size());
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return; // a closed console must not stop the scheduler
        Bytes.remove_prefix(static_cast<size_t>(N));
    }
}

} // namespace klumet

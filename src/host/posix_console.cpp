#include "host/posix_console.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klumet {

CPosixConsole::CPosixConsole(int Out, int Stall) : Fd(Out), StallMs(Stall) {
    // By the character set alone, terminal or not: a log read under the same
    // locale must show the same marker, and grep must see text.
    if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        MarkerText = "\xE2\x96\xA0"; // U+25A0 BLACK SQUARE
    std::setlocale(LC_CTYPE, "C");
    // systemd names the stream it gave us as "device:inode"; a stream we
    // got otherwise (a pipe to another program) is not the journal.
    if (const char* Stream = std::getenv("JOURNAL_STREAM"); Stream != nullptr) {
        unsigned long long Dev = 0, Ino = 0;
        struct stat St;
        if (std::sscanf(Stream, "%llu:%llu", &Dev, &Ino) == 2 && fstat(Fd, &St) == 0)
            ToJournal = static_cast<unsigned long long>(St.st_dev) == Dev &&
                        static_cast<unsigned long long>(St.st_ino) == Ino;
    }
}

bool CPosixConsole::Ready(int TimeoutMs) const {
    pollfd P{Fd, POLLOUT, 0};
    int N;
    while ((N = poll(&P, 1, TimeoutMs)) < 0 && errno == EINTR) {
    }
    // An error or a hang-up is left to write(), which ignores it.
    return N != 0;
}

void CPosixConsole::Write(std::string_view Bytes) {
    if (Stalled && !Ready(0)) {
        ++Dropped;
        return;
    }
    Stalled = false;
    while (!Bytes.empty()) {
        if (!Ready(StallMs)) {
            Stalled = true;
            ++Dropped;
            return;
        }
        // Pieces small enough that a console with room takes them without
        // blocking: a pipe's PIPE_BUF, a terminal's wake-up threshold.
        const size_t Piece = Bytes.size() < 256 ? Bytes.size() : 256;
        const ssize_t N = write(Fd, Bytes.data(), Piece);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return; // a closed console must not stop the scheduler
        Bytes.remove_prefix(static_cast<size_t>(N));
    }
}

size_t CPosixConsole::TakeDropped() {
    const size_t N = Dropped;
    Dropped = 0;
    return N;
}

} // namespace klumet

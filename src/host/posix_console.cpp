#include "host/posix_console.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klumet {

namespace {

// The longest start of Text that ends a line and is at most Limit bytes; the
// first line whole when it alone is longer.
std::string_view UpToLine(std::string_view Text, size_t Limit) {
    size_t End = Text.rfind('\n', Limit - 1);
    if (End == std::string_view::npos) End = Text.find('\n');
    return End == std::string_view::npos ? Text : Text.substr(0, End + 1);
}

} // namespace

CPosixConsole::CPosixConsole(int Out, int Stall) : Fd(Out), OutFd(Out), StallMs(Stall) {
    // By the character set alone, terminal or not: a log read under the same
    // locale must show the same marker, and grep must see text.
    if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        MarkerText = "\xE2\x96\xA0"; // U+25A0 BLACK SQUARE
    std::setlocale(LC_CTYPE, "C");
    struct stat St;
    const bool Known = fstat(Fd, &St) == 0;
    // systemd names the stream it gave us as "device:inode"; a stream we
    // got otherwise (a pipe to another program) is not the journal.
    if (const char* Stream = std::getenv("JOURNAL_STREAM"); Stream != nullptr && Known) {
        unsigned long long Dev = 0, Ino = 0;
        if (std::sscanf(Stream, "%llu:%llu", &Dev, &Ino) == 2)
            ToJournal = static_cast<unsigned long long>(St.st_dev) == Dev &&
                        static_cast<unsigned long long>(St.st_ino) == Ino;
    }
    const long PipeBuf = fpathconf(Fd, _PC_PIPE_BUF);
    Atomic = PipeBuf > 0 ? static_cast<size_t>(PipeBuf) : 512;
    if (!Known) return;
    struct stat Null;
    if (S_ISREG(St.st_mode) ||
        (S_ISCHR(St.st_mode) && stat("/dev/null", &Null) == 0 && St.st_rdev == Null.st_rdev)) {
        How = EHow::Straight;
        return;
    }
#ifdef MSG_DONTWAIT
    if (S_ISSOCK(St.st_mode)) {
        How = EHow::Send;
        return;
    }
#endif
    if (!S_ISFIFO(St.st_mode) && !isatty(Fd)) return;
    // The pipe or terminal opened once more, for a descriptor whose flags are
    // ours alone: the jobs and whoever else shares it keep a blocking one.
    const std::string Self = "/proc/self/fd/" + std::to_string(Fd);
    const int Own = open(Self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat Same;
    if (Own >= 0 && fstat(Own, &Same) == 0 && Same.st_dev == St.st_dev &&
        Same.st_ino == St.st_ino) {
        OutFd = Own;
        How = EHow::Own;
    } else if (Own >= 0) {
        close(Own);
    }
}

CPosixConsole::~CPosixConsole() {
    // A line that went out in part is finished, if the reader reads in time.
    Stalled = false;
    size_t Done;
    if (!Owed.empty()) Pass(Owed, true, Done);
    if (OutFd != Fd) close(OutFd);
}

bool CPosixConsole::Ready(int TimeoutMs) const {
    pollfd P{OutFd, POLLOUT, 0};
    int N;
    while ((N = poll(&P, 1, TimeoutMs)) < 0 && errno == EINTR) {
    }
    // An error or a hang-up is left to write(), which ignores it.
    return N != 0;
}

bool CPosixConsole::Room(int64_t& Until) {
    if (!Stalled) {
        // The wait ends StallMs after the last write that took anything: a
        // console that says it has room and takes nothing holds us no longer.
        timespec Ts;
        clock_gettime(CLOCK_MONOTONIC, &Ts);
        const int64_t Now = int64_t{Ts.tv_sec} * 1000 + Ts.tv_nsec / 1000000;
        if (Until == 0) Until = Now + StallMs;
        if (Now < Until && Ready(static_cast<int>(Until - Now))) return true;
    } else if (How == EHow::Polled && Ready(0)) {
        return true; // the shared descriptor is looked at, not tried
    }
    Stalled = true;
    return false;
}

long CPosixConsole::Try(std::string_view Piece) {
    for (;;) {
        ssize_t N;
#ifdef MSG_DONTWAIT
#ifdef MSG_NOSIGNAL
        constexpr int SendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
        constexpr int SendFlags = MSG_DONTWAIT;
#endif
        if (How == EHow::Send)
            N = send(OutFd, Piece.data(), Piece.size(), SendFlags);
        else
#endif
            N = write(OutFd, Piece.data(), Piece.size());
        if (N > 0) return static_cast<long>(N);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1; // a closed console must not stop the scheduler
    }
}

bool CPosixConsole::Pass(std::string_view Bytes, bool Whole, size_t& Done) {
    Done = 0;
    // Where only our own writes reach the reader, a piece is as large as the
    // system takes; elsewhere a piece is one that no other write can cut into.
    const bool Large = Whole && How != EHow::Polled;
    int64_t Until = 0;
    while (Done < Bytes.size()) {
        const std::string_view Rest = Bytes.substr(Done);
        const std::string_view Piece =
            Large || Rest.size() <= Atomic ? Rest : UpToLine(Rest, Atomic);
        if (How == EHow::Polled && !Room(Until)) return false;
        const long N = Try(Piece);
        if (N < 0) return false;
        if (N > 0) {
            Done += static_cast<size_t>(N);
            Stalled = false;
            Until = 0;
        } else if (!Room(Until)) {
            return false;
        }
    }
    return true;
}

void CPosixConsole::Put(std::string_view Bytes, bool Output) {
    size_t Done = 0;
    bool Went = true;
    // The rest of a line that went out in part comes before anything else.
    if (!Owed.empty()) {
        Went = Pass(Owed, true, Done);
        Owed.erase(0, Done);
        Done = 0;
    }
    if (Went && Pass(Bytes, Output, Done)) return;
    std::string_view Rest = Bytes.substr(Done);
    if (Done > 0 && Bytes[Done - 1] != '\n') {
        const size_t End = Rest.find('\n');
        const size_t Tail = End == std::string_view::npos ? Rest.size() : End + 1;
        Owed.assign(Rest.substr(0, Tail));
        Rest.remove_prefix(Tail);
    }
    if (Rest.empty() || !Stalled) return; // all went, or the console is gone
    if (!Output) {
        ++Dropped.Reports;
        return;
    }
    size_t Lines = 0;
    for (const char C : Rest) Lines += C == '\n';
    Dropped.OutputLines += Lines + (Rest.back() != '\n');
}

void CPosixConsole::CatchUp() {
    if (!Stalled || !Ready(0)) return;
    Stalled = false;
    size_t Done = 0;
    if (!Owed.empty()) Pass(Owed, true, Done);
    Owed.erase(0, Done);
}

CDropCount CPosixConsole::TakeDropped() {
    // Told once the reader reads again: a note that is dropped itself would
    // lose the count.
    if (Stalled) return {};
    const CDropCount N = Dropped;
    Dropped = {};
    return N;
}

} // namespace klumet

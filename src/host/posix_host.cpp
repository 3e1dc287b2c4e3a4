#include "host/posix_host.h"

#include "host/atomic_write.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace klumet {

namespace {

int64_t ReadClock(clockid_t Clock, timespec& Ts) {
    clock_gettime(Clock, &Ts);
    return static_cast<int64_t>(Ts.tv_sec) * 1000000000 + Ts.tv_nsec;
}

char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

} // namespace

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
        unsigned char C = static_cast<unsigned char>(*P);
        return C < 0x80 ? static_cast<char>(C) : Fallback;
    }
    return Fallback;
}

void LocaleSeparators(char& DateSep, char& TimeSep) {
    DateSep = '/';
    TimeSep = ':';
    if (std::setlocale(LC_TIME, "") != nullptr) {
        DateSep = FormatSeparator(nl_langinfo(D_FMT), '/');
        TimeSep = FormatSeparator(nl_langinfo(T_FMT), ':');
    }
    std::setlocale(LC_TIME, "C");
}

CPosixHost::CPosixHost() {
    sigemptyset(&InterruptSet);
    sigaddset(&InterruptSet, SIGINT);
    sigaddset(&InterruptSet, SIGTERM);
    sigaddset(&InterruptSet, SIGHUP);
    sigset_t Blocked = InterruptSet;
    sigaddset(&Blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &Blocked, nullptr);
    signal(SIGPIPE, SIG_IGN);

    LocaleSeparators(DateSep, TimeSep);
    if (std::setlocale(LC_CTYPE, "") != nullptr && isatty(STDOUT_FILENO) &&
        std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        MarkerText = "\xE2\x96\xA0"; // U+25A0 BLACK SQUARE
    std::setlocale(LC_CTYPE, "C");

    timespec Ts;
    Generator.seed(static_cast<uint32_t>(ReadClock(CLOCK_REALTIME, Ts) ^
                                         (ReadClock(CLOCK_MONOTONIC, Ts) >> 7)));
}

CLocalTime CPosixHost::LocalDateTime() {
    return PosixLocalTime();
}

CLocalTime PosixLocalTime() {
    timespec Wall, Mono;
    ReadClock(CLOCK_REALTIME, Wall);
    CLocalTime L;
    L.MonoNs = ReadClock(CLOCK_MONOTONIC, Mono);
    struct tm Tm;
    time_t Secs = Wall.tv_sec;
    localtime_r(&Secs, &Tm);
    L.Year = Tm.tm_year + 1900;
    L.Month = Tm.tm_mon + 1;
    L.Day = Tm.tm_mday;
    L.Hour = Tm.tm_hour;
    L.Minute = Tm.tm_min;
    L.Second = Tm.tm_sec > 59 ? 59 : Tm.tm_sec; // a leap second counts as :59
    L.Nanos = Wall.tv_nsec;
    return L;
}

int64_t CPosixHost::MonotonicNs() {
    timespec Ts;
    return ReadClock(CLOCK_MONOTONIC, Ts);
}

bool CPosixHost::TakeInterrupt(int Signal) {
    if (Signal == SIGINT || Signal == SIGTERM || Signal == SIGHUP) {
        Interrupted = true;
        return true;
    }
    return false;
}

void CPosixHost::SleepUntil(int64_t MonoNs) {
    for (;;) {
        if (Interrupted) throw EControlC();
        int64_t Left = MonoNs - MonotonicNs();
        if (Left < 0) Left = 0;
        // Pieces of at most a day: no timeout can overflow anything.
        const int64_t Piece = Left < 86400LL * 1000000000 ? Left : 86400LL * 1000000000;
        timespec Timeout{static_cast<time_t>(Piece / 1000000000),
                         static_cast<long>(Piece % 1000000000)};
        int Signal = sigtimedwait(&InterruptSet, nullptr, &Timeout);
        if (Signal > 0 && TakeInterrupt(Signal)) throw EControlC();
        if (MonotonicNs() >= MonoNs) return;
    }
}

void CPosixHost::Console(std::string_view Bytes) {
    while (!Bytes.empty()) {
        ssize_t N = write(STDOUT_FILENO, Bytes.data(), Bytes.size());
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return; // a closed console must not stop the scheduler
        Bytes.remove_prefix(static_cast<size_t>(N));
    }
}

std::string CPosixHost::EnvValue(std::string_view Name) {
    for (char** E = environ; E != nullptr && *E != nullptr; ++E) {
        const char* Entry = *E;
        size_t I = 0;
        while (I < Name.size() && Entry[I] != '\0' && AsciiLower(Entry[I]) == AsciiLower(Name[I]))
            ++I;
        if (I == Name.size() && Entry[I] == '=') return std::string(Entry + I + 1);
    }
    return {};
}

CRunResult CPosixHost::RunAndWait(const std::string& Program,
                                  const std::vector<std::string>& Args) {
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);

    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    sigset_t Empty, Defaults;
    sigemptyset(&Empty);
    Defaults = InterruptSet;
    sigaddset(&Defaults, SIGCHLD);
    sigaddset(&Defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&Attr, &Empty);
    posix_spawnattr_setsigdefault(&Attr, &Defaults);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t Pid = 0;
    int Err = posix_spawnp(&Pid, Program.c_str(), nullptr, &Attr, Argv.data(), environ);
    posix_spawnattr_destroy(&Attr);
    if (Err != 0) return CRunResult{false, std::strerror(Err)};

    sigset_t WaitSet = InterruptSet;
    sigaddset(&WaitSet, SIGCHLD);
    for (;;) {
        int Status = 0;
        pid_t Done = waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid || (Done < 0 && errno != EINTR)) break;
        int Signal = sigwaitinfo(&WaitSet, nullptr);
        // A request to end is passed on to the command; the terminal's Ctrl-C
        // has reached it already. Either way we wait for it to finish.
        if (Signal == SIGTERM || Signal == SIGHUP) kill(Pid, Signal);
        if (Signal > 0) TakeInterrupt(Signal);
    }
    return CRunResult{true, {}};
}

CStamp CPosixHost::FileStamp(const std::string& Path) {
    return PosixFileStamp(Path);
}
bool CPosixHost::ReadFile(const std::string& Path, std::string& Text) {
    return PosixReadFile(Path, Text);
}

CStamp PosixFileStamp(const std::string& Path) {
    CStamp S;
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) return S;
    struct stat St;
    if (fstat(Fd, &St) == 0) {
        S.Valid = true;
        S.Device = St.st_dev;
        S.Inode = St.st_ino;
        S.Size = static_cast<uint64_t>(St.st_size);
        S.MtimeSec = St.st_mtim.tv_sec;
        S.MtimeNsec = St.st_mtim.tv_nsec;
    }
    close(Fd);
    return S;
}

bool PosixReadFile(const std::string& Path, std::string& Text) {
    Text.clear();
    int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (Fd < 0) return false;
    struct stat St;
    if (fstat(Fd, &St) == 0 && St.st_size > 0) Text.reserve(static_cast<size_t>(St.st_size));
    char Buf[65536];
    for (;;) {
        ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break; // a read error ends the text where it stands
        Text.append(Buf, static_cast<size_t>(N));
    }
    close(Fd);
    return true;
}

bool CPosixHost::ReplaceFile(const std::string& Path, std::string_view Text) {
    return ReplaceFileAtomically(Path, Text);
}

uint32_t CPosixHost::RandomBelow(uint32_t N) {
    if (N == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, N - 1)(Generator);
}

bool CPosixHost::InterruptPending() {
    if (Interrupted) return true;
    sigset_t Pending;
    if (sigpending(&Pending) == 0)
        for (int S : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&Pending, S)) Interrupted = true;
    return Interrupted;
}

} // namespace klumet

/*
 * Answers whether a process group still exists, and when a process started and what state it is
 * in. The group is probed with a signal; the other two answers come from one text read afresh from
 * /proc at each call, which the two parsers take apart without any system call.
 */
#include "host/posix_processes.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace klumet {

bool CPosixProcesses::GroupAlive(long Group) const {
    // Signal 0 only tests. Group 1 would become kill(-1), which addresses every process, and 0 our
    // own group. EPERM still proves that the group exists.
    return Group > 1 && (kill(-static_cast<pid_t>(Group), 0) == 0 || errno == EPERM);
}

int64_t StartTimeInStat(std::string_view Stat) {
    size_t At = Stat.rfind(')');
    if (At == std::string_view::npos) return -1;
    // Each blank after the name begins the next field: 3 (the state) to 22.
    for (int Field = 3; Field <= 22; ++Field) {
        // In "7 (a b) S 1 ..." the first pass stops at the blank before S, the twentieth at the
        // one before field 22.
        At = Stat.find(' ', At + 1);
        if (At == std::string_view::npos) return -1;
    }
    const char* Begin = Stat.data() + At + 1;
    const char* End = Stat.data() + Stat.size();
    int64_t Value = -1;
    const auto [Ptr, Err] = std::from_chars(Begin, End, Value);
    // A number too large for int64_t sets Err and gives -1, as a negative one does.
    return Err == std::errc() && Ptr != Begin && Value >= 0 ? Value : -1;
}

EProcessState StateInStat(std::string_view Stat) {
    const size_t At = Stat.rfind(')');
    if (At == std::string_view::npos || At + 2 >= Stat.size() || Stat[At + 1] != ' ')
        return EProcessState::Unknown;
    switch (Stat[At + 2]) {
    case 'T':
        return EProcessState::Stopped;
    case 'Z':
    case 'X':
    case 'x':
        return EProcessState::Ended;
    default:
        return EProcessState::Running;
    }
}

namespace {

// /proc/PID/stat's text; empty when the process is gone or there is no /proc.
std::string StatOf(long Pid) {
    if (Pid <= 0) return {};
    const std::string Path = "/proc/" + std::to_string(Pid) + "/stat";
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return {};
    char Buf[1024];
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    close(Fd);
    return N > 0 ? std::string(Buf, static_cast<size_t>(N)) : std::string();
}

} // namespace

int64_t CPosixProcesses::StartTime(long Pid) const {
    const std::string Stat = StatOf(Pid);
    return Stat.empty() ? -1 : StartTimeInStat(Stat);
}

EProcessState CPosixProcesses::State(long Pid) const {
    // An empty text has no ")", so a process that is gone comes out as Unknown.
    return StateInStat(StatOf(Pid));
}

} // namespace klumet

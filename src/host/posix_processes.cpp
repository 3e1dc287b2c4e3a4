#include "host/posix_processes.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace klumet {

bool CPosixProcesses::GroupAlive(long Group) const {
    return Group > 1 && (kill(-static_cast<pid_t>(Group), 0) == 0 || errno == EPERM);
}

int64_t StartTimeInStat(std::string_view Stat) {
    size_t At = Stat.rfind(')');
    if (At == std::string_view::npos) return -1;
    // Each blank after the name begins the next field: 3 (the state) to 22.
    for (int Field = 3; Field <= 22; ++Field) {
        At = Stat.find(' ', At + 1);
        if (At == std::string_view::npos) return -1;
    }
    const char* Begin = Stat.data() + At + 1;
    const char* End = Stat.data() + Stat.size();
    int64_t Value = -1;
    const auto [Ptr, Err] = std::from_chars(Begin, End, Value);
    return Err == std::errc() && Ptr != Begin && Value >= 0 ? Value : -1;
}

int64_t CPosixProcesses::StartTime(long Pid) const {
    if (Pid <= 0) return -1;
    const std::string Path = "/proc/" + std::to_string(Pid) + "/stat";
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return -1; // gone, or no /proc here
    char Buf[1024];
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    close(Fd);
    return N > 0 ? StartTimeInStat(std::string_view(Buf, static_cast<size_t>(N))) : -1;
}

} // namespace klumet

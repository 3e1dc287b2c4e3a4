#include "host/posix_zones.h"

#include "host/zone_data.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klumet {

namespace {

// The folder of the zone data, as the C library finds it.
std::string ZoneFolder() {
    const char* Dir = std::getenv("TZDIR");
    return Dir != nullptr && *Dir != '\0' ? Dir : "/usr/share/zoneinfo";
}

// The file's bytes; false with the reason. A zone file is a few kilobytes:
// anything above a megabyte is no zone.
bool ReadSmallFile(const std::string& Path, std::string& Bytes, std::string& Why) {
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (Fd < 0) {
        Why = errno == ENOENT ? "no such zone in " + ZoneFolder() : std::strerror(errno);
        return false;
    }
    struct stat St;
    bool Ok = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_size <= (1 << 20);
    Why = Ok ? "" : "no such zone in " + ZoneFolder();
    char Buf[8192];
    while (Ok) {
        const ssize_t Got = read(Fd, Buf, sizeof Buf);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) Why = std::strerror(errno), Ok = false;
        if (Got <= 0) break;
        Bytes.append(Buf, static_cast<size_t>(Got));
    }
    close(Fd);
    return Ok;
}

} // namespace

bool CPosixZones::Read(std::string_view Name, CZoneData& Data, std::string& Why) const {
    if (Why = ZoneNameProblem(Name); !Why.empty()) return false;
    std::string Bytes;
    if (!ReadSmallFile(ZoneFolder() + "/" + std::string(Name), Bytes, Why)) return false;
    if (!ParseTzif(Bytes, Data, Why)) return false;
    return true;
}

} // namespace klumet

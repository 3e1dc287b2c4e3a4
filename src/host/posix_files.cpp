#include "host/posix_files.h"

#include "klumet_features.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klumet {

CStamp CPosixFiles::Stamp(const std::string& Path) {
    CStamp S;
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) return S;
    S.Valid = true;
    S.Device = static_cast<uint64_t>(St.st_dev);
    S.Inode = static_cast<uint64_t>(St.st_ino);
    S.Size = static_cast<uint64_t>(St.st_size);
    S.Mode = static_cast<uint32_t>(St.st_mode); // a chmod counts as a change
#if KLUMET_HAVE_ST_MTIMESPEC
    S.MtimeSec = St.st_mtimespec.tv_sec;
    S.MtimeNsec = St.st_mtimespec.tv_nsec;
#else
    S.MtimeSec = St.st_mtim.tv_sec;
    S.MtimeNsec = St.st_mtim.tv_nsec;
#endif
    return S;
}

CReadResult CPosixFiles::Read(const std::string& Path) {
    CReadResult R;
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (Fd < 0) {
        R.Error = std::strerror(errno);
        return R;
    }
    struct stat St;
    if (fstat(Fd, &St) == 0 && St.st_size > 0) R.Text.reserve(static_cast<size_t>(St.st_size));
    char Buf[65536];
    for (;;) {
        const ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break; // a read error ends the text where it stands
        R.Text.append(Buf, static_cast<size_t>(N));
    }
    close(Fd);
    R.Ok = true;
    return R;
}

std::string CPosixFiles::Replace(const std::string& Path, std::string_view Text) {
    return ReplaceFileAtomically(Path, Text, Sys);
}

} // namespace klumet

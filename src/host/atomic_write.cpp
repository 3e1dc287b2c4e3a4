#include "host/atomic_write.h"

#include "klumet_features.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace klumet {

namespace {

std::string DirName(const std::string& Path) {
    const auto Slash = Path.rfind('/');
    if (Slash == std::string::npos) return ".";
    if (Slash == 0) return "/";
    return Path.substr(0, Slash);
}

std::string BaseName(const std::string& Path) {
    const auto Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

void SyncFolder(const std::string& Dir) {
    const int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return;
    // Some file systems refuse to sync a folder; the file itself is synced.
    (void)fsync(Fd);
    close(Fd);
}

std::string Reason() {
    return std::strerror(errno);
}

} // namespace

int CSysCalls::MakeTemp(char* Template) {
#if KLUMET_HAVE_MKOSTEMP
    return mkostemp(Template, O_CLOEXEC);
#else
    const int Fd = mkstemp(Template);
    if (Fd >= 0) fcntl(Fd, F_SETFD, FD_CLOEXEC);
    return Fd;
#endif
}
ssize_t CSysCalls::Write(int Fd, const void* Buf, size_t Count) {
    return ::write(Fd, Buf, Count);
}
int CSysCalls::Chmod(int Fd, mode_t Mode) {
    return ::fchmod(Fd, Mode);
}
int CSysCalls::Sync(int Fd) {
#if KLUMET_HAVE_F_FULLFSYNC
    // fsync on macOS leaves the data in the drive's cache.
    if (::fcntl(Fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(Fd);
}
int CSysCalls::Close(int Fd) {
    return ::close(Fd);
}
int CSysCalls::Rename(const char* From, const char* To) {
    return ::rename(From, To);
}
int CSysCalls::Unlink(const char* Path) {
    return ::unlink(Path);
}

CSysCalls& CSysCalls::Real() {
    static CSysCalls Calls;
    return Calls;
}

std::string ResolveLinks(const std::string& Path) {
    std::string Current = Path;
    for (int Hop = 0; Hop < 40; ++Hop) {
        std::vector<char> Buf(PATH_MAX + 1);
        const ssize_t N = readlink(Current.c_str(), Buf.data(), PATH_MAX);
        if (N < 0) return Current; // not a link (or gone): write here
        const std::string Target(Buf.data(), static_cast<size_t>(N));
        if (Target.empty()) return Current;
        Current = Target[0] == '/' ? Target : DirName(Current) + "/" + Target;
    }
    return Current;
}

std::string ReplaceFileAtomically(const std::string& Path, std::string_view Text, CSysCalls& Sys) {
    const std::string Target = ResolveLinks(Path);
    const std::string Dir = DirName(Target);
    std::string Temp = Dir + "/." + BaseName(Target) + ".XXXXXX";
    const int Fd = Sys.MakeTemp(Temp.data());
    if (Fd < 0) return Reason();

    std::string Error;
    size_t Done = 0;
    while (Error.empty() && Done < Text.size()) {
        const ssize_t N = Sys.Write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0)
            Error = Reason();
        else if (N == 0)
            Error = std::strerror(EIO);
        else
            Done += static_cast<size_t>(N);
    }
    if (Error.empty()) {
        struct stat Old;
        mode_t Mode;
        if (stat(Target.c_str(), &Old) == 0) {
            Mode = Old.st_mode & 07777;
        } else {
            const mode_t Mask = umask(0);
            umask(Mask);
            Mode = 0666 & ~Mask;
        }
        if (Sys.Chmod(Fd, Mode) != 0) Error = Reason();
    }
    if (Error.empty() && Sys.Sync(Fd) != 0) Error = Reason();
    if (Sys.Close(Fd) != 0 && Error.empty()) Error = Reason();
    if (Error.empty() && Sys.Rename(Temp.c_str(), Target.c_str()) != 0) Error = Reason();
    if (!Error.empty()) {
        Sys.Unlink(Temp.c_str());
        return Error;
    }
    SyncFolder(Dir);
    return {};
}

} // namespace klumet

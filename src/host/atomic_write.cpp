#include "host/atomic_write.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace klumet {

namespace {

int RealMakeTemp(char* Template) {
    return mkostemp(Template, O_CLOEXEC);
}

std::string DirName(const std::string& Path) {
    auto Slash = Path.rfind('/');
    if (Slash == std::string::npos) return ".";
    if (Slash == 0) return "/";
    return Path.substr(0, Slash);
}

void SyncFolder(const std::string& Dir) {
    int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) return;
    // Some file systems refuse to sync a folder; the file itself is synced.
    (void)fsync(Fd);
    close(Fd);
}

} // namespace

const CFileSysCalls& CFileSysCalls::Real() {
    static const CFileSysCalls Calls{RealMakeTemp, ::write,  ::fchmod, ::fsync,
                                     ::close,      ::rename, ::unlink};
    return Calls;
}

std::string ResolveLinks(const std::string& Path) {
    std::string Current = Path;
    for (int Hop = 0; Hop < 40; ++Hop) {
        std::vector<char> Buf(PATH_MAX + 1);
        ssize_t N = readlink(Current.c_str(), Buf.data(), PATH_MAX);
        if (N < 0) return Current; // not a link (or gone): write here
        std::string Target(Buf.data(), static_cast<size_t>(N));
        if (Target.empty()) return Current;
        Current = Target[0] == '/' ? Target : DirName(Current) + "/" + Target;
    }
    return Current;
}

bool ReplaceFileAtomically(const std::string& Path, std::string_view Text,
                           const CFileSysCalls& Sys) {
    const std::string Target = ResolveLinks(Path);
    const std::string Dir = DirName(Target);
    std::string Temp = Dir + "/.klumet.cfg.XXXXXX";
    int Fd = Sys.MakeTemp(Temp.data());
    if (Fd < 0) return false;

    bool Ok = true;
    size_t Done = 0;
    while (Ok && Done < Text.size()) {
        ssize_t N = Sys.Write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0)
            Ok = false;
        else
            Done += static_cast<size_t>(N);
    }
    if (Ok) {
        struct stat Old;
        mode_t Mode;
        if (stat(Target.c_str(), &Old) == 0) {
            Mode = Old.st_mode & 07777;
        } else {
            mode_t Mask = umask(0);
            umask(Mask);
            Mode = 0666 & ~Mask;
        }
        Ok = Sys.Chmod(Fd, Mode) == 0;
    }
    if (Ok) Ok = Sys.Sync(Fd) == 0;
    if (Sys.Close(Fd) != 0) Ok = false;
    if (Ok) Ok = Sys.Rename(Temp.c_str(), Target.c_str()) == 0;
    if (!Ok) {
        Sys.Unlink(Temp.c_str());
        return false;
    }
    SyncFolder(Dir);
    return true;
}

} // namespace klumet

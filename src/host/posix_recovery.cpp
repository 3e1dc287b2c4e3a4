// The steps a recovery takes on names beside the file, each on one name and
// never through a link; what to take them on is decided above the host.
#include "host/posix_files.h"

#include "host/atomic_write.h"
#include "klumet_features.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace klumet {

namespace {

// The folder of the file that Path leads to, not of a link to it: with /a/f linked to /b/g, the
// names beside it are looked for in /b.
std::string Folder(const std::string& Path) {
    return DirName(ResolveLinks(Path));
}

std::string In(const std::string& Path, const std::string& Name) {
    return Folder(Path) + "/" + Name;
}

std::string Reason() {
    return std::strerror(errno);
}

} // namespace

CBeside CPosixFiles::LookBeside(const std::string& Path, const std::string& Name, bool WithText) {
    CBeside B;
    const std::string Full = In(Path, Name);
    struct stat St;
    // lstat describes a link itself. When it fails, There keeps its default, whatever the reason
    // was.
    if (lstat(Full.c_str(), &St) != 0) return B;
    B.There = true;
    B.Regular = S_ISREG(St.st_mode);
    B.Device = static_cast<uint64_t>(St.st_dev);
    B.Inode = static_cast<uint64_t>(St.st_ino);
    if (S_ISLNK(St.st_mode)) B.LinkTo = LinkTarget(Full);
    if (!B.Regular || !WithText) return B;
    // The name may have changed since the lstat: O_NOFOLLOW refuses a link put there meanwhile,
    // and O_NONBLOCK keeps the open from waiting on a FIFO. If the open fails, the rest of B is
    // still returned.
    const int Fd = open(Full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (Fd >= 0) B.Text = ReadAllFrom(Fd), close(Fd);
    return B;
}

std::vector<std::string> CPosixFiles::NamesBeside(const std::string& Path,
                                                  const std::string& Prefix) {
    std::vector<std::string> Names;
    DIR* D = opendir(Folder(Path).c_str());
    // A folder that cannot be opened gives the same empty list as one without a match.
    if (D == nullptr) return Names;
    while (const dirent* E = readdir(D))
        if (std::string Name = E->d_name; Name.rfind(Prefix, 0) == 0)
            Names.push_back(std::move(Name));
    closedir(D);
    return Names;
}

std::string CPosixFiles::RemoveBeside(const std::string& Path, const std::string& Name) {
    // unlink removes a link itself, not what it points to.
    return unlink(In(Path, Name).c_str()) == 0 ? std::string() : Reason();
}

std::string CPosixFiles::PutBack(const std::string& Path, const std::string& Name) {
    // The rename replaces the file in one step, so its name is never missing. The target is
    // resolved first, since a rename onto a link would replace the link.
    return rename(In(Path, Name).c_str(), ResolveLinks(Path).c_str()) == 0 ? std::string()
                                                                           : Reason();
}

std::string CPosixFiles::KeepAs(const std::string& Path, const std::string& Name,
                                const std::string& To, std::string_view Text) {
    const std::string Target = In(Path, To);
    // Without a Name there is no file to move: Text becomes a new file at To. O_EXCL makes the
    // open fail when that name is taken, even by a link.
    if (Name.empty()) {
        const int Fd =
            open(Target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (Fd < 0) return Reason();
        const int Err = WriteAllTo(Fd, Text);
        std::string Why = Err != 0 ? std::strerror(Err) : std::string();
        // Success is reported only once the text has been synced.
        if (Why.empty() && fsync(Fd) != 0) Why = Reason();
        close(Fd);
        return Why;
    }
    const std::string From = In(Path, Name);
#if KLUMET_HAVE_RENAMEAT2
    if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // These errors mean that the call or its flag is not supported here, so the link below is
    // tried. Others, such as EEXIST for a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Reason();
#endif
    // A second name, then the first one goes: a file at To makes link fail.
    if (link(From.c_str(), Target.c_str()) != 0) return Reason();
    // If this fails, the file has both names and the reason is returned.
    return unlink(From.c_str()) == 0 ? std::string() : Reason();
}

std::string CPosixFiles::CheckWritable(const std::string& Path) {
    // This object serves as the journal only while it holds the lock file open.
    return CheckFolderWritable(Path, Sys, LockFd >= 0 ? this : nullptr);
}

} // namespace klumet

#include "host/posix_files.h"

#include "host/lock_text.h"
#include "host/posix_identity.h"
#include "host/posix_trust.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace klumet {

namespace {

std::string TooLargeReason() {
    return "it is larger than " + std::to_string(MaxConfigBytes >> 20) + " MiB";
}

// The file at Path passes the check now, for the user klumet runs as, and
// is the one open with status St (a recovery at start may have put a file
// of the owner's own there after the first check).
bool CheckedAgain(const std::string& Path, const struct stat& St) {
    const CTrust T = TrustOf(Path);
    return T.Refused.empty() && T.Owner == static_cast<long>(geteuid()) &&
           T.Inode == static_cast<uint64_t>(St.st_ino) &&
           T.Device == static_cast<uint64_t>(St.st_dev);
}

} // namespace

bool CPosixFiles::CChecked::Is(const struct stat& St) const {
    return Inode == static_cast<uint64_t>(St.st_ino) && Device == static_cast<uint64_t>(St.st_dev);
}

CPosixFiles::~CPosixFiles() {
    LetDisplacedGo();
    if (LockFd >= 0) close(LockFd);
}

CTrust CPosixFiles::Trust(const std::string& Path) {
    CTrust T = TrustOf(Path);
    if (T.Checked && T.Refused.empty()) Checked = {true, T.Device, T.Inode};
    return T;
}

std::string CPosixFiles::FullPath(const std::string& Path, std::string& Why) {
    Why.clear();
    std::vector<char> Real(PATH_MAX + 1);
    if (realpath(Path.c_str(), Real.data()) != nullptr) return Real.data();
    Why = std::strerror(errno);
    return {};
}

std::string CPosixFiles::LinkTarget(const std::string& Path) {
    std::vector<char> Buf(PATH_MAX + 1);
    const ssize_t N = readlink(Path.c_str(), Buf.data(), PATH_MAX);
    return N > 0 ? std::string(Buf.data(), static_cast<size_t>(N)) : std::string();
}

void CPosixFiles::WriteLockFile() {
    if (LockFd < 0) return;
    std::string Text = LockText(Note, Journal.Temp.empty() ? nullptr : &Journal);
    if (Text == Written) return;
    (void)!pwrite(LockFd, Text.data(), Text.size(), 0);
    // The end line already keeps a longer earlier text's tail from being
    // read; the file is cut for whoever looks at it.
    if (Text.size() < Written.size()) (void)!ftruncate(LockFd, static_cast<off_t>(Text.size()));
    Written = std::move(Text);
}

void CPosixFiles::SetNote(const std::string& Text) {
    Note = Text;
    WriteLockFile();
}

void CPosixFiles::Naming(const std::string& Temp, const struct stat& Old, const CContent* Content,
                         bool Probe) {
    Journal = CRewriteFacts{};
    Journal.Temp = Temp;
    Journal.Device = static_cast<uint64_t>(Old.st_dev);
    Journal.OldInode = static_cast<uint64_t>(Old.st_ino);
    Journal.OldKnown = Content != nullptr;
    if (Content != nullptr) Journal.Old = *Content;
    Journal.Probe = Probe;
    WriteLockFile();
}

void CPosixFiles::Made(uint64_t NewIno) {
    Journal.NewInode = NewIno;
    WriteLockFile();
}

void CPosixFiles::End() {
    Journal = CRewriteFacts{};
    WriteLockFile();
}

CStamp CPosixFiles::Stamp(const std::string& Path) {
    struct stat St;
    return stat(Path.c_str(), &St) == 0 ? StampOf(St) : CStamp{};
}

// A name that no reader of the file's kind takes for one of its own (the
// textfile collector reads *.prom alone), renamed over the file at the end.
std::string CPosixFiles::WriteWhole(const std::string& Path, std::string_view Text) {
    std::string Temp = Path + ".tmp-XXXXXX";
    const int Fd = mkstemp(Temp.data());
    if (Fd < 0) return std::strerror(errno);
    int Error = WriteAllTo(Fd, Text);
    // Readable by others, as a file made without mkstemp would be.
    if (Error == 0 && fchmod(Fd, 0644) != 0) Error = errno;
    if (close(Fd) != 0 && Error == 0) Error = errno;
    if (Error == 0 && rename(Temp.c_str(), Path.c_str()) != 0) Error = errno;
    if (Error != 0) {
        unlink(Temp.c_str());
        return std::strerror(Error);
    }
    return {};
}

CReadResult CPosixFiles::Read(const std::string& Path) {
    CReadResult R;
    // Non-blocking, so that a FIFO in its place cannot hang us at the open.
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) {
        Checked = {};
        const int Err = errno;
        R.Status = Err == ENOENT ? CReadResult::Missing : CReadResult::Unreadable;
        R.Error = std::strerror(Err);
        struct stat Link;
        if (Err == ENOENT && lstat(Path.c_str(), &Link) == 0) {
            // There, but pointing nowhere: a link to a file that is gone.
            R.Status = CReadResult::Unreadable;
            R.Error = "it is a symbolic link to a file that does not exist";
        } else if (Err == ENXIO) {
            R.Error = "it is a socket";
        }
        return R;
    }
    struct stat St;
    const CChecked Trusted = std::exchange(Checked, CChecked{});
    if (fstat(Fd, &St) != 0) {
        R.Error = std::strerror(errno);
    } else if (Trusted.Pending && !Trusted.Is(St) && !CheckedAgain(Path, St)) {
        // A root klumet checked one file and would run another's commands.
        R.Error = "it is not the file that was checked (it was replaced since)";
    } else if (!S_ISREG(St.st_mode)) {
        R.Status = CReadResult::NotAFile;
        R.Error = S_ISDIR(St.st_mode) ? "it is a folder" : "it is not a regular file";
    } else if (static_cast<uint64_t>(St.st_size) > MaxConfigBytes) {
        R.Status = CReadResult::TooLarge;
        R.Error = TooLargeReason();
    } else {
        R.Status = CReadResult::Read;
        R.Links = static_cast<uint64_t>(St.st_nlink);
        R.Text.reserve(static_cast<size_t>(St.st_size));
        char Buf[65536];
        for (;;) {
            if (Interrupts != nullptr && Interrupts->Pending()) {
                R.Status = CReadResult::Interrupted;
                R.Text.clear();
                break;
            }
            const ssize_t N = read(Fd, Buf, sizeof Buf);
            if (N < 0 && errno == EINTR) continue;
            if (N < 0) {
                R.Status = CReadResult::ReadFailed;
                R.Error = std::strerror(errno);
                R.Text.clear();
                break;
            }
            if (N == 0) break;
            R.Text.append(Buf, static_cast<size_t>(N));
            if (R.Text.size() > MaxConfigBytes) { // it grew while we read
                R.Status = CReadResult::TooLarge;
                R.Error = TooLargeReason();
                R.Text.clear();
                break;
            }
        }
    }
    close(Fd);
    return R;
}

CReplaceResult CPosixFiles::Replace(const std::string& Path, std::string_view Text,
                                    const CStamp& Expected, const CContent* Content) {
    // One displaced file at a time: an earlier one no pass has looked at yet
    // is let go first.
    LetDisplacedGo();
    int Old = -1;
    std::string Kept;
    CReplaceResult R = ReplaceFileAtomically(Path, Text, Expected, Sys, Content,
                                             LockFd >= 0 ? this : nullptr, &Old, &Kept);
    if (Old >= 0) {
        // Watched until the next pass: a writer that had it open may still write.
        DisplacedFd = Old;
        DisplacedPath = Kept;
        DisplacedContent = Content ? *Content : HashText(ReadAllFrom(Old));
    }
    return R;
}

void CPosixFiles::LetDisplacedGo() {
    if (DisplacedFd >= 0) close(DisplacedFd);
    DisplacedFd = -1;
    if (!DisplacedPath.empty()) {
        unlink(DisplacedPath.c_str());
        DisplacedPath.clear();
        End();
    }
}

std::string CPosixFiles::TakeDisplacedEdit() {
    if (DisplacedFd < 0) return {};
    // The bytes decide, whatever the stamp says: a time can be put back.
    std::string Theirs = ReadAllFrom(DisplacedFd);
    if (HashText(Theirs) == DisplacedContent) Theirs.clear();
    LetDisplacedGo();
    return Theirs;
}

CLockResult CPosixFiles::LookAtLock(const std::string& Path) {
    CLockResult R;
    R.LockPath = BesideTarget(Path, ".lock");
    const int Fd = open(R.LockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (Fd < 0) return R;
    struct flock Who {};
    Who.l_type = F_WRLCK;
    Who.l_whence = SEEK_SET;
    if (fcntl(Fd, F_GETLK, &Who) == 0 && Who.l_type != F_UNLCK)
        R.Holder = Who.l_pid > 0 ? Who.l_pid : -1; // -1: held, by a process not seen from here
    ReadLockText(ReadAllFrom(Fd), R);
    close(Fd);
    return R;
}

CLockResult CPosixFiles::Lock(const std::string& Path) {
    CLockResult R;
    // A lock file beside the real file: the folder itself cannot carry a
    // record lock, and the file is replaced by every rewrite.
    const std::string LockPath = BesideTarget(Path, ".lock");
    R.LockPath = LockPath;
    const int Fd =
        open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (Fd < 0 && errno == ELOOP) return R.Planted = true, R.Error = "is a symbolic link", R;
    if (Fd < 0) return R.Error = std::strerror(errno), R;
    // A lock file that someone else made could be held by them for ever.
    struct stat St;
    if (fstat(Fd, &St) == 0 && (!S_ISREG(St.st_mode) || St.st_uid != geteuid())) {
        close(Fd);
        R.Planted = true;
        R.Error = !S_ISREG(St.st_mode) ? "is not a regular file"
                                       : "belongs to user " + UserName(St.st_uid) + ", not to " +
                                             UserName(geteuid()) + ", whom klumet runs as";
        return R;
    }
    struct flock L {};
    L.l_type = F_WRLCK;
    L.l_whence = SEEK_SET;
    if (fcntl(Fd, F_SETLK, &L) == 0) {
        if (LockFd >= 0) close(LockFd);
        LockFd = Fd;
        R.Ok = true;
        ReadLockText(ReadAllFrom(Fd), R);
        Written = R.Text;
        return R;
    }
    const int Err = errno;
    if (Err == EACCES || Err == EAGAIN) {
        struct flock Who {};
        Who.l_type = F_WRLCK;
        Who.l_whence = SEEK_SET;
        if (fcntl(Fd, F_GETLK, &Who) == 0 && Who.l_type != F_UNLCK) R.Holder = Who.l_pid;
        if (R.Holder == 0) R.Holder = -1; // held, by whom we cannot tell
    } else {
        R.Error = std::strerror(Err);
    }
    close(Fd);
    return R;
}

} // namespace klumet

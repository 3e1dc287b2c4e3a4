#include "host/atomic_write.h"

#include "klumet_features.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#if KLUMET_HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif

namespace klumet {

namespace {

std::string Reason() {
    return std::strerror(errno);
}

// The folder that holds Path's text, open, and the file's name in it.
struct CFolder {
    explicit CFolder(const std::string& Path) {
        const std::string Target = ResolveLinks(Path);
        Name = BaseName(Target);
        Fd = open(DirName(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~CFolder() {
        if (Fd >= 0) close(Fd);
    }
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // The stamp of a file in the folder now (by default the target's),
    // without following a link put in its place.
    CStamp Stamp(const std::string& Which) const {
        struct stat St;
        return fstatat(Fd, Which.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 ? StampOf(St) : CStamp{};
    }
    CStamp Stamp() const { return Stamp(Name); }
    // A hidden name beside the target, made from its own: ".klumet.cfg" + Suffix.
    std::string Beside(const char* Suffix) const { return "." + Name + Suffix; }

    int Fd = -1;
    std::string Name;
};

// The digest of the file Name in the folder, read without following a link;
// empty, or why it cannot be read.
std::string ContentOf(int DirFd, const std::string& Name, CContent& Out) {
    const int Fd = openat(DirFd, Name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (Fd < 0) return Reason();
    // Hashed as it is read: the file is never held whole a second time.
    CContentHash Hash;
    char Buf[65536];
    ssize_t N;
    while ((N = read(Fd, Buf, sizeof Buf)) > 0 || (N < 0 && errno == EINTR))
        if (N > 0) Hash.Add(std::string_view(Buf, static_cast<size_t>(N)));
    const int Err = N < 0 ? errno : 0;
    close(Fd);
    Out = Hash.Done();
    return Err != 0 ? std::strerror(Err) : std::string();
}

// What the look at a file's text found: the same text, another one, or
// nothing at all (it could not be read: a fault to retry, not an edit).
struct CLook {
    bool Same = true;
    std::string Unread; // why it could not be read
};

// Whether the file Which holds the text of that digest (always, when none is
// given).
CLook HoldsText(const CFolder& Folder, const std::string& Which, const CContent* Content) {
    CLook L;
    if (Content == nullptr) return L;
    CContent Now;
    if (std::string Why = ContentOf(Folder.Fd, Which, Now); !Why.empty())
        L.Same = false, L.Unread = "cannot read it to look for an edit: " + Why;
    else
        L.Same = Now == *Content;
    return L;
}

// Whether the file Which is still the one of stamp Expected and that digest.
CLook StillTheSame(const CFolder& Folder, const std::string& Which, const CStamp& Expected,
                   const CContent* Content) {
    if (Folder.Stamp(Which) != Expected) return {false, {}};
    return HoldsText(Folder, Which, Content);
}

// Sets R's outcome from a look that did not find the expected text.
void Differs(CReplaceResult& R, const CLook& L) {
    if (L.Unread.empty())
        R.Altered = true;
    else
        R.Error = L.Unread;
}

// Copies the extended attributes of From (the POSIX ACL among them, as
// system.posix_acl_access) to To. One that may not be set here (a
// security label, a trusted attribute) is left out: never wider, at worst
// narrower.
void CopyAttributes(int From, int To) {
#if KLUMET_HAVE_LINUX_XATTR
    if (From < 0) return;
    std::vector<char> Names(65536);
    const ssize_t Size = flistxattr(From, Names.data(), Names.size());
    for (ssize_t I = 0; Size > 0 && I < Size;
         I += static_cast<ssize_t>(std::strlen(Names.data() + I)) + 1) {
        const char* Name = Names.data() + I;
        std::vector<char> Value(65536);
        const ssize_t N = fgetxattr(From, Name, Value.data(), Value.size());
        if (N >= 0) (void)fsetxattr(To, Name, Value.data(), static_cast<size_t>(N), 0);
    }
#else
    (void)From, (void)To;
#endif
}

// What MakeTemp tells the journal of each name it tries.
std::function<void(const std::string&)> NamingInto(CReplaceJournal* Journal, const struct stat& Old,
                                                   const CContent* Content, bool Probe) {
    if (Journal == nullptr) return {};
    return [=, &Old](const std::string& Temp) { Journal->Naming(Temp, Old, Content, Probe); };
}

} // namespace

std::string ReadAllFrom(int Fd, int* Err) {
    std::string Text;
    // Room for all of it at once: a text grown by doubling holds two copies.
    struct stat St;
    if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_size > 0)
        Text.reserve(static_cast<size_t>(St.st_size));
    char Buf[65536];
    off_t At = 0;
    ssize_t N;
    while ((N = pread(Fd, Buf, sizeof Buf, At)) > 0 || (N < 0 && errno == EINTR))
        if (N > 0) Text.append(Buf, static_cast<size_t>(N)), At += N;
    if (Err != nullptr) *Err = N < 0 ? errno : 0;
    return Text;
}

int WriteAllTo(int Fd, std::string_view Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
        if (N > 0)
            Done += static_cast<size_t>(N);
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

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

CStamp StampOf(const struct stat& St) {
    CStamp S;
    S.Valid = true;
    S.Device = static_cast<uint64_t>(St.st_dev);
    S.Inode = static_cast<uint64_t>(St.st_ino);
    S.Size = static_cast<uint64_t>(St.st_size);
    S.Mode = static_cast<uint32_t>(St.st_mode); // a chmod counts as a change
    S.Folder = S_ISDIR(St.st_mode);
#if KLUMET_HAVE_ST_MTIMESPEC
    S.MtimeSec = St.st_mtimespec.tv_sec;
    S.MtimeNsec = St.st_mtimespec.tv_nsec;
#else
    S.MtimeSec = St.st_mtim.tv_sec;
    S.MtimeNsec = St.st_mtim.tv_nsec;
#endif
    return S;
}

int CSysCalls::MakeTemp(int DirFd, std::string& Name,
                        const std::function<void(const std::string&)>& Naming) {
    // mkstemp relative to a folder descriptor, which POSIX lacks.
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t X = Name.rfind("XXXXXX");
    if (X == std::string::npos) return errno = EINVAL, -1;
    timespec Ts;
    clock_gettime(CLOCK_REALTIME, &Ts);
    uint64_t Seed = static_cast<uint64_t>(Ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (int Try = 0; Try < 100; ++Try) {
        for (size_t I = 0; I < 6; ++I) {
            Seed = Seed * 6364136223846793005ULL + 1442695040888963407ULL;
            Name[X + I] = Letters[(Seed >> 33) % (sizeof Letters - 1)];
        }
        if (Naming) Naming(Name);
        const int Fd =
            openat(DirFd, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (Fd >= 0 || errno != EEXIST) return Fd;
    }
    return -1;
}
ssize_t CSysCalls::Write(int Fd, const void* Buf, size_t Count) {
    return ::write(Fd, Buf, Count);
}
int CSysCalls::Chmod(int Fd, mode_t Mode) {
    return ::fchmod(Fd, Mode);
}
int CSysCalls::Chown(int Fd, uid_t Owner, gid_t Group) {
    return ::fchown(Fd, Owner, Group);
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
int CSysCalls::Rename(int DirFd, const char* From, const char* To, bool Exchange) {
#if KLUMET_HAVE_RENAMEAT2
    if (Exchange) return ::renameat2(DirFd, From, DirFd, To, RENAME_EXCHANGE);
#else
    if (Exchange) return errno = ENOSYS, -1;
#endif
    return ::renameat(DirFd, From, DirFd, To);
}
int CSysCalls::Unlink(int DirFd, const char* Name) {
    return ::unlinkat(DirFd, Name, 0);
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
        // The start's probe, killed while it stood at the name: a link to a
        // temporary name of the file's own. The name is the file's still.
        // Appended piece by piece: GCC 12 at -O3 warns falsely at "." + ...
        std::string Own(1, '.');
        Own += BaseName(Current);
        Own += '.';
        if (Target.size() == Own.size() + 6 && Target.rfind(Own, 0) == 0 &&
            Target.find('/') == std::string::npos)
            return Current;
        Current = Target[0] == '/' ? Target : DirName(Current) + "/" + Target;
    }
    return Current;
}

CReplaceResult ReplaceFileAtomically(const std::string& Path, std::string_view Text,
                                     const CStamp& Expected, CSysCalls& Sys,
                                     const CContent* Content, CReplaceJournal* Journal,
                                     int* KeepOld, std::string* KeepName) {
    if (KeepOld != nullptr) *KeepOld = -1;
    if (KeepName != nullptr) KeepName->clear();
    CReplaceResult R;
    const CFolder Folder(Path);
    if (Folder.Fd < 0) return R.Error = Reason(), R;
    struct stat Old;
    const bool OldExists = fstatat(Folder.Fd, Folder.Name.c_str(), &Old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!OldExists) Content = nullptr;
    // The bytes too: a same-size edit whose time was put back has the stamp
    // of the file we saw.
    if ((OldExists ? StampOf(Old) : CStamp{}) != Expected) return R.Altered = true, R;
    if (const CLook L = HoldsText(Folder, Folder.Name, Content); !L.Same) return Differs(R, L), R;

    if (!OldExists) Journal = nullptr; // nothing to lose
    std::string Temp = Folder.Beside(".XXXXXX");
    const int Fd = Sys.MakeTemp(Folder.Fd, Temp, NamingInto(Journal, Old, Content, false));
    if (Fd < 0) {
        if (Journal != nullptr) Journal->End();
        return R.Error = Reason(), R;
    }
    if (struct stat Made; Journal != nullptr && fstat(Fd, &Made) == 0)
        Journal->Made(static_cast<uint64_t>(Made.st_ino));
    // The file being replaced, held open: its attributes are copied from it,
    // and a writer that opened it before the swap writes into it after; that
    // write must not be lost unseen.
    const int OldFd = OldExists ? openat(Folder.Fd, Folder.Name.c_str(),
                                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                                : -1;
    // Without it the copy would lose the file's ACL: a fault, retried.
    if (OldExists && OldFd < 0) R.Error = "cannot read it to copy its attributes: " + Reason();
    size_t Done = 0;
    while (R.Error.empty() && Done < Text.size()) {
        const ssize_t N = Sys.Write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0)
            R.Error = Reason();
        else if (N == 0)
            R.Error = std::strerror(EIO);
        else
            Done += static_cast<size_t>(N);
    }
    if (R.Error.empty()) {
        // The owner first, then the mode: a kill between the two must never
        // leave a copy with the old mode and the wrong owner. The user's file
        // stays theirs when root rewrites it; others may not give files away,
        // but may keep the file's group where they are one of its members.
        if (OldExists && (Old.st_uid != geteuid() || Old.st_gid != getegid()) &&
            Sys.Chown(Fd, geteuid() == 0 ? Old.st_uid : static_cast<uid_t>(-1), Old.st_gid) != 0 &&
            errno != EPERM)
            R.Error = Reason();
        mode_t Mode;
        if (OldExists) {
            Mode = Old.st_mode & 07777;
        } else {
            const mode_t Mask = umask(0);
            umask(Mask);
            Mode = 0666 & ~Mask;
        }
        // A configuration file is never set-user-ID or set-group-ID.
        if (R.Error.empty() && Sys.Chmod(Fd, Mode & ~mode_t{06000}) != 0) R.Error = Reason();
        // The ACL (after the mode, which it narrows again) and the other
        // extended attributes the user may copy.
        if (R.Error.empty()) CopyAttributes(OldFd, Fd);
    }
    struct stat New;
    if (R.Error.empty() && fstat(Fd, &New) != 0) R.Error = Reason();
    if (R.Error.empty() && Sys.Sync(Fd) != 0) R.Error = Reason();
    if (Sys.Close(Fd) != 0 && R.Error.empty()) R.Error = Reason();

    // Whether the temporary name still holds a file to remove at the end.
    bool TempLeft = true;
    int Swap = -1, SwapErr = ENOSYS;
    if (R.Error.empty() && OldExists) {
        Swap = Sys.Rename(Folder.Fd, Temp.c_str(), Folder.Name.c_str(), true);
        SwapErr = errno;
    }
    if (Swap == 0) {
        // Swapped: the old file now has the temporary name. If it is not the
        // file we last saw, somebody edited it meanwhile; swap it back. So
        // too when it cannot be read: the next attempt looks again.
        if (const CLook L = StillTheSame(Folder, Temp, Expected, Content); !L.Same) {
            Differs(R, L);
            if (Sys.Rename(Folder.Fd, Temp.c_str(), Folder.Name.c_str(), true) != 0 &&
                Sys.Rename(Folder.Fd, Temp.c_str(), Folder.Name.c_str(), false) == 0)
                TempLeft = false; // theirs replaced ours
        }
    } else if (R.Error.empty() && SwapErr != ENOSYS && SwapErr != EINVAL && SwapErr != ENOTSUP &&
               SwapErr != ENOENT) {
        R.Error = std::strerror(SwapErr);
    } else if (R.Error.empty()) {
        // No exchange here (or the file system refuses it): look once more,
        // as close to the rename as we can.
        if (const CLook L = StillTheSame(Folder, Folder.Name, Expected, Content); !L.Same)
            Differs(R, L);
        else if (Sys.Rename(Folder.Fd, Temp.c_str(), Folder.Name.c_str(), false) != 0)
            R.Error = Reason();
        else
            TempLeft = false;
    }
    // After an exchange the file replaced keeps its temporary name, and the
    // journal its record, while the caller watches it: killed before it looks
    // again, the next start still finds a write into it.
    const bool Keep =
        R.Ok() && Swap == 0 && KeepOld != nullptr && OldFd >= 0 && KeepName != nullptr;
    if (TempLeft && !Keep) Sys.Unlink(Folder.Fd, Temp.c_str());
    if (Journal != nullptr && !Keep) Journal->End();
    if (!R.Ok() || KeepOld == nullptr) {
        if (OldFd >= 0) close(OldFd);
        if (!R.Ok()) return R;
    } else {
        *KeepOld = OldFd;
    }
    if (Keep) *KeepName = DirName(ResolveLinks(Path)) + "/" + Temp;
    // Some file systems refuse to sync a folder; the file itself is synced.
    (void)fsync(Folder.Fd);
    R.Stamp = StampOf(New);
    return R;
}

std::string BesideTarget(const std::string& Path, const char* Suffix) {
    const std::string Target = ResolveLinks(Path);
    return DirName(Target) + "/." + BaseName(Target) + Suffix;
}

std::string CheckFolderWritable(const std::string& Path, CSysCalls& Sys, CReplaceJournal* Journal) {
    const CFolder Folder(Path);
    if (Folder.Fd < 0) return Reason();
    struct stat File;
    bool Have = fstatat(Folder.Fd, Folder.Name.c_str(), &File, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(File.st_mode);
    if (!Have) Journal = nullptr; // no swap is tried
    std::string Probe = Folder.Beside(".XXXXXX");
    const int Fd = Sys.MakeTemp(Folder.Fd, Probe, NamingInto(Journal, File, nullptr, true));
    if (Fd < 0) {
        if (Journal != nullptr) Journal->End();
        return Reason();
    }
    Sys.Close(Fd);
    // The probe becomes a link to its own name, which the file takes while
    // the two are swapped: a reader in that moment still reads the file, and
    // nothing of it is copied, whatever its size.
    if (Have)
        Have = unlinkat(Folder.Fd, Probe.c_str(), 0) == 0 &&
               symlinkat(Probe.c_str(), Folder.Fd, Probe.c_str()) == 0;
    // The journal knows the link by its own number.
    if (struct stat Made; Have && Journal != nullptr &&
                          fstatat(Folder.Fd, Probe.c_str(), &Made, AT_SYMLINK_NOFOLLOW) == 0)
        Journal->Made(static_cast<uint64_t>(Made.st_ino));
    std::string Why;
    if (Have) {
        // The rewrite's own step, tried: swap the probe in and straight back.
        // An immutable file or another user's file in a sticky folder refuses
        // it here, not at the first rewrite.
        if (Sys.Rename(Folder.Fd, Probe.c_str(), Folder.Name.c_str(), true) == 0) {
            if (Sys.Rename(Folder.Fd, Probe.c_str(), Folder.Name.c_str(), true) != 0)
                Why = Reason(); // cannot happen where the first one worked
            // Whatever stood at the name between the two swaps is at the probe's
            // name now; anything but the probe itself is someone's edit.
            struct stat Back;
            char Link[PATH_MAX];
            const ssize_t N = readlinkat(Folder.Fd, Probe.c_str(), Link, sizeof Link);
            if (fstatat(Folder.Fd, Probe.c_str(), &Back, AT_SYMLINK_NOFOLLOW) == 0 &&
                (!S_ISLNK(Back.st_mode) ||
                 std::string_view(Link, N > 0 ? static_cast<size_t>(N) : 0) != Probe))
                Sys.Rename(Folder.Fd, Probe.c_str(), Folder.Name.c_str(), true);
        } else if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP) {
            Why = "it cannot be replaced: " + Reason();
        } else {
            // No exchange here: what can be told without replacing the file.
            struct stat Dir;
            if (fstat(Folder.Fd, &Dir) == 0 && (Dir.st_mode & S_ISVTX) && geteuid() != 0 &&
                File.st_uid != geteuid() && Dir.st_uid != geteuid())
                Why = "it belongs to another user, in a folder where only the owner may replace "
                      "a file";
#if KLUMET_HAVE_ST_FLAGS
            if (File.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND))
                Why = "it is marked immutable or append-only";
#endif
        }
    }
    Sys.Unlink(Folder.Fd, Probe.c_str());
    if (Journal != nullptr) Journal->End();
    return Why;
}

} // namespace klumet

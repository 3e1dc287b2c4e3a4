#include "host/posix_trust.h"

#include "host/atomic_write.h"
#include "host/posix_identity.h"
#include "klumet_features.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if KLUMET_HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif

namespace klumet {

namespace {

// Whether the group has a member other than Owner: named in the group, or
// with it as the primary group.
bool GroupHasOthers(gid_t Gid, uid_t Owner) {
    const std::string OwnerName = UserName(Owner);
    if (const group* G = getgrgid(Gid))
        for (char** M = G->gr_mem; M != nullptr && *M != nullptr; ++M)
            if (OwnerName != *M) return true;
    bool Others = false;
    setpwent();
    while (const passwd* P = getpwent())
        if (P->pw_gid == Gid && P->pw_uid != Owner) Others = true;
    endpwent();
    return Others;
}

std::string GroupName(gid_t Gid) {
    const group* G = getgrgid(Gid);
    return G ? G->gr_name : std::to_string(Gid);
}

#if KLUMET_HAVE_LINUX_XATTR
const char* const AclName = "system.posix_acl_access";

// The whole POSIX ACL that Get (getxattr on a path, fgetxattr on a
// descriptor) gives, however large: empty when there is none; false, with
// Why, when it cannot be read, which must never pass for "no ACL".
template <class TGet> bool ReadAcl(TGet Get, std::vector<unsigned char>& Out, std::string& Why) {
    for (int Try = 0; Try < 8; ++Try) {
        const ssize_t Size = Get(nullptr, 0);
        if (Size < 0 && (errno == ENODATA || errno == ENOTSUP)) return Out.clear(), true;
        if (Size < 0) return Why = std::strerror(errno), false;
        Out.resize(static_cast<size_t>(Size));
        const ssize_t N = Get(Out.data(), Out.size());
        if (N >= 0) return Out.resize(static_cast<size_t>(N)), true;
        if (errno != ERANGE) return Why = std::strerror(errno), false;
        // It grew between the two calls: ask its size again.
    }
    return Why = std::strerror(ERANGE), false;
}

// Who besides Owner and root the ACL that Get reads lets write (Linux's xattr
// form: a 4-byte version, then entries of tag, permissions and id), or empty.
template <class TGet> std::string AclWriters(TGet Get, uid_t Owner) {
    std::vector<unsigned char> Acl;
    if (std::string Why; !ReadAcl(Get, Acl, Why))
        return "whoever its ACL names (it cannot be read: " + Why + ")";
    struct CEntry {
        uint16_t Tag, Perm;
        uint32_t Id;
    };
    std::vector<CEntry> Entries;
    for (size_t I = 4; I + 8 <= Acl.size(); I += 8) {
        CEntry E;
        std::memcpy(&E.Tag, Acl.data() + I, 2);
        std::memcpy(&E.Perm, Acl.data() + I + 2, 2);
        std::memcpy(&E.Id, Acl.data() + I + 4, 4);
        Entries.push_back(E);
    }
    uint16_t Mask = 7;
    for (const CEntry& E : Entries)
        if (E.Tag == 0x10) Mask = E.Perm;
    for (const CEntry& E : Entries) {
        if (!(E.Perm & Mask & 2)) continue;
        if (E.Tag == 2 && E.Id != Owner && E.Id != 0)
            return "user " + UserName(E.Id) + " (by an ACL)";
        if (E.Tag == 8 && GroupHasOthers(E.Id, Owner))
            return "the members of group " + GroupName(E.Id) + " (by an ACL)";
    }
    return {};
}
#endif

// Who besides Owner and root an ACL lets write the file at Path, or the one
// open at Fd; empty when none does.
std::string AclWritersAt(const std::string& Path, uid_t Owner) {
#if KLUMET_HAVE_LINUX_XATTR
    return AclWriters(
        [&Path](void* Buf, size_t Size) { return getxattr(Path.c_str(), AclName, Buf, Size); },
        Owner);
#else
    (void)Path, (void)Owner;
    return {};
#endif
}
std::string AclWritersOf(int Fd, uid_t Owner) {
#if KLUMET_HAVE_LINUX_XATTR
    return AclWriters([Fd](void* Buf, size_t Size) { return fgetxattr(Fd, AclName, Buf, Size); },
                      Owner);
#else
    (void)Fd, (void)Owner;
    return {};
#endif
}

// Who besides Owner and root can write through St's mode, or empty.
std::string OthersWhoWrite(const struct stat& St, uid_t Owner) {
    if (St.st_mode & S_IWOTH) return "everyone";
    if ((St.st_mode & S_IWGRP) && GroupHasOthers(St.st_gid, Owner))
        return "the members of group " + GroupName(St.st_gid);
    if (St.st_uid != 0 && St.st_uid != Owner) return "user " + UserName(St.st_uid) + ", its owner";
    return {};
}

// Who besides Owner and root can change what the folder open at Fd holds
// under the name Next: its owner, or who may write it, unless it is sticky
// and Next is root's or the owner's (then others may add names, but not
// rename or remove that one).
std::string AncestorWriters(int Fd, const struct stat& St, const std::string& Next, uid_t Owner) {
    if (St.st_uid != 0 && St.st_uid != Owner) return "user " + UserName(St.st_uid) + ", its owner";
    std::string Who = OthersWhoWrite(St, Owner);
    if (Who.empty()) Who = AclWritersOf(Fd, Owner);
    struct stat Entry;
    if (!Who.empty() && (St.st_mode & S_ISVTX) &&
        fstatat(Fd, Next.c_str(), &Entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        (Entry.st_uid == 0 || Entry.st_uid == Owner))
        Who.clear();
    return Who;
}

// Opens the file Name in Folder through every folder from the root down,
// each opened from the one before it without following a link, and checks
// each on its descriptor: the folders above Folder as AncestorWriters says,
// Folder and the file as nobody but Owner and root may write them. The file
// is then the one that was checked, whatever is renamed meanwhile. Refused
// when anything fails; otherwise the file's identity goes into T.
void OpenThroughCheckedFolders(const std::string& Folder, const std::string& Name, uid_t Owner,
                               CTrust& T) {
    char Real[PATH_MAX];
    if (realpath(Folder.c_str(), Real) == nullptr) {
        T.Refused = "the folder " + Folder + " cannot be resolved: " + std::strerror(errno);
        return;
    }
    std::vector<std::string> Parts;
    for (const char* P = Real; *P != '\0';) {
        const char* Slash = std::strchr(P, '/');
        const size_t Len = Slash ? static_cast<size_t>(Slash - P) : std::strlen(P);
        if (Len > 0) Parts.emplace_back(P, Len);
        P += Len + (Slash ? 1 : 0);
    }
    Parts.push_back(Name);
    std::string At = "/";
    int Fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t I = 0; Fd >= 0 && T.Refused.empty(); ++I) {
        struct stat St;
        if (fstat(Fd, &St) != 0) {
            T.Refused = At + " cannot be examined: " + std::strerror(errno);
            break;
        }
        const bool IsFile = I == Parts.size();
        if (IsFile) {
            std::string Who = St.st_uid != Owner ? "user " + UserName(St.st_uid) + ", its owner"
                                                 : OthersWhoWrite(St, Owner);
            if (Who.empty()) Who = AclWritersOf(Fd, Owner);
            if (!S_ISREG(St.st_mode)) Who = "anyone: it was replaced while it was checked";
            if (!Who.empty()) T.Refused = At + " can be written by " + Who;
            T.Device = static_cast<uint64_t>(St.st_dev);
            T.Inode = static_cast<uint64_t>(St.st_ino);
            break;
        }
        const bool Holder = I + 1 == Parts.size(); // the folder that holds the file
        std::string Who = AncestorWriters(Fd, St, Parts[I], Owner);
        if (Holder && Who.empty()) Who = OthersWhoWrite(St, Owner);
        if (Holder && Who.empty()) Who = AclWritersOf(Fd, Owner);
        if (!Who.empty()) {
            T.Refused = "the folder " + At + " can be written by " + Who;
            break;
        }
        const int Flags = Holder ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                                 : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int Next = openat(Fd, Parts[I].c_str(), Flags);
        if (Next < 0)
            T.Refused = At + (At == "/" ? "" : "/") + Parts[I] +
                        " cannot be opened as it was checked: " + std::strerror(errno);
        At += (At == "/" ? "" : "/") + Parts[I];
        close(Fd);
        Fd = Next;
    }
    if (Fd >= 0) close(Fd);
    if (Fd < 0 && T.Refused.empty())
        T.Refused = "/ cannot be opened: " + std::string(std::strerror(errno));
}

} // namespace

CTrust TrustOf(const std::string& Path) {
    CTrust T;
    T.Checked = true;
    std::vector<std::string> Folders; // of each link on the way, and of the file
    std::string Current = Path;
    struct stat St;
    for (int Hop = 0;; ++Hop) {
        Folders.push_back(DirName(Current));
        if (lstat(Current.c_str(), &St) != 0) return T; // nothing there: nothing runs
        if (!S_ISLNK(St.st_mode) || Hop == 40) break;
        std::vector<char> Buf(PATH_MAX + 1);
        const ssize_t N = readlink(Current.c_str(), Buf.data(), PATH_MAX);
        if (N <= 0) return T;
        const std::string Target(Buf.data(), static_cast<size_t>(N));
        Current = Target[0] == '/' ? Target : DirName(Current) + "/" + Target;
    }
    if (!S_ISREG(St.st_mode)) { // reported as unreadable, by what it is
        T.Device = static_cast<uint64_t>(St.st_dev), T.Inode = static_cast<uint64_t>(St.st_ino);
        return T;
    }
    const uid_t Owner = St.st_uid;
    T.Owner = static_cast<long>(Owner);
    std::string Who = OthersWhoWrite(St, Owner);
    if (Who.empty()) Who = AclWritersAt(Current, Owner);
    if (!Who.empty()) return T.Refused = Current + " can be written by " + Who, T;
    for (const std::string& Folder : Folders) {
        struct stat Dir;
        if (stat(Folder.c_str(), &Dir) != 0) continue;
        Who = OthersWhoWrite(Dir, Owner);
        if (Who.empty()) Who = AclWritersAt(Folder, Owner);
        if (!Who.empty())
            return T.Refused = "the folder " + Folder + " can be written by " + Who, T;
    }
    // The path was looked at by name; what is read must be what was checked.
    OpenThroughCheckedFolders(DirName(Current), BaseName(Current), Owner, T);
    return T;
}

} // namespace klumet

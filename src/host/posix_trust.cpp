#include "host/posix_trust.h"

#include "host/atomic_write.h"
#include "host/posix_identity.h"
#include "klumet_features.h"

#include <cstdint>
#include <cstring>

#include <climits>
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

// Who besides Owner and root an ACL lets write Path (Linux's xattr form:
// a 4-byte version, then entries of tag, permissions and id), or empty.
std::string AclWriters(const std::string& Path, uid_t Owner) {
#if KLUMET_HAVE_LINUX_XATTR
    unsigned char Buf[4096];
    const ssize_t N = getxattr(Path.c_str(), "system.posix_acl_access", Buf, sizeof Buf);
    if (N < 4) return {};
    struct CEntry {
        uint16_t Tag, Perm;
        uint32_t Id;
    };
    std::vector<CEntry> Entries;
    for (ssize_t I = 4; I + 8 <= N; I += 8) {
        CEntry E;
        std::memcpy(&E.Tag, Buf + I, 2);
        std::memcpy(&E.Perm, Buf + I + 2, 2);
        std::memcpy(&E.Id, Buf + I + 4, 4);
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
#else
    (void)Path, (void)Owner;
#endif
    return {};
}

// Who besides Owner and root can write through St's mode, or empty.
std::string OthersWhoWrite(const struct stat& St, uid_t Owner) {
    if (St.st_mode & S_IWOTH) return "everyone";
    if ((St.st_mode & S_IWGRP) && GroupHasOthers(St.st_gid, Owner))
        return "the members of group " + GroupName(St.st_gid);
    if (St.st_uid != 0 && St.st_uid != Owner) return "user " + UserName(St.st_uid) + ", its owner";
    return {};
}

} // namespace

CTrust TrustOf(const std::string& Path) {
    CTrust T;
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
    if (!S_ISREG(St.st_mode)) return T; // reported as unreadable
    const uid_t Owner = St.st_uid;
    T.Owner = static_cast<long>(Owner);
    std::string Who = OthersWhoWrite(St, Owner);
    if (Who.empty()) Who = AclWriters(Current, Owner);
    if (!Who.empty()) return T.Refused = Current + " can be written by " + Who, T;
    for (const std::string& Folder : Folders) {
        struct stat Dir;
        if (stat(Folder.c_str(), &Dir) != 0) continue;
        Who = OthersWhoWrite(Dir, Owner);
        if (Who.empty()) Who = AclWriters(Folder, Owner);
        if (!Who.empty())
            return T.Refused = "the folder " + Folder + " can be written by " + Who, T;
    }
    return T;
}

} // namespace klumet

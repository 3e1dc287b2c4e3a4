/*
 * Tells whether the process has root's effective uid, looks up user names, and switches the
 * process to another user for good.
 */
#include "host/posix_identity.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace klumet {

bool CPosixIdentity::Root() const {
    return geteuid() == 0;
}

std::string UserName(long Uid) {
    std::vector<char> Buf(16384);
    passwd Pw, *Found = nullptr;
    // A uid without an entry also returns 0, with Found left null, so both are tested.
    if (getpwuid_r(static_cast<uid_t>(Uid), &Pw, Buf.data(), Buf.size(), &Found) == 0 && Found)
        return Pw.pw_name;
    return std::to_string(Uid);
}

std::string CPosixIdentity::Become(long Uid, std::string& Name) {
    std::vector<char> Buf(16384);
    passwd Pw, *Found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(Uid), &Pw, Buf.data(), Buf.size(), &Found) != 0 || !Found)
        return "user " + std::to_string(Uid) + " has no entry in the user database";
    // The strings in Pw point into Buf, which must live until the calls below are done. Name is
    // set even when one of them fails.
    Name = Pw.pw_name;
    // Groups first, while we still may; the uid last, and for good.
    if (initgroups(Pw.pw_name, Pw.pw_gid) != 0 || setgid(Pw.pw_gid) != 0 || setuid(Pw.pw_uid) != 0)
        return std::strerror(errno);
    if (setuid(0) == 0) return "the rights of root could not be given up"; // must fail now
    return {};
}

} // namespace klumet

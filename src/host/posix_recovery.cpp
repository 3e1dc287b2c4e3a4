// What a kill left of a rewrite, found at the next start and undone: the
// journal in the lock file says which temporary file was what.
#include "host/posix_files.h"

#include "host/atomic_write.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace klumet {

namespace {

// The value after "lastwrite=" in a text of klumet's, or -1.
long long LastWriteIn(const std::string& Text) {
    const size_t At = Text.find("lastwrite=");
    return At == std::string::npos ? -1 : std::atoll(Text.c_str() + At + 10);
}

} // namespace

CRecovery CPosixFiles::Recover(const std::string& Path) {
    CRecovery R;
    const std::string Target = ResolveLinks(Path);
    const size_t Slash = Target.rfind('/');
    const std::string Dir = Slash == std::string::npos ? "." : Target.substr(0, Slash ? Slash : 1);
    const std::string Base = Slash == std::string::npos ? Target : Target.substr(Slash + 1);
    const std::string Prefix = "." + Base + ".";
    // The interrupted rewrite, as the journal has it.
    unsigned long long OldDev = 0, OldIno = 0, NewIno = 0;
    CContent OldContent;
    bool HasContent = false;
    std::string JournalTemp;
    if (const size_t At = Found.find("rewrite\t"); At != std::string::npos) {
        std::istringstream In(Found.substr(At + 8));
        std::string A, B;
        In >> OldDev >> OldIno >> NewIno >> A >> B >> std::ws;
        std::getline(In, JournalTemp);
        if (A != "-") OldContent = {std::stoull(A), std::stoull(B)}, HasContent = true;
    }
    DIR* D = opendir(Dir.c_str());
    if (D == nullptr) return R;
    std::vector<std::string> Leftovers;
    while (dirent* E = readdir(D)) {
        const std::string Name = E->d_name;
        if (Name.size() == Prefix.size() + 6 && Name.rfind(Prefix, 0) == 0 &&
            Name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                   Prefix.size()) == std::string::npos)
            Leftovers.push_back(Name);
    }
    closedir(D);
    struct stat Now;
    const bool NameThere = stat(Target.c_str(), &Now) == 0;
    // Read only when there is a leftover to compare it with.
    const std::string NameText =
        NameThere && !Leftovers.empty() ? CPosixFiles().Read(Target).Text : std::string();
    for (const std::string& Name : Leftovers) {
        const std::string Full = Dir + "/" + Name;
        struct stat St;
        if (lstat(Full.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) continue;
        const int Fd = open(Full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        const std::string Text = Fd >= 0 ? ReadAllFrom(Fd) : std::string();
        if (Fd >= 0) close(Fd);
        bool Remove;
        bool Restore = false;
        if (Name == JournalTemp) {
            if (St.st_ino == NewIno) {
                Remove = true; // klumet's own text, never (or no longer) at the name
            } else if (HasContent && HashText(Text) == OldContent) {
                Remove = true; // the file klumet read, displaced unchanged
            } else {
                // Displaced and written: an edit. It goes back where klumet's
                // own text stands; anywhere else it is kept.
                Remove = false;
                Restore = NameThere && Now.st_ino == NewIno;
            }
        } else {
            // Not in the journal: empty, the same as the file, or klumet's own
            // newer text that never took its place; else it cannot be told.
            Remove = Text.empty() || Text == NameText || LastWriteIn(Text) > LastWriteIn(NameText);
        }
        if (Restore && rename(Full.c_str(), Target.c_str()) == 0) {
            R.Restored = true;
        } else if (Remove) {
            if (unlink(Full.c_str()) == 0) ++R.Removed;
        } else {
            // One leftover at a time, under a name a user sees.
            const std::string Kept = Target + ".leftover";
            if (rename(Full.c_str(), Kept.c_str()) == 0) R.KeptAs = Kept;
        }
    }
    WriteLockFile(); // the journal found is done with
    return R;
}

std::string CPosixFiles::CheckWritable(const std::string& Path) {
    return CheckFolderWritable(Path, Sys);
}

} // namespace klumet

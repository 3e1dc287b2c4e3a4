#include "config/recovery.h"

#include "events/event.h"
#include "host/atomic_write.h"

#include <algorithm>

namespace klumet {

namespace {

// A name beside the file that is free, made from Base and Suffix: Base
// Suffix, then Base Suffix ".2" and so on.
template <class F>
std::string KeepUnderFreeName(const std::string& Base, const char* Suffix, F Keep) {
    std::string Why;
    for (int N = 1; N <= 100; ++N) {
        std::string Name = Base + Suffix;
        if (N > 1)
            Name += '.', Name += std::to_string(N); // not "." + ...: GCC 12 -O3 warns falsely
        Why = Keep(Name);
        if (Why.empty()) return Name;
        if (Why != "File exists") break;
    }
    return {};
}

} // namespace

ELeftover DecideLeftover(const CRewriteFacts& J, const CBeside& Temp, const CBeside& Name) {
    if (!Temp.There) return ELeftover::Nothing;
    // The probe is a link to its own name.
    const bool ProbeLink = J.Probe && !Temp.Regular && Temp.LinkTo == J.Temp;
    // Named, never made or made but not yet written down: empty if klumet's.
    if (J.NewInode == 0)
        return (Temp.Regular && Temp.Text.empty()) || ProbeLink ? ELeftover::Remove
                                                                : ELeftover::NotOurs;
    if (Temp.Device != J.Device) return ELeftover::NotOurs;
    if (Temp.Inode == J.NewInode) return ELeftover::Remove; // never, or no longer, at the name
    if (!Temp.Regular) return ELeftover::NotOurs;
    // The name was free when klumet made its file there: anything else under
    // it is what the swap displaced from the file's name, the file klumet
    // read or one renamed into its place just before.
    const bool OursAtName = Name.There && Name.Inode == J.NewInode && Name.Device == J.Device;
    if (J.Probe) return OursAtName ? ELeftover::PutBack : ELeftover::Keep;
    if (Temp.Inode == J.OldInode && J.OldKnown && HashText(Temp.Text) == J.Old)
        return ELeftover::Remove;
    // Written to after klumet read it, or put there by another hand: an edit,
    // which wins.
    return OursAtName ? ELeftover::PutBack : ELeftover::Keep;
}

bool LooksLikeTemp(const std::string& Name, const std::string& Base) {
    const std::string Prefix = "." + Base + ".";
    return Name.size() == Prefix.size() + 6 && Name.rfind(Prefix, 0) == 0 &&
           Name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                  Prefix.size()) == std::string::npos;
}

CRecovery RecoverAfterKill(CFiles& Files, const std::string& Path, const CLockResult& Lock) {
    CRecovery R;
    const std::string Base = BaseName(ResolveLinks(Path));
    R.Unreadable = Lock.JournalError;
    if (R.Unreadable.empty()) R.Unreadable = ReadNote(Lock.Note, R.Note);
    if (!R.Unreadable.empty()) {
        // Kept for whoever wants to look; the start goes on without it.
        R.SetAsideAs = KeepUnderFreeName(Base, ".lock.unreadable", [&](const std::string& To) {
            return Files.KeepAs(Path, {}, To, Lock.Text);
        });
        R.Note = {};
    }
    if (R.Unreadable.empty() && Lock.Journaled) {
        const CRewriteFacts& J = Lock.Rewrite;
        const CBeside Temp = Files.LookBeside(Path, J.Temp, true);
        switch (DecideLeftover(J, Temp, Files.LookBeside(Path, Base, false))) {
        case ELeftover::Nothing:
        case ELeftover::NotOurs:
            break;
        case ELeftover::Remove:
            if (Files.RemoveBeside(Path, J.Temp).empty()) ++R.Removed;
            break;
        case ELeftover::PutBack:
            // A probe's original goes back silently: it is the file as it was.
            if (Files.PutBack(Path, J.Temp).empty()) R.Restored = !J.Probe;
            break;
        case ELeftover::Keep:
            R.KeptAs = KeepUnderFreeName(Base, ".leftover", [&](const std::string& To) {
                return Files.KeepAs(Path, J.Temp, To);
            });
            break;
        }
    }
    for (const std::string& Name : Files.NamesBeside(Path, "." + Base + "."))
        if (LooksLikeTemp(Name, Base) && Files.LookBeside(Path, Name, false).There)
            R.NotOurs.push_back(Name);
    std::sort(R.NotOurs.begin(), R.NotOurs.end());
    // The journal is done with; the jobs stay noted until they are waited
    // for, and the runs until a rewrite records them.
    if (!Lock.Text.empty()) Files.SetNote(NoteText(R.Note));
    return R;
}

size_t ApplyNotedRuns(CConfig& Config, const std::vector<CRunRecord>& Runs) {
    size_t Applied = 0;
    for (const CRunRecord& Run : Runs)
        for (const auto& E : Config.Events)
            // Where the value moved on, the run was recorded, or the user set it.
            if (E->Name == Run.Name && E->LastPerformed == Run.Expected &&
                Run.Ran != Run.Expected) {
                E->LastPerformed = Run.Ran;
                ++Applied;
                break;
            }
    return Applied;
}

} // namespace klumet

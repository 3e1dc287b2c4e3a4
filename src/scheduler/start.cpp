#include "scheduler/start.h"

#include "config/config_loader.h"

namespace klumet {

std::string TakeOwnersRights(const CHost& Host, const std::string& File, std::string& AsUser) {
    if (!Host.Identity.Root()) return {};
    const CTrust Trust = Host.Files.Trust(File);
    if (!Trust.Refused.empty()) return Trust.Refused;
    if (Trust.Owner > 0)
        if (std::string Why = Host.Identity.Become(Trust.Owner, AsUser); !Why.empty())
            return "its owner's rights cannot be taken (" + Why + ")";
    return {};
}

namespace {

// The lock, taken: a refusal when another klumet holds it or someone else
// made the lock file.
std::optional<CReport::CWhat> TakeLock(const CHost& Host, const std::string& File,
                                       CLockResult& Lock) {
    Lock = Host.Files.Lock(File);
    if (Lock.Planted) return report::CLockPlanted{Lock.LockPath, Lock.Error};
    if (!Lock.Ok && Lock.Error.empty())
        return report::CInUse{File, Lock.Holder > 0 ? Lock.Holder : 0};
    return std::nullopt;
}

} // namespace

std::string LookedAtFile(CFiles& Files, const std::string& Path) {
    if (Path.empty() || !Files.Stamp(Path).Folder) return Path;
    return Path + (Path.back() == '/' ? "klumet.cfg" : "/klumet.cfg");
}

CStart StartOn(const CHost& Host, const std::string& File, EStartFor For) {
    CStart S;
    COpenedFile& F = S.File;
    if (std::string Why = TakeOwnersRights(Host, File, F.AsUser); !Why.empty()) {
        S.Refused = report::CUntrusted{File, std::move(Why)};
        return S;
    }
    F.Stamp = Host.Files.Stamp(File);
    const bool Schedule = For == EStartFor::Schedule;
    // Lock, then read: a klumet that read the file before another one
    // recorded a run would run it again.
    CLockResult Lock;
    bool Tried = false;
    if (Schedule && F.Stamp.Valid) {
        Tried = true;
        S.Refused = TakeLock(Host, File, Lock);
        F.LockPath = Lock.LockPath;
        if (S.Refused && !Lock.Planted) return S; // another klumet's
        // What a kill left of a rewrite is undone before the file is read.
        if (Lock.Ok) {
            F.Recovery = RecoverAfterKill(Host.Files, File, Lock);
            F.Stamp = Host.Files.Stamp(File);
        }
    }
    const CReadResult R = Host.Files.Read(File);
    F.ReadStatus = R.Status;
    F.ReadError = R.Error;
    // A file that is missing gives no events, silently; one that is there but
    // cannot be read, is not a file at all, is far too large, or fails part
    // way is not used either, and we say why: an unreadable file full of jobs
    // must not look like an empty schedule.
    if (R.Status == CReadResult::Unreadable || R.Status == CReadResult::NotAFile ||
        R.Status == CReadResult::TooLarge || R.Status == CReadResult::ReadFailed)
        F.ReadProblem = report::CUnreadable{File, R.Error};
    F.Config = LoadConfig(R.Ok() ? std::string_view(R.Text) : std::string_view());
    F.ZoneProblems = OpenZones(F.Config, Host.Zones);
    F.Content = HashText(R.Ok() ? std::string_view(R.Text) : std::string_view());
    // The runs a killed klumet made and had not recorded count, so that no
    // job runs twice; the first pass records them.
    F.Recovery.RunsRecorded = ApplyNotedRuns(F.Config, F.Recovery.Note.Runs);
    if (!Schedule || S.Refused) return S;
    // No event can run: nothing to guard.
    if (R.Status != CReadResult::Read) return S;
    if (!Tried && (S.Refused = TakeLock(Host, File, Lock))) return S; // it came as we looked
    // Each name would have its own lock and its own record of the runs.
    if (R.Links > 1) {
        S.Refused = report::CHardLinked{File, R.Links};
        return S;
    }
    if (!Lock.Ok) S.Refused = report::CFolderNotWritable{File, Lock.Error};
    F.Locked = Lock.Ok;
    return S;
}

} // namespace klumet

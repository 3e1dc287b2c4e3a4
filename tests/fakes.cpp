/*
 * Plays the roles of a host in memory, with time that moves only when it is told to. The runner
 * holds a started job until its release, then hands the waiter the moment it will end; the waiter
 * moves the shared clock to the next event and tells one wake per call. Signals change a job's end
 * in the waiter's list, and Finish takes the job out of both lists. A job therefore goes through
 * Start, Release, waits and Finish in that order. The files use a growing version number as inode,
 * so that a replace can notice a change made since the caller's stamp.
 */
#include "fakes.h"

#include "host/ascii.h"
#include "rules/clock.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace klumet {

// In this notation the offset counts westward, so EST5EDT is five hours behind UTC and JST-9 nine
// hours ahead. M3.5.0 is the last Sunday of March, and /3 moves the change from the default 02:00
// to 03:00.
CFakeZones::CFakeZones()
    : Rules{{"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
            {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
            {"Asia/Tokyo", "JST-9"},
            {"Etc/UTC", "UTC0"}} {}

bool CFakeZones::Read(std::string_view Name, CZoneData& Data, std::string& Why) const {
    // Why is assigned even when the name is good, so a success leaves it empty. Data stays
    // untouched on either failure.
    if (Why = ZoneNameProblem(Name); !Why.empty()) return false;
    const auto It = Rules.find(Name);
    if (It == Rules.end()) return Why = "no such zone in /usr/share/zoneinfo", false;
    Data = {};
    Data.Rule = It->second;
    return true;
}

void CFakeClock::FollowZone(const CZone& TheZone, int64_t Utc) {
    Zone = &TheZone;
    // MonoBase is set back by the current fraction, so that real seconds turn where wall seconds
    // do. With WallNanos at 250000000, RealSec() reaches Utc + 1 after another 750000000 ns. The
    // zone is kept by pointer and must outlive its use here.
    RealBase = Utc, MonoBase = MonoNs - WallNanos;
    WallSec = Zone->LocalAt(Utc);
}

void CFakeClock::Advance(int64_t Ns) {
    if (Zone != nullptr) {
        // Wall time is worked out anew from the monotonic clock instead of being added to, which
        // is how a zone's jump shows up. A time given by SetTime lasts only until the next call.
        MonoNs += Ns;
        WallNanos = (MonoNs - MonoBase) % 1000000000;
        WallSec = Zone->LocalAt(RealSec());
        return;
    }
    MonoNs += Ns;
    const int64_t Total = WallNanos + Ns;
    WallSec += Total / 1000000000;
    WallNanos = Total % 1000000000;
}

int64_t CFakeClock::MonoNsAt(int64_t Local) {
    if (Zone != nullptr) {
        // As the host's clock: not past a jump of the local clock.
        const int64_t Real = RealSec(), Target = Real + (Local - WallSec);
        // The result may be earlier than Local asks for. At 01:59:50 in Berlin before the spring
        // change, a wait for 03:00:10 gets the jump 10 s ahead, not a moment 3620 s ahead; asking
        // again there gives the remaining 10 s.
        const int64_t At = std::min(Target, Zone->NextJump(Real, Target));
        return std::max(MonoNs, MonoBase + (At - RealBase) * 1000000000);
    }
    // At WallSec 100 and WallNanos 400000000, a Local of 102 is 1600000000 ns away. A Local of 100
    // has already begun and gives the present moment.
    const int64_t Until = (Local - WallSec) * 1000000000 - WallNanos;
    return MonoNs + std::max<int64_t>(Until, 0);
}

int64_t CFakeClock::UtcOffsetAt(int64_t Local) {
    if (Zone == nullptr) return Offset;
    const int64_t Real = RealSec(), Far = 2 * 86400;
    // Found starts as the offset in force now, which stays the answer for a local time that the
    // clock skips.
    int64_t Best = INT64_MAX, Found = Zone->LocalAt(Real) - Real;
    const auto Try = [&](int64_t At) {
        const int64_t O = Zone->LocalAt(At) - At;
        // An offset counts only if the zone really shows Local at the moment it leads to, and the
        // earliest such moment wins. When Berlin shows 02:30 twice in autumn, 7200 is chosen over
        // 3600, as it gives the earlier moment.
        if (Zone->LocalAt(Local - O) == Local && Local - O < Best) Best = Local - O, Found = O;
    };
    // The candidates are the offset two days back and the one from each jump up to two days ahead.
    Try(Real - Far);
    for (int64_t J = Zone->NextJump(Real - Far, Real + Far); J != INT64_MAX;
         J = Zone->NextJump(J, Real + Far))
        Try(J);
    return Found;
}

CLocalTime CFakeClock::LocalDateTime() {
    CLocalTime L = ToLocalTime(Clamp(WallSec));
    L.Nanos = WallNanos;
    L.MonoNs = MonoNs;
    L.UtcOffset = Zone != nullptr ? Zone->LocalAt(RealSec()) - RealSec() : Offset;
    return L;
}

bool CFakeWaiter::Due(int64_t Deadline, CWake& Wake) {
    const int64_t Now = Clock.MonoNs;
    // What has come by now reaches the interrupts at once, as a signal
    // reaches its handler, whatever is told first.
    std::vector<std::function<void()>> Acts;
    // The script need not be in order of time, so the whole of it is searched and a later entry is
    // only skipped.
    for (auto It = Script.begin(); It != Script.end();) {
        if (It->AtNs > Now) {
            ++It;
            continue;
        }
        if (It->Wake.Why == CWake::Interrupt) Interrupts.Raise(It->Wake.Signals);
        // The stop is only marked here and told further down. With no job running, or an unknown
        // handle, it is used up without effect.
        if (It->Wake.Why == CWake::JobStopped && !Jobs.empty())
            if (CJob* Job = It->Wake.Job ? Find(It->Wake.Job) : &Jobs.front()) Job->Stopped = true;
        if (It->Wake.Why == CWake::ClockSet) {
            // A negative SetWallSec tells of a step without setting the clock.
            if (It->SetWallSec >= 0) Clock.SetTime(Clamp(It->SetWallSec), Clock.WallNanos);
            Stepped = ZoneLook = true;
        }
        if (It->Wake.Why == CWake::FileChanged && !WatchedPath.empty()) Changed = true;
        if (It->Act) Acts.push_back(std::move(It->Act));
        It = Script.erase(It);
    }
    // The acts wait until the loop is over, because adding to Script inside it would invalidate
    // the iterator. Now was read before them, so time they add counts from the next call.
    for (const auto& Act : Acts) Act(); // may add to the script
    // One wake is told per call, and the rest stay marked for later calls. An ended job stays
    // listed until Finish, so EndTold keeps its end from being told twice.
    for (CJob& Job : Jobs)
        if (Job.EndNs <= Now && !std::exchange(Job.EndTold, true))
            return Wake = {CWake::JobEnded, 0, Job.Handle}, true;
    for (CJob& Job : Jobs)
        if (std::exchange(Job.Stopped, false))
            return Wake = {CWake::JobStopped, 0, Job.Handle}, true;
    if (Interrupts.Interrupt && !Interrupts.Told) {
        Interrupts.Told = true;
        return Wake = {CWake::Interrupt, Interrupts.Signals ? Interrupts.Signals : 1u << SIGINT},
               true;
    }
    if (std::exchange(Stepped, false)) return Wake = {CWake::ClockSet, 0}, true;
    if (std::exchange(Changed, false)) return Wake = {CWake::FileChanged, 0}, true;
    if (Deadline <= Now) return Wake = {CWake::Deadline, 0}, true;
    // This flag is cleared by TakeOutput and not here, so output comes last; placed earlier, it
    // would hide the deadline until the output was taken.
    for (const CJob& Job : Jobs)
        if (Job.OutputWaits) return Wake = {CWake::JobOutput, 0, Job.Handle}, true;
    return false;
}

// The pointer leads into the vector and is good only until a job is added or removed.
CFakeWaiter::CJob* CFakeWaiter::Find(CJobHandle Job) {
    for (CJob& J : Jobs)
        if (J.Handle == Job) return &J;
    return nullptr;
}

bool CFakeWaiter::Watch(const std::string& Path) {
    if (!CanWatch) return false;
    WatchedPath = Path;
    return true;
}

// Each turn first asks Due and, if nothing holds, moves the clock to the nearest event. A
// happening that causes no wake, such as a file change without a watch, leads to another turn, so
// one call can record several sleeps.
CWake CFakeWaiter::Wait(int64_t Deadline) {
    CWake Wake;
    for (bool First = true;; First = false) {
        const bool Sleep = Jobs.empty();
        // A sleep is always made, if only of 0 s, unless an interrupt ends it
        // before it begins.
        const bool SleepFirst = Sleep && First && !(Interrupts.Interrupt && !Interrupts.Told);
        if (!SleepFirst && Due(Deadline, Wake)) break;
        int64_t Next = Deadline;
        // A job whose end was told is left out; its past EndNs would otherwise keep Next in the
        // past and the clock would stand still.
        for (const CJob& Job : Jobs)
            if (!Job.EndTold) Next = std::min(Next, Job.EndNs);
        for (const auto& H : Script) Next = std::min(Next, H.AtNs);
        if (Next == NoDeadline) throw std::logic_error("a wait that nothing ever ends");
        // A deadline already past gives a length of 0, so the clock never runs backwards here.
        const int64_t Length = std::max<int64_t>(Next - Clock.MonoNs, 0);
        Clock.Advance(Length);
        if (!Sleep) continue;
        SleepsNs.push_back(Length);
        if (OnSleep) OnSleep();
        if (static_cast<int>(SleepsNs.size()) >= SleepLimit) Interrupts.Interrupt = true;
    }
    Told.push_back(Wake.Why);
    ToldJobs.push_back(Wake.Job);
    return Wake;
}

std::string CFakeEnvironment::Value(std::string_view Name) {
    for (const auto& [K, V] : Vars)
        if (AsciiLower(K) == AsciiLower(Name)) return V;
    return {};
}

CJobStart CFakeRunner::Start(const std::string& Program, const std::vector<std::string>& Args,
                             const CJobPlace& Place) {
    if (!StartError.empty()) return {{}, StartError};
    // Nothing is recorded in Runs until Release. A failed start uses up no handle number.
    const CJobHandle Handle{++Started};
    Jobs.push_back(CJob{Handle,
                        ExitStatus,
                        Signal,
                        DiesOnSignal,
                        DiesOnTerminate,
                        0,
                        {},
                        {},
                        CRun{Program, Args, {}, Place}});
    return {Handle, {}};
}

std::string CFakeRunner::Release(CJobHandle Handle) {
    CJob* Job = Find(Handle);
    if (Job == nullptr) return "no such job";
    CRun Run = Job->Held;
    Run.At = Clock.Now();
    Runs.push_back(std::move(Run));
    if (OnRun) OnRun();
    // How it ends, as the command's side effects left it.
    Job = Find(Handle);
    Job->ExitStatus = ExitStatus, Job->Signal = Signal;
    Job->DiesOnSignal = DiesOnSignal, Job->DiesOnTerminate = DiesOnTerminate;
    const int64_t EndNs =
        DurationNs >= NoDeadline - Clock.MonoNs ? NoDeadline : Clock.MonoNs + DurationNs;
    Waiter.Jobs.push_back({Handle, EndNs, Capturing && !Output.empty()});
    return {};
}

CFakeRunner::CJob* CFakeRunner::Find(CJobHandle Job) {
    for (CJob& J : Jobs)
        if (J.Handle == Job) return &J;
    return nullptr;
}

long CFakeRunner::JobGroup(CJobHandle Job) const {
    for (const CJob& J : Jobs)
        if (J.Handle == Job) return 4241 + static_cast<long>(J.Handle.Id);
    return 0;
}

// The job is not removed: its end is moved to the present, so that the waiter's next look tells it
// as ended.
void CFakeRunner::EndNow(CJob& Job, const char* By) {
    Job.EndedBy = By;
    if (CFakeWaiter::CJob* Waited = Waiter.Find(Job.Handle)) Waited->EndNs = Clock.MonoNs;
}

void CFakeRunner::PassOn(CJobHandle Handle, unsigned Signals) {
    PassedOn.push_back(Signals);
    CJob* Job = Find(Handle);
    if (Job == nullptr) return;
    // The first signal passed on is the one kept. When several bits come together, SIGTERM goes
    // before SIGHUP, and anything else counts as SIGINT.
    if (Job->StoppedWith.empty())
        Job->StoppedWith = Signals & (1u << SIGTERM)  ? "SIGTERM"
                           : Signals & (1u << SIGHUP) ? "SIGHUP"
                                                      : "SIGINT";
    if (Job->DiesOnSignal) EndNow(*Job, Job->StoppedWith.c_str());
}

void CFakeRunner::Terminate(CJobHandle Handle) {
    ++Terminates;
    // StoppedWith stays as it was, so Finish can report SIGTERM as the signal without a passed-on
    // stop.
    if (CJob* Job = Find(Handle); Job != nullptr && Job->DiesOnTerminate) EndNow(*Job, "SIGTERM");
}

void CFakeRunner::Kill(CJobHandle Handle) {
    ++Kills;
    if (CJob* Job = Find(Handle)) EndNow(*Job, "SIGKILL");
}

CJobOutput CFakeRunner::TakeOutput(CJobHandle Handle) {
    CJob* Job = Find(Handle);
    if (!Capturing || Job == nullptr || Job->Taken >= Output.size()) return {};
    // With three entries, the take at Taken 2 finds 3 < 3 false and clears the flag. Every job
    // reads the same Output from its own position.
    if (CFakeWaiter::CJob* Waited = Waiter.Find(Handle))
        Waited->OutputWaits = Job->Taken + 1 < Output.size();
    return Output[Job->Taken++];
}

CRunResult CFakeRunner::Finish(CJobHandle Handle) {
    // The waiter must forget the job as well, since a wait counts as a sleep only when its list is
    // empty.
    std::erase_if(Waiter.Jobs, [&](const CFakeWaiter::CJob& J) { return J.Handle == Handle; });
    CRunResult R;
    CJob* Job = Find(Handle);
    if (Job == nullptr) return R;
    if (!RunError.empty()) {
        R.Error = RunError;
        std::erase_if(Jobs, [&](const CJob& J) { return J.Handle == Handle; });
        return R;
    }
    R.Started = true;
    // An end forced by a signal overrides the settings, and the exit status is then 0. The result
    // is filled before the erase, which destroys what Job points to.
    R.ExitStatus = Job->EndedBy.empty() ? Job->ExitStatus : 0;
    R.Signal = Job->EndedBy.empty() ? Job->Signal : Job->EndedBy;
    R.StoppedWith = Job->StoppedWith;
    std::erase_if(Jobs, [&](const CJob& J) { return J.Handle == Handle; });
    return R;
}

void CMemoryFiles::Write(const std::string& Path, const std::string& Text) {
    Files[Path] = CFile{Text, NextVersion++};
}

CLockResult CMemoryFiles::Lock(const std::string&) {
    CLockResult R;
    // A refused lock still carries the note and the journal facts, along with the holder.
    R.Ok = LockHolder == 0;
    R.Holder = LockHolder;
    R.Note = Note;
    R.Journaled = Journaled;
    R.Rewrite = Journal;
    R.JournalError = JournalError;
    R.Text = Note;
    return R;
}

std::string CMemoryFiles::Beside(const std::string& Path, const std::string& Name) {
    const size_t Slash = Path.rfind('/');
    // The slash is kept: "etc/a.cfg" and "b" give "etc/b", while "a.cfg" and "b" give just "b".
    return Slash == std::string::npos ? Name : Path.substr(0, Slash + 1) + Name;
}

CBeside CMemoryFiles::LookBeside(const std::string& Path, const std::string& Name, bool WithText) {
    CBeside B;
    const auto It = Files.find(Beside(Path, Name));
    if (It == Files.end()) return B;
    B.There = B.Regular = true;
    B.Inode = It->second.Version;
    if (WithText) B.Text = It->second.Text;
    return B;
}

std::vector<std::string> CMemoryFiles::NamesBeside(const std::string& Path,
                                                   const std::string& Prefix) {
    std::vector<std::string> Names;
    const std::string Full = Beside(Path, Prefix);
    // The folder part is cut off again: for "etc/a.cfg" and ".a", Full has 6 characters and the
    // prefix 2, so "etc/.ab" is returned from position 4 as ".ab".
    for (const auto& [Name, File] : Files)
        if (Name.rfind(Full, 0) == 0) Names.push_back(Name.substr(Full.size() - Prefix.size()));
    return Names;
}

std::string CMemoryFiles::RemoveBeside(const std::string& Path, const std::string& Name) {
    return Files.erase(Beside(Path, Name)) > 0 ? std::string() : "No such file or directory";
}

std::string CMemoryFiles::PutBack(const std::string& Path, const std::string& Name) {
    const auto It = Files.find(Beside(Path, Name));
    if (It == Files.end()) return "No such file or directory";
    // The file is copied before its entry goes, and it keeps its version, as a rename keeps the
    // inode. Whatever was at Path is overwritten.
    CFile Moved = It->second;
    Files.erase(It);
    Files[Path] = Moved;
    return {};
}

std::string CMemoryFiles::KeepAs(const std::string& Path, const std::string& Name,
                                 const std::string& To, std::string_view Text) {
    const std::string Target = Beside(Path, To);
    // An existing target is refused before anything changes. An empty Name stores Text as a new
    // file with a new version; otherwise the named file moves with its version and Text is
    // ignored.
    if (Files.count(Target) > 0) return "File exists";
    if (Name.empty()) {
        Write(Target, std::string(Text));
        return {};
    }
    const auto It = Files.find(Beside(Path, Name));
    if (It == Files.end()) return "No such file or directory";
    Files[Target] = It->second;
    Files.erase(Beside(Path, Name));
    return {};
}

uint64_t CMemoryFiles::Inode(const std::string& Path) const {
    const auto It = Files.find(Path);
    return It == Files.end() ? 0 : It->second.Version;
}

std::string CMemoryFiles::Text(const std::string& Path) const {
    auto It = Files.find(Path);
    return It == Files.end() ? std::string() : It->second.Text;
}

CStamp CMemoryFiles::Stamp(const std::string& Path) {
    CStamp S;
    if (std::find(Folders.begin(), Folders.end(), Path) != Folders.end()) {
        S.Valid = S.Folder = true;
        return S;
    }
    auto It = Files.find(Path);
    if (It == Files.end()) return S;
    S.Valid = true;
    S.Inode = It->second.Version;
    // The size comes from the text, so an edit by WriteKeepingStamp leaves the stamp equal only if
    // the length is unchanged.
    S.Size = It->second.Text.size();
    return S;
}

CReadResult CMemoryFiles::Read(const std::string& Path) {
    ++Reads;
    CReadResult R;
    auto It = Files.find(Path);
    if (It == Files.end()) {
        R.Status = CReadResult::Missing;
        R.Error = "No such file or directory";
        return R;
    }
    R.Status = CReadResult::Read;
    R.Text = It->second.Text;
    R.Links = Links;
    return R;
}

CReplaceResult CMemoryFiles::Replace(const std::string& Path, std::string_view NewText,
                                     const CStamp& Expected, const CContent* Content) {
    ++ReplaceAttempts;
    CReplaceResult R;
    const bool Exists = Files.count(Path) > 0;
    // The change check comes before the forced failure, so an altered file uses up none of
    // FailReplaces. The content hash catches an edit that left the stamp alone. For a file not
    // there yet, Expected must equal the stamp of a missing one.
    if (Stamp(Path) != Expected || (Exists && Content && HashText(Text(Path)) != *Content)) {
        R.Altered = true;
    } else if (FailReplaces > 0) {
        --FailReplaces;
        R.Error = FailReason;
    } else {
        Write(Path, std::string(NewText));
        R.Stamp = Stamp(Path);
    }
    return R;
}

uint32_t CFakeRandom::Below(uint32_t N) {
    State = State * 1103515245 + 12345;
    const uint32_t R = N == 0 ? 0 : (State >> 8) % N;
    Draws.push_back(R);
    return R;
}

// The hooks are looked up when they fire, so a test may set them at any time after construction.
// The lambdas hold this object's address, so it must stay in place.
CFakeHost::CFakeHost() {
    Waiter.OnSleep = [this] {
        if (OnSleep) OnSleep(*this);
    };
    Runner.OnRun = [this] {
        if (OnRun) OnRun(*this);
    };
}

std::string Readable(const std::string& Console) {
    std::string Out;
    for (size_t I = 0; I < Console.size(); ++I) {
        const char C = Console[I];
        if (C == '\xFE')
            Out += '#';
        else if (C == '\r' && I + 1 < Console.size() && Console[I + 1] == '\n') {
            Out += '\n';
            ++I;
        } else
            Out += C;
    }
    return Out;
}

} // namespace klumet

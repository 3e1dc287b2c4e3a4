#include "scheduler/scheduler.h"

#include "config/config_format.h"
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "config/run_merge.h"
#include "events/job_starter.h"
#include "events/metrics_sink.h"
#include "rules/clock.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace klumet {

namespace {

// The pass's context, noting whether a job has run in this pass.
class CNotingContext : public CPassContext {
  public:
    explicit CNotingContext(CPassContext& To) : Inner(To) {}
    bool Stopping() override { return Inner.Stopping(); }
    std::string RunJob(const CEvent& Event, EpochSeconds Now) override {
        Ran = true;
        return Inner.RunJob(Event, Now);
    }
    bool Ran = false;

  private:
    CPassContext& Inner;
};

} // namespace

CScheduler::CScheduler(const CHost& Roles, std::string FileName, std::unique_ptr<CReportSink> To,
                       CRunMode How)
    : ConfigFile(std::move(FileName)), Host(Roles),
      Sink(std::make_unique<CMetricsSink>(std::move(To), Roles.Files, Roles.Clock)), Mode(How) {
    Metrics = static_cast<CMetricsSink*>(Sink.get());
    if (Untrusted = TakeOwnersRights(Host, ConfigFile, AsUser); !Untrusted.empty()) return;
    LastStamp = ConfigStamp();
    // Lock, then read: a klumet that read the file before another one recorded
    // a run would run it again.
    if (LastStamp.Valid) {
        Lock = Host.Files.Lock(ConfigFile);
        LockTried = true;
        if (!Lock.Ok && Lock.Error.empty()) return; // another klumet's: Run refuses
        // What a kill left of a rewrite is undone before the file is read.
        if (Lock.Ok) Recovery = Host.Files.Recover(ConfigFile);
        if (Recovery.Restored) LastStamp = ConfigStamp();
    }
    const CReadResult R = Host.Files.Read(ConfigFile);
    ReadStatus = R.Status;
    Links = R.Links;
    // A file that is missing gives no events, silently; one that is there but
    // cannot be read, is not a file at all, is far too large, or fails part
    // way is not used either, and we say why: an unreadable file full of jobs
    // must not look like an empty schedule.
    if (R.Status == CReadResult::Unreadable || R.Status == CReadResult::NotAFile ||
        R.Status == CReadResult::TooLarge || R.Status == CReadResult::ReadFailed)
        ReadProblem = report::CUnreadable{ConfigFile, R.Error};
    Config = LoadConfig(R.Ok() ? std::string_view(R.Text) : std::string_view());
    LastContent = HashText(R.Ok() ? std::string_view(R.Text) : std::string_view());
}

CScheduler::CScheduler(const CHost& Roles, std::string FileName, CRunMode How)
    : CScheduler(Roles, std::move(FileName), MakeReportSink(How.Form, Roles.Console, Roles.Separators, Roles.Clock),
                 How) {}

std::string CScheduler::JobNote(const std::vector<long>& Groups) {
    std::string Note;
    for (const long Group : Groups) Note += "job\t" + std::to_string(Group) + "\n";
    return Note;
}

EpochSeconds CScheduler::NowSeconds() {
    return klumet::NowSeconds(Host.Clock);
}

std::string TakeOwnersRights(const CHost& Host, const std::string& File, std::string& AsUser) {
    if (!Host.Identity.Root()) return {};
    const CTrust Trust = Host.Files.Trust(File);
    if (!Trust.Refused.empty()) return Trust.Refused;
    if (Trust.Owner > 0)
        if (std::string Why = Host.Identity.Become(Trust.Owner, AsUser); !Why.empty())
            return "its owner's rights cannot be taken (" + Why + ")";
    return {};
}

void CScheduler::LookAtDisplaced() {
    if (!std::exchange(DisplacedLooked, true)) DisplacedEdit = Host.Files.TakeDisplacedEdit();
}

std::string CScheduler::NothingScheduled() const {
    if (!Config.Events.empty()) return {}; // the loader keeps only events with rules
    switch (ReadStatus) {
    case CReadResult::Missing: return ConfigFile + " is missing";
    case CReadResult::Read: break;
    default: return ConfigFile + " cannot be read";
    }
    return ConfigFile + " has no valid section";
}

bool CScheduler::MayStart() {
    if (!Untrusted.empty()) {
        ReportNow(report::CUntrusted{ConfigFile, Untrusted});
        return false;
    }
    const bool Held = LockTried && !Lock.Ok && Lock.Error.empty();
    // No event can run: nothing to guard.
    if (ReadStatus != CReadResult::Read && !Held && !Lock.Planted) return true;
    if (!LockTried) Lock = Host.Files.Lock(ConfigFile);
    if (Lock.Planted) {
        ReportNow(report::CLockPlanted{Lock.LockPath, Lock.Error});
        return false;
    }
    if (!Lock.Ok && Lock.Error.empty()) {
        ReportNow(report::CInUse{ConfigFile, Lock.Holder > 0 ? Lock.Holder : 0});
        return false;
    }
    // Each name would have its own lock and its own record of the runs.
    if (ReadStatus == CReadResult::Read && Links > 1) {
        ReportNow(report::CHardLinked{ConfigFile, Links});
        return false;
    }
    std::string Why = Lock.Ok ? Host.Files.CheckWritable(ConfigFile) : Lock.Error;
    if (!Why.empty()) {
        ReportNow(report::CFolderNotWritable{ConfigFile, std::move(Why)});
        return false;
    }
    return true;
}

bool CScheduler::WaitForEarlierJob() {
    // A klumet killed while its job ran left the job's group in the lock
    // file: two copies of a job must never run at once.
    const size_t At = Lock.Note.find("job\t");
    if (At == std::string::npos) return true;
    const long Group = std::atol(Lock.Note.c_str() + At + 4);
    if (!Host.Runner.GroupAlive(Group)) return true;
    Host.Files.SetNote(JobNote({Group})); // still there, if we are killed too
    ReportNow(report::CEarlierJob{Group, false});
    while (Host.Runner.GroupAlive(Group))
        if (SleepUntil(Host.Clock.MonotonicNs() + 1000000000) != ESleepEnd::Reached) return false;
    Host.Files.SetNote({});
    ReportNow(report::CEarlierJob{Group, true});
    return true;
}

CScheduler::ESleepEnd CScheduler::SleepUntil(int64_t MonoNs, bool Edits) {
    if (Host.Interrupts.Seen()) return ESleepEnd::Interrupted;
    for (;;) {
        const CWake Wake = Jobs.Wait(MonoNs);
        if (Wake.Why == CWake::Interrupt) return ESleepEnd::Interrupted;
        if (Wake.Why == CWake::Deadline || Wake.Why == CWake::ClockSet) return ESleepEnd::Reached;
        // Our own rewrite is told too: the stamp decides whose change it was.
        if (Wake.Why == CWake::FileChanged && Edits && ConfigStamp() != LastStamp)
            return ESleepEnd::Altered;
        // The watch, made again after the change, has lost a part: a pass
        // says so and sets the pace.
        if (Wake.Why == CWake::FileChanged && Watching && !Host.Waiter.WatchGap().empty())
            return ESleepEnd::Reached;
    }
}

void CScheduler::LookAtWatch() {
    if (!Mode.Watch || ToldWatchGap) return;
    std::string Why = Host.Waiter.WatchGap();
    if (Why.empty()) return;
    Watching = false;
    ToldWatchGap = true;
    ReportNow(report::CWatchGap{ConfigFile, std::move(Why), Config.CheckInterval});
}

int64_t CScheduler::NextPassAt(const CLocalTime& Reading, const CLoopPass::CResult& Looked) const {
    // Wake at the start of the second aimed at, measured on the monotonic
    // clock from this pass's reading.
    const int64_t SecondStart = Reading.MonoNs - Reading.Nanos;
    const int64_t Paced = SecondStart + int64_t{Looked.Spacing} * NsPerSecond;
    const EpochSeconds NextLook = Looked.Looked.NextLook;
    // A log is not redrawn, and a watch tells of an edit: nothing needs a
    // pass before the next moment at which one may do anything. A rewrite
    // has just displaced a file, though, and the next pass looks at it.
    if (Mode.Form == EReportForm::Console || !Watching || Dirty) return Paced;
    if (NextLook == MaxSeconds) return NoDeadline;
    return std::max(SecondStart + NsPerSecond, Host.Clock.MonoNsAt(NextLook));
}

CScheduler::EPassEnd CScheduler::Pass() {
    // Before the reading: a zone swapped since the last pass moves this one.
    std::string Zone = Host.Clock.ZoneChanged();
    const CLocalTime Reading = Host.Clock.LocalDateTime();
    const EpochSeconds Now = ToSeconds(Reading);
    Dirty = false;
    // The look at the copy the last rewrite displaced waits for the jobs due
    // now: it is taken once the first of them has started, or after the
    // events were looked at. An edit found there stops the jobs not started.
    DisplacedLooked = false;
    if (!Zone.empty()) {
        ReportNow(report::CZoneChanged{std::move(Zone)});
        Loop.Reset(); // the rules' local moments lie elsewhere in real time now
    }
    if (const report::CClockRewound R = Loop.Begin(Config, Now); R.Rules > 0 || R.LastRuns > 0)
        ReportNow(R);
    // After a job, an edit made while it ran may have removed or renamed the
    // next event: it is looked for before anything else starts.
    CNotingContext Noting(Starter);
    const CLoopPass::CResult Pass = Loop.Evaluate(Config, Now, Noting, [&] {
        return Host.Interrupts.Seen() || !DisplacedEdit.empty() ||
               (Noting.Ran && ConfigStamp() != LastStamp);
    });
    LookAtDisplaced();
    if (!DisplacedEdit.empty()) {
        PutBack(std::exchange(DisplacedEdit, {}), RunsSinceRewriteBefore());
        return Host.Interrupts.Seen() ? EPassEnd::Interrupted : EPassEnd::Altered;
    }
    const CDueEvents::CPassResult& Looked = Pass.Looked;
    const int32_t SmallestWait = Looked.SmallestWait, Sleep = Pass.Sleep;
    Dirty = Looked.Ran;

    if (Dirty) {
        // Somebody may have edited the file while a command ran: their edit
        // wins over our record of the run.
        const ESave Saved = ConfigStamp() != LastStamp ? ESave::Altered : SaveConfig(NowSeconds());
        if (Saved == ESave::Interrupted) return EPassEnd::Interrupted;
        if (Saved == ESave::Altered) {
            RecordRunsIntoEdit();
            return Host.Interrupts.Seen() ? EPassEnd::Interrupted : EPassEnd::Altered;
        }
    }
    // A signal sent while a command ran may still wait to be taken: after a
    // run, ask the system (an idle pass costs no extra call).
    if (Dirty ? Host.Interrupts.Pending() : Host.Interrupts.Seen()) return EPassEnd::Interrupted;
    LookAtWatch(); // made again after each change it told of
    // A pass that ran nothing took no time: its reading dates the status too.
    report::CStatus Status;
    Status.Pass = Now, Status.SmallestWait = SmallestWait, Status.Sleep = Sleep;
    if (Looked.Next != nullptr) Status.NextJob = Looked.Next->Name, Status.NextAt = Looked.NextLook;
    const EpochSeconds Told = Dirty ? NowSeconds() : Now;
    // The jobs ran past the moment looked ahead to: the next pass comes at
    // once and tells what comes next, where a log would name a past moment.
    if (Mode.Form == EReportForm::Console || Status.NextAt >= Told) Sink->Report({Told, Status});

    switch (SleepUntil(NextPassAt(Reading, Pass), true)) {
    case ESleepEnd::Interrupted: return EPassEnd::Interrupted;
    case ESleepEnd::Altered: return EPassEnd::Altered;
    case ESleepEnd::Reached: break;
    }
    // A watch has told of every change already.
    if (Watching) return EPassEnd::Again;
    return ConfigStamp() == LastStamp ? EPassEnd::Again : EPassEnd::Altered;
}

void CScheduler::Reload() {
    // The edit is the file now: a put-back of a displaced copy first, so
    // that what is read is what the user saved.
    PutBackDisplacedEdit();
    const CStamp Seen = ConfigStamp();
    const CReadResult R = Host.Files.Read(ConfigFile);
    // Our own look at the file: from here on its stamp is the one we know.
    LastStamp = Seen;
    if (!R.Ok()) {
        const std::string Why = R.Status == CReadResult::Missing ? "it is missing" : R.Error;
        return ReportNow(report::CReloaded{ConfigFile, Why, Config.EventCount()});
    }
    CConfig Edited = LoadConfig(R.Text);
    LastContent = HashText(R.Text);
    if (Edited.Events.empty() && !Config.Events.empty())
        return ReportNow(report::CReloaded{ConfigFile, "it has no valid section", Config.EventCount()});
    Config = std::move(Edited);
    Loop.Reset();
    Metrics->Follow(Config.Events);
    Starter.Use({Config.CmdParams, Config.Timeout, &Config.Events, Config.Environment,
                 Config.OnFailure, Config.OnSuccess});
    ReportNow(report::CReloaded{ConfigFile, {}, Config.EventCount()});
}

int CScheduler::Run() {
    Metrics->Follow(Config.Events);
    if (!MayStart()) return 1;
    Watching = Mode.Watch && Host.Waiter.Watch(ConfigFile);
    ReportNow(report::CStarted{AsUser, ConfigFile});
    if (!std::holds_alternative<report::CStarted>(ReadProblem))
        Sink->Report({NowSeconds(), ReadProblem});
    if (Recovery.Restored || !Recovery.KeptAs.empty())
        ReportNow(report::CRecovered{ConfigFile, Recovery.Restored, Recovery.KeptAs});
    if (std::string Why = NothingScheduled(); !Why.empty())
        ReportNow(report::CNothingScheduled{std::move(Why)});
    else if (auto Problem = InterpreterProblem(Host.Environment))
        ReportNow(std::move(*Problem)); // said now, not first when every job fails
    LookAtWatch();
    // In a log, a job's output comes through klumet, line by line with its
    // name; on the console the job writes to the terminal itself.
    Host.Runner.CaptureOutput(Mode.Form != EReportForm::Console);
    Starter.Use({Config.CmdParams, Config.Timeout, &Config.Events, Config.Environment,
                 Config.OnFailure, Config.OnSuccess});
    Jobs.Follow(&NoteKeeper);
    EPassEnd End = EPassEnd::Interrupted;
    if (ReadStatus != CReadResult::Interrupted && WaitForEarlierJob())
        for (;;) {
            while ((End = Pass()) == EPassEnd::Again) {
            }
            if (End != EPassEnd::Altered || !Mode.Reload) break;
            Reload();
        }
    // The file the last rewrite displaced gets its last look before klumet
    // ends, and nothing is left behind (the put-back's own copy included).
    if (PutBackDisplacedEdit() && End != EPassEnd::Interrupted) End = EPassEnd::Altered;
    Host.Files.TakeDisplacedEdit();
    // The hooks that still tell someone end first (within their limit; a stop
    // reaches them as every job).
    while (Starter.HooksRunning() > 0) Jobs.Wait();
    ReportNow(report::CQuitting{End == EPassEnd::Interrupted ? report::CQuitting::Interrupted
                                                             : report::CQuitting::Altered});
    return 0;
}

} // namespace klumet

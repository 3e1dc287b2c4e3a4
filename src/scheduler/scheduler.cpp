#include "scheduler/scheduler.h"

#include "config/config_loader.h"
#include "config/config_writer.h"
#include "config/run_merge.h"
#include "jobs/job_starter.h"
#include "reports/metrics_sink.h"
#include "rules/clock.h"

#include <algorithm>
#include <utility>

namespace klumet {

namespace {

// The pass's context, noting whether a job has run in this pass.
class CNotingContext : public CPassContext {
  public:
    explicit CNotingContext(CPassContext& To) : Inner(To) {}
    bool Stopping() override { return Inner.Stopping(); }
    EHold Hold(const CEvent& Event) override { return Inner.Hold(Event); }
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
    CStart Start = StartOn(Host, ConfigFile, EStartFor::Schedule);
    Refused = std::move(Start.Refused);
    Opened = std::move(Start.File);
    Config = std::move(Opened.Config);
    LastStamp = Opened.Stamp;
    LastContent = Opened.Content;
    SaveDue = Opened.Recovery.RunsRecorded > 0;
}

CScheduler::CScheduler(const CHost& Roles, std::string FileName, CRunMode How)
    : CScheduler(Roles, std::move(FileName),
                 MakeReportSink(How.Form, Roles.Console, Roles.Separators, Roles.Clock), How) {}

void CScheduler::WriteNote() {
    // The jobs that ended have left the set.
    const std::vector<long> Groups = Jobs.Groups();
    NotedJobs.erase(std::remove_if(NotedJobs.begin(), NotedJobs.end(),
                                   [&](const CJobNote& Job) {
                                       return std::find(Groups.begin(), Groups.end(), Job.Group) ==
                                              Groups.end();
                                   }),
                    NotedJobs.end());
    CLockNote Note;
    Note.Jobs = NotedJobs;
    Note.Runs = UnrecordedRuns();
    Host.Files.SetNote(NoteText(Note));
}

void CScheduler::NoteStarted(long Group) {
    const CEvent* Event = Named.Running;
    NotedJobs.push_back(
        {Group, Host.Processes.StartTime(Group), Event ? Event->Name : std::string(), Named.Now});
    WriteNote();
}

EpochSeconds CScheduler::NowSeconds() {
    return klumet::NowSeconds(Host.Clock);
}

void CScheduler::LookAtDisplaced() {
    if (!std::exchange(DisplacedLooked, true)) DisplacedEdit = Host.Files.TakeDisplacedEdit();
}

std::string CScheduler::NothingScheduled() const {
    if (!Config.Events.empty()) return {}; // the loader keeps only events with rules
    switch (Opened.ReadStatus) {
    case CReadResult::Missing:
        return ConfigFile + " is missing";
    case CReadResult::Read:
        break;
    default:
        return ConfigFile + " cannot be read";
    }
    return ConfigFile + " has no valid section";
}

bool CScheduler::MayStart() {
    if (Refused) {
        Sink->Report({NowSeconds(), *Refused});
        return false;
    }
    // The rewrite's own steps, tried once the file is known to be there.
    if (!Opened.Locked) return true;
    if (std::string Why = Host.Files.CheckWritable(ConfigFile); !Why.empty()) {
        ReportNow(report::CFolderNotWritable{ConfigFile, std::move(Why)});
        return false;
    }
    return true;
}

bool CScheduler::WaitForEarlierJob() {
    // A klumet killed while its job ran left the job's group in the lock
    // file (and the start has counted its run): two copies of a job must
    // never run at once. The note stays, if we are killed too.
    std::vector<CJobNote> Running;
    for (const CJobNote& Job : Opened.Recovery.Note.Jobs) {
        if (JobStillRuns(Job, Host.Processes))
            Running.push_back(Job);
        else if (Host.Processes.GroupAlive(Job.Group))
            ReportNow(report::CStaleJobNote{Job.Group});
    }
    if (Running.empty()) {
        if (!Opened.Recovery.Note.Jobs.empty()) WriteNote();
        return true;
    }
    for (const CJobNote& Job : Running) ReportNow(report::CEarlierJob{Job.Group, false});
    auto AnyRuns = [&] {
        return std::any_of(Running.begin(), Running.end(),
                           [&](const CJobNote& Job) { return JobStillRuns(Job, Host.Processes); });
    };
    while (AnyRuns())
        if (SleepUntil(Host.Clock.MonotonicNs() + 1000000000) != ESleepEnd::Reached) return false;
    WriteNote();
    ReportNow(report::CEarlierJob{Running.front().Group, true, Running.size()});
    return true;
}

bool CScheduler::TakeEndedRuns() {
    const std::vector<CJobStarter::CEnded> Ended = Starter.TakeEnded();
    for (const CJobStarter::CEnded& Run : Ended)
        for (const auto& Event : Config.Events)
            if (Event.get() == Run.Event && !Run.Outcome.empty()) Event->LastResult = Run.Outcome;
    return !Ended.empty();
}

void CScheduler::EndRunningJobs(EPassEnd End) {
    if (!Starter.Beside()) return;
    while (Starter.JobsRunning() > 0) Jobs.Wait();
    if (!TakeEndedRuns()) return;
    // An edit taken in is not ours to write over: only the runs go into it.
    if (End == EPassEnd::Altered || EditTaken) return RecordRunsIntoEdit();
    if (ConfigStamp() != LastStamp || SaveConfig(NowSeconds()) == ESave::Altered)
        RecordRunsIntoEdit();
}

CScheduler::ESleepEnd CScheduler::SleepUntil(int64_t MonoNs, bool Edits, int64_t OnJobEndNs) {
    if (Host.Interrupts.Seen()) return ESleepEnd::Interrupted;
    for (;;) {
        const CWake Wake = Jobs.Wait(MonoNs);
        if (Wake.Why == CWake::JobEnded && Starter.AnyEnded())
            MonoNs = std::min(MonoNs, OnJobEndNs);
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
    // Its file is looked at only when the waiter's watch of it cannot vouch
    // for it (none, a gap, a change or a step of the clock told).
    std::string Zone = Host.Waiter.ZoneMayHaveChanged() ? Host.Clock.ZoneChanged() : std::string();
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
    // In the second pass through an hour the clocks repeat, the local time's
    // first moment had the larger offset: the first pass showed up to that
    // much more.
    const int64_t Repeated = Loop.First() ? Host.Clock.UtcOffsetAt(Now) - Reading.UtcOffset : 0;
    if (const report::CClockRewound R = Loop.Begin(Config, Now, Reading.UtcOffset, Repeated);
        R.Rules > 0 || R.LastRuns > 0)
        ReportNow(R);
    // After a job, an edit made while it ran may have removed or renamed the
    // next event: it is looked for before anything else starts.
    CNotingContext Noting(Named);
    const CLoopPass::CResult Pass = Loop.Evaluate(Config, Now, Noting, [&] {
        return Host.Interrupts.Seen() || !DisplacedEdit.empty() ||
               (Noting.Ran && ConfigStamp() != LastStamp);
    });
    LookAtDisplaced();
    if (!DisplacedEdit.empty()) {
        PutBack(std::exchange(DisplacedEdit, {}), RunsSinceRewriteBefore());
        return Host.Interrupts.Seen() ? EPassEnd::Interrupted : EPassEnd::Altered;
    }
    // Beside others, runs are recorded as they end: those that ended since
    // the last pass, and those that could not start in this one.
    const bool Ended = TakeEndedRuns();
    const CDueEvents::CPassResult& Looked = Pass.Looked;
    const int32_t SmallestWait = Looked.SmallestWait, Sleep = Pass.Sleep;
    Dirty = (Starter.Beside() ? Ended : Looked.Ran) || SaveDue;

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
    // One that is due already and waits for a running job comes first.
    if (Looked.Held != nullptr)
        Status.NextJob = Looked.Held->Name;
    else if (Looked.Next != nullptr)
        Status.NextJob = Looked.Next->Name, Status.NextAt = Looked.NextLook;
    if (Looked.Held == nullptr && Looked.Next != nullptr && Looked.Next->ZoneRules != nullptr &&
        Looked.NextLook != MaxSeconds)
        Status.NextZone = Looked.Next->ZoneName,
        Status.NextZoneAt =
            Clamp(Looked.Next->ZoneRules->LocalAt(int64_t{Looked.NextLook} - Reading.UtcOffset));
    const EpochSeconds Told = Dirty ? NowSeconds() : Now;
    // A reader that stalled and reads again hears what it missed now, not
    // at the next report (the next job's, for a quiet log).
    Host.Console.CatchUp();
    if (const CDropCount N = Host.Console.TakeDropped(); N.Any())
        Sink->Report({Told, report::CDropped{N.Reports, N.OutputLines}});
    // The jobs ran past the moment looked ahead to: the next pass comes at
    // once and tells what comes next, where a log would name a past moment.
    // Jobs that write to the terminal beside the loop would write after it:
    // the console's status line waits until none runs.
    const bool Shown = Mode.Form != EReportForm::Console || Starter.JobsRunning() == 0;
    if (Shown && (Mode.Form == EReportForm::Console || Status.NextAt >= Told))
        Sink->Report({Told, Status});

    // A job's end brings the next pass, in the next second at the earliest.
    const int64_t NextSecond = Reading.MonoNs - Reading.Nanos + NsPerSecond;
    // Owed to a stalled reader: looked at again each second until it reads.
    const int64_t Until = Host.Console.Behind() ? std::min(NextPassAt(Reading, Pass), NextSecond)
                                                : NextPassAt(Reading, Pass);
    const ESleepEnd Slept = SleepUntil(Until, true, NextSecond);
    if (Slept == ESleepEnd::Interrupted) return EPassEnd::Interrupted;
    // A watch has told of every change already.
    if (Slept == ESleepEnd::Reached && (Watching || ConfigStamp() == LastStamp))
        return EPassEnd::Again;
    // An edit: one saved from an old copy may bring back runs klumet replaced.
    RecordRunsIntoEdit();
    return Host.Interrupts.Seen() ? EPassEnd::Interrupted : EPassEnd::Altered;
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
        return ReportNow(
            report::CReloaded{ConfigFile, "it has no valid section", Config.EventCount()});
    const std::vector<CZoneProblem> Unknown = OpenZones(Edited, Host.Zones);
    // A run recorded into the edit took only its last-performed there: its
    // result goes into the file at the next rewrite, or the edit would show
    // the run beside the result of the one before.
    for (const auto& E : Edited.Events)
        for (const auto& Was : Config.Events)
            if (Was->Name == E->Name && Was->LastPerformed == E->LastPerformed &&
                !Was->LastResult.empty() && Was->LastResult != E->LastResult)
                E->LastResult = Was->LastResult, SaveDue = true;
    Config = std::move(Edited);
    for (const CZoneProblem& P : Unknown) ReportNow(report::CZoneUnknown{P.Event, P.Zone, P.Why});
    EditTaken = false; // the edit is ours now
    Loop.Reset();
    Metrics->Follow(Config.Events);
    UseJobSettings();
    ReportNow(report::CReloaded{ConfigFile, {}, Config.EventCount()});
}

void CScheduler::UseJobSettings() {
    Starter.Use({Config.CmdParams, Config.Timeout, &Config.Events, Config.Environment,
                 Config.OnFailure, Config.OnSuccess, Config.Jobs});
}

int CScheduler::Run() {
    Metrics->Follow(Config.Events);
    if (!MayStart()) return 1;
    Watching = Mode.Watch && Host.Waiter.Watch(ConfigFile);
    ReportNow(report::CStarted{Opened.AsUser, ConfigFile});
    if (!std::holds_alternative<report::CStarted>(Opened.ReadProblem))
        Sink->Report({NowSeconds(), Opened.ReadProblem});
    const CRecovery& Found = Opened.Recovery;
    if (!Found.Unreadable.empty())
        ReportNow(report::CJournalUnreadable{Opened.LockPath, Found.Unreadable, Found.SetAsideAs});
    if (Found.Restored || !Found.KeptAs.empty())
        ReportNow(report::CRecovered{ConfigFile, Found.Restored, Found.KeptAs});
    if (!Found.NotOurs.empty()) ReportNow(report::CNotOurs{ConfigFile, Found.NotOurs});
    if (Found.RunsRecorded > 0) ReportNow(report::CRunsRecovered{ConfigFile, Found.RunsRecorded});
    for (const CZoneProblem& P : Opened.ZoneProblems)
        ReportNow(report::CZoneUnknown{P.Event, P.Zone, P.Why});
    if (std::string Why = NothingScheduled(); !Why.empty())
        ReportNow(report::CNothingScheduled{std::move(Why)});
    else if (auto Problem = InterpreterProblem(Host.Environment))
        ReportNow(std::move(*Problem)); // said now, not first when every job fails
    LookAtWatch();
    // In a log, a job's output comes through klumet, line by line with its
    // name; on the console the job writes to the terminal itself.
    Host.Runner.CaptureOutput(Mode.Form != EReportForm::Console);
    UseJobSettings();
    Jobs.Follow(&NoteKeeper);
    EPassEnd End = EPassEnd::Interrupted;
    if (Opened.ReadStatus != CReadResult::Interrupted && WaitForEarlierJob())
        for (;;) {
            while ((End = Pass()) == EPassEnd::Again) {
            }
            EndRunningJobs(End);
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

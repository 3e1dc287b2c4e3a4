// The scheduler's writes of its file: the rewrite after a pass, the runs
// recorded into an edit made meanwhile, and a displaced edit put back.
#include "scheduler/scheduler.h"

#include "config/config_loader.h"
#include "config/config_writer.h"
#include "config/run_merge.h"

#include <algorithm>

namespace klumet {

CScheduler::ESave CScheduler::SaveConfig(EpochSeconds LastWrite) {
    const std::string Text = ConfigText(Config, LastWrite, Host.Separators);
    // A file klumet writes must be one it reads again: too large, and the
    // next start would run nothing.
    if (Text.size() > MaxConfigBytes) {
        if (!ToldTooLarge) ReportNow(report::CTooLargeToWrite{ConfigFile, Text.size()});
        ToldTooLarge = true;
        SaveDue = false; // the noted runs stay noted; a later run tries again
        return ESave::TooLarge;
    }
    ToldTooLarge = false;
    int Failures = 0;
    for (;;) {
        // Each attempt first makes sure the file is still the one we saw.
        const CReplaceResult R = Host.Files.Replace(ConfigFile, Text, LastStamp, &LastContent);
        if (R.Altered) return ESave::Altered;
        if (R.Ok()) {
            LastStamp = R.Stamp; // of the file we wrote, not a second look by name
            LastContent = HashText(Text);
            EditTaken = false; // the whole file is ours again
            LastRewriteRuns = UnrecordedRuns();
            Recorded(LastRewriteRuns);
            SaveDue = false;
            break;
        }
        if (Failures++ == 0) ReportNow(report::CRewriteFailed{ConfigFile, R.Error});
        if (!PauseBeforeRetry()) return ESave::Interrupted;
    }
    if (Failures > 0) ReportNow(report::CRewriteRecovered{ConfigFile, Failures});
    ReportNow(report::CRewritten{LastWrite});
    return ESave::Saved;
}

bool CScheduler::PauseBeforeRetry() {
    const int64_t DelayMs = Host.Random.Below(1000) + 1;
    return SleepUntil(Host.Clock.MonotonicNs() + DelayMs * 1000000) == ESleepEnd::Reached;
}

void CScheduler::WaitUntilStill() {
    CStamp Seen = ConfigStamp();
    for (int Looks = 0; Looks < 20; ++Looks) {
        if (SleepUntil(Host.Clock.MonotonicNs() + 100000000) != ESleepEnd::Reached) return;
        const CStamp Now = ConfigStamp();
        if (Now == Seen) return;
        Seen = Now;
    }
}

std::vector<CRunRecord> CScheduler::UnrecordedRuns() const {
    std::vector<CRunRecord> Runs;
    for (const auto& E : Config.Events)
        if (E->LastPerformed != E->RecordedLast)
            Runs.push_back({E->Name, E->RecordedLast, E->LastPerformed});
    return Runs;
}

std::vector<CRunRecord> CScheduler::RunsSinceRewriteBefore() const {
    std::vector<CRunRecord> Runs = LastRewriteRuns;
    for (CRunRecord& Run : UnrecordedRuns()) {
        const auto Same = std::find_if(Runs.begin(), Runs.end(),
                                       [&](const CRunRecord& R) { return R.Name == Run.Name; });
        if (Same == Runs.end())
            Runs.push_back(std::move(Run));
        else
            Same->Ran = Run.Ran; // the file before that rewrite held Same's Expected
    }
    return Runs;
}

bool CScheduler::PutBackDisplacedEdit() {
    return PutBack(Host.Files.TakeDisplacedEdit(), LastRewriteRuns);
}

bool CScheduler::PutBack(const std::string& Theirs, const std::vector<CRunRecord>& Runs) {
    if (Theirs.empty()) return false;
    EditTaken = true;
    // Their text lacks the runs the last rewrite recorded: those go into it.
    const CRunMerge M = RecordRuns(Theirs, Runs, Host.Separators);
    const CReplaceResult W =
        Host.Files.Replace(ConfigFile, M.Recorded > 0 ? M.Text : Theirs, LastStamp, &LastContent);
    if (W.Ok()) {
        LastStamp = W.Stamp;
        ReportNow(report::CDisplacedPutBack{ConfigFile});
    } else if (!W.Altered) {
        ReportNow(report::CRunsLost{ConfigFile, W.Error});
    }
    // Altered: yet another edit stands at the name; it is the newest.
    return true;
}

void CScheduler::Recorded(const std::vector<CRunRecord>& Runs) {
    if (Runs.empty()) return;
    for (const CRunRecord& Run : Runs) {
        for (auto& E : Config.Events)
            if (E->Name == Run.Name) E->RecordedLast = Run.Ran;
        // A run never recorded before is no value of klumet's.
        if (Run.Expected == 0 || Run.Expected == Run.Ran) continue;
        std::vector<EpochSeconds>& Values = Replaced[Run.Name];
        if (std::find(Values.begin(), Values.end(), Run.Expected) != Values.end()) continue;
        if (Values.size() == 16) Values.erase(Values.begin()); // the oldest go first
        Values.push_back(Run.Expected);
    }
    WriteNote(); // recorded: the next klumet has nothing to redo
}

std::vector<CRunRecord> CScheduler::RunsFor(std::string_view Edited,
                                            std::vector<std::string>& Stale) const {
    std::vector<CRunRecord> Runs = UnrecordedRuns();
    if (Replaced.empty()) return Runs;
    const CConfig Read = LoadConfig(Edited);
    for (const auto& E : Read.Events) {
        const auto Values = Replaced.find(E->Name);
        if (Values == Replaced.end() || std::find(Values->second.begin(), Values->second.end(),
                                                  E->LastPerformed) == Values->second.end())
            continue;
        const auto Mine = std::find_if(Config.Events.begin(), Config.Events.end(),
                                       [&](const auto& M) { return M->Name == E->Name; });
        if (Mine == Config.Events.end() || (*Mine)->LastPerformed == E->LastPerformed) continue;
        // A value klumet wrote (or found) and has replaced since: an old copy
        // saved again. The later run stays, as for an edit during a job.
        const auto Run = std::find_if(Runs.begin(), Runs.end(),
                                      [&](const CRunRecord& R) { return R.Name == E->Name; });
        if (Run != Runs.end())
            Run->Expected = E->LastPerformed;
        else
            Runs.push_back({E->Name, E->LastPerformed, (*Mine)->LastPerformed});
        Stale.push_back(E->Name);
    }
    return Runs;
}

void CScheduler::RecordRunsIntoEdit() {
    EditTaken = true;
    if (UnrecordedRuns().empty() && Replaced.empty()) return;
    // Read half-saved, an old copy would hide the value that gives it away.
    if (!Replaced.empty()) WaitUntilStill();
    int Failures = 0;
    for (int Try = 0; Try < 5; ++Try) {
        const CStamp Seen = ConfigStamp();
        const CReadResult R = Host.Files.Read(ConfigFile);
        if (!R.Ok()) {
            // Deleted: the edit stands, with nothing to add to it.
            if (R.Status != CReadResult::Missing && !UnrecordedRuns().empty())
                ReportNow(report::CRunsLost{ConfigFile, R.Error});
            return;
        }
        if (ConfigStamp() != Seen) continue; // changed as we read it
        std::vector<std::string> Stale;
        const std::vector<CRunRecord> Runs = RunsFor(R.Text, Stale);
        if (Runs.empty()) return;
        const CRunMerge M = RecordRuns(R.Text, Runs, Host.Separators);
        CReplaceResult W;
        if (M.Recorded > 0) {
            const CContent Theirs = HashText(R.Text);
            W = Host.Files.Replace(ConfigFile, M.Text, Seen, &Theirs);
            if (W.Altered) continue; // another edit landed: it wins, and we look again
            if (!W.Ok()) {
                // A fault, not an edit: retried as a failed rewrite is.
                if (Failures++ == 0) ReportNow(report::CRewriteFailed{ConfigFile, W.Error});
                if (!PauseBeforeRetry()) return ReportNow(report::CRunsLost{ConfigFile, W.Error});
                --Try;
                continue;
            }
        }
        for (const auto& S : M.Skipped)
            ReportNow(report::CRunNotRecorded{S.Name, ConfigFile, S.Why == CRunMerge::SetByUser});
        if (M.Recorded == 0) return;
        if (Failures > 0) ReportNow(report::CRewriteRecovered{ConfigFile, Failures});
        LastStamp = W.Stamp;
        LastContent = HashText(M.Text);
        std::vector<CRunRecord> Done;
        for (const CRunRecord& Run : Runs)
            if (std::none_of(M.Skipped.begin(), M.Skipped.end(),
                             [&](const CRunMerge::CSkipped& S) { return S.Name == Run.Name; }))
                Done.push_back(Run);
        Recorded(Done);
        for (const std::string& Name : Stale)
            if (std::any_of(Done.begin(), Done.end(),
                            [&](const CRunRecord& Run) { return Run.Name == Name; }))
                ReportNow(report::CStaleRunKept{Name, ConfigFile});
        if (Done.size() > Stale.size() || Stale.empty())
            ReportNow(report::CRunsRecorded{ConfigFile, M.Recorded});
        return;
    }
    ReportNow(report::CRunsLost{ConfigFile, {}});
}

} // namespace klumet

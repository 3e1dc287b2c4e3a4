// The scheduler's writes of its file: the rewrite after a pass, the runs
// recorded into an edit made meanwhile, and a displaced edit put back.
#include "scheduler/scheduler.h"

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
            LastRewriteRuns = UnrecordedRuns();
            for (auto& E : Config.Events) E->RecordedLast = E->LastPerformed;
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

void CScheduler::RecordRunsIntoEdit() {
    const std::vector<CRunRecord> Runs = UnrecordedRuns();
    if (Runs.empty()) return;
    int Failures = 0;
    for (int Try = 0; Try < 5; ++Try) {
        const CStamp Seen = ConfigStamp();
        const CReadResult R = Host.Files.Read(ConfigFile);
        if (!R.Ok()) {
            // Deleted: the edit stands, with nothing to add to it.
            if (R.Status != CReadResult::Missing) ReportNow(report::CRunsLost{ConfigFile, R.Error});
            return;
        }
        if (ConfigStamp() != Seen) continue; // changed as we read it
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
        return ReportNow(report::CRunsRecorded{ConfigFile, M.Recorded});
    }
    ReportNow(report::CRunsLost{ConfigFile, {}});
}

} // namespace klumet

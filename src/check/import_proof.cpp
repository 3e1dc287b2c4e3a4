/*
 * Compares the runs klumet makes of an imported section with the runs an engine makes of its
 * source, and holds the text helpers for writing the imported file. Prove loads the section, lists
 * its runs in local time, turns each into a real moment through the zone table and merges that
 * list with the engine's. A difference, or a run that a clock change moved, comes back both as a
 * sentence and as a moment; the first difference away from the clock changes is kept apart in
 * Outside.
 */
#include "check/import_proof.h"

#include "check/config_check.h"
#include "config/config_loader.h"
#include "rules/clock.h"

#include <algorithm>
#include <cstdio>

namespace klumet {

std::vector<CJumpSpan> SpansOf(const CZoneTable& Zone) {
    std::vector<CJumpSpan> Out;
    for (const auto& J : Zone.Jumps()) {
        // Before and After are local times, so the smaller one opens the stretch in both
        // directions: 02:00 to 03:00 and 03:00 back to 02:00 both give 7200 to 10800, told apart
        // only by the flag. The end is the start plus the jump's length and may pass 86400.
        const int64_t From = std::min(J.Before, J.After), To = std::max(J.Before, J.After);
        Out.push_back({static_cast<int32_t>(From % 86400),
                       static_cast<int32_t>(From % 86400 + (To - From)), J.After > J.Before});
    }
    return Out;
}

std::string Unique(const std::string& Base, std::set<std::string>& Taken) {
    std::string Name = Base;
    for (int N = 2; Taken.count(Name); ++N) Name = Base + "-" + std::to_string(N);
    Taken.insert(Name);
    return Name;
}

namespace {

// Relies on Timestamp's fixed layout: in "2024/01/01 10:00:00" the five characters from position
// 11 are "10:00".
std::string Hhmm(CSeparators Sep, int64_t Local) {
    return Timestamp(Sep, Clamp(Local)).substr(11, 5);
}

// What the clock does near Real, for a moment that differs there: empty
// when no jump is within three hours.
std::string JumpNear(const CZoneTable& Zone, int64_t Real, CSeparators Sep) {
    // The bounds are strict, so a moment exactly three hours from a jump is not near it, and the
    // first jump that fits is the one told.
    for (const auto& J : Zone.Jumps())
        if (Real > J.Real - 3 * 3600 && Real < J.Real + 3 * 3600)
            return std::string(J.After > J.Before ? "the clocks go forward"
                                                  : "the clocks go back") +
                   " from " + Hhmm(Sep, J.Before) + " to " + Hhmm(Sep, J.After) + " that night";
    return {};
}

} // namespace

std::string HeadOf(const CImportSettings& Settings, const std::string& What,
                   const std::string& Owner, const std::string& Whose, size_t Events) {
    std::string Head =
        "; imported from " + Settings.Source + " by klumet-check --import " + What +
        ", for the zone " +
        (Settings.ZoneName.empty() ? std::string("of this machine") : Settings.ZoneName) +
        "\r\n; run klumet with COMSPEC=/bin/sh" +
        (What == "crontab" ? ", the shell cron runs each command with" : "") + "\r\n";
    if (!Owner.empty())
        Head += "; " + Whose + " " + Owner +
                ": klumet, run as root, runs a file's commands as the file's owner, "
                "so this file must belong to " +
                Owner + "\r\n";
    // cron starts every line at its time, whatever else runs: so does
    // klumet when no event has to wait for another's job.
    if (Events > 1)
        Head += "; cron starts each line at its time while others run: so does klumet with this "
                "jobs=\r\njobs=" +
                std::to_string(Events) + "\r\n";
    // The global keys must stand before the first section, so the head ends with the blank line
    // after them. Prove loads its section under the same cmdparams.
    return Head + "cmdparams=-c\r\ncfgcheck=60\r\n\r\n";
}

bool Writable(const std::string& Text) {
    return Text.find_first_of("\r\x1a") == std::string::npos;
}

std::string Visible(const std::string& Text) {
    std::string Out;
    for (char C : Text) Out += C == '\r' ? "^M" : C == '\x1a' ? "^Z" : std::string(1, C);
    return Out;
}

int Emit(const CImport& Done) {
    std::fwrite(Done.File.data(), 1, Done.File.size(), stdout);
    // Flushed before the messages, so that the file comes out first when both streams go to one
    // place.
    std::fflush(stdout);
    std::fwrite(Done.Messages.data(), 1, Done.Messages.size(), stderr);
    return Done.Status;
}

int32_t ProofSpan(const CImportSettings& Settings) {
    // 31556952 s is the mean Gregorian year. The product is taken in 64 bits and capped at
    // 1073741823 s, about 34 years, so that it fits the 32-bit horizon.
    return static_cast<int32_t>(std::min<int64_t>(Settings.Years * 31556952LL, INT32_MAX / 2));
}

// Cron is taken by value because it is sorted here. Only the first event of Section is compared.
CProof Prove(std::vector<CCronRun> Cron, const std::string& Engine, const std::string& Section,
             const CZoneTable& Zone, const CImportSettings& Settings, size_t Line) {
    CProof P;
    const int32_t Horizon = ProofSpan(Settings);
    CCheckSettings Check;
    Check.Zone = &Zone;
    Check.Utc = Settings.Utc;
    Check.Now = Clamp(Zone.LocalAt(Settings.Utc));
    Check.Sep = Settings.Sep;
    Check.Horizon = Horizon;
    Check.Runs = static_cast<int>(MaxProofRuns);
    CConfig Config = LoadConfig("cmdparams=-c\r\n\r\n" + Section);
    std::vector<std::vector<std::string>> Marks;
    const auto Listed = RunsOf(Config, Check, &Marks);
    std::vector<std::pair<int64_t, EpochSeconds>> Klumet;
    int64_t After = Settings.Utc;
    for (size_t I = 0; !Listed.empty() && I < Listed[0].size(); ++I) {
        // The runs come in real order; a repeated hour's second pass is marked.
        const std::vector<int64_t> Reals = Zone.RealsOf(Listed[0][I]);
        // A local time can have two real moments, or none where the clocks skip it. With none, the
        // run is put at the previous run's moment, or at the start of the proof; a run marked as
        // the second pass takes the last one.
        int64_t Real = Reals.empty() ? After : Reals.back();
        if (Marks[0][I].find("second time") == std::string::npos)
            for (int64_t R : Reals)
                if (R >= After) {
                    // An unmarked run takes the earliest moment not before the previous run's:
                    // 02:30 in a repeated hour means its first pass unless a run has already come
                    // later than that.
                    Real = R;
                    break;
                }
        Klumet.emplace_back(After = Real, Listed[0][I]);
    }
    // Of cron's runs in one moment, klumet's is the minute's own.
    std::stable_sort(Cron.begin(), Cron.end(), [](const CCronRun& A, const CCronRun& B) {
        // Equal moments put the run without a Shaped time first, so that it is the one paired with
        // klumet's; a further run in that moment is then told as the engine's alone.
        return A.Real != B.Real ? A.Real < B.Real : (A.Shaped >= 0) < (B.Shaped >= 0);
    });
    // Where a list was cut short, the other is compared only as far.
    int64_t Until = Settings.Utc + Horizon;
    // A full list may have been cut at its last entry, and beyond that every run of the other list
    // would look like a difference.
    if (Klumet.size() >= MaxProofRuns) Until = std::min(Until, Klumet.back().first);
    if (Cron.size() >= MaxProofRuns) Until = std::min(Until, Cron.back().Real);
    size_t K = 0, C = 0;
    const auto Tell = [&](int64_t Real, EpochSeconds Local, const std::string& What, bool Differs) {
        const std::string Near = JumpNear(Zone, Real, Settings.Sep);
        // Every told moment is recorded, also one that is no difference, but only a difference
        // with no jump near it can fill Outside, and only the first does.
        P.Told.push_back({Line, Local, Differs});
        if (Differs && Near.empty() && P.Outside.empty())
            P.Outside = Timestamp(Settings.Sep, Local) + ": " + What;
        P.Said.push_back(Timestamp(Settings.Sep, Local) + ": " + What +
                         (Near.empty() ? "" : " (" + Near + ")"));
    };
    while (K < Klumet.size() || C < Cron.size()) {
        // A list that has run out stands at INT64_MAX, so the other one's runs are told one by one
        // until Until.
        const int64_t KReal = K < Klumet.size() ? Klumet[K].first : INT64_MAX;
        const int64_t CReal = C < Cron.size() ? Cron[C].Real : INT64_MAX;
        if (std::min(KReal, CReal) > Until) break;
        if (KReal == CReal) {
            if (Cron[C].Shaped >= 0)
                Tell(CReal, Cron[C].Local,
                     "the run for " + Hhmm(Settings.Sep, Cron[C].Shaped) +
                         ", which the clocks skip: cron makes it now, and so does klumet",
                     false);
            // Runs counts matched pairs only.
            ++K, ++C, ++P.Runs;
        } else if (KReal < CReal) {
            Tell(KReal, Klumet[K].second, "klumet runs it, " + Engine + " does not", true);
            ++K;
        } else {
            Tell(CReal, Cron[C].Local,
                 Cron[C].Shaped >= 0
                     ? Engine + " runs it for " + Hhmm(Settings.Sep, Cron[C].Shaped) +
                           ", which the clocks skip; klumet does not"
                     : Engine + " runs it, klumet does not",
                 true);
            ++C;
        }
    }
    return P;
}

} // namespace klumet

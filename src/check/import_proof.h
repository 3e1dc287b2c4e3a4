// What the imports share: the zone's offsets over the proof's span, and the
// proof itself, which lists an engine's runs of a schedule against klumet's
// runs of the rules written for it and tells every moment they differ.
#pragma once

#include "check/cron_entry.h"
#include "check/cron_rules.h"
#include "check/crontab_import.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace klumet {

// A zone's offsets over the proof's span, looked up instead of asked for.
class CZoneTable : public CZone {
  public:
    CZoneTable(const CZone& Zone, int64_t From, int64_t To) {
        Parts.push_back({INT64_MIN, Zone.LocalAt(From) - From});
        for (int64_t J = Zone.NextJump(From, To); J != INT64_MAX; J = Zone.NextJump(J, To))
            Parts.push_back({J, Zone.LocalAt(J) - J});
    }
    int64_t LocalAt(int64_t Utc) const override { return Utc + Part(Utc).Offset; }
    int64_t NextJump(int64_t Utc, int64_t Limit) const override {
        const auto It = std::upper_bound(Parts.begin(), Parts.end(), Utc,
                                         [](int64_t U, const CPart& P) { return U < P.From; });
        return It != Parts.end() && It->From <= Limit ? It->From : INT64_MAX;
    }
    // The real moments at which the clock shows Local, in order: two in an
    // hour the clocks go back over.
    std::vector<int64_t> RealsOf(int64_t Local) const {
        std::vector<int64_t> Out;
        for (size_t I = 0; I < Parts.size(); ++I) {
            const int64_t Real = Local - Parts[I].Offset;
            const int64_t End = I + 1 < Parts.size() ? Parts[I + 1].From : INT64_MAX;
            if (Real >= Parts[I].From && Real < End) Out.push_back(Real);
        }
        std::sort(Out.begin(), Out.end());
        return Out;
    }
    // The jumps: their real moments, the local times before and after.
    struct CJump {
        int64_t Real, Before, After;
    };
    std::vector<CJump> Jumps() const {
        std::vector<CJump> Out;
        for (size_t I = 1; I < Parts.size(); ++I)
            Out.push_back({Parts[I].From, Parts[I].From + Parts[I - 1].Offset,
                           Parts[I].From + Parts[I].Offset});
        return Out;
    }

  private:
    struct CPart {
        int64_t From, Offset;
    };
    std::vector<CPart> Parts;
    const CPart& Part(int64_t Utc) const {
        const auto It = std::upper_bound(Parts.begin(), Parts.end(), Utc,
                                         [](int64_t U, const CPart& P) { return U < P.From; });
        return *(It - 1);
    }
};

// The stretches of the day the zone's jumps skip or repeat.
std::vector<CJumpSpan> SpansOf(const CZoneTable& Zone);

// Base, or Base-2, Base-3 ... the first not Taken; it is taken then.
std::string Unique(const std::string& Base, std::set<std::string>& Taken);

struct CProof {
    std::vector<std::string> Said; // what differs, or what a jump moved
    std::vector<CToldMoment> Told;
    std::string Outside; // the first difference away from the jumps
    size_t Runs = 0;
};

// Engine's runs (Expected, in real order) against klumet's runs of Section
// over the settings' years; Line is the source's line the moments belong to.
CProof Prove(std::vector<CCronRun> Expected, const std::string& Engine, const std::string& Section,
             const CZoneTable& Zone, const CImportSettings& Settings, size_t Line);

// The most runs a proof lists of one schedule.
constexpr size_t MaxProofRuns = 4000000;

// The imported file's first lines: where it came from, for which zone, the
// interpreter, whose it must be (Owner, when one is named; Whose says what
// runs as Owner), and the global keys; jobs= for Events side by side.
std::string HeadOf(const CImportSettings& Settings, const std::string& What,
                   const std::string& Owner, const std::string& Whose, size_t Events = 1);

// klumet's file ends a line at a CR and its text at a Ctrl-Z: whether Text
// holds neither, and Text with them shown as ^M and ^Z, for a comment.
bool Writable(const std::string& Text);
std::string Visible(const std::string& Text);

// The file on standard output, the messages on standard error; its status.
int Emit(const CImport& Done);

// How far the proof looks, in seconds.
int32_t ProofSpan(const CImportSettings& Settings);

} // namespace klumet

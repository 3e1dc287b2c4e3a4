/*
 * Merges finished runs into a text by splicing, without writing the parsed config back out. The
 * text is parsed only to find events and the spans of their lines. Each run that passes the checks
 * becomes a splice of byte offsets into that text, the others go to Skipped with the reason, and
 * one sweep builds the result.
 */
#include "config/run_merge.h"

#include "config/config_format.h"
#include "config/config_loader.h"

#include <algorithm>

namespace klumet {

CRunMerge RecordRuns(std::string_view Edited, const std::vector<CRunRecord>& Runs,
                     CSeparators Sep) {
    CRunMerge M;
    const CConfig Read = LoadConfig(Edited);
    struct CSplice {
        CTextSpan At;
        std::string Line;
    };
    std::vector<CSplice> Splices;
    for (const CRunRecord& Run : Runs) {
        const auto It = std::find_if(Read.Events.begin(), Read.Events.end(),
                                     [&](const auto& E) { return E->Name == Run.Name; });
        if (It == Read.Events.end()) {
            M.Skipped.push_back({Run.Name, CRunMerge::NoSection});
            continue;
        }
        // The layout is read with the event's own index, so it must keep the order of Read.Events.
        const size_t Index = static_cast<size_t>(It - Read.Events.begin());
        CTextSpan At = Read.Layout.LastPerformedLines[Index];
        // No line, and none was there before: klumet had not written one yet.
        const bool Insert = !At.Valid() && Run.Expected == 0;
        // With Expected at 1000, a line that is gone and one that now holds 2000 both count as the
        // user's choice.
        if ((!At.Valid() && !Insert) || (*It)->LastPerformed != Run.Expected) {
            M.Skipped.push_back({Run.Name, CRunMerge::SetByUser});
            continue;
        }
        CEvent Recorded;
        Recorded.LastPerformed = Run.Ran;
        std::string Line;
        SectionKey(LastPerformedKey).Write(CKeyValues{nullptr, &Recorded, 0, Sep}, Line);
        if (Insert) {
            At.Begin = At.End = At.InsertAt;
            // After a last line that has no line end, the new line needs one first.
            const char Before = At.InsertAt > 0 ? Edited[At.InsertAt - 1] : '\n';
            const std::string End(Read.Layout.LineEnd());
            Line = (Before != '\r' && Before != '\n' ? End : "") + Line + End;
        }
        Splices.push_back({At, std::move(Line)});
    }
    // The sweep needs rising offsets, whatever the order of Runs. In a 50-byte text with a span
    // from 10 to 30, it copies bytes 0 to 9, adds the line and goes on from 30.
    std::sort(Splices.begin(), Splices.end(),
              [](const CSplice& A, const CSplice& B) { return A.At.Begin < B.At.Begin; });
    size_t From = 0;
    for (const CSplice& S : Splices) {
        if (S.At.Begin < From) continue; // two runs of one section: the first counts
        M.Text.append(Edited.substr(From, S.At.Begin - From)).append(S.Line);
        From = S.At.End;
        ++M.Recorded;
    }
    M.Text.append(Edited.substr(From));
    return M;
}

} // namespace klumet

#include "config/config_writer.h"

#include "config/config_format.h"
#include "rules/rule.h"

#include <optional>
#include <utility>
#include <vector>

namespace klumet {

namespace {

// Writes the file line by line from the layout: the scheduler's own lines
// with their current values where the user had them, every other line as it
// was, and the owned keys the file lacked where the writer's order puts them.
class CWriter {
  public:
    CWriter(const CConfig& Source, EpochSeconds When, CSeparators Separators)
        : Config(Source), T(When), Sep(Separators), Covered(Source.EventCount(), false) {
        // Room for the whole text at once: growing a text of many megabytes
        // by doubling would hold both copies at the peak. Pages reserved and
        // never written cost no memory.
        size_t Bytes = 4096 + Source.Layout.Tail.size();
        for (const auto& L : Source.Layout.Texts) Bytes += L.size() + 2;
        for (const auto& E : Source.Events)
            Bytes += 512 + 2 * (E->Name.size() + E->Command.size()) + 64 * E->RuleCount();
        Out.reserve(Bytes);
    }

    std::string Text();

  private:
    // Ends the line that was appended to Out.
    void EndLine(bool Empty = false) {
        Out += Config.Layout.LineEnd();
        LastEmpty = Empty;
    }
    void Line(std::string_view Text) {
        Out += Text;
        EndLine(Text.empty());
    }
    void Global(uint8_t Key);
    void SectionKey(const CEvent& E, uint8_t Key);
    void SectionHeader(const CEvent& E) {
        Out += '[';
        Out += E.Name;
        Out += ']';
        EndLine();
    }
    void WholeSection(const CEvent& E);
    // An optional key is written only where the configuration gives it.
    bool Given(const CEvent* E, uint8_t Key, bool Section) const;
    void MissingSectionKeys(uint8_t Below);
    void Header(const CLayoutLine& L);

    const CConfig& Config;
    EpochSeconds T;
    CSeparators Sep;
    std::string Out;
    bool LastEmpty = false;
    std::vector<bool> Covered; // events written from the layout

    // The section being written.
    const CEvent* Event = nullptr;
    std::optional<CFromTail<const CRule>> Rules; // in file order
    uint16_t Present = 0;                        // section keys in the file, or written already
};

void CWriter::Global(uint8_t Key) {
    GlobalKey(Key).Write(CKeyValues{&Config, nullptr, T, Sep}, Out);
    EndLine();
}

void CWriter::SectionKey(const CEvent& E, uint8_t Key) {
    klumet::SectionKey(Key).Write(CKeyValues{nullptr, &E, T, Sep}, Out);
    EndLine();
}

bool CWriter::Given(const CEvent* E, uint8_t Key, bool Section) const {
    const CKeyFormat& F = Section ? klumet::SectionKey(Key) : GlobalKey(Key);
    return F.Given == nullptr || F.Given(CKeyValues{&Config, E, T, Sep});
}

// A section in the writer's own form: header, keys in order, timers, end.
void CWriter::WholeSection(const CEvent& E) {
    SectionHeader(E);
    for (uint8_t K = 0; K < SectionKeyCount; ++K)
        if (Given(&E, K, true)) SectionKey(E, K);
    AppendTimerLines(Out, E.Rules.get(), Config.Layout.LfLineEnds);
    Line({});
}

// Before an owned line of rank Below, the keys of lower rank that are missing.
void CWriter::MissingSectionKeys(uint8_t Below) {
    for (uint8_t K = 0; K < Below && K < SectionKeyCount; ++K)
        if (!(Present & (1u << K)) && Given(Event, K, true)) {
            SectionKey(*Event, K);
            Present |= static_cast<uint16_t>(1u << K);
        }
}

void CWriter::Header(const CLayoutLine& L) {
    Event = Config.Events[L.Ref].get();
    Covered[L.Ref] = true;
    // The chain runs from the last rule of the file to the first.
    Rules.emplace(Event->Rules.get());
    Present = L.Key;
    SectionHeader(*Event);
}

std::string CWriter::Text() {
    const CLayout& Layout = Config.Layout;
    const auto& Lines = Layout.Lines;

    // Where the global keys the file lacks go: before the next owned global
    // key in the writer's order, else after the previous one, else at the top
    // (after the comments that open the file).
    bool Has[GlobalKeyCount] = {};
    for (const CLayoutLine& L : Lines)
        if (L.Kind == ELine::Global) Has[L.Key] = true;
    std::vector<uint8_t> Before[GlobalKeyCount], After[GlobalKeyCount], Top;
    for (uint8_t K = 0; K < GlobalKeyCount; ++K) {
        if (Has[K] || !Given(nullptr, K, false)) continue;
        int Next = -1, Previous = -1;
        for (int O = K + 1; O < GlobalKeyCount && Next < 0; ++O)
            if (Has[O]) Next = O;
        for (int O = K - 1; O >= 0 && Previous < 0; --O)
            if (Has[O]) Previous = O;
        if (Next >= 0)
            Before[Next].push_back(K);
        else if (Previous >= 0)
            After[Previous].push_back(K);
        else
            Top.push_back(K);
    }
    size_t TopAt = 0;
    while (TopAt < Lines.size() && Lines[TopAt].Kind == ELine::Foreign &&
           Layout.Texts[Lines[TopAt].Ref].front() == ';')
        ++TopAt;

    for (size_t I = 0; I <= Lines.size(); ++I) {
        if (I == TopAt && !Top.empty()) {
            for (uint8_t K : Top) Global(K);
            if (I == Lines.size() || Lines[I].Kind != ELine::Empty) Line({});
        }
        if (I == Lines.size()) break;
        const CLayoutLine& L = Lines[I];
        switch (L.Kind) {
        case ELine::Foreign:
            Line(Layout.Texts[L.Ref]);
            break;
        case ELine::Empty:
            if (!LastEmpty) Line({});
            Event = nullptr;
            break;
        case ELine::Global:
            for (uint8_t K : Before[L.Key]) Global(K);
            Global(L.Key);
            for (uint8_t K : After[L.Key]) Global(K);
            break;
        case ELine::Header:
            if (L.Key & PlainSection) {
                // The common case once klumet has written the file: the
                // event writes itself, and its lines up to the empty one go.
                WholeSection(*Config.Events[L.Ref]);
                Covered[L.Ref] = true;
                while (I + 1 < Lines.size() && Lines[I + 1].Kind != ELine::Empty) ++I;
            } else {
                Header(L);
            }
            break;
        case ELine::Key:
            MissingSectionKeys(L.Key);
            SectionKey(*Event, L.Key);
            break;
        case ELine::Timer:
            MissingSectionKeys(SectionKeyCount);
            for (uint32_t N = L.LineCount(); N > 0; --N)
                AppendTimerLine(Out, *Rules->Next(), Config.Layout.LfLineEnds);
            LastEmpty = false;
            break;
        }
    }
    // Events that no line of the file stands for, in the writer's own form.
    for (size_t I = 0; I < Config.EventCount(); ++I)
        if (!Covered[I]) WholeSection(*Config.Events[I]);
    Out += Layout.Tail;
    return std::move(Out); // a member: without the move it would be copied
}

} // namespace

std::string ConfigText(const CConfig& Config, EpochSeconds T, CSeparators Sep) {
    return CWriter(Config, T, Sep).Text();
}

} // namespace klumet

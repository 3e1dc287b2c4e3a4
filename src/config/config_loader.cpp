#include "config/config_loader.h"

#include "config/config_format.h"
#include "config/number_text.h"
#include "host/ascii.h"

#include <array>
#include <cstdint>

namespace klumet {

namespace {

// Where an owned key's line stood: in the layout, in the file, its text.
struct COwnedLine {
    size_t Layout = SIZE_MAX; // none yet
    size_t LineNo = 0;
    std::string_view Text;
};

class CLoader : public CFieldReader {
  public:
    CLoader(std::string_view File, CLoadObserver* Listener)
        : Source(File), Observer(Listener), Ends(OnlyLfLineEnds(File) ? '\n' : '\r') {}

    CConfig LoadConfig();

  private:
    bool AtEnd() {
        if (Pos < Source.size() && Source[Pos] == CtrlZ && !ToldCtrlZ && Pos + 1 < Source.size()) {
            ToldCtrlZ = true;
            const bool MidLine = Pos > 0 && Source[Pos - 1] != '\r' && Source[Pos - 1] != '\n';
            if (Observer)
                Observer->Note(LineNo + (MidLine ? 0 : 1), "text after Ctrl-Z is ignored");
        }
        return Pos >= Source.size() || Source[Pos] == CtrlZ;
    }
    void ReadLine();
    bool ReadConfigLine();
    void SplitKeyValue();
    void ParseSection(std::string Name);
    bool ParseTimer(CEvent& Event, std::string_view Timer);
    void ReadKey(const CKeyFormat& Format, CEvent* Event) {
        Format.Read(&Config, Event, Value, *this);
    }

    // The layout: each line as it is classified.
    void Record(ELine Kind, uint8_t Which = 0, uint32_t Ref = 0) {
        Config.Layout.Lines.push_back(CLayoutLine{Kind, Which, Ref});
    }
    // A timer line: one more of the run right before it, where there is one.
    void RecordTimer(uint32_t Event) {
        auto& Lines = Config.Layout.Lines;
        if (!Lines.empty() && Lines.back().Kind == ELine::Timer && Lines.back().Ref == Event &&
            Lines.back().Key < UINT16_MAX)
            ++Lines.back().Key;
        else
            Record(ELine::Timer, 0, Event);
    }
    void RecordForeign(std::string_view LineText) {
        Record(ELine::Foreign, 0, static_cast<uint32_t>(Config.Layout.Texts.size()));
        Config.Layout.Texts.emplace_back(LineText);
    }
    // An owned key: given again, the later line counts, and the earlier one
    // stays in the file as written, like any other line klumet ignores.
    template <size_t N>
    void RecordOwned(ELine Kind, uint8_t Which, std::array<COwnedLine, N>& At, uint32_t Ref = 0) {
        if (COwnedLine& Was = At[Which]; Was.Layout != NoLine) {
            Config.Layout.Lines[Was.Layout] =
                CLayoutLine{ELine::Foreign, 0, static_cast<uint32_t>(Config.Layout.Texts.size())};
            Config.Layout.Texts.emplace_back(Was.Text);
            if (Observer)
                Observer->Note(Was.LineNo, "\"" + Key + "\" is given again on line " +
                                               std::to_string(LineNo) +
                                               ", which counts: this line is ignored and kept");
        }
        At[Which] = COwnedLine{Config.Layout.Lines.size(), LineNo, Line};
        Record(Kind, Which, Ref);
    }
    // True when the section's lines after its header are its three keys in
    // the writer's order and then its timers, and nothing else.
    bool IsPlain(size_t HeaderAt) const {
        const auto& Lines = Config.Layout.Lines;
        if (Lines.size() < HeaderAt + 1 + RequiredSectionKeys) return false;
        for (uint8_t K = 0; K < RequiredSectionKeys; ++K)
            if (Lines[HeaderAt + 1 + K].Kind != ELine::Key || Lines[HeaderAt + 1 + K].Key != K)
                return false;
        for (size_t I = HeaderAt + 1 + RequiredSectionKeys; I < Lines.size(); ++I)
            if (Lines[I].Kind != ELine::Timer) return false;
        return true;
    }
    // The lines of Source[From, To) again, every one of them foreign.
    void RecordAllForeign(size_t From, size_t To);

    static constexpr size_t NoLine = SIZE_MAX; // as COwnedLine::Layout has it
    bool Listening() const override { return Observer != nullptr; }
    const CZones* Zones() const override { return Observer ? Observer->Zones() : nullptr; }
    void Note(const std::string& Message) override {
        if (Observer) Observer->Note(LineNo, Message);
    }
    void NoteKey(bool InSection);
    void NoteOtherLine(bool InSection, const std::string& SectionName);
    bool IsHeader() const { return !Line.empty() && Line.front() == '[' && Line.back() == ']'; }

    CConfig Config;
    std::string_view Source; // the whole file
    CLoadObserver* Observer;
    char Ends; // the character that ends a line
    size_t Pos = 0;
    size_t LineStart = 0; // where the current line begins
    size_t LineNo = 0;
    std::array<COwnedLine, GlobalKeyCount> GlobalAt{};
    bool ToldCtrlZ = false;
    std::string_view Line;
    std::string Key;
    std::string_view Value;
    size_t CfgcheckLine = 0;
};

void CLoader::NoteKey(bool InSection) {
    if (!Observer) return;
    const bool Global = FindGlobalKey(Key) >= 0, Section = IsSectionKey(Key);
    if (InSection ? Section : Global) return;
    if (InSection && Global) return Note("global key \"" + Key + "\" is ignored inside a section");
    if (!InSection && Section)
        return Note("section key \"" + Key + "\" is ignored outside a section");
    const std::string L = AsciiLower(Key);
    if (FindGlobalKey(L) >= 0 || IsSectionKey(L))
        return Note("unknown key \"" + Key + "\" is ignored (keys are lower case: \"" + L + "\")");
    Note("unknown key \"" + Key + "\" is ignored");
}

void CLoader::NoteOtherLine(bool InSection, const std::string& SectionName) {
    if (!Observer || Line.empty() || Line.front() == ';') return;
    if (InSection && IsHeader())
        return Note("section header inside section \"" + SectionName +
                    "\" is ignored (an empty line must come before it)");
    if (Line.find('=') != std::string_view::npos) return NoteKey(InSection);
    if (Line.find_first_not_of(' ') == std::string_view::npos) {
        if (InSection) Note("a line of blanks does not end section \"" + SectionName + "\"");
        return;
    }
    if (Line.front() == '[' && Line.find(']') != std::string_view::npos)
        return Note("text after \"]\": the line is no section header and is ignored");
    Note("line without \"=\" is ignored");
}

// A line ends at CR; an LF right after it belongs to the line end. In a text
// without any CR, a line ends at LF. Ctrl-Z is left in place, so that the
// next test finds the end of the text.
void CLoader::ReadLine() {
    LineStart = Pos;
    size_t End = Pos;
    while (End < Source.size() && Source[End] != Ends && Source[End] != CtrlZ) ++End;
    Line = Source.substr(Pos, End - Pos);
    Pos = End;
    if (Pos < Source.size() && Source[Pos] == Ends) {
        ++Pos;
        if (Ends == '\r' && Pos < Source.size() && Source[Pos] == '\n') ++Pos;
    }
    ++LineNo;
}

// Comments are passed over (and kept in the layout). False at the end of
// the text, when no further line was read.
bool CLoader::ReadConfigLine() {
    Line = {};
    while (!AtEnd()) {
        ReadLine();
        if (Line.empty() || Line.front() != ';') return true;
        RecordForeign(Line);
    }
    return false;
}

void CLoader::RecordAllForeign(size_t From, size_t To) {
    while (From < To) {
        size_t End = From;
        while (End < To && Source[End] != Ends) ++End;
        if (End > From)
            RecordForeign(Source.substr(From, End - From));
        else
            Record(ELine::Empty);
        From = End;
        if (From < To && Source[From] == Ends) ++From;
        if (Ends == '\r' && From < To && Source[From] == '\n') ++From;
    }
}

void CLoader::SplitKeyValue() {
    const size_t Eq = Line.find('=');
    if (Eq == std::string_view::npos) {
        Key.clear();
        Value = {};
        return;
    }
    Key = FilterText(Line.substr(0, Eq));
    Value = Line.substr(Eq + 1);
}

CConfig CLoader::LoadConfig() {
    Config.CheckInterval = 0; // a file without the key gets the floor below
    Config.Layout.LfLineEnds = Ends == '\n';
    while (!AtEnd()) {
        if (!ReadConfigLine()) break;
        if (Line.empty()) {
            Record(ELine::Empty);
            continue;
        }
        SplitKeyValue();
        if (const int K = FindGlobalKey(Key); K >= 0) {
            ReadKey(GlobalKey(static_cast<uint8_t>(K)), nullptr);
            if (K == CfgCheckKey) CfgcheckLine = LineNo;
            RecordOwned(ELine::Global, static_cast<uint8_t>(K), GlobalAt);
        } else if (IsHeader()) {
            ParseSection(std::string(Line.substr(1, Line.size() - 2)));
        } else {
            RecordForeign(Line);
            NoteOtherLine(false, {});
        }
    }
    if (Pos < Source.size()) Config.Layout.Tail = std::string(Source.substr(Pos));
    if (Config.CheckInterval < CConfig::MinCheckInterval) {
        if (Observer && CfgcheckLine != 0)
            Observer->Note(CfgcheckLine, "cfgcheck below 1 counts as 1");
        Config.CheckInterval = CConfig::MinCheckInterval;
    }
    return std::move(Config);
}

void CLoader::ParseSection(std::string Name) {
    const size_t HeaderLine = LineNo, HeaderPos = LineStart;
    const size_t First = Config.Layout.Lines.size(), FirstText = Config.Layout.Texts.size();
    const uint32_t Index = static_cast<uint32_t>(Config.EventCount());
    std::array<COwnedLine, SectionKeyCount> KeyAt{};
    CTextSpan LastSpan;
    LastSpan.InsertAt = Pos; // after the header
    Record(ELine::Header, 0, Index);
    auto Event = CEvent::Create(std::move(Name));
    while (!AtEnd()) {
        if (!ReadConfigLine()) break;
        if (Line.empty()) break;
        SplitKeyValue();
        // Timer lines first: most lines of a large file are timers.
        const bool Timer = Key == TimerKey;
        const int K = Timer ? -1 : FindSectionKey(Key);
        if (Timer && ParseTimer(*Event, FilterText(Value))) {
            RecordTimer(Index);
        } else if (K >= 0) {
            ReadKey(SectionKey(static_cast<uint8_t>(K)), Event.get());
            if (K == LastPerformedKey)
                LastSpan.Begin = LineStart, LastSpan.End = LineStart + Line.size();
            if (K < LastPerformedKey) LastSpan.InsertAt = Pos;
            RecordOwned(ELine::Key, static_cast<uint8_t>(K), KeyAt, Index);
        } else {
            if (!Timer) NoteOtherLine(true, Event->Name);
            RecordForeign(Line);
        }
    }
    const size_t End = Pos;
    if (Observer && !Event->Rules)
        Observer->Note(HeaderLine,
                       "section \"" + Event->Name + "\" has no timer rule and is ignored");
    else if (Observer && Config.Full())
        Observer->Note(HeaderLine,
                       "section \"" + Event->Name + "\" is beyond the 100th event and is ignored");
    if (Event->Rules && !Config.Full()) {
        uint16_t Present = 0;
        for (uint8_t K = 0; K < SectionKeyCount; ++K)
            if (KeyAt[K].Layout != NoLine) Present |= static_cast<uint16_t>(1u << K);
        Config.Layout.Lines[First].Key =
            static_cast<uint16_t>(Present | (IsPlain(First) ? PlainSection : 0));
        Config.Layout.LastPerformedLines.push_back(LastSpan);
        Event->RecordedLast = Event->LastPerformed;
        Config.AddEvent(std::move(Event));
    } else {
        // Not scheduled: every line of the section stays as it was.
        Config.Layout.Lines.resize(First);
        Config.Layout.Texts.resize(FirstText);
        RecordAllForeign(HeaderPos, End);
    }
    // The section ends with one empty line, also at the end of the text.
    if (Config.Layout.Lines.back().Kind != ELine::Empty) Record(ELine::Empty);
}

bool CLoader::ParseTimer(CEvent& Event, std::string_view Timer) {
    std::unique_ptr<CRule> Rule = ReadTimerValue(Timer, *this);
    if (!Rule) return false;
    Event.AddRule(std::move(Rule));
    return true;
}

} // namespace

CConfig LoadConfig(std::string_view Text, CLoadObserver* Observer) {
    return CLoader(Text, Observer).LoadConfig();
}

} // namespace klumet

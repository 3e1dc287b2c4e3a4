#include "config/config_loader.h"

#include "rules/rule_kinds.h"
#include "scheduler/scheduler.h"

namespace klumet {

std::string FilterText(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (char C : Text)
        if (C != ' ' && C != '\t') Out += C;
    return Out;
}

namespace {

constexpr char CtrlZ = 0x1A;

class CLoader {
  public:
    CLoader(CScheduler& Scheduler, std::string_view Text, CLoadObserver* Observer)
        : Scheduler(Scheduler), Text(Text), Observer(Observer) {}

    void LoadConfig();

  private:
    bool AtEnd() const { return Pos >= Text.size() || Text[Pos] == CtrlZ; }
    void ReadLine();
    void ReadConfigLine();
    void SplitKeyValue();
    void ParseSection(std::string Name);
    void ParseTimer(CEvent& Event, std::string_view Value);
    bool IsHeader() const { return !Line.empty() && Line.front() == '[' && Line.back() == ']'; }

    CScheduler& Scheduler;
    std::string_view Text;
    CLoadObserver* Observer;
    size_t Pos = 0;
    size_t LineNo = 0;
    std::string_view Line;
    std::string Key;
    std::string_view Value;
};

// A line ends at CR; an LF right after it belongs to the line end. Ctrl-Z is
// left in place, so that the next test finds the end of the text.
void CLoader::ReadLine() {
    size_t End = Pos;
    while (End < Text.size() && Text[End] != '\r' && Text[End] != CtrlZ) ++End;
    Line = Text.substr(Pos, End - Pos);
    Pos = End;
    if (Pos < Text.size() && Text[Pos] == '\r') {
        ++Pos;
        if (Pos < Text.size() && Text[Pos] == '\n') ++Pos;
    }
    ++LineNo;
}

void CLoader::ReadConfigLine() {
    Line = {};
    while (!AtEnd()) {
        ReadLine();
        if (Line.empty() || Line.front() != ';') return;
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

void CLoader::LoadConfig() {
    while (!AtEnd()) {
        ReadConfigLine();
        SplitKeyValue();
        if (Key == "cmdparams") Scheduler.CmdParams = std::string(Value);
        else if (Key == "cfgcheck") Scheduler.CheckInterval = ParseInt(Value);
        if (IsHeader()) ParseSection(std::string(Line.substr(1, Line.size() - 2)));
    }
}

void CLoader::ParseSection(std::string Name) {
    auto Event = CEvent::Create(std::move(Name));
    while (!AtEnd()) {
        ReadConfigLine();
        if (Line.empty()) break;
        SplitKeyValue();
        if (Key == "command") {
            Event->Command = std::string(Value);
        } else if (Key == "pause") {
            Event->Pause = ParseInt(Value);
        } else if (Key == "last-performed") {
            Event->LastPerformed = ParseInt(Value.substr(0, Value.find(' ')));
        } else if (Key == "timer") {
            ParseTimer(*Event, FilterText(Value));
        }
    }
    if (Event->Rules) Scheduler.AddEvent(std::move(Event));
}

void CLoader::ParseTimer(CEvent& Event, std::string_view Value) {
    auto TakeField = [&Value]() {
        const size_t Comma = Value.find(',');
        if (Comma == std::string_view::npos) return std::string_view{};
        const std::string_view Field = Value.substr(0, Comma);
        Value.remove_prefix(Comma + 1);
        return Field;
    };
    const std::string_view StartField = TakeField();
    const std::string_view WindowField = TakeField();
    const size_t Comma = Value.find(',');
    const std::string_view Kind = Value.substr(0, Comma);
    const std::string_view Rest = Comma == std::string_view::npos ? std::string_view{} : Value.substr(Comma + 1);
    const EpochSeconds Start = ParseInt(StartField);
    const int32_t Window = ParseInt(WindowField);

    std::unique_ptr<CRule> Rule;
    if (Kind == "once") Rule = std::make_unique<COnce>(Start, Window);
    else if (Kind == "periodical") Rule = std::make_unique<CPeriodical>(Start, Window, ParseInt(Rest));
    else if (Kind == "monthly") Rule = std::make_unique<CMonthly>(Start, Window);
    else if (Kind == "yearly") Rule = std::make_unique<CYearly>(Start, Window);
    else if (Kind == "weekly") Rule = std::make_unique<CWeekly>(Start, Window, Rest);
    if (Rule) Event.AddRule(std::move(Rule));
}

} // namespace

void LoadConfig(CScheduler& Scheduler, std::string_view Text, CLoadObserver* Observer) {
    CLoader(Scheduler, Text, Observer).LoadConfig();
}

} // namespace klumet

#include "config/config_format.h"

#include "config/number_text.h"
#include "rules/clock.h"
#include "rules/rule_kinds.h"

#include <array>

namespace klumet {

std::string FilterText(std::string_view Text) {
    // Every character is stored and the blanks are then written over: no
    // branch to mispredict on the timer lines that make up most of a file.
    std::string Out(Text.size(), '\0');
    size_t N = 0;
    for (char C : Text) {
        Out[N] = C;
        N += C != ' ' && C != '\t';
    }
    Out.resize(N);
    return Out;
}

bool WrittenAsZero(std::string_view Text) {
    size_t I = Text.find_first_not_of(' ');
    if (I == std::string_view::npos) return false;
    if (Text[I] == '+' || Text[I] == '-') ++I;
    if (I < Text.size() && Text[I] == '$') ++I;
    if (I == Text.size()) return false;
    return Text.find_first_not_of('0', I) == std::string_view::npos;
}

int32_t CFieldReader::Number(std::string_view What, std::string_view Field) {
    const int32_t V = ParseInt(Field);
    if (V == 0 && Listening() && !WrittenAsZero(Field))
        Note(std::string(What) + " \"" + std::string(Field) + "\" is not a number and reads as 0");
    return V;
}

namespace {

// A NUL cannot pass into a command line: what follows it would be lost.
void NoteNul(std::string_view V, const char* Key, CFieldReader& R) {
    if (V.find('\0') != std::string_view::npos)
        R.Note(std::string(Key) + " holds a NUL byte: klumet will not start the job");
}

template <size_t N> constexpr bool EveryKeyNamed(const std::array<CKeyFormat, N>& Table) {
    for (const CKeyFormat& K : Table)
        if (K.Name.empty() || K.Read == nullptr || K.Write == nullptr) return false;
    return true;
}

// Each key at its place in the layout's numbering, which is the writer's
// order: the numbers are given once, in the layout.
constexpr std::array<CKeyFormat, GlobalKeyCount> GlobalKeys = [] {
    std::array<CKeyFormat, GlobalKeyCount> T{};
    T[CmdParamsKey] = {"cmdparams",
                       [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
                           Config->CmdParams = std::string(V);
                           NoteNul(V, "cmdparams", R);
                       },
                       [](const CKeyValues& From, std::string& Out) {
                           Out.append("cmdparams=").append(From.Config->CmdParams);
                       }};
    // Read only to tell a clock that was ahead; not reported when odd.
    T[LastWriteKey] = {"lastwrite",
                       [](CConfig* Config, CEvent*, std::string_view V, CFieldReader&) {
                           Config->LastWrite = ParseInt(V);
                       },
                       [](const CKeyValues& From, std::string& Out) {
                           Out += "lastwrite=";
                           AppendConfigNumber(Out, From.LastWrite);
                       }};
    T[CfgCheckKey] = {"cfgcheck",
                      [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
                          Config->CheckInterval = R.Number("cfgcheck", V);
                      },
                      [](const CKeyValues& From, std::string& Out) {
                          Out += "cfgcheck=";
                          AppendConfigNumber(Out, From.Config->CheckInterval);
                      }};
    T[GlobalTimeoutKey] = {"timeout",
                           [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
                               Config->Timeout = R.Number("timeout", V);
                               Config->TimeoutGiven = true;
                           },
                           [](const CKeyValues& From, std::string& Out) {
                               Out += "timeout=";
                               AppendConfigNumber(Out, From.Config->Timeout);
                           },
                           [](const CKeyValues& From) { return From.Config->TimeoutGiven; }};
    return T;
}();
static_assert(EveryKeyNamed(GlobalKeys));

// Each key at its place in the layout's numbering, which is the writer's
// order: the numbers are given once, in the layout.
constexpr std::array<CKeyFormat, SectionKeyCount> SectionKeys = [] {
    std::array<CKeyFormat, SectionKeyCount> T{};
    T[CommandKey] = {"command",
                     [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                         Event->Command = std::string(V);
                         NoteNul(V, "command", R);
                     },
                     [](const CKeyValues& From, std::string& Out) {
                         Out.append("command=").append(From.Event->Command);
                     }};
    T[PauseKey] = {"pause",
                   [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                       Event->Pause = R.Number("pause", V);
                   },
                   [](const CKeyValues& From, std::string& Out) {
                       Out += "pause=";
                       AppendConfigNumber(Out, From.Event->Pause);
                   }};
    // The time in words after the number is for the reader of the file.
    T[LastPerformedKey] = {"last-performed",
                           [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                               Event->LastPerformed =
                                   R.Number("last-performed", V.substr(0, V.find(' ')));
                           },
                           [](const CKeyValues& From, std::string& Out) {
                               Out += "last-performed=";
                               AppendConfigNumber(Out, From.Event->LastPerformed);
                               Out += " (";
                               Out += Timestamp(From.Sep, From.Event->LastPerformed);
                               Out += ')';
                           }};
    // Shown beside the last run; the schedule never reads it.
    T[LastResultKey] = {
        "last-result",
        [](CConfig*, CEvent* Event, std::string_view V, CFieldReader&) { Event->LastResult = V; },
        [](const CKeyValues& From, std::string& Out) {
            Out += "last-result=";
            Out += From.Event->LastResult;
        },
        [](const CKeyValues& From) { return !From.Event->LastResult.empty(); }};
    T[TimeoutKey] = {"timeout",
                     [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                         Event->Timeout = R.Number("timeout", V);
                         Event->TimeoutGiven = true;
                     },
                     [](const CKeyValues& From, std::string& Out) {
                         Out += "timeout=";
                         AppendConfigNumber(Out, From.Event->Timeout);
                     },
                     [](const CKeyValues& From) { return From.Event->TimeoutGiven; }};
    return T;
}();
static_assert(EveryKeyNamed(SectionKeys));

int Find(const CKeyFormat* Table, int Count, std::string_view Name) {
    for (int K = 0; K < Count; ++K)
        if (Table[K].Name == Name) return K;
    return -1;
}

char* NoRest(const CRule&, char* At) {
    return At;
}

// The kinds, by EKind.
const CKindFormat Kinds[] = {
    {",once", EKind::Once,
     [](EpochSeconds S, int32_t W, std::string_view, CFieldReader& R) -> std::unique_ptr<CRule> {
         if (W == 0) R.Note("once rule with window 0 can never run");
         return std::make_unique<COnce>(S, W);
     },
     NoRest},
    {",periodical", EKind::Periodical,
     [](EpochSeconds S, int32_t W, std::string_view Rest,
        CFieldReader& R) -> std::unique_ptr<CRule> {
         return std::make_unique<CPeriodical>(S, W, R.Number("period", Rest));
     },
     [](const CRule& Rule, char* At) {
         *At++ = ',';
         return WriteConfigNumber(At, static_cast<const CPeriodical&>(Rule).Period);
     }},
    {",monthly", EKind::Monthly,
     [](EpochSeconds S, int32_t W, std::string_view, CFieldReader&) -> std::unique_ptr<CRule> {
         return std::make_unique<CMonthly>(S, W);
     },
     NoRest},
    {",yearly", EKind::Yearly,
     [](EpochSeconds S, int32_t W, std::string_view, CFieldReader&) -> std::unique_ptr<CRule> {
         return std::make_unique<CYearly>(S, W);
     },
     NoRest},
    {",weekly", EKind::Weekly,
     [](EpochSeconds S, int32_t W, std::string_view Rest,
        CFieldReader& R) -> std::unique_ptr<CRule> {
         return std::make_unique<CWeekly>(S, W, ReadDayList(Rest, &R));
     },
     [](const CRule& Rule, char* At) {
         const uint8_t Days = static_cast<const CWeekly&>(Rule).Days;
         for (int D = 0; D <= 6; ++D)
             if (Days & (1u << D)) *At++ = ',', *At++ = static_cast<char>('0' + D);
         return At;
     }},
};

} // namespace

const CKeyFormat& GlobalKey(uint8_t Which) {
    return GlobalKeys[Which];
}
const CKeyFormat& SectionKey(uint8_t Which) {
    return SectionKeys[Which];
}
int FindGlobalKey(std::string_view Name) {
    return Find(GlobalKeys.data(), GlobalKeyCount, Name);
}
int FindSectionKey(std::string_view Name) {
    return Find(SectionKeys.data(), SectionKeyCount, Name);
}

const CKindFormat& KindFormat(EKind Kind) {
    return Kinds[static_cast<size_t>(Kind)];
}
const CKindFormat* FindKind(std::string_view Word) {
    for (const CKindFormat& K : Kinds)
        if (K.Word() == Word) return &K;
    return nullptr;
}

std::unique_ptr<CRule> ReadTimerValue(std::string_view Timer, CFieldReader& Reader) {
    auto TakeField = [&Timer]() {
        const size_t Comma = Timer.find(',');
        if (Comma == std::string_view::npos) return std::string_view{};
        const std::string_view Field = Timer.substr(0, Comma);
        Timer.remove_prefix(Comma + 1);
        return Field;
    };
    const std::string_view StartField = TakeField();
    const std::string_view WindowField = TakeField();
    const size_t Comma = Timer.find(',');
    const std::string_view Word = Timer.substr(0, Comma);
    const std::string_view Rest =
        Comma == std::string_view::npos ? std::string_view{} : Timer.substr(Comma + 1);
    auto Field = [&Reader](std::string_view What, std::string_view F) {
        return F.empty() ? 0 : Reader.Number(What, F);
    };
    const EpochSeconds Start = Field("timer start", StartField);
    const int32_t Window = Field("timer window", WindowField);
    const CKindFormat* Kind = FindKind(Word);
    if (Kind == nullptr) {
        Reader.Note("unknown timer kind \"" + std::string(Word) + "\": the timer is ignored");
        return nullptr;
    }
    // A kind that takes no field: what follows its word is lost at a rewrite.
    if (Kind->WriteRest == NoRest && !Rest.empty() && Reader.Listening())
        Reader.Note(std::string(Word) + " takes nothing after its word: \"" + std::string(Rest) +
                    "\" is ignored, and a rewrite drops it");
    return Kind->Read(Start, Window, Rest, Reader);
}

namespace {

// "timer=" and the value and CR LF, written at once: a rewrite is mostly
// timer lines.
constexpr std::string_view TimerPrefix = "timer=";

char* Copy(char* At, std::string_view Text) {
    for (char C : Text) *At++ = C;
    return At;
}

// The value into Buf; the caller's buffer has room for any value.
char* WriteValue(char* At, const CRule& Rule, const CKindFormat& Kind) {
    At = WriteConfigNumber(At, Rule.Start);
    *At++ = ',';
    At = WriteConfigNumber(At, Rule.Window);
    At = Copy(At, Kind.CommaWord);
    return Kind.WriteRest(Rule, At);
}

constexpr size_t LineChars = 6 + 2 * ConfigNumberChars + 1 + 16 + RestChars + 2;

} // namespace

void AppendTimerValue(std::string& Out, const CRule& Rule) {
    char Buf[LineChars];
    Out.append(Buf, WriteValue(Buf, Rule, KindFormat(Rule.Kind())));
}

void AppendTimerLine(std::string& Out, const CRule& Rule) {
    const EKind Kind = Rule.Kind();
    if (Kind == EKind::Once && Rule.Done) return; // a finished once rule leaves the file
    char Buf[LineChars];
    char* At = WriteValue(Copy(Buf, TimerPrefix), Rule, KindFormat(Kind));
    *At++ = '\r', *At++ = '\n';
    Out.append(Buf, At);
}

void AppendTimerLines(std::string& Out, const CRule* Head) {
    ForEachFromTail(Head, [&Out](const CRule& R) { AppendTimerLine(Out, R); });
}

uint8_t ReadDayList(std::string_view List, CFieldReader* Reader) {
    uint8_t Days = 0;
    auto Take = [&](std::string_view Item) {
        const int32_t Day = ParseInt(Item);
        if (Reader != nullptr) {
            if (Item.empty())
                Reader->Note("empty day item reads as day 0 (Sunday)");
            else if (Day == 0 && !WrittenAsZero(Item))
                Reader->Note("day \"" + std::string(Item) +
                             "\" is not a number and reads as day 0 (Sunday)");
            else if (Day < 0 || Day > 6)
                Reader->Note("day " + std::string(Item) + " is outside 0 to 6 and is ignored");
        }
        if (Day >= 0 && Day <= 6) Days |= static_cast<uint8_t>(1u << Day);
    };
    while (!List.empty()) {
        const size_t Comma = List.find(',');
        Take(List.substr(0, Comma));
        if (Comma == std::string_view::npos) break;
        List.remove_prefix(Comma + 1);
        if (List.empty()) Take({}); // a final comma leaves an empty item
    }
    return Days;
}

} // namespace klumet

#include "config/config_format.h"

#include "config/number_text.h"
#include "rules/clock.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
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

} // namespace

bool IsVariableName(std::string_view Name) {
    return !Name.empty() && !(Name[0] >= '0' && Name[0] <= '9') &&
           Name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
               std::string_view::npos;
}

std::vector<std::string> ReadAssignments(std::string_view Text, CFieldReader& Reader) {
    std::vector<std::string> Out;
    size_t I = 0;
    while (I < Text.size()) {
        while (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t')) ++I;
        if (I == Text.size()) break;
        // One item: up to a blank outside double quotes; a backslash in
        // quotes takes the character after it as it is.
        std::string Item;
        bool Quoted = false;
        for (; I < Text.size() && (Quoted || (Text[I] != ' ' && Text[I] != '\t')); ++I) {
            if (Text[I] == '"') {
                Quoted = !Quoted;
            } else if (Quoted && Text[I] == '\\' && I + 1 < Text.size()) {
                Item += Text[++I];
            } else {
                Item += Text[I];
            }
        }
        const size_t Eq = Item.find('=');
        const std::string Name = Item.substr(0, Eq);
        const bool Valid =
            Eq != std::string::npos && IsVariableName(Name) && Item.find('\0') == std::string::npos;
        if (Quoted)
            Reader.Note("environment: a quote is not closed: \"" + Item + "\" is ignored");
        else if (!Valid)
            Reader.Note("environment: \"" + Item + "\" is no NAME=value: it is ignored");
        else
            Out.push_back(std::move(Item));
    }
    return Out;
}

namespace {

// The words of enabled= for on and off.
bool SaysYes(std::string_view V) {
    return V == "yes" || V == "true" || V == "on" || V == "1";
}
bool SaysNo(std::string_view V) {
    return V == "no" || V == "false" || V == "off" || V == "0";
}

// A zone's name that the reader's zones do not have is noted: such an
// event does not run. An empty one names klumet's own.
void NoteZone(std::string_view V, std::string_view Whose, CFieldReader& R) {
    const CZones* Zones = R.Zones();
    CZoneData Data;
    std::string Why;
    if (Zones != nullptr && !V.empty() && !Zones->Read(V, Data, Why))
        R.Note("tz=" + std::string(V) + ": " + Why + ": " + std::string(Whose) + " does not run");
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
    T[GlobalEnvironmentKey] = {
        "environment",
        [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
            Config->EnvironmentText = V;
            Config->Environment = ReadAssignments(V, R);
        },
        [](const CKeyValues& From, std::string& Out) {
            Out.append("environment=").append(From.Config->EnvironmentText);
        },
        [](const CKeyValues& From) { return !From.Config->EnvironmentText.empty(); }};
    T[GlobalOnFailureKey] = {
        "on-failure",
        [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
            Config->OnFailure = V;
            NoteNul(V, "on-failure", R);
        },
        [](const CKeyValues& From, std::string& Out) {
            Out.append("on-failure=").append(From.Config->OnFailure);
        },
        [](const CKeyValues& From) { return !From.Config->OnFailure.empty(); }};
    T[GlobalOnSuccessKey] = {
        "on-success",
        [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
            Config->OnSuccess = V;
            NoteNul(V, "on-success", R);
        },
        [](const CKeyValues& From, std::string& Out) {
            Out.append("on-success=").append(From.Config->OnSuccess);
        },
        [](const CKeyValues& From) { return !From.Config->OnSuccess.empty(); }};
    T[GlobalJobsKey] = {"jobs",
                        [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
                            Config->Jobs = R.Number("jobs", V);
                            Config->JobsGiven = true;
                        },
                        [](const CKeyValues& From, std::string& Out) {
                            Out += "jobs=";
                            AppendConfigNumber(Out, From.Config->Jobs);
                        },
                        [](const CKeyValues& From) { return From.Config->JobsGiven; }};
    // The zone of the events that name none.
    T[GlobalZoneKey] = {"tz",
                        [](CConfig* Config, CEvent*, std::string_view V, CFieldReader& R) {
                            Config->Zone = V;
                            NoteZone(V, "an event that names no zone of its own", R);
                        },
                        [](const CKeyValues& From, std::string& Out) {
                            Out.append("tz=").append(From.Config->Zone);
                        },
                        [](const CKeyValues& From) { return !From.Config->Zone.empty(); }};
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
    // Switches the event off and on; written back as the user wrote it.
    T[EnabledKey] = {"enabled",
                     [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                         Event->EnabledText = V;
                         Event->Off = !SaysYes(V);
                         if (!SaysYes(V) && !SaysNo(V))
                             R.Note("enabled=" + std::string(V) +
                                    " is neither yes nor no: the event counts as switched off");
                     },
                     [](const CKeyValues& From, std::string& Out) {
                         Out.append("enabled=").append(From.Event->EnabledText);
                     },
                     [](const CKeyValues& From) { return From.Event->EnabledGiven(); }};
    // The job's working folder, relative to klumet's (the file's) folder.
    T[FolderKey] = {"folder",
                    [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                        Event->Folder = V;
                        NoteNul(V, "folder", R);
                    },
                    [](const CKeyValues& From, std::string& Out) {
                        Out.append("folder=").append(From.Event->Folder);
                    },
                    [](const CKeyValues& From) { return !From.Event->Folder.empty(); }};
    T[EnvironmentKey] = {
        "environment",
        [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
            Event->EnvironmentText = V;
            Event->Environment = ReadAssignments(V, R);
        },
        [](const CKeyValues& From, std::string& Out) {
            Out.append("environment=").append(From.Event->EnvironmentText);
        },
        [](const CKeyValues& From) { return !From.Event->EnvironmentText.empty(); }};
    T[OnFailureKey] = {"on-failure",
                       [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                           Event->OnFailure = V;
                           NoteNul(V, "on-failure", R);
                       },
                       [](const CKeyValues& From, std::string& Out) {
                           Out.append("on-failure=").append(From.Event->OnFailure);
                       },
                       [](const CKeyValues& From) { return !From.Event->OnFailure.empty(); }};
    T[OnSuccessKey] = {"on-success",
                       [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                           Event->OnSuccess = V;
                           NoteNul(V, "on-success", R);
                       },
                       [](const CKeyValues& From, std::string& Out) {
                           Out.append("on-success=").append(From.Event->OnSuccess);
                       },
                       [](const CKeyValues& From) { return !From.Event->OnSuccess.empty(); }};
    // What a run that is due while the event's own job still runs does;
    // written back as the user wrote it.
    T[StillRunningKey] = {
        "still-running",
        [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
            Event->StillRunningText = V;
            if (!ReadStillRunning(V, Event->StillRunning))
                R.Note("still-running=" + std::string(V) +
                       " is none of wait, skip, replace: the run waits");
        },
        [](const CKeyValues& From, std::string& Out) {
            Out.append("still-running=").append(From.Event->StillRunningText);
        },
        [](const CKeyValues& From) { return !From.Event->StillRunningText.empty(); }};
    // The zone the event's rules count in.
    T[ZoneKey] = {"tz",
                  [](CConfig*, CEvent* Event, std::string_view V, CFieldReader& R) {
                      Event->Zone = V;
                      Event->ZoneGiven = true;
                      NoteZone(V, "the event", R);
                  },
                  [](const CKeyValues& From, std::string& Out) {
                      Out.append("tz=").append(From.Event->Zone);
                  },
                  [](const CKeyValues& From) { return From.Event->ZoneGiven; }};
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
    // Words an older klumet does not know, so it ignores such a line rather
    // than misreading it.
    {",lastday", EKind::LastDay,
     [](EpochSeconds S, int32_t W, std::string_view Rest,
        CFieldReader& R) -> std::unique_ptr<CRule> {
         const int32_t Before = Rest.empty() ? 0 : R.Number("days before the last", Rest);
         if (Before < 0 || Before > 27)
             R.Note("lastday takes 0 to 27 days before the last day, not " +
                    std::to_string(Before) + ": it counts as " +
                    std::to_string(Before < 0 ? 0 : 27));
         return std::make_unique<CLastDay>(S, W, Before);
     },
     [](const CRule& Rule, char* At) {
         const int32_t Before = static_cast<const CLastDay&>(Rule).Before;
         if (Before == 0) return At;
         *At++ = ',';
         return WriteConfigNumber(At, Before);
     }},
    {",nthweekday", EKind::NthWeekday,
     [](EpochSeconds S, int32_t W, std::string_view Rest,
        CFieldReader& R) -> std::unique_ptr<CRule> {
         const size_t Comma = Rest.find(',');
         const int32_t Nth = R.Number("which weekday", Rest.substr(0, Comma));
         const int32_t Day =
             Comma == std::string_view::npos ? 0 : R.Number("weekday", Rest.substr(Comma + 1));
         if (Nth != -1 && (Nth < 1 || Nth > 4))
             R.Note("nthweekday takes 1 to 4, or -1 for the last, not " + std::to_string(Nth) +
                    ": it counts as the last");
         if (Comma == std::string_view::npos || Day < 0 || Day > 6)
             R.Note("nthweekday takes a weekday 0 (Sunday) to 6 (Saturday) after its number");
         return std::make_unique<CNthWeekday>(S, W, Nth, Day);
     },
     [](const CRule& Rule, char* At) {
         const auto& N = static_cast<const CNthWeekday&>(Rule);
         *At++ = ',';
         At = WriteConfigNumber(At, N.Nth);
         *At++ = ',';
         return WriteConfigNumber(At, N.Day);
     }},
    {",monthdays", EKind::MonthDays,
     [](EpochSeconds S, int32_t W, std::string_view Rest,
        CFieldReader& R) -> std::unique_ptr<CRule> {
         uint32_t Days = 0;
         for (bool More = true; More;) {
             const size_t Comma = std::min(Rest.find(','), Rest.size());
             const int32_t Day = R.Number("day of the month", Rest.substr(0, Comma));
             if (Day >= 1 && Day <= 31)
                 Days |= 1u << Day;
             else
                 R.Note("monthdays takes days 1 to 31: " + std::to_string(Day) + " is ignored");
             More = Comma < Rest.size();
             Rest.remove_prefix(std::min(Comma + 1, Rest.size()));
         }
         return std::make_unique<CMonthDays>(S, W, Days);
     },
     [](const CRule& Rule, char* At) {
         const uint32_t Days = static_cast<const CMonthDays&>(Rule).Days;
         for (int D = 1; D <= 31; ++D)
             if (Days & (1u << D)) *At++ = ',', At = WriteConfigNumber(At, D);
         return At;
     }},
    {",dayrange", EKind::DayRange,
     [](EpochSeconds S, int32_t W, std::string_view Rest,
        CFieldReader& R) -> std::unique_ptr<CRule> {
         int32_t Fields[3] = {0, 0, 0};
         static const char* const Names[] = {"period", "first time of day", "last time of day"};
         for (int I = 0; I < 3; ++I) {
             const size_t Comma = std::min(Rest.find(','), Rest.size());
             Fields[I] = R.Number(Names[I], Rest.substr(0, Comma));
             Rest.remove_prefix(std::min(Comma + 1, Rest.size()));
         }
         if (Fields[0] <= 0 || Fields[1] < 0 || Fields[1] > 86399 || Fields[2] < Fields[1] ||
             Fields[2] > 86399)
             R.Note("dayrange takes a period above 0 and two times of day in seconds, 0 to "
                    "86399, the first not after the last: it runs once a day instead");
         return std::make_unique<CDayRange>(S, W, Fields[0], Fields[1], Fields[2],
                                            Rest.empty() ? 0 : ReadDayList(Rest, &R));
     },
     [](const CRule& Rule, char* At) {
         const auto& D = static_cast<const CDayRange&>(Rule);
         for (const int32_t F : {D.Period, D.From, D.Until})
             *At++ = ',', At = WriteConfigNumber(At, F);
         for (int Day = 0; Day <= 6; ++Day)
             if (D.Days & (1u << Day)) *At++ = ',', *At++ = static_cast<char>('0' + Day);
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

// "timer=" and the value and the line end, written at once: a rewrite is mostly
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

void AppendTimerLine(std::string& Out, const CRule& Rule, bool Lf) {
    const EKind Kind = Rule.Kind();
    if (Kind == EKind::Once && Rule.Done) return; // a finished once rule leaves the file
    char Buf[LineChars];
    char* At = WriteValue(Copy(Buf, TimerPrefix), Rule, KindFormat(Kind));
    if (!Lf) *At++ = '\r';
    *At++ = '\n';
    Out.append(Buf, At);
}

void AppendTimerLines(std::string& Out, const CRule* Head, bool Lf) {
    ForEachFromTail(Head, [&Out, Lf](const CRule& R) { AppendTimerLine(Out, R, Lf); });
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

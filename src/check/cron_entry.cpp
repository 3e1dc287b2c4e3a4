/*
 * Turns the text of one crontab line into bit sets of the minutes, hours, days, months and
 * weekdays it names, then walks real time through a zone to list when that line runs. ReadCronLine
 * splits the text, and ReadField and ValueOf turn each field into numbers; the first reason not to
 * go on ends the reading with a Refused line. NextMinute searches the bit sets for the next match,
 * leaping over whole days and hours. CronRuns and CalendarRuns both feed it the stretches between
 * two clock jumps, and differ in what they do with the minutes a jump skips or repeats.
 */
#include "check/cron_entry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace klumet {

namespace {

const char* const MonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const DayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Bounds and names of one time field, so that a single reader serves all five.
struct CField {
    const char* What; // for the reasons
    int Low, High;
    const char* const* Names; // the first name stands for Low (months: 1, days: 0)
    int NameCount;
};

const CField MinuteField{"minute", 0, 59, nullptr, 0};
const CField HourField{"hour", 0, 23, nullptr, 0};
const CField DayField{"day of the month", 1, 31, nullptr, 0};
const CField MonthField{"month", 1, 12, MonthNames, 12};
// High is 7 because Sunday may be written 0 or 7; the names cover 0 to 6 only, and ReadCronLine
// folds 7 onto 0.
const CField WeekdayField{"day of the week", 0, 7, DayNames, 7};

bool Blank(char C) {
    return C == ' ' || C == '\t';
}

std::string Lower(std::string Text) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
}

// One value of a field, a number or a name; -1 with Why set when neither.
int ValueOf(const std::string& Text, const CField& F, std::string& Why) {
    // all_of holds for an empty text, so emptiness is tested first. The empty end of "5-" thus
    // falls through to the names and is refused there.
    if (!Text.empty() &&
        std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; })) {
        // More than four digits become 9999, outside the range of each field, so stol never meets
        // a number it cannot hold.
        const long V = Text.size() > 4 ? 9999 : std::stol(Text);
        if (V < F.Low || V > F.High) {
            Why = "the " + std::string(F.What) + " " + Text + " lies outside " +
                  std::to_string(F.Low) + " to " + std::to_string(F.High);
            return -1;
        }
        return static_cast<int>(V);
    }
    // The index counts from Low: "mar" has index 2 and gives 1 + 2 = 3, "wed" has index 3 and
    // gives 0 + 3 = 3.
    for (int I = 0; I < F.NameCount; ++I)
        if (Lower(Text) == F.Names[I]) return F.Low + I;
    Why = "\"" + Text + "\" is no " + F.What;
    return -1;
}

// A field's list of items ("*", "a", "a-b", either with "/step"), into the
// values it names. Why tells what cron would not take.
std::vector<int> ReadField(const std::string& Text, const CField& F, std::string& Why) {
    // Why must be empty on entry, since its content is what signals a failure. After one, the
    // values returned are incomplete and must not be used.
    std::vector<int> Values;
    std::stringstream Items(Text);
    for (std::string Item; std::getline(Items, Item, ',');) {
        if (Item.empty())
            return Why = "an empty item in the " + std::string(F.What) + " field", Values;
        const size_t Slash = Item.find('/');
        const std::string Range = Item.substr(0, Slash);
        int Low = F.Low, High = F.High, Step = 1;
        if (Range != "*") {
            const size_t Dash = Range.find('-');
            Low = ValueOf(Range.substr(0, Dash), F, Why);
            High = Dash == std::string::npos ? Low : ValueOf(Range.substr(Dash + 1), F, Why);
            // Checked only after both ends are read, and before they are compared, so a -1 never
            // gets into the list.
            if (!Why.empty()) return Values;
            if (Dash == std::string::npos && Slash != std::string::npos)
                return Why = "\"" + Item + "\": cron takes a step only after * or a range (write " +
                             Range + "-" + std::to_string(F.High) + Item.substr(Slash) + ")",
                       Values;
            // Names are compared by number, so "sat-sun" is 6 to 0 and is refused, while "6-7"
            // passes.
            if (Low > High)
                return Why = "the range " + Range + " in the " + std::string(F.What) +
                             " field runs backwards",
                       Values;
        }
        if (Slash != std::string::npos) {
            const std::string S = Item.substr(Slash + 1);
            // The order of the tests protects stoi, which sees only one to four digits. A step of
            // 0 would keep the loop below from ever ending.
            if (S.empty() || S.size() > 4 ||
                !std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; }) ||
                std::stoi(S) == 0)
                return Why = "\"" + Item + "\": the step must be a whole number from 1", Values;
            Step = std::stoi(S);
        }
        // "10-30/7" gives 10, 17 and 24; 31 would pass the end. Overlapping items may repeat a
        // value, which the caller's bit sets absorb.
        for (int V = Low; V <= High; V += Step) Values.push_back(V);
    }
    return Values;
}

std::string Trimmed(std::string Text) {
    while (!Text.empty() && Blank(Text.back())) Text.pop_back();
    size_t At = 0;
    while (At < Text.size() && Blank(Text[At])) ++At;
    return Text.substr(At);
}

CCronLine Refuse(std::string Why) {
    CCronLine L;
    L.Kind = CCronLine::Refused;
    L.Reason = std::move(Why);
    return L;
}

// The schedule words cron takes for the five fields.
const char* Shorthand(const std::string& Word) {
    static const char* const Words[][2] = {{"@yearly", "0 0 1 1 *"},  {"@annually", "0 0 1 1 *"},
                                           {"@monthly", "0 0 1 * *"}, {"@weekly", "0 0 * * 0"},
                                           {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"},
                                           {"@hourly", "0 * * * *"}};
    for (const auto& W : Words)
        if (Lower(Word) == W[0]) return W[1];
    return nullptr;
}

} // namespace

bool CCronEntry::OnDay(EpochSeconds T) const {
    const CDateTime D = DecodeSeconds(T);
    if (!Months[D.Month]) return false;
    const bool Day = Days[D.Day], Weekday = Weekdays[static_cast<size_t>(DayOfWeek(T))];
    return DayStar || WeekdayStar ? Day && Weekday : Day || Weekday;
}

bool CCronEntry::At(EpochSeconds T) const {
    const CDateTime D = DecodeSeconds(T);
    return Minutes[D.Minute] && Hours[D.Hour] && OnDay(T);
}

CCronLine ReadCronLine(const std::string& Text, bool System) {
    const std::string Line = Trimmed(Text);
    CCronLine Out;
    if (Line.empty()) return Out;
    if (Line[0] == '#') return Out.Kind = CCronLine::Comment, Out;
    std::istringstream In(Line);
    std::string Word;
    In >> Word;
    std::vector<std::string> Fields;
    // The first character decides the kind of line. Minutes have no names, so a schedule can start
    // only with a digit, a star or an @ word.
    if (Word[0] == '@') {
        if (Lower(Word) == "@reboot")
            return Refuse(
                "@reboot runs once when cron starts: klumet has no rule for its own start");
        const char* Five = Shorthand(Word);
        if (Five == nullptr) return Refuse("cron knows no schedule " + Word);
        // The five fields come from a stream of their own, so In still stands right after the @
        // word, where the user or the command follows.
        std::istringstream Expanded(Five);
        for (std::string F; Expanded >> F;) Fields.push_back(F);
    } else if (!std::isdigit(static_cast<unsigned char>(Word[0])) && Word[0] != '*') {
        const size_t Is = Line.find('=');
        if (Is == std::string::npos || Is == 0) return Refuse("neither a schedule nor a variable");
        Out.Kind = CCronLine::Variable;
        Out.Name = Trimmed(Line.substr(0, Is));
        Out.Value = Trimmed(Line.substr(Is + 1));
        // One matching pair of quotes is taken off; the size test keeps a lone quote from counting
        // as both ends.
        if (Out.Value.size() >= 2 && (Out.Value[0] == '"' || Out.Value[0] == '\'') &&
            Out.Value.back() == Out.Value[0])
            Out.Value = Out.Value.substr(1, Out.Value.size() - 2);
        return Out;
    } else {
        Fields.push_back(Word);
        for (int I = 1; I < 5 && In >> Word; ++I) Fields.push_back(Word);
        if (Fields.size() < 5) return Refuse("fewer than five time fields");
    }
    CCronEntry& E = Out.Entry;
    if (System && !(In >> E.User))
        return Refuse("no user field (a system crontab names who runs each line)");
    // The rest is taken as one piece, not word by word, so the spacing inside the command
    // survives.
    std::string Rest;
    std::getline(In, Rest);
    Rest = Trimmed(Rest);
    for (size_t I = 0; I < Rest.size(); ++I) {
        // Only a backslash before % is dropped, others stay: "date +\%H" becomes "date +%H".
        if (Rest[I] == '\\' && I + 1 < Rest.size() && Rest[I + 1] == '%') {
            E.Command += '%', ++I;
        } else if (Rest[I] == '%') {
            return Refuse(
                "a % in the command: cron feeds the text after it to the command's standard input, "
                "and klumet gives a job none (write \\% for a %)");
        } else {
            E.Command += Rest[I];
        }
    }
    if (E.Command.empty()) return Refuse("no command");
    std::string Why;
    // The order must match both Fields and the cases of the switch below.
    const CField* const Kinds[] = {&MinuteField, &HourField, &DayField, &MonthField, &WeekdayField};
    for (size_t I = 0; I < 5; ++I) {
        const std::vector<int> Values = ReadField(Fields[I], *Kinds[I], Why);
        if (!Why.empty()) return Refuse(Why);
        for (int V : Values) {
            switch (I) {
            case 0:
                E.Minutes.set(static_cast<size_t>(V));
                break;
            case 1:
                E.Hours.set(static_cast<size_t>(V));
                break;
            case 2:
                E.Days.set(static_cast<size_t>(V));
                break;
            case 3:
                E.Months.set(static_cast<size_t>(V));
                break;
            default:
                // "5-7" arrives as 5, 6, 7 and sets 5, 6 and 0.
                E.Weekdays.set(static_cast<size_t>(V % 7));
                break;
            }
        }
    }
    E.MinuteStar = Fields[0][0] == '*';
    E.HourStar = Fields[1][0] == '*';
    E.DayStar = Fields[2][0] == '*';
    E.WeekdayStar = Fields[4][0] == '*';
    Out.Kind = CCronLine::Schedule;
    return Out;
}

namespace {

// The first local minute from M up to Last (minutes since 1970) at which
// the line runs; Last + 1 when none.
int64_t NextMinute(const CCronEntry& E, int64_t M, int64_t Last) {
    while (M <= Last) {
        const EpochSeconds T = Clamp(M * 60);
        if (!E.OnDay(T)) {
            // On to midnight of the next day, since no minute of this one can match.
            M = (M / 1440 + 1) * 1440;
            continue;
        }
        const int64_t Hour = M % 1440 / 60;
        if (!E.Hours[static_cast<size_t>(Hour)]) {
            M = M / 60 * 60 + 60;
            continue;
        }
        int64_t Minute = M % 60;
        while (Minute < 60 && !E.Minutes[static_cast<size_t>(Minute)]) ++Minute;
        // The match may lie past Last in the same hour; capping it at Last + 1 keeps the promised
        // answer for none.
        if (Minute < 60) return std::min(M - M % 60 + Minute, Last + 1);
        M = M - M % 60 + 60;
    }
    return Last + 1;
}

} // namespace

std::vector<CCronRun> CronRuns(const CCronEntry& E, const CZone& Zone, int64_t From, int64_t To,
                               size_t Max) {
    std::vector<CCronRun> Runs;
    // Strictly after From: 120 and 125 both give 180.
    int64_t Real = (From / 60 + 1) * 60; // cron wakes at each minute's start
    // The last local minute dealt with. Its distance from the minute now showing is 1 while the
    // clock runs evenly, and anything else reveals a jump.
    int64_t Virtual = Zone.LocalAt(Real - 60) / 60;
    const auto Run = [&](int64_t Minute, int64_t At, int64_t Shaped) {
        if (Runs.size() < Max) Runs.push_back({Clamp(Minute * 60), At, Shaped});
    };
    while (Real <= To && Runs.size() < Max) {
        const int64_t Running = Zone.LocalAt(Real) / 60;
        const int64_t Diff = Running - Virtual;
        if (Diff == 1) {
            // The clock runs on evenly up to its next jump: each minute as it comes.
            const int64_t Jump = Zone.NextJump(Real, To);
            // The last whole minute before the jump or up to To. With Real 600, To 1000 and no
            // jump, End is 960 and Last lies 6 minutes after Running.
            const int64_t End = (Jump == INT64_MAX ? To : std::min(Jump - 1, To)) / 60 * 60;
            const int64_t Last = Running + (End - Real) / 60;
            for (int64_t M = NextMinute(E, Running, Last); M <= Last && Runs.size() < Max;
                 M = NextMinute(E, M + 1, Last))
                Run(M, Real + (M - Running) * 60, -1);
            Real = End + 60;
            Virtual = Last;
            continue;
        }
        const bool Large = Diff > 180 || Diff < -180;
        if (Large || (Diff > 1 && Diff <= 5)) {
            // Far off: the minute it woke in; a little late: every minute missed.
            for (int64_t M = Large ? Running : Virtual + 1; M <= Running; ++M)
                if (E.At(Clamp(M * 60))) Run(Running, Real, M == Running ? -1 : M * 60);
            Virtual = Running;
        } else if (Diff > 5) {
            // Ahead, as when summer time begins: the wildcard lines for this
            // minute, the fixed-time ones for every minute skipped and this one.
            if (E.Wildcard() && E.At(Clamp(Running * 60))) Run(Running, Real, -1);
            // From 1:59 to 3:00 the distance is 61, and the loop covers 2:00 to 3:00. A 2:30 line
            // runs at 3:00 with 2:30 as its Shaped; several skipped matches give as many runs at
            // the same moment.
            if (!E.Wildcard())
                for (int64_t M = Virtual + 1; M <= Running; ++M)
                    if (E.At(Clamp(M * 60))) Run(Running, Real, M == Running ? -1 : M * 60);
            // Virtual stays put in the branch below, unlike here. After an hour back the distance
            // starts at -59 and grows by one a minute, until it is 1 again and the even branch
            // takes over.
            Virtual = Running;
        } else if (E.Wildcard() && E.At(Clamp(Running * 60))) {
            // Back, as when summer time ends: the wildcard lines run again, the
            // fixed-time ones have run, until the clock has caught up.
            Run(Running, Real, -1);
        }
        Real += 60;
    }
    return Runs;
}

std::vector<CCronRun> CalendarRuns(const CCronEntry& E, const CZone& Zone, int64_t From, int64_t To,
                                   size_t Max) {
    std::vector<CCronRun> Runs;
    int64_t Real = (From / 60 + 1) * 60;
    int64_t Seen = Zone.LocalAt(From) / 60; // the latest local minute the clock has shown
    while (Real <= To && Runs.size() < Max) {
        const int64_t Running = Zone.LocalAt(Real) / 60;
        // A repeated minute is passed over: with 2:59 seen and the clock back at 2:00, sixty steps
        // go by before 3:00 counts as new.
        if (Running <= Seen) {
            Real += 60;
            continue;
        }
        const int64_t Jump = Zone.NextJump(Real, To);
        const int64_t End = (Jump == INT64_MAX ? To : std::min(Jump - 1, To)) / 60 * 60;
        const int64_t Last = Running + (End - Real) / 60;
        for (int64_t M = NextMinute(E, Running, Last); M <= Last && Runs.size() < Max;
             M = NextMinute(E, M + 1, Last))
            Runs.push_back({Clamp(M * 60), Real + (M - Running) * 60, -1});
        // Minutes skipped by a jump ahead never lie between Running and Last, so they are not
        // listed.
        Seen = Last;
        Real = End + 60;
    }
    return Runs;
}

} // namespace klumet

// The one home of klumet.cfg's format: the text as a whole, the keys klumet
// owns (how each is read and written, and the writer's order), and the kinds
// of timer rule (the word, how the rest of the value is read and written).
// The loader, the writer, the checker and the phrase writer all use these.
#pragma once

#include "config/config.h"
#include "config/layout.h"
#include "host/separators.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// Key names and timer values are read without their blanks and tabs.
std::string FilterText(std::string_view Text);

// A Ctrl-Z ends the text.
constexpr char CtrlZ = 0x1A;

// The text before any Ctrl-Z, as the loader reads it.
inline std::string_view TextPart(std::string_view Text) {
    return Text.substr(0, Text.find(CtrlZ));
}

// Line ends of LF alone and no CR at all (a file written on Unix): such a
// text is read with LF line ends and written back with them.
inline bool OnlyLfLineEnds(std::string_view Text) {
    const std::string_view Part = TextPart(Text);
    return Part.find('\n') != std::string_view::npos && Part.find('\r') == std::string_view::npos;
}

// Reads the fields of a value: a number, and a note where the text is not
// what its writer may have meant. The loader's notes go to the checker.
class CFieldReader {
  public:
    virtual ~CFieldReader() = default;
    // Whether notes are heard at all: a load for the scheduler takes none.
    virtual bool Listening() const = 0;
    virtual void Note(const std::string& Message) = 0;
    // The zones a listening reader checks a zone's name against (null:
    // none are checked).
    virtual const CZones* Zones() const { return nullptr; }
    // The number of a field; a text that is not a number reads as 0, noted.
    int32_t Number(std::string_view What, std::string_view Field);
};

// A reader that notes nothing.
class CQuietReader : public CFieldReader {
  public:
    bool Listening() const override { return false; }
    void Note(const std::string&) override {}
};

// What a key's line is written from.
struct CKeyValues {
    const CConfig* Config = nullptr; // global keys
    const CEvent* Event = nullptr;   // section keys
    EpochSeconds LastWrite = 0;      // the time of the rewrite
    CSeparators Sep;                 // for the timestamps the file shows
};

// One owned key. Its index in its table is its place in the writer's order.
struct CKeyFormat {
    std::string_view Name;
    // Into Config for a global key, into Event for a section key.
    void (*Read)(CConfig* Config, CEvent* Event, std::string_view Value, CFieldReader& Reader);
    // Appends "name=value" without the line end.
    void (*Write)(const CKeyValues& From, std::string& Out);
    // For an optional key: whether the configuration gives it (null: a
    // required key, always written).
    bool (*Given)(const CKeyValues& From) = nullptr;
};

// The global keys by EGlobalKey, the section keys by ESectionKey.
const CKeyFormat& GlobalKey(uint8_t Which);
const CKeyFormat& SectionKey(uint8_t Which);
// The key's place in its table, or -1 when it is none of them.
int FindGlobalKey(std::string_view Name);
int FindSectionKey(std::string_view Name);

// A section's timer rules, one line each, in file order.
constexpr std::string_view TimerKey = "timer";
inline bool IsSectionKey(std::string_view Name) {
    return Name == TimerKey || FindSectionKey(Name) >= 0;
}

// One kind of timer rule.
struct CKindFormat {
    std::string_view CommaWord; // ",once": the word as a timer value has it
    std::string_view Word() const { return CommaWord.substr(1); }
    EKind Kind;
    // The rule from its start, window and the text after the kind's comma.
    std::unique_ptr<CRule> (*Read)(EpochSeconds Start, int32_t Window, std::string_view Rest,
                                   CFieldReader& Reader);
    // Writes what follows the kind word (",86400" for a period), if anything,
    // at At (room for RestChars); returns the end.
    char* (*WriteRest)(const CRule& Rule, char* At);
};

constexpr size_t RestChars = 96; // a list of all 31 days of a month

const CKindFormat& KindFormat(EKind Kind);
const CKindFormat* FindKind(std::string_view Word); // null when the word is no kind

// A timer value, "start,window,kind[,rest]" (blanks already filtered), as a
// rule; null when its kind is unknown (the reader hears why).
std::unique_ptr<CRule> ReadTimerValue(std::string_view Value, CFieldReader& Reader);
// Appends the rule's timer value.
void AppendTimerValue(std::string& Out, const CRule& Rule);
// Appends the rule's timer line with CR LF (LF alone with Lf); nothing for a
// once rule that is over, which leaves the file.
void AppendTimerLine(std::string& Out, const CRule& Rule, bool Lf = false);
// Appends the timer lines of a chain, from its tail (the first in the file)
// to Head, each with its line end; a once rule that is over is left out.
void AppendTimerLines(std::string& Out, const CRule* Head, bool Lf = false);

// Reads a weekly day list into a set of day bits: the list is split at its
// commas and each item read as a number; 0 to 6 choose that day, an empty or
// bad item reads as 0. Each item is noted where it may not mean what it says.
uint8_t ReadDayList(std::string_view List, CFieldReader* Reader = nullptr);

// The variables of an environment value: NAME=value items separated by
// blanks; a double-quoted part may hold blanks, and a backslash in it takes
// the character after it. Items that are no NAME=value are noted and left out.
std::vector<std::string> ReadAssignments(std::string_view Text, CFieldReader& Reader);
// Whether an environment item may have Name: letters, digits and _, not
// beginning with a digit.
bool IsVariableName(std::string_view Name);

// True when the text is a way of writing 0, so that a 0 from ParseInt is meant.
bool WrittenAsZero(std::string_view Text);

} // namespace klumet

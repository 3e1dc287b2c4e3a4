// Where each line of the file stood and what it was, so that a rewrite puts
// the scheduler's lines back where the user had them and keeps every other
// line as it was written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

enum class ELine : uint8_t {
    Foreign, // a line the scheduler does not own (or an owned key given again
             // later, which counts): kept as it was
    Empty,   // an empty line (the end of a section, or nothing)
    Global,  // cmdparams, lastwrite, cfgcheck, timeout or environment, by Key
    Header,  // a scheduled section's header; Key holds the section keys present
    Key,     // command, pause, last-performed ... environment, by Key
    Timer,   // the next rule of the section, in file order
};

// The owned keys, each in the order in which the writer puts them.
// A key after the last required one is optional: written only where it is
// given, never added to a file that lacks it.
enum EGlobalKey : uint8_t {
    CmdParamsKey,
    LastWriteKey,
    CfgCheckKey,
    GlobalTimeoutKey,
    GlobalEnvironmentKey,
    GlobalOnFailureKey,
    GlobalOnSuccessKey,
    GlobalJobsKey,
    GlobalZoneKey,
    GlobalKeyCount
};
// A bit of a header's Key for each, below PlainSection's.
enum ESectionKey : uint8_t {
    CommandKey,
    PauseKey,
    LastPerformedKey,
    LastResultKey,
    TimeoutKey,
    EnabledKey,
    FolderKey,
    EnvironmentKey,
    OnFailureKey,
    OnSuccessKey,
    StillRunningKey,
    ZoneKey,
    SectionKeyCount
};
constexpr uint8_t RequiredGlobalKeys = GlobalTimeoutKey;
constexpr uint8_t RequiredSectionKeys = LastResultKey;
// In a Header's Key: the section is already in the writer's own form (its
// keys in order, then its timers, nothing else), so it is written whole.
constexpr uint16_t PlainSection = 0x8000;
static_assert(SectionKeyCount < 15, "a header's Key has a bit for each section key");

struct CLayoutLine {
    ELine Kind;
    // Which owned key; for a Header, a bit per section key present; for a
    // Timer, the lines of the run after the first: a section's timers in a
    // row are one entry, not one each (most lines of a large file are).
    uint16_t Key;
    uint32_t Ref; // Foreign: index into Texts; section lines: the event's index
    uint32_t LineCount() const { return Kind == ELine::Timer ? Key + 1u : 1u; }
};

// Where an event's last-performed line stands in the text: bytes [Begin, End)
// without the line end; where the section has none, InsertAt is where the
// writer's order puts it (after the header and the keys before it).
struct CTextSpan {
    size_t Begin = 0, End = 0;
    size_t InsertAt = 0;
    bool Valid() const { return End > Begin; }
};

struct CLayout {
    std::vector<CLayoutLine> Lines;
    std::vector<CTextSpan> LastPerformedLines; // by event index
    std::vector<std::string> Texts;            // the foreign lines' text
    std::string Tail;                          // a Ctrl-Z and all that follows it
    // The file had no CR at all: its lines end in LF, and so do the rewrite's.
    bool LfLineEnds = false;
    std::string_view LineEnd() const { return LfLineEnds ? "\n" : "\r\n"; }
};

} // namespace klumet

// Where each line of the file stood and what it was, so that a rewrite puts
// the scheduler's lines back where the user had them and keeps every other
// line as it was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klumet {

enum class ELine : uint8_t {
    Foreign, // a line the scheduler does not own: kept as it was
    Empty,   // an empty line (the end of a section, or nothing)
    Dropped, // an owned key given again later: the later one counts
    Global,  // cmdparams, lastwrite or cfgcheck, by Key
    Header,  // a scheduled section's header; Key holds the section keys present
    Key,     // command, pause or last-performed, by Key
    Timer,   // the next rule of the section, in file order
};

// The owned keys, each in the order in which the writer puts them.
enum EGlobalKey : uint8_t { CmdParamsKey, LastWriteKey, CfgCheckKey, GlobalKeyCount };
enum ESectionKey : uint8_t { CommandKey, PauseKey, LastPerformedKey, SectionKeyCount };
// In a Header's Key: the section is already in the writer's own form (its
// keys in order, then its timers, nothing else), so it is written whole.
constexpr uint8_t PlainSection = 0x80;

struct CLayoutLine {
    ELine Kind;
    uint8_t Key;  // which owned key; for a Header, a bit per section key present
    uint32_t Ref; // Foreign: index into Texts; section lines: the event's index
};

struct CLayout {
    std::vector<CLayoutLine> Lines;
    std::vector<std::string> Texts; // the foreign lines' text
    std::string Tail;               // a Ctrl-Z and all that follows it
};

} // namespace klumet

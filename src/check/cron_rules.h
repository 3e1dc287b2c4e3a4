// The timer rules that give a crontab line's runs, with the window and pause
// that make klumet run them as cron does, or why no rules can.
#pragma once

#include "check/cron_entry.h"

#include <string>
#include <vector>

namespace klumet {

// A stretch of local time on a day the clocks jump: skipped (summer time
// begins) or gone through twice (it ends), as seconds of the day.
struct CJumpSpan {
    int32_t From, To; // From <= time of day < To
    bool Skipped;
};

struct CCronRules {
    std::vector<std::string> Timers; // "start,window,kind[,rest]"
    int32_t Pause = 0;
    std::string Refused; // why there are none
};

// Rules starting after Now (local seconds). Every occurrence's window is the
// minute cron runs it in, so that klumet, like cron, makes up nothing it
// missed, except a fixed-time line's start in a skipped stretch, whose
// window reaches the minute after it, where cron runs it. A fixed-time line
// with starts in a stretch gone through twice gets a pause, which holds back
// a second run there as cron does (the crontab import keeps it only where
// its proof needs it); every other line has none.
// Cron is false for a systemd calendar event, which skips the times the clocks
// skip and runs every line once in an hour they repeat.
CCronRules RulesOf(const CCronEntry& Entry, EpochSeconds Now, const std::vector<CJumpSpan>& Jumps,
                   bool Cron = true);

// At most this many timer lines for one crontab line.
constexpr size_t MaxTimers = 1000;

} // namespace klumet

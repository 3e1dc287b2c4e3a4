// The catch-ups of a head rule with a negative window, counted instead of
// made pass by pass where the loop's passes fall on the head's own starts.
#pragma once

#include "events/event.h"

#include <cstdint>

namespace klumet {

// After a pass at Pass whose next pass comes at the start of E's head rule, a
// periodical rule whose window is negative and that steps more than a second
// past its window's length: while no other event moves and no rule starts
// before the head, each pass that may do anything comes at the head's next
// start (the check interval's steps on the way come before its catch-up
// moment) and catches the chain up past it and its window's length, so that
// nothing runs. That ends where a rule behind the head stands
// past a catch-up's reach and before the head's next start, or stops rising:
// the loop makes a pass of its own there. Moves E's rules as the catch-ups
// before the last pass of that kind at or before Limit would, and gives that
// pass (the head's start when none is skipped).
int64_t SkipCatchUps(CEvent& E, int64_t Pass, int64_t Limit, int32_t CheckInterval);

} // namespace klumet

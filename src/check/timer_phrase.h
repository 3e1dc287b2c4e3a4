// A schedule in words turned into the timer line that means it, and a local
// time turned into klumet's seconds and back. All times are local wall-clock
// times, read and written as klumet reads its clock.
#pragma once

#include "rules/time_base.h"

#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// The window a phrase gets when it names none: an hour, or the period of an
// "every" rule when that is shorter.
constexpr int32_t DefaultWindow = 3600;

struct CTimerPhrase {
    std::string Error;                 // empty when the phrase was understood
    std::string Value;                 // "start,window,kind[,rest]"
    std::vector<std::string> Warnings; // what the rule does that may surprise
    EpochSeconds First = 0;            // the first moment it opens
};

// Grammar (words are separated by blanks):
//   once DATE TIME | once in DURATION | every DURATION [from DATE TIME]
//   | every DURATION TIME-TIME [DAYS]
//   | hourly | daily TIME | weekly DAYS TIME | monthly DAYS TIME
//   | monthly last[-N] TIME | monthly first|second|third|fourth|last DAY TIME
//   | yearly MM-DD TIME
// each optionally followed by "window DURATION". DATE is YYYY-MM-DD, TIME
// HH:MM or HH:MM:SS (or H:MM), DURATION numbers with s, m, h or d ("1h30m"),
// DAYS of a week a comma list of sun mon tue wed thu fri sat (or 0 to 6, or
// ranges such as mon-fri), DAYS of a month a comma list of 1 to 31 (one day
// is a monthly rule, several a monthdays rule).
// The start is the first moment the phrase names at or after Now.
CTimerPhrase TimerFromPhrase(std::string_view Phrase, EpochSeconds Now);

// "2025-01-01 06:00[:SS]" to its seconds; false when Text is no such time,
// or (with Why told) a moment klumet cannot count.
bool ParseLocalTime(std::string_view Text, EpochSeconds& Out, std::string* Why = nullptr);
// Seconds to "2025-01-01 06:00:00".
std::string LocalTimeText(EpochSeconds T);
// Either way: a local time to its seconds, or seconds to the local time;
// false when Text is neither (Why tells it when the time lies beyond klumet's
// range).
bool ConvertAt(std::string_view Text, std::string& Out, std::string* Why = nullptr);

} // namespace klumet

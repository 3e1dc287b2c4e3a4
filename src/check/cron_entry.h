// One line of a crontab read as Debian's cron reads it, and the moments at
// which that cron runs it in a zone: the import's own account of what the
// line means, which klumet's rules written for it are measured against.
#pragma once

#include "host/zone.h"
#include "rules/time_base.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace klumet {

struct CCronEntry {
    std::bitset<60> Minutes;
    std::bitset<24> Hours;
    std::bitset<32> Days;    // 1 to 31
    std::bitset<13> Months;  // 1 to 12
    std::bitset<7> Weekdays; // 0 Sunday to 6 Saturday (cron's 7 is 0)
    // The field began with "*": cron then needs both day fields to hold
    // (where neither did, either one is enough), and a line whose minute
    // or hour began so is a "wildcard" line to cron's clock-change rules.
    bool DayStar = false, WeekdayStar = false, MinuteStar = false, HourStar = false;
    std::string User;    // the system crontab's sixth field
    std::string Command; // as cron hands it to the shell ("\%" made "%")

    bool Wildcard() const { return MinuteStar || HourStar; }
    // Whether cron's day rule lets the local date of T run the line.
    bool OnDay(EpochSeconds T) const;
    bool At(EpochSeconds T) const; // T at the start of a minute of the line
};

// What one crontab line is.
struct CCronLine {
    enum EKind { Blank, Comment, Variable, Schedule, Refused } Kind = Blank;
    CCronEntry Entry;
    std::string Name, Value; // of a variable line
    std::string Reason;      // of a refused line
};

// Reads one line (without its line end). System is the format of
// /etc/crontab and /etc/cron.d, whose sixth field names the user.
CCronLine ReadCronLine(const std::string& Line, bool System);

// A moment cron runs the line: local seconds at the start of the minute,
// and the real moment, in order of the real moments. Shaped tells of a run
// that a jump of the clock moved: the local minute whose run it is.
struct CCronRun {
    EpochSeconds Local;
    int64_t Real;
    int64_t Shaped = -1; // local seconds of the minute it stands for, or -1
};

// The runs of Entry after the real moment From and up to To, at most Max,
// as Debian's cron makes them: it wakes each minute, runs the lines of
// that local minute, and when the clock jumps ahead by 6 minutes to 3
// hours runs the fixed-time lines of the minutes skipped at once (the
// wildcard lines only for the minute it woke in); when it goes back by up
// to 3 hours only the wildcard lines run again until the clock has caught
// up; up to 5 minutes late it runs every minute missed.
std::vector<CCronRun> CronRuns(const CCronEntry& Entry, const CZone& Zone, int64_t From, int64_t To,
                               size_t Max);

// The same for a systemd calendar event (OnCalendar=): it elapses at each
// local time that matches and that the clock shows for the first time, so a
// time the clocks skip never comes and an hour they repeat runs once.
std::vector<CCronRun> CalendarRuns(const CCronEntry& Entry, const CZone& Zone, int64_t From,
                                   int64_t To, size_t Max);

} // namespace klumet

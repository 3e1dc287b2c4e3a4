// The kinds that choose days of each month by a rule of their own: the last
// day (or N days before it), the nth weekday, and a list of days. Each keeps
// the time of day of its start and steps month by month along the calendar.
#pragma once

#include "rules/rule.h"

#include <cstdint>

namespace klumet {

// A kind with at most one day in each month: the day DayIn gives.
class CMonthDayRule : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    // The day of the month (1 to its length) this rule chooses in a month.
    virtual int DayIn(int32_t Year, int Month) const = 0;

  private:
    // The start in month number M (counted from year 0) at the time of day
    // TimeOfDay.
    EpochSeconds InMonth(int64_t M, int32_t TimeOfDay) const;
};

// The last day of every month, or the day Before days before it (0 to 27;
// more counts as 27, less as 0).
class CLastDay : public CMonthDayRule {
  public:
    CLastDay(EpochSeconds From, int32_t Length, int32_t DaysBefore)
        : CMonthDayRule(EKind::LastDay, From, Length), Before(DaysBefore) {}
    int32_t Before;
    int DayIn(int32_t Year, int Month) const override;
};

// The Nth (1 to 4; any other number: the last) weekday Day (0 Sunday to 6
// Saturday, counted round the week) of every month.
class CNthWeekday : public CMonthDayRule {
  public:
    CNthWeekday(EpochSeconds From, int32_t Length, int32_t Which, int32_t WeekDay)
        : CMonthDayRule(EKind::NthWeekday, From, Length), Nth(Which), Day(WeekDay) {}
    int32_t Nth, Day;
    int DayIn(int32_t Year, int Month) const override;
};

// The chosen days of every month that has them (a bit per day, 1 to 31): the
// 31st runs only in months of 31 days, as cron runs it.
class CMonthDays : public CRule {
  public:
    CMonthDays(EpochSeconds From, int32_t Length, uint32_t DayBits)
        : CRule(EKind::MonthDays, From, Length), Days(DayBits) {}
    uint32_t Days; // bit n for day n
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

} // namespace klumet

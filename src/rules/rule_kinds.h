// The five kinds of timer rule; each only knows its next start.
#pragma once

#include "rules/rule.h"

namespace klumet {

// The step is the negated Window: Start 1000 with Window 60 gives a next start of 940, which ends
// the walk at once. A Window of 0 makes both equal, so AdvanceOne sets Done.
class COnce : public CRule {
  public:
    COnce(EpochSeconds From, int32_t Length) : CRule(EKind::Once, From, Length) {}
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

class CPeriodical : public CRule {
  public:
    CPeriodical(EpochSeconds From, int32_t Length, int32_t Every)
        : CRule(EKind::Periodical, From, Length), Period(Every) {}
    // Seconds between starts; at 0 or less StartAfter leaves Start in place.
    int32_t Period;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

// From 31 January 2023 the next start is 3 March, and later ones keep the 3rd.
class CMonthly : public CRule {
  public:
    CMonthly(EpochSeconds From, int32_t Length) : CRule(EKind::Monthly, From, Length) {}
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

// Going back, 29 February skips years without that day: 2024 leads to 2020.
class CYearly : public CRule {
  public:
    CYearly(EpochSeconds From, int32_t Length) : CRule(EKind::Yearly, From, Length) {}
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

// Looks up to seven days either way for a set bit. With Monday and Friday (bits 1 and 5, value 34)
// the steps alternate between four and three days.
class CWeekly : public CRule {
  public:
    CWeekly(EpochSeconds From, int32_t Length, uint8_t DayBits)
        : CRule(EKind::Weekly, From, Length), Days(DayBits) {}
    uint8_t Days = 0; // bit n for day number n, 0 Sunday to 6 Saturday
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    EpochSeconds PreviousStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

} // namespace klumet

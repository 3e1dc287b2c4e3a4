// The five kinds of timer rule; each only knows its next start.
#pragma once

#include "rules/rule.h"


namespace klumet {

class COnce : public CRule {
  public:
    EKind Kind() const override { return EKind::Once; }
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

class CPeriodical : public CRule {
  public:
    EKind Kind() const override { return EKind::Periodical; }
    CPeriodical(EpochSeconds From, int32_t Length, int32_t Every)
        : CRule(From, Length), Period(Every) {}
    int32_t Period;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

class CMonthly : public CRule {
  public:
    EKind Kind() const override { return EKind::Monthly; }
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

class CYearly : public CRule {
  public:
    EKind Kind() const override { return EKind::Yearly; }
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

class CWeekly : public CRule {
  public:
    EKind Kind() const override { return EKind::Weekly; }
    CWeekly(EpochSeconds From, int32_t Length, uint8_t DayBits)
        : CRule(From, Length), Days(DayBits) {}
    uint8_t Days = 0; // bit n for day number n, 0 Sunday to 6 Saturday
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
};

} // namespace klumet

// The five kinds of timer rule; each only knows its next start and its line.
#pragma once

#include "rules/rule.h"

#include <string_view>

namespace klumet {

class COnce : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
};

class CPeriodical : public CRule {
  public:
    CPeriodical(EpochSeconds Start, int32_t Window, int32_t Period) : CRule(Start, Window), Period(Period) {}
    int32_t Period;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    CStep StartAfter(EpochSeconds T) const override;
    void TimerLine(std::string& Out) const override;
};

class CMonthly : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    void TimerLine(std::string& Out) const override;
};

class CYearly : public CRule {
  public:
    using CRule::CRule;
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    void TimerLine(std::string& Out) const override;
};

class CWeekly : public CRule {
  public:
    // DayList: comma-separated day numbers, 0 Sunday to 6 Saturday.
    CWeekly(EpochSeconds Start, int32_t Window, std::string_view DayList);
    uint8_t Days = 0; // bit n for day number n
    EpochSeconds NextStartFrom(EpochSeconds From) const override;
    void TimerLine(std::string& Out) const override;
};

// Steps of a fixed length from Start: where the walk past T ends.
CRule::CStep StepAfter(EpochSeconds Start, int64_t Step, EpochSeconds T);

} // namespace klumet
